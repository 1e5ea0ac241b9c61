/*
 * Checks the resampling kernels one by one, as plain functions from a distance to a weight,
 * without resampling a picture. A table of exact single-precision results pins chosen points bit
 * for bit, while the catalogue KernelTable is compared, row by row and in order, with
 * double-precision formulas that share no code with the kernels. The remaining tests cover what
 * sampling inside the support misses: the sign of zero, the edge of the support and beyond it,
 * huge arguments, and symmetry.
 */
#include "Kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using namespace qv;

namespace {

struct KernelCase {
    const char* Name;
    FilterKernel Kernel;
    float Argument;
    float Expected;  // the single-precision weight, compared bit for bit
};

// Comparing bit patterns tells +0 from -0, which == on floats treats as equal, and allows no
// rounding slack.
std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Worked example: Hermite at 0.25 is (2 * 0.25 - 3) * 0.0625 + 1 = 0.84375, and -0.25 must give
// the same. The box rows at -0.5 and 0.5 differ on purpose, since its interval is open on the left
// and closed on the right.
const KernelCase kKernelCases[] = {
    {"Hermite", HermiteKernel, 0.0f, 1.0f},
    {"Hermite", HermiteKernel, 0.25f, 0.84375f},
    {"Hermite", HermiteKernel, -0.25f, 0.84375f},
    {"Hermite", HermiteKernel, 0.5f, 0.5f},
    {"Hermite", HermiteKernel, 0.75f, 0.15625f},
    {"Hermite", HermiteKernel, 1.0f, 0.0f},
    {"Hermite", HermiteKernel, -1.0f, 0.0f},
    {"Hermite", HermiteKernel, 3.0f, 0.0f},
    {"Box", BoxKernel, -0.5f, 0.0f},
    {"Box", BoxKernel, -0.49f, 1.0f},
    {"Box", BoxKernel, 0.0f, 1.0f},
    {"Box", BoxKernel, 0.5f, 1.0f},
    {"Box", BoxKernel, 0.51f, 0.0f},
    {"Triangle", TriangleKernel, 0.0f, 1.0f},
    {"Triangle", TriangleKernel, 0.25f, 0.75f},
    {"Triangle", TriangleKernel, -0.5f, 0.5f},
    {"Triangle", TriangleKernel, 1.0f, 0.0f},
    {"Bell", BellKernel, 0.0f, 0.75f},
    {"Bell", BellKernel, 0.25f, 0.6875f},
    {"Bell", BellKernel, 0.5f, 0.5f},
    {"Bell", BellKernel, 1.0f, 0.125f},
    {"Bell", BellKernel, 1.5f, 0.0f},
    {"B-Spline", BSplineKernel, 0.0f, 0.6666667f},
    {"B-Spline", BSplineKernel, 0.5f, 0.47916666f},
    {"B-Spline", BSplineKernel, 1.0f, 0.16666667f},
    {"B-Spline", BSplineKernel, 1.5f, 0.020833334f},
    {"B-Spline", BSplineKernel, 2.0f, 0.0f},
    {"Mitchell", MitchellKernel, 0.0f, 0.8888889f},
    {"Mitchell", MitchellKernel, 0.5f, 0.5347222f},
    {"Mitchell", MitchellKernel, 1.0f, 0.055555556f},
    {"Mitchell", MitchellKernel, 1.5f, -0.03472222f},
    {"Mitchell", MitchellKernel, 2.0f, 0.0f},
    {"Lanczos3", Lanczos3Kernel, 0.0f, 1.0f},
    {"Lanczos3", Lanczos3Kernel, 0.5f, 0.6079271f},
    {"Lanczos3", Lanczos3Kernel, 1.5f, -0.13509491f},
    {"Lanczos3", Lanczos3Kernel, 2.5f, 0.024317086f},
    {"Lanczos3", Lanczos3Kernel, 3.0f, 0.0f},
    {"NormalizedSinc", NormalizedSinc, 0.0f, 1.0f},
    {"NormalizedSinc", NormalizedSinc, 0.5f, 0.63661975f},
};

}  // namespace

TEST(Kernels, SinglePrecisionValuesBitForBit)
{
    for (const KernelCase& c : kKernelCases) {
        const float got = c.Kernel(c.Argument);
        EXPECT_EQ(Bits(got), Bits(c.Expected))
            << c.Name << "(" << c.Argument << ") = " << got << ", expected " << c.Expected;
    }
}

TEST(Kernels, ZeroIsPositiveZero)
{
    // A weight of -0 would still be dropped, but the kernels return a clean +0.
    for (const KernelEntry& e : KernelTable)
        EXPECT_EQ(Bits(e.Kernel(e.Support + 1.0f)), Bits(0.0f)) << e.Name;
}

TEST(Kernels, SincOfIntegersIsTinyNotZero)
{
    // pi * x is rounded to single precision before the sine, so integers miss the zeros.
    const float sinc1 = NormalizedSinc(1.0f);
    // Pi as a single is about 8.7e-8 too large, so its sine is about -8.7e-8, and dividing by pi
    // gives about -2.8e-8.
    EXPECT_LT(sinc1, -2.7e-8f);
    EXPECT_GT(sinc1, -2.9e-8f);
    const float lanczos1 = Lanczos3Kernel(1.0f);
    // Lanczos3 multiplies that by sinc(1/3), about 0.827, which gives about -2.3e-8.
    EXPECT_LT(lanczos1, -2.2e-8f);
    EXPECT_GT(lanczos1, -2.4e-8f);
    EXPECT_EQ(Bits(Lanczos3Kernel(-1.0f)), Bits(lanczos1));
}

