/*
 * Pins down how one image axis is resampled: a scale is computed from the two sizes, then a table
 * is built that gives each output index its list of source pixels and weights. The first tests fix
 * the window rounding and the scale on their own, because the tables depend on both. Later ones
 * compare small tables with literal taps, then sweep the kernel catalogue for index and capacity
 * limits. The last sweep compares tables with an independent reference, tap by tap. Weights are
 * mostly compared as bit patterns, so a change in rounding or in the order of arithmetic fails
 * even when the result looks equal.
 */
#include "Errors.h"
#include "Kernels.h"
#include "ReferenceResample.h"
#include "Resample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

using namespace qv;

namespace {

using TapVector = std::vector<std::pair<int, float>>;

// Reads only the first Count taps, since Capacity is an upper bound that a list may not reach. An
// index outside the table throws from at().
TapVector Taps(const TapTable& table, int i)
{
    const TapList& list = table.Lists.at(static_cast<std::size_t>(i));
    TapVector out;
    for (int k = 0; k < list.Count; ++k)
        out.emplace_back(list.Taps[k].Index, list.Taps[k].Weight);
    return out;
}

// Comparing bits is stricter than comparing floats: 0.0f and -0.0f are equal as floats but differ
// here.
std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

void ExpectTaps(const TapTable& table, int i, const TapVector& expected)
{
    const TapVector got = Taps(table, i);
    // ASSERT leaves only this helper, so the calling test goes on to its next list. It also keeps
    // the loop from indexing past the shorter vector.
    ASSERT_EQ(got.size(), expected.size()) << "list " << i;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].first, expected[k].first) << "list " << i << " tap " << k;
        EXPECT_EQ(Bits(got[k].second), Bits(expected[k].second))
            << "list " << i << " tap " << k << ": " << got[k].second << " vs " << expected[k].second;
    }
}

}  // namespace

// The first index is truncated, then lowered by one for a negative value; the last is truncated,
// then lowered by one otherwise. A window from -4.515 to 4.515 thus runs from -5 to 3, and a
// candidate exactly on a whole upper edge is left out: 3.0 ends at 2.
TEST(Window, Bounds)
{
    struct Case {
        float V;
        int First;
        int Last;
    };
    const Case cases[] = {
        {-3.0f, -4, -3}, {-2.5f, -3, -2}, {-0.25f, -1, 0}, {0.0f, 0, -1},
        {0.75f, 0, -1},  {3.0f, 3, 2},    {4.515f, 4, 3},  {-4.515f, -5, -4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowFirst(c.V), c.First) << c.V;
        EXPECT_EQ(WindowLast(c.V), c.Last) << c.V;
    }
}

TEST(AxisScale, OneSourcePixelAndTheMinusOneForm)
{
    // The destination size comes first, and both sizes are reduced by one so that end pixels map
    // onto end pixels: 184 / 99 = 1.8585858. A single source pixel would divide by zero there, so
    // it uses the plain quotient, 7 / 1.
    EXPECT_EQ(AxisScale(185, 100), 1.8585858f);
    EXPECT_EQ(AxisScale(100, 150), 0.66442955f);
    EXPECT_EQ(AxisScale(7, 1), 7.0f);
    EXPECT_EQ(AxisScale(0, 1), 0.0f);
    EXPECT_EQ(AxisScale(1, 5), 0.0f);
    EXPECT_LT(AxisScale(0, 5), 0.0f);
}

TEST(TapTable, Enlarging100To185)
{
    const float scale = AxisScale(185, 100);
    const TapTable t = BuildTapTable(100, 185, scale, HermiteKernel, 3.0f);
    ASSERT_EQ(t.Lists.size(), 185u);
    EXPECT_EQ(t.Lists[0].Capacity, 7);  // trunc(3 * 2 + 1)
    ExpectTaps(t, 0, {{0, 1.0f}});
    // Output 1 is centred on 1 / 1.8585858 = 0.538, so pixels 0 and 1 lie 0.538 and 0.462 away,
    // and the nearer one weighs more.
    ExpectTaps(t, 1, {{0, 0.44304487f}, {1, 0.5569551f}});
    ExpectTaps(t, 184, {{99, 1.0f}});
}

