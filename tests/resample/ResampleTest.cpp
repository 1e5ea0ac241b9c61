/*
 * Checks ResampleBitmap by the exact bytes it leaves in the destination, with Hermite weights and
 * a support of 3 throughout. Source pictures are either one flat colour or seeded noise, so an
 * expected result is a known value, a copy taken before the call or a second run. The failure
 * table passes a counting kernel instead of the plain one, and its counter tells whether any
 * weights were worked out before the exception. The last test compares results made on four
 * threads with those made one after another.
 */
#include "Resample.h"
#include "Bitmap.h"
#include "Errors.h"
#include "Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

TBitmap Filled(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    TBitmap bmp(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
    return bmp;
}

// The fixed seed makes two calls with the same arguments give the same bytes. The cast keeps the
// low 8 bits of each generator value.
TBitmap Noise(int width, int height, unsigned seed)
{
    TBitmap bmp(width, height);
    std::mt19937 rng(seed);
    for (std::size_t k = 0; k < bmp.ByteSize(); ++k)
        bmp.Data()[k] = static_cast<std::uint8_t>(rng());
    return bmp;
}

// Takes the three channels together. The bitmap must hold at least one byte, because both
// iterators are dereferenced. The bytes widen to int so that the pair compares with the tests' int
// pairs.
std::pair<int, int> ByteRange(const TBitmap& bmp)
{
    const auto [lo, hi] = std::minmax_element(bmp.Data(), bmp.Data() + bmp.ByteSize());
    return {*lo, *hi};
}

// Counts kernel evaluations, to tell which tap tables were built before a failure.
int gKernelCalls = 0;
// The counter is a plain int, so this kernel suits only tests that resample on one thread.
float CountingHermite(float x)
{
    ++gKernelCalls;
    return HermiteKernel(x);
}

}  // namespace

TEST(Resample, UniformReductionsAreNotRenormalised)
{
    struct Case {
        int SourceWidth;
        std::uint8_t Value;
        int Low;
        int High;
    };
    // Low and High are exact extremes, not tolerances: when 150 pixels of 128 become 100, some
    // byte must be 126 and another 130. Weights scaled to add up to 1 would return the input value
    // everywhere and fail the first two cases.
    const Case cases[] = {{150, 128, 126, 130}, {150, 200, 197, 203}, {640, 128, 128, 128}};
    for (const Case& c : cases) {
        TBitmap src = Filled(c.SourceWidth, 1, c.Value, c.Value, c.Value);
        TBitmap dst(100, 1);
        ResampleBitmap(src, dst, HermiteKernel, 3.0f);
        EXPECT_EQ(ByteRange(dst), std::make_pair(c.Low, c.High)) << c.SourceWidth << " of " << int(c.Value);
    }
}

TEST(Resample, EnlargingAUniformImageKeepsIt)
{
    // Values at and next to both ends of the byte range show a wrap-around or a rounding drift of
    // one that a middle value could hide.
    for (std::uint8_t v : {0, 1, 128, 254, 255}) {
        TBitmap src = Filled(13, 9, v, v, v);
        TBitmap dst(185, 140);
        ResampleBitmap(src, dst, HermiteKernel, 3.0f);
        EXPECT_EQ(ByteRange(dst), std::make_pair(int(v), int(v))) << int(v);
    }
}

TEST(Resample, SameSizeIsTheIdentity)
{
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{57, 31}}) {
        TBitmap src = Noise(w, h, 7u + w);
        const TBitmap original = src;
        TBitmap dst(w, h);
        ResampleBitmap(src, dst, HermiteKernel, 3.0f);
        EXPECT_EQ(dst, original) << w << "x" << h;
        EXPECT_EQ(src, original);
    }
}

TEST(Resample, OnePixelSourceFillsAnyDestination)
{
    // The three channel values differ, so swapped channels would show as well as wrong weights.
    TBitmap src = Filled(1, 1, 17, 200, 93);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{100, 1}, std::pair{100, 75}}) {
        TBitmap dst(w, h);
        ResampleBitmap(src, dst, HermiteKernel, 3.0f);
        EXPECT_EQ(dst, Filled(w, h, 17, 200, 93)) << w << "x" << h;
    }
}

TEST(Resample, ChannelsAreIndependent)
{
    // Only the red byte carries anything; blue and green must stay 0 everywhere.
    TBitmap src = Noise(40, 30, 3);
    // Picking channels by k % 3 relies on rows without padding. The destination's rows are 17 * 3
    // = 51 bytes, and a single padding byte would shift the channels from the second row on.
    for (std::size_t k = 0; k < src.ByteSize(); ++k)
        if (k % 3 != 2)
            src.Data()[k] = 0;
    TBitmap dst(17, 61);
    ResampleBitmap(src, dst, HermiteKernel, 3.0f);
    int redNonZero = 0;
    for (std::size_t k = 0; k < dst.ByteSize(); ++k) {
        if (k % 3 != 2) {
            ASSERT_EQ(dst.Data()[k], 0) << k;
        } else {
            redNonZero += dst.Data()[k] != 0;
        }
    }
    // Without this check, a destination left entirely black would pass.
    EXPECT_GT(redNonZero, 0);
}

