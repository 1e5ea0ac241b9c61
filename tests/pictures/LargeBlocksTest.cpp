// Decoding into blocks that earlier pictures used: the same bytes as fresh memory, whatever
// the earlier pictures left in them, and the blocks paid for once and no more of them
// than the most ever in use.

#include "LargeBlocks.h"
#include "Errors.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>

using namespace qv;
using namespace qvtest;

namespace {

struct Fixture {
    std::string name;
    Bytes stream;
    JpegColourReduction reduction = JpegColourReduction::None;
};

Bytes Cjpeg(const TempDir& dir, const std::string& name, int width, int height, unsigned seed,
            const std::vector<std::string>& args)
{
    return ReadBytes(MakeJpegWithCjpeg(dir, name, MakePattern(width, height, seed), args));
}

// Large enough that libjpeg's strips and whole-picture arrays come from the large blocks,
// and of different sizes and layouts, so that each reuses blocks another left behind.
std::vector<Fixture> Fixtures(const TempDir& dir)
{
    std::vector<Fixture> fixtures = {
        {"progressive 4:2:0", Cjpeg(dir, "p420", 2400, 1601, 1, {"-progressive"})},
        // Baseline files need wide rows before libjpeg's strips are large blocks.
        {"baseline 4:2:0, wide", Cjpeg(dir, "b420", 8311, 299, 2, {})},
        {"progressive 4:4:4, taller than wide", Cjpeg(dir, "p444", 1003, 1901, 3, {"-progressive", "-sample", "1x1"})},
        {"progressive grayscale", Cjpeg(dir, "pgray", 2207, 1303, 4, {"-progressive", "-grayscale"})},
        {"baseline 4:2:2, wide", Cjpeg(dir, "b422", 17001, 121, 5, {"-sample", "2x1"})},
        {"colour on an 8-bit screen", Cjpeg(dir, "pal", 1700, 1100, 6, {"-progressive"}),
         JpegColourReduction::TwoPassPalette},
    };
    // Damaged pictures after large ones: what their missing data decodes to must come from
    // the file, never from what an earlier picture left in the blocks.
    const Bytes progressive = Cjpeg(dir, "cut", 2300, 1700, 7, {"-progressive"});
    fixtures.push_back({"progressive cut short in its first scans",
                        Bytes(progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() / 5))});
    const Bytes baseline = Cjpeg(dir, "cutb", 8500, 400, 8, {});
    fixtures.push_back(
        {"baseline cut short", Bytes(baseline.begin(), baseline.begin() + static_cast<long>(baseline.size() / 2))});
    return fixtures;
}

class CollectRows final : public JpegRowSink {
public:
    int Begin(int width, int height) override
    {
        bitmap = TBitmap(width, height);
        return 16;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k)
            std::memcpy(bitmap.ScanLine(next_ + k), rows[k], static_cast<std::size_t>(bitmap.Width()) * 3);
        next_ += count;
    }
    TBitmap bitmap;

private:
    int next_ = 0;
};

TBitmap Decoded(const Fixture& f) { return DecodeJpeg(f.stream.data(), f.stream.size(), f.reduction); }

TBitmap StreamDecoded(const Fixture& f)
{
    CollectRows rows;
    DecodeJpegRows(f.stream.data(), f.stream.size(), f.reduction, rows);
    return rows.bitmap;
}

}  // namespace

TEST(LargeBlocks, ReusedBlocksGiveTheBytesOfFreshOnes)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::vector<Fixture> fixtures = Fixtures(dir);
    // Fresh memory for each: every spare block unmapped before the picture decodes.
    std::vector<TBitmap> fresh;
    for (const Fixture& f : fixtures) {
        ReleaseSpareBlocks();
        fresh.push_back(Decoded(f));
        EXPECT_GT(CountLargeBlocks().Mapped, 0u) << f.name << ": the test must reach the large blocks";
    }
    // Then one after another, forwards and backwards, the spares filled with junk first,
    // whole and in batches of rows.
    std::uint8_t junk = 0x5A;
    for (const bool backwards : {false, true}) {
        for (std::size_t n = 0; n < fixtures.size(); ++n) {
            const std::size_t i = backwards ? fixtures.size() - 1 - n : n;
            SCOPED_TRACE(fixtures[i].name + (backwards ? ", backwards" : ", forwards"));
            FillSpareBlocks(junk += 0x3B);
            EXPECT_TRUE(Decoded(fixtures[i]) == fresh[i]);
            FillSpareBlocks(junk += 0x3B);
            EXPECT_TRUE(StreamDecoded(fixtures[i]) == fresh[i]);
            EXPECT_EQ(CountLargeBlocks().InUse, 0u);
        }
    }
}