TEST(TapTable, Reducing150To100)
{
    const float scale = AxisScale(100, 150);
    const TapTable t = BuildTapTable(150, 100, scale, HermiteKernel, 3.0f);
    // When reducing, the support is divided by the scale: 3 / 0.66442955 = 4.515. Capacity is then
    // trunc(4.515 * 2 + 1) = 10.
    EXPECT_EQ(Bits(t.Window), Bits(4.5151515f));
    EXPECT_EQ(Bits(t.Stretch), Bits(1.5050504f));
    ASSERT_EQ(t.Lists.size(), 100u);
    for (const TapList& list : t.Lists) {
        EXPECT_EQ(list.Capacity, 10);
        EXPECT_LE(list.Count, list.Capacity);
    }
    // Candidate -1 mirrors onto pixel 1; candidate 150 repeats pixel 149.
    ExpectTaps(t, 0, {{1, 0.1742447f}, {0, 0.66442955f}, {1, 0.1742447f}});
    // Weights are not normalised: these three add up to about 1.013. A pixel reached by two
    // candidates also keeps two separate taps, as 149 does here.
    ExpectTaps(t, 99, {{148, 0.1742447f}, {149, 0.66442955f}, {149, 0.1742447f}});
}

TEST(TapTable, Reducing640To100)
{
    const TapTable t = BuildTapTable(640, 100, AxisScale(100, 640), HermiteKernel, 3.0f);
    ASSERT_EQ(t.Lists.size(), 100u);
    int most = 0;
    for (const TapList& list : t.Lists) {
        EXPECT_EQ(list.Capacity, 39);
        EXPECT_GT(list.Count, 0);
        most = std::max(most, list.Count);
        for (int k = 0; k < list.Count; ++k) {
            EXPECT_NE(list.Taps[k].Weight, 0.0f);
            EXPECT_GE(list.Taps[k].Index, 0);
            EXPECT_LT(list.Taps[k].Index, 640);
        }
    }
    // The Hermite kernel is zero from distance 1 on, which is 639 / 99 = 6.45 source pixels here.
    // At most 13 whole positions fit within that on both sides, and zero weights are dropped, so
    // the lists stay far below their capacity of 39.
    EXPECT_EQ(most, 13);
}

// At scale 1 the neighbours lie at whole distances, where the Hermite kernel is zero, so only the
// centre tap remains.
TEST(TapTable, SameSizeIsOneUnitTapPerIndex)
{
    for (int size : {1, 2, 37}) {
        const TapTable t = BuildTapTable(size, size, AxisScale(size, size), HermiteKernel, 3.0f);
        for (int i = 0; i < size; ++i)
            ExpectTaps(t, i, {{i, 1.0f}});
    }
}

TEST(TapTable, ZeroScaleIsADivisionByZero)
{
    EXPECT_THROW(BuildTapTable(5, 1, AxisScale(1, 5), HermiteKernel, 3.0f), EZeroDivide);
    // The scale is 0 / 1 here, and the error comes even though no output index is wanted.
    EXPECT_THROW(BuildTapTable(1, 0, AxisScale(0, 1), HermiteKernel, 3.0f), EZeroDivide);
    // A negative scale (no output at all) builds an empty table.
    EXPECT_TRUE(BuildTapTable(5, 0, AxisScale(0, 5), HermiteKernel, 3.0f).Lists.empty());
}