TEST(Resample, Failures)
{
    enum class Kind { TooSmall, ZeroDivide, ScanLine, None };
    struct Case {
        const char* What;
        int Sw, Sh, Dw, Dh;
        Kind Expected;
        bool HorizontalTableBuilt;  // the failure comes after the horizontal pass
    };
    // One destination pixel from several, or none from one, is a division by zero on either axis.
    // None from several is not: a width of 0 then passes the horizontal stage, and a height of 0
    // ends at a scan line instead. The horizontal axis goes first, which is why only vertical
    // failures have the table built.
    const Case cases[] = {
        {"zero-width source", 0, 5, 10, 10, Kind::TooSmall, false},
        {"zero-height source", 5, 0, 10, 10, Kind::TooSmall, false},
        {"empty source", 0, 0, 0, 0, Kind::TooSmall, false},
        {"destination height 1 from 2 rows", 6, 2, 4, 1, Kind::ZeroDivide, true},
        {"destination height 1 from many rows", 6, 30, 4, 1, Kind::ZeroDivide, true},
        {"destination height 0 from 2 rows", 6, 2, 4, 0, Kind::ScanLine, true},
        {"destination height 0 from one row", 6, 1, 4, 0, Kind::ZeroDivide, true},
        {"destination width 1 from 2 columns", 2, 6, 1, 4, Kind::ZeroDivide, false},
        {"destination width 0 from one column", 1, 6, 0, 4, Kind::ZeroDivide, false},
        {"destination width 0 from many columns", 9, 6, 0, 4, Kind::None, true},
        {"destination 0 x 0 from many", 9, 6, 0, 0, Kind::ScanLine, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TBitmap src = Noise(c.Sw, c.Sh, 11);
        TBitmap dst = Noise(c.Dw, c.Dh, 12);
        const TBitmap srcBefore = src;
        const TBitmap dstBefore = dst;
        gKernelCalls = 0;
        std::string message;
        Kind got = Kind::None;
        try {
            ResampleBitmap(src, dst, CountingHermite, 3.0f);
        } catch (const EZeroDivide& e) {
            got = Kind::ZeroDivide;
            message = e.what();
        } catch (const EBitmapError& e) {
            message = e.what();
            // Both failures arrive as EBitmapError, so only the text separates them. Any other
            // text counts as ScanLine here and is then compared exactly in the switch below.
            got = message == "Source bitmap too small" ? Kind::TooSmall : Kind::ScanLine;
        }
        EXPECT_EQ(got, c.Expected);
        switch (c.Expected) {
        case Kind::TooSmall:
            EXPECT_EQ(message, "Source bitmap too small");
            break;
        case Kind::ZeroDivide:
            EXPECT_EQ(message, "Floating point division by zero");
            break;
        case Kind::ScanLine:
            EXPECT_EQ(message, "Scan line index out of range");
            break;
        case Kind::None:
            break;
        }
        // No failure writes a destination pixel or touches the source.
        EXPECT_EQ(src, srcBefore);
        EXPECT_EQ(dst, dstBefore);
        // With a destination width of 0 there are no columns to weigh, so nothing is asked of the
        // counter in those cases.
        if (c.HorizontalTableBuilt && c.Dw > 0) {
            EXPECT_GT(gKernelCalls, 0);
        }
        if (!c.HorizontalTableBuilt) {
            EXPECT_EQ(gKernelCalls, 0);
        }
    }
}

TEST(Resample, CallsOnSeveralThreadsAtOnce)
{
    // Worker threads make thumbnails side by side; no call may disturb another.
    std::vector<TBitmap> sources;
    // The sizes run from 700x500 to 811x431, so each call needs different weights and buffers, and
    // sharing them between calls would change the bytes.
    for (unsigned k = 0; k < 4; ++k)
        sources.push_back(Noise(700 + 37 * static_cast<int>(k), 500 - 23 * static_cast<int>(k), 40 + k));
    std::vector<TBitmap> alone;
    for (TBitmap& src : sources) {
        TBitmap dst(100, 70);
        ResampleBitmap(src, dst, HermiteKernel, 3.0f);
        alone.push_back(dst);
    }
    // All elements exist before the threads start, so the vector never reallocates and each thread
    // writes only its own bitmap. The lambda copies k because the loop goes on changing it.
    std::vector<TBitmap> together(sources.size(), TBitmap(100, 70));
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < sources.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round)
                ResampleBitmap(sources[k], together[k], HermiteKernel, 3.0f);
        });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t k = 0; k < sources.size(); ++k)
        EXPECT_EQ(together[k], alone[k]) << k;
}