TEST(LargeBlocks, APictureDecodedAgainMapsNothingNew)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const Fixture progressive{"progressive", Cjpeg(dir, "p", 2400, 1600, 9, {"-progressive"})};
    const Fixture smaller{"smaller", Cjpeg(dir, "s", 1200, 800, 10, {"-progressive"})};
    Decoded(progressive);
    const LargeBlockCounts first = CountLargeBlocks();
    for (const Fixture* f : {&progressive, &smaller, &progressive}) {
        SCOPED_TRACE(f->name);
        Decoded(*f);
        StreamDecoded(*f);
        EXPECT_EQ(CountLargeBlocks().Mappings, first.Mappings);
        EXPECT_EQ(CountLargeBlocks().Mapped, first.Mapped);
    }
}

TEST(LargeBlocks, FailuresMidPictureGiveEveryBlockBack)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const Fixture good{"progressive", Cjpeg(dir, "p", 2000, 1500, 11, {"-progressive"})};
    const TBitmap expected = Decoded(good);

    struct ThrowAfterFirstBatch final : JpegRowSink {
        int Begin(int, int) override { return 8; }
        void Rows(const std::uint8_t* const*, int) override { throw std::runtime_error("stop"); }
    } sink;
    EXPECT_THROW(DecodeJpegRows(good.stream.data(), good.stream.size(), JpegColourReduction::None, sink),
                 std::runtime_error);
    EXPECT_EQ(CountLargeBlocks().InUse, 0u);

    const Bytes undecodable = MakeUndecodableJpeg(2400, 1600, 12);
    EXPECT_THROW(DecodeJpeg(undecodable.data(), undecodable.size(), JpegColourReduction::None), EJPEG);
    EXPECT_EQ(CountLargeBlocks().InUse, 0u);

    FillSpareBlocks(0xC3);
    EXPECT_TRUE(Decoded(good) == expected);
}

TEST(LargeBlocks, SparesStayWithinTheMostEverAskedForAtOnce)
{
    constexpr std::size_t MiB = std::size_t{1} << 20;
    ReleaseSpareBlocks();
    const std::size_t mappedBefore = CountLargeBlocks().Mapped;
    // Pictures of growing and shrinking sizes, each with a strip and a coefficient block.
    struct Picture {
        std::size_t strip, coefficients;
    };
    const Picture pictures[] = {{300 << 10, 40 * MiB}, {200 << 10, 6 * MiB},  {500 << 10, 60 * MiB},
                                {150 << 10, 12 * MiB}, {700 << 10, 66 * MiB}, {300 << 10, 40 * MiB}};
    // Earlier tests in the same process may have asked for more at once.
    std::size_t mostAtOnce = CountLargeBlocks().MostAsked;
    for (const Picture& p : pictures) {
        const LargeBlock strip = TakeLargeBlock(p.strip);
        const LargeBlock coefficients = TakeLargeBlock(p.coefficients);
        ASSERT_TRUE(strip && coefficients);
        EXPECT_GE(strip.Capacity, p.strip);
        EXPECT_GE(coefficients.Capacity, p.coefficients);
        EXPECT_LT(strip.Capacity, 2 * p.strip + MiB) << "a strip took a much larger block";
        std::memset(strip.Data, 1, p.strip);
        std::memset(coefficients.Data, 2, p.coefficients);
        mostAtOnce = std::max(mostAtOnce, p.strip + p.coefficients);
        // A sixty-fourth over, and each block's rounding (64 KiB, or 2 MiB for huge pages).
        EXPECT_LE(CountLargeBlocks().Mapped - mappedBefore, mostAtOnce + mostAtOnce / 64 + 4 * MiB);
        GiveBackLargeBlock(strip);
        GiveBackLargeBlock(coefficients);
    }
    // The last picture's blocks are reused, not mapped again.
    const std::size_t mappings = CountLargeBlocks().Mappings;
    GiveBackLargeBlock(TakeLargeBlock(pictures[5].coefficients));
    EXPECT_EQ(CountLargeBlocks().Mappings, mappings);
    EXPECT_GT(ReleaseSpareBlocks(), 0u);
    EXPECT_EQ(CountLargeBlocks().Mapped, mappedBefore);
}