TEST(Kernels, SincOfHugeArgumentsIsZero)
{
    // Past 2^63 radians the sine is taken as 0 rather than reduced.
    EXPECT_EQ(NormalizedSinc(3.0e18f), 0.0f);
    // 3.0e18 * pi is about 9.42e18, just over 2^63 (about 9.22e18), so the two nearby arguments
    // 3.0e18 and 2.5e18 bracket the cutoff.
    EXPECT_EQ(NormalizedSinc(-1.0e30f), 0.0f);
    EXPECT_NE(NormalizedSinc(2.5e18f), 0.0f);  // 2.5e18 * pi is still below 2^63
}

// The catalogue's rows, each checked against its kernel's closed form written out here
// in double precision: a row that names one kernel and holds another, or the wrong
// support, shows at the sample points.
TEST(Kernels, EachRowIsItsClosedFormWithinItsSupport)
{
    constexpr double Pi = 3.14159265358979323846;
    const auto sinc = [&](double x) { return x == 0.0 ? 1.0 : std::sin(Pi * x) / (Pi * x); };
    struct Row {
        const char* Name;
        double Support;
        // A std::function rather than a plain function pointer, because the Lanczos3 row captures
        // sinc.
        std::function<double(double)> Closed;  // for |x| below the support
    };
    const Row expected[] = {
        {"Box", 0.5, [](double) { return 1.0; }},
        {"Triangle", 1.0, [](double x) { return 1.0 - x; }},
        {"Hermite", 1.0, [](double x) { return (2.0 * x - 3.0) * x * x + 1.0; }},
        {"Bell", 1.5, [](double x) { return x < 0.5 ? 0.75 - x * x : 0.5 * (x - 1.5) * (x - 1.5); }},
        {"B-Spline", 2.0,
         [](double x) {
             // Both pieces give 1/6 at x = 1, so the curve has no step at the join.
             return x < 1.0 ? 0.5 * x * x * x - x * x + 2.0 / 3.0 : (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
         }},
        {"Lanczos3", 3.0, [&](double x) { return sinc(x) * sinc(x / 3.0); }},
        // Mitchell and Netravali's cubic with B = C = 1/3.
        {"Mitchell", 2.0,
         [](double x) {
             // The pieces meet at 1/18, the 0.055555556 of the table above.
             return x < 1.0 ? (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0
                            : (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
         }},
    };
    // Must stop the test on a mismatch, because the loop indexes both tables with the same i.
    ASSERT_EQ(KernelTable.size(), std::size(expected));
    for (std::size_t i = 0; i < KernelTable.size(); ++i) {
        const KernelEntry& e = KernelTable[i];
        const Row& row = expected[i];
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(std::string(e.Name), row.Name);
        EXPECT_EQ(e.Support, static_cast<float>(row.Support));
        // Points strictly inside the support, both signs, off the pieces' joins.
        for (int k = 0; k < 40; ++k) {
            // Runs from about 0.9% to 97.2% of the support; for the box that ends at 0.486, short
            // of its edge at 0.5.
            const double x = row.Support * (k + 0.37) / 40.5;
            for (const double signed_x : {x, -x}) {
                // The closed forms hold for x >= 0 only, so both signs are compared with the value
                // at the positive point.
                const double want = row.Closed(x);
                const double got = e.Kernel(static_cast<float>(signed_x));
                // The tolerance absorbs the rounding of the argument and of the kernel's
                // arithmetic to single precision.
                EXPECT_NEAR(got, want, 2e-6) << "at " << signed_x;
            }
        }
    }
}

TEST(Kernels, ZeroAtAndBeyondTheSupport)
{
    for (const KernelEntry& e : KernelTable) {
        // From just past the edge to near the largest single; squaring 3.0e38 overflows to
        // infinity, so a polynomial evaluated there could not come out as 0.
        for (float x : {e.Support * 1.0001f, e.Support + 0.5f, 10.0f, 1.0e6f, 3.0e38f}) {
            EXPECT_EQ(e.Kernel(x), 0.0f) << e.Name << " at " << x;
            EXPECT_EQ(e.Kernel(-x), 0.0f) << e.Name << " at " << -x;
        }
        // With one end open and the other closed, two source points exactly one apart, at -0.5 and
        // +0.5, give one full weight and not two.
        if (e.Kernel == BoxKernel) {
            EXPECT_EQ(e.Kernel(e.Support), 1.0f);
            EXPECT_EQ(e.Kernel(-e.Support), 0.0f);
        } else {
            EXPECT_EQ(e.Kernel(e.Support), 0.0f) << e.Name;
            EXPECT_EQ(e.Kernel(-e.Support), 0.0f) << e.Name;
        }
    }
}

TEST(Kernels, EvenExceptTheBox)
{
    for (const KernelEntry& e : KernelTable) {
        if (e.Kernel == BoxKernel)
            continue;
        // The steps reach 399 * 0.0077, about 3.07, just past the widest support of 3, so every
        // piece of each kernel is visited.
        for (int k = 1; k < 400; ++k) {
            const float x = k * 0.0077f;
            EXPECT_EQ(Bits(e.Kernel(-x)), Bits(e.Kernel(x))) << e.Name << " at " << x;
        }
    }
}
