// Copies of bitmaps: size and pixels travel together, also when memory runs out.

#include "Bitmap.h"
#include "Errors.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using qv::TBitmap;

// Byte i holds (7i + 3) mod 256, a sequence that repeats only after 256 bytes, so a shifted or
// shortened copy of these small bitmaps shows up as a difference.
TBitmap Pattern(int width, int height)
{
    TBitmap bitmap(width, height);
    for (std::size_t i = 0; i < bitmap.ByteSize(); ++i)
        bitmap.Data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bitmap;
}

TEST(Bitmap, AssignmentCopiesSizeAndPixels)
{
    const TBitmap source = Pattern(5, 3);
    TBitmap target = Pattern(2, 9);
    target = source;
    EXPECT_EQ(target, source);
    // Index 14 is the last byte of a row 5 pixels wide (3 * 5 - 1); the target's former rows had
    // only 6 bytes, so the new width must have arrived with the pixels.
    EXPECT_EQ(target.ScanLine(2)[14], source.ScanLine(2)[14]);
    // Later changes to one do not reach the other.
    target.ScanLine(0)[0] ^= 0xFF;
    EXPECT_NE(target, source);

    TBitmap empty;
    target = empty;
    EXPECT_EQ(target.Width(), 0);
    EXPECT_EQ(target.Height(), 0);
    EXPECT_THROW(target.ScanLine(0), qv::EBitmapError);
}

#if !defined(__SANITIZE_ADDRESS__)
std::size_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kB = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kB;
            break;
        }
    }
    return kB * 1024;
}

TEST(Bitmap, ACopyThatDoesNotFitLeavesTheTargetAsItWas)
{
    // Runs inside EXPECT_EXIT's child process, so the lowered limit dies with it and the other
    // tests keep their memory.
    auto child = [] {
        const TBitmap big(8000, 8000);  // 192 MB
        // Measured after `big` exists: 64 MiB of headroom holds the 4 x 4 bitmaps but not a second
        // 192 MB.
        const rlim_t limit = AddressSpaceInUse() + (rlim_t{64} << 20);
        const rlimit rl = {limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        TBitmap target = Pattern(4, 4);
        const TBitmap before = target;
        try {
            target = big;
        } catch (const qv::EOutOfMemory& e) {
            std::fprintf(stderr, "[%s]", e.what());
            // Exit code 0 means the target survived, 2 that it changed, 3 below that the copy
            // succeeded after all.
            std::_Exit(target == before ? 0 : 2);
        }
        std::_Exit(3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "\\[Out of memory\\]");
}
#endif

}  // namespace