TEST(TapTable, FarCandidatesStickToTheEdgeOnTheirSide)
{
    // A kernel that weighs every candidate, with a support far wider than the image.
    const FilterKernel flat = [](float) { return 1.0f; };
    // 17 candidates fill the capacity of trunc(8 * 2 + 1) = 17 exactly. On the left, -1 and -2
    // mirror to 1 and 2; on the right, 3, 4 and 5 mirror to 2, 1 and 0.
    const TapTable t = BuildTapTable(3, 3, 1.0f, flat, 8.0f);
    // Output 0: candidates -9..7. -9..-3 lie beyond the left mirror, 6 and 7 beyond the right.
    const TapVector expected = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}, {1, 1},
                                {0, 1}, {1, 1}, {2, 1}, {2, 1}, {1, 1}, {0, 1}, {2, 1}, {2, 1}};
    ExpectTaps(t, 0, expected);
    for (const TapList& list : t.Lists) {
        EXPECT_LE(list.Count, list.Capacity);
        for (int k = 0; k < list.Count; ++k) {
            EXPECT_GE(list.Taps[k].Index, 0);
            EXPECT_LT(list.Taps[k].Index, 3);
        }
    }
}

TEST(TapTable, EveryCatalogueKernelStaysInsideTheImage)
{
    for (const KernelEntry& e : KernelTable) {
        for (auto [s, d] : {std::pair{2, 9}, std::pair{9, 2}, std::pair{3, 3}, std::pair{50, 7}}) {
            // The widest support reaches far outside these images: going from 9 to 2 the scale is
            // 1 / 8, so 12 becomes a window of 96 pixels on either side.
            for (float support : {e.Support, 3.0f, 12.0f}) {
                const TapTable t = BuildTapTable(s, d, AxisScale(d, s), e.Kernel, support);
                for (const TapList& list : t.Lists) {
                    EXPECT_LE(list.Count, list.Capacity) << e.Name;
                    for (int k = 0; k < list.Count; ++k) {
                        EXPECT_NE(list.Taps[k].Weight, 0.0f) << e.Name;
                        EXPECT_GE(list.Taps[k].Index, 0) << e.Name;
                        EXPECT_LT(list.Taps[k].Index, s) << e.Name;
                    }
                }
            }
        }
    }
}

// Every weight, bit for bit, as the definition's long double arithmetic gives it: photograph
// widths and heights to both thumbnail sizes (whose quotients are where the divisions could
// round apart), enlargements, single pixels, and supports that reach far past the image.
TEST(TapTable, EveryWeightIsTheDefinitionsBitForBit)
{
    struct Case {
        int Source, Dest;
    };
    const Case cases[] = {{6000, 100}, {6000, 200}, {4000, 66}, {4000, 133}, {2227, 100},
                          {2969, 133}, {5681, 200}, {150, 100}, {640, 100},  {100, 185},
                          {3, 700},    {1, 7},      {7, 2},     {201, 200},  {2, 2}};
    for (const KernelEntry& e : KernelTable)
        for (const Case& c : cases)
            for (float support : {e.Support, 3.0f, 0.25f}) {
                const TapTable t = BuildTapTable(c.Source, c.Dest, AxisScale(c.Dest, c.Source), e.Kernel, support);
                const auto expected = qvtest::ReferenceTaps(c.Source, c.Dest, e.Kernel, support);
                ASSERT_EQ(t.Lists.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const TapList& list = t.Lists[i];
                    // The counts must agree before the reference list is indexed by k below.
                    ASSERT_EQ(static_cast<std::size_t>(list.Count), expected[i].size())
                        << e.Name << " " << c.Source << " to " << c.Dest << " support " << support << " list " << i;
                    for (int k = 0; k < list.Count; ++k) {
                        const qvtest::ReferenceTap& want = expected[i][static_cast<std::size_t>(k)];
                        ASSERT_EQ(list.Taps[k].Index, want.Index);
                        ASSERT_EQ(Bits(list.Taps[k].Weight), Bits(want.Weight))
                            << e.Name << " " << c.Source << " to " << c.Dest << " support " << support << " list " << i
                            << " tap " << k << ": " << list.Taps[k].Weight << " vs " << want.Weight;
                    }
                }
            }
}
