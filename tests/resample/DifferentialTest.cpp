// ResampleBitmap against a direct reading of the definition (the test support's reference
// resampler): for each output pixel the candidate window is walked afresh, weights come
// straight from the kernel, and every accumulation step rounds an extended-precision sum
// to single precision. No tap lists, no tables, nothing shared with the library beyond
// the kernel itself.

#include "Bitmap.h"
#include "Kernels.h"
#include "Levels.h"
#include "ReferenceResample.h"
#include "Resample.h"
#include "ResampleLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace qv;

namespace {

using LD = long double;

// Random bytes, or smooth gradients with noise, or long runs of one value: the sums of
// the last two come close to whole and half numbers far more often than noise does.
TBitmap RandomImage(int w, int h, std::mt19937& rng)
{
    TBitmap bmp(w, h);
    const int style = static_cast<int>(rng() % 3);
    const int base = static_cast<int>(rng() % 256);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            int v;
            if (style == 0)
                v = static_cast<int>(rng() % 256);
            else if (style == 1)
                v = (base + x / 3 + 2 * y + static_cast<int>(rng() % 9)) % 256;
            else
                v = ((x / 3 / 17 + y / 13) % 2) ? base : 255 - base;
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    return bmp;
}

int RandomSize(std::mt19937& rng)
{
    // Small sizes are where the edges and the S = 1 rule live; keep plenty of them.
    return (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 5) : 1 + static_cast<int>(rng() % 300);
}

int RandomTarget(int source, std::mt19937& rng)
{
    for (;;) {
        const int d = RandomSize(rng);
        if (d >= 2 || source == 1)  // a destination of 1 from 2 or more is a failure case
            return d;
    }
}

using detail::ResampleLevel;

// Every inner-loop variant this processor can run, each in turn; Auto again afterwards.
class EachLevel {
public:
    template <class F>
    void Run(F body)
    {
        qvtest::ForEachResampleLevel([&](ResampleLevel level, const char* name) {
            SCOPED_TRACE(name);
            body(level);
        });
    }
};

::testing::AssertionResult SameBytes(const TBitmap& got, const TBitmap& expected)
{
    if (got.Width() != expected.Width() || got.Height() != expected.Height())
        return ::testing::AssertionFailure() << "size " << got.Width() << "x" << got.Height();
    for (std::size_t k = 0; k < got.ByteSize(); ++k)
        if (got.Data()[k] != expected.Data()[k]) {
            const std::size_t pixel = k / 3;
            return ::testing::AssertionFailure()
                << "first difference at x=" << pixel % got.Width() << " y=" << pixel / got.Width() << " byte " << k % 3
                << ": got " << int(got.Data()[k]) << ", expected " << int(expected.Data()[k]);
        }
    return ::testing::AssertionSuccess();
}

void ExpectSame(TBitmap src, int dw, int dh, FilterKernel kernel, float support)
{
    SCOPED_TRACE(std::to_string(src.Width()) + "x" + std::to_string(src.Height()) + " -> " + std::to_string(dw) + "x" +
                 std::to_string(dh));
    const TBitmap expected = qvtest::ReferenceResample(src, dw, dh, kernel, support);
    EachLevel().Run([&](ResampleLevel) {
        TBitmap dst(dw, dh);
        ResampleBitmap(src, dst, kernel, support);
        ASSERT_TRUE(SameBytes(dst, expected));
    });
}

}  // namespace

TEST(Differential, RandomSizesAndContents)
{
    std::mt19937 rng(20261215);
    for (int round = 0; round < 120; ++round) {
        const int sw = RandomSize(rng), sh = RandomSize(rng);
        const int dw = RandomTarget(sw, rng), dh = RandomTarget(sh, rng);
        SCOPED_TRACE(round);
        ExpectSame(RandomImage(sw, sh, rng), dw, dh, HermiteKernel, 3.0f);
    }
}

TEST(Differential, ReductionsToThumbnailWidth)
{
    std::mt19937 rng(7);
    for (auto [sw, sh] : {std::pair{300, 200}, std::pair{299, 211}, std::pair{101, 300}, std::pair{250, 250}}) {
        const int dh = static_cast<int>(static_cast<long long>(sh) * 100 / sw);
        ExpectSame(RandomImage(sw, sh, rng), 100, std::max(dh, 2), HermiteKernel, 3.0f);
    }
}

TEST(Differential, OtherKernels)
{
    std::mt19937 rng(99);
    for (const KernelEntry& e : KernelTable) {
        for (int round = 0; round < 6; ++round) {
            const int sw = RandomSize(rng) % 60 + 1, sh = RandomSize(rng) % 60 + 1;
            const int dw = RandomTarget(sw, rng), dh = RandomTarget(sh, rng);
            SCOPED_TRACE(e.Name);
            ExpectSame(RandomImage(sw, sh, rng), dw, dh, e.Kernel, round % 2 ? 3.0f : e.Support);
        }
    }
}

