#include "Kernels.h"

#include <cmath>

// Every formula runs in long double (x86-64 extended, 64-bit significand) and rounds to
// float on return. The explicit float() casts mark the intermediate values that are
// rounded to single precision before use; they change results and must stay.

namespace qv {

namespace {

using LD = long double;

constexpr LD kPi = 3.141592653589793238462643383279502884L;
constexpr LD kOneThird = 1.0L / 3.0L;
constexpr LD kOneSixth = 1.0L / 6.0L;
constexpr LD kTwoThirds = 2.0L / 3.0L;
constexpr LD kSixteenThirds = 16.0L / 3.0L;
constexpr LD kThirtyTwoThirds = 32.0L / 3.0L;
constexpr LD kMinusSevenThirds = -7.0L / 3.0L;

// 2^63: beyond it the sine of the argument is taken as 0.
constexpr LD kSineLimit = 9223372036854775808.0L;

}  // namespace

float BoxKernel(float x)
{
    // Half-open and not mirrored: -0.5 is out, +0.5 is in.
    return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleKernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    if (t < 1)
        return static_cast<float>(1 - t);
    return 0.0f;
}

float HermiteKernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    if (t < 1)
        return static_cast<float>((t * t) * (2 * t - 3) + 1);
    return 0.0f;
}

float BellKernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    if (t < 0.5L)
        return static_cast<float>(0.75L - t * t);
    if (t < 1.5L) {
        const LD u = static_cast<float>(t - 1.5L);
        return static_cast<float>(u * u * 0.5L);
    }
    return 0.0f;
}

float BSplineKernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    if (t < 1) {
        const LD s = static_cast<float>(t * t);
        return static_cast<float>(0.5L * s * t - s + kTwoThirds);
    }
    if (t < 2) {
        const LD u = static_cast<float>(2 - t);
        return static_cast<float>((u * u * kOneSixth) * u);
    }
    return 0.0f;
}

float NormalizedSinc(float x)
{
    if (x == 0.0f)
        return 1.0f;
    const LD p = static_cast<float>(kPi * static_cast<LD>(x));
    // The sine instruction this follows leaves huge arguments unreduced; their sine counts as 0.
    const LD s = std::fabs(p) >= kSineLimit ? 0.0L : std::sin(p);
    return static_cast<float>(s / p);
}

float Lanczos3Kernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    if (t < 3) {
        const LD a = NormalizedSinc(static_cast<float>(t));
        const LD b = NormalizedSinc(static_cast<float>(t * kOneThird));
        return static_cast<float>(b * a);
    }
    return 0.0f;
}

float MitchellKernel(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    const LD s = static_cast<float>(t * t);
    if (t < 1) {
        const LD q = static_cast<float>((t * s) * 7 + (-12) * s + kSixteenThirds);
        return static_cast<float>(kOneSixth * q);
    }
    if (t < 2) {
        const LD q = static_cast<float>((t * s) * kMinusSevenThirds + 12 * s + (-20) * t + kThirtyTwoThirds);
        return static_cast<float>(kOneSixth * q);
    }
    return 0.0f;
}

const std::array<KernelEntry, 7> KernelTable = {{
    {"Box", BoxKernel, 0.5f},
    {"Triangle", TriangleKernel, 1.0f},
    {"Hermite", HermiteKernel, 1.0f},
    {"Bell", BellKernel, 1.5f},
    {"B-Spline", BSplineKernel, 2.0f},
    {"Lanczos3", Lanczos3Kernel, 3.0f},
    {"Mitchell", MitchellKernel, 2.0f},
}};

}  // namespace qv