TEST(LargeBlocks, SmallRequestsAreHeapMemory)
{
    const std::size_t mappings = CountLargeBlocks().Mappings;
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, LargeBlockMinimum - 1}) {
        const LargeBlock block = TakeLargeBlock(bytes);
        ASSERT_TRUE(block);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data) % 64, 0u);
        std::memset(block.Data, 0, bytes);
        GiveBackLargeBlock(block);
    }
    EXPECT_EQ(CountLargeBlocks().Mappings, mappings);
}

namespace {

// How many of the pages from `from` to `to` are resident, as the kernel says.
std::size_t ResidentPages(const std::uint8_t* from, const std::uint8_t* to)
{
    const std::size_t page = 4096;
    const std::size_t count = static_cast<std::size_t>(to - from) / page;
    std::vector<unsigned char> resident(count);
    if (count == 0 || mincore(const_cast<std::uint8_t*>(from), count * page, resident.data()) != 0)
        return 0;
    std::size_t n = 0;
    for (const unsigned char r : resident)
        n += r & 1;
    return n;
}

}  // namespace

TEST(LargeBlocks, ABlockReusedForLessKeepsOnlyThePagesItNeeds)
{
    // A smaller picture takes the spare of a larger one; what it does not use must not
    // stay resident beside the blocks of the other picture in flight, or two workers
    // would peak higher than with fresh blocks. Sizes below and above the huge-page size.
    constexpr std::size_t KiB = 1024, MiB = KiB * KiB;
    struct Case {
        std::size_t first, second;
        std::size_t step;  // the rounding of what the second keeps
    };
    const Case cases[] = {
        {900 * KiB, 600 * KiB, 4 * KiB}, {24 * MiB, 15 * MiB, 2 * MiB}, {24 * MiB, 13 * MiB, 2 * MiB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        ReleaseSpareBlocks();
        const LargeBlock first = TakeLargeBlock(c.first);
        ASSERT_TRUE(first);
        std::memset(first.Data, 7, c.first);
        GiveBackLargeBlock(first);

        const LargeBlock second = TakeLargeBlock(c.second);
        ASSERT_EQ(second.Data, first.Data) << "the spare is reused";
        const std::size_t keep = (c.second + c.step - 1) / c.step * c.step;
        EXPECT_EQ(ResidentPages(second.Data + keep, second.Data + c.first), 0u);
        // What it keeps still holds what the first left: it was not handed back for nothing.
        EXPECT_EQ(ResidentPages(second.Data, second.Data + c.second), (c.second + 4095) / 4096);
        GiveBackLargeBlock(second);
    }
    ReleaseSpareBlocks();
}

TEST(LargeBlocks, VectorsOnTheBlocksReuseThemAndGiveThemBack)
{
    ReleaseSpareBlocks();
    const std::size_t rowBytes = 8000 * 3;
    {
        LargeBlockVector<std::uint8_t> rows(8 * rowBytes, 1);
        EXPECT_GE(CountLargeBlocks().InUse, 8 * rowBytes);
    }
    EXPECT_EQ(CountLargeBlocks().InUse, 0u);
    const std::size_t mappings = CountLargeBlocks().Mappings;
    for (const std::size_t rowsOf : {std::size_t{8}, std::size_t{6}, std::size_t{8}}) {
        SCOPED_TRACE(rowsOf);
        LargeBlockVector<std::uint8_t> rows;
        rows.assign(rowsOf * rowBytes, 0);
        EXPECT_EQ(CountLargeBlocks().Mappings, mappings) << "the block of the first vector serves";
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 0), static_cast<std::ptrdiff_t>(rows.size()));
        // Below the large-block size, plain heap memory.
        LargeBlockVector<int> small(100, 3);
        EXPECT_EQ(small[99], 3);
    }
    EXPECT_EQ(CountLargeBlocks().InUse, 0u);
    ReleaseSpareBlocks();
}