TEST(Differential, PhotoSizeReductions)
{
    std::mt19937 rng(4000);
    ExpectSame(RandomImage(4000, 3000, rng), 100, 75, HermiteKernel, 3.0f);
    ExpectSame(RandomImage(3000, 4000, rng), 100, 133, HermiteKernel, 3.0f);
}

TEST(Differential, ReductionsSoLargeThatEachOutputSumsThousandsOfPixels)
{
    // Lists this long are past what the integer inner loop can sum exactly; they take the
    // other loops, and the bytes must not tell.
    std::mt19937 rng(2400);
    ExpectSame(RandomImage(2400, 5, rng), 2, 5, HermiteKernel, 3.0f);
    ExpectSame(RandomImage(5, 2400, rng), 5, 2, HermiteKernel, 3.0f);
    ExpectSame(RandomImage(1200, 3, rng), 3, 3, HermiteKernel, 3.0f);
}

namespace {

// Two-tap weights chosen so that the sum of the second step lies within a hair of a point
// halfway between two singles, so that any shortcut that rounds differently from the
// definition (extended precision, then single) lands on the other single, and the byte
// changes between 126 and 127 (126.5 itself rounds to the even 126).
// - Big weight first: 253 * 0.5 = 126.5, then 205 * w = 2^-18 + 2^-48 (w = 5237765 * 2^-48).
//   The sum is just above the midpoint 126.5 + 2^-18; double loses the 2^-48 and ties down
//   to 126.5 (126); extended keeps it and rounds up (127).
// - Tiny weight first: 1 * 2^-48, then 3 * w = 126.5 + 2^-18 (w = 11053739 * 2^-18). The
//   same, from the other side.
// - Tinier weight first: 1 * 2^-60, then the same 126.5 + 2^-18. Now extended precision
//   loses the 2^-60 too and ties down (126), while a single rounding of the exact sum, as a
//   fused multiply-add in single precision does, goes up (127).
struct HalfwayCase {
    const char* Name;
    float First;   // the kernel at +0.5: the weight of the left neighbour
    float Second;  // the kernel at -0.5: the weight of the right neighbour
    std::uint8_t Left, Right;
    std::uint8_t Expected;  // the definition's byte
};
const HalfwayCase kHalfway[] = {
    {"big weight first", 0.5f, std::ldexp(5237765.0f, -48), 253, 205, 127},
    {"tiny weight first", std::ldexp(1.0f, -48), std::ldexp(11053739.0f, -18), 1, 3, 127},
    {"tinier weight first", std::ldexp(1.0f, -60), std::ldexp(11053739.0f, -18), 1, 3, 126},
};
const HalfwayCase* gHalfway = &kHalfway[0];

// 1 at 0 (so the other axis is copied), the case's weights at +-0.5, 0 elsewhere.
float HalfwayKernel(float x)
{
    if (x == 0.0f)
        return 1.0f;
    if (x == 0.5f)
        return gHalfway->First;
    if (x == -0.5f)
        return gHalfway->Second;
    return 0.0f;
}

}  // namespace

TEST(Differential, TheHalfwayCasesDefeatEveryShortcut)
{
    for (const HalfwayCase& c : kHalfway) {
        SCOPED_TRACE(c.Name);
        const float first = static_cast<float>(static_cast<long double>(c.Left) * c.First);
        const float viaExtended =
            static_cast<float>(static_cast<long double>(first) + c.Right * static_cast<long double>(c.Second));
        const float viaDouble =
            static_cast<float>(static_cast<double>(first) + c.Right * static_cast<double>(c.Second));
        const float viaFusedSingle = std::fma(static_cast<float>(c.Right), c.Second, first);
        EXPECT_EQ(viaExtended > 126.5f ? 127 : 126, c.Expected);
        // At least one of the fast ways of computing the step gets a different single.
        EXPECT_TRUE(viaDouble != viaExtended || viaFusedSingle != viaExtended);
    }
}

TEST(Differential, HalfwaySumsTakeTheExactPath)
{
    // Scale 2 on the filtered axis puts output 4m+1 halfway between inputs 2m and 2m+1;
    // the other axis is copied (weight 1).
    std::mt19937 rng(31);
    const int n = 40;
    struct Shape {
        bool Horizontal;
        int Sw, Sh, Dw, Dh;
    };
    const Shape shapes[] = {{true, 2 * n + 1, 37, 4 * n + 1, 37}, {false, 23, 2 * n + 1, 23, 4 * n + 1}};
    for (const HalfwayCase& hc : kHalfway) {
        gHalfway = &hc;
        for (const Shape& c : shapes) {
            SCOPED_TRACE(std::string(hc.Name) + (c.Horizontal ? ", rows" : ", columns"));
            TBitmap src = RandomImage(c.Sw, c.Sh, rng);
            // Every third line across the filtered axis alternates Left, Right in every byte.
            for (int y = 0; y < c.Sh; ++y)
                for (int x = 0; x < c.Sw; ++x) {
                    const int along = c.Horizontal ? x : y, across = c.Horizontal ? y : x;
                    if (across % 3 == 0)
                        for (int b = 0; b < 3; ++b)
                            src.ScanLine(y)[3 * x + b] = along % 2 ? hc.Right : hc.Left;
                }
            const TBitmap expected = qvtest::ReferenceResample(src, c.Dw, c.Dh, HalfwayKernel, 3.0f);
            // The reference itself shows the extended-precision result.
            const int at = 4 * 3 + 1;
            EXPECT_EQ(expected.ScanLine(c.Horizontal ? 0 : at)[3 * (c.Horizontal ? at : 0)], hc.Expected);

            EachLevel().Run([&](ResampleLevel level) {
                const std::uint64_t before = detail::ExactRecomputedLanes();
                TBitmap dst(c.Dw, c.Dh);
                ResampleBitmap(src, dst, HalfwayKernel, 3.0f);
                EXPECT_TRUE(SameBytes(dst, expected));
                if (level != ResampleLevel::Plain) {
                    EXPECT_GT(detail::ExactRecomputedLanes(), before);
                }
            });
        }
    }
    gHalfway = &kHalfway[0];
}

namespace {

// Weights far below anything a real kernel gives: the vector loop's proof needs sums to stay
// normal singles, so such tables go through the plain loop.
float FaintKernel(float x)
{
    if (x == 0.0f)
        return 1.0f;
    if (x == 0.5f)
        return 0.75f;
    if (x == -0.5f)
        return 1.0e-35f;
    return 0.0f;
}

}  // namespace

namespace {

// Nonzero only for source pixels 99.5 to 100.5 to the right: in the last hundred outputs'
// worth of the picture each output's taps are mirrored pixels, which move left as the
// output moves right, so the source pixels that successive outputs read go backwards
// there, by far more than a vector loop keeps at hand, after going forwards before.
float FarRightKernel(float x) { return x >= -100.5f && x <= -99.5f ? 0.75f : 0.0f; }

}  // namespace

TEST(Differential, TapsThatTurnBackNearTheEdge)
{
    std::mt19937 rng(11);
    ExpectSame(RandomImage(200, 7, rng), 450, 7, FarRightKernel, 101.0f);
    ExpectSame(RandomImage(7, 200, rng), 7, 450, FarRightKernel, 101.0f);
}

TEST(Differential, WeightsOutsideTheVectorRange)
{
    std::mt19937 rng(5);
    ExpectSame(RandomImage(41, 30, rng), 81, 30, FaintKernel, 3.0f);
    ExpectSame(RandomImage(30, 41, rng), 30, 81, FaintKernel, 3.0f);
}

namespace {

// 1 at 0 and 1/8 out to 4 pixels on either side: with a support of 5 (the window's last
// candidate lies below c + 5), nine taps over the same size, whose sums land on m + 0.5
// whenever the eight neighbours add up to 4 mod 8. Over a single pixel (all nine taps fold
// onto it) the sum is twice the byte, a whole number.
float EighthsKernel(float x)
{
    if (x == 0.0f)
        return 1.0f;
    return x >= -4.0f && x <= 4.0f ? 0.125f : 0.0f;
}

}  // namespace

TEST(Differential, HalfwaySumsOfLongListsTakeTheExactPath)
{
    // One column, so that the rows' pass sums whole numbers and every recompute is the
    // columns' pass; lists long enough for its integer loop. Then the same across.
    std::mt19937 rng(8);
    for (const auto& [w, h] : {std::pair{1, 300}, std::pair{300, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TBitmap src = RandomImage(w, h, rng);
        for (std::size_t k = 0; k < src.ByteSize(); ++k)
            src.Data()[k] = static_cast<std::uint8_t>(src.Data()[k] % 100);  // twice stays below 255
        const TBitmap expected = qvtest::ReferenceResample(src, w, h, EighthsKernel, 5.0f);
        EachLevel().Run([&](ResampleLevel level) {
            const std::uint64_t before = detail::ExactRecomputedLanes();
            TBitmap dst(w, h);
            ResampleBitmap(src, dst, EighthsKernel, 5.0f);
            EXPECT_TRUE(SameBytes(dst, expected));
            if (level != ResampleLevel::Plain) {
                EXPECT_GT(detail::ExactRecomputedLanes(), before);
            }
        });
    }
}
