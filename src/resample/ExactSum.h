#pragma once
// The definition's arithmetic for one value: each step adds byte x weight to the sum in
// extended precision (x86-64 long double, 64-bit significand) and rounds the new sum to
// single precision; the final sum becomes a byte, rounded to nearest with ties to even.
// Every loop's result is, byte for byte, what these give.

#include "TapTable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qv::detail {

inline std::uint8_t ToByte(float sum)
{
    if (sum > 255.0f)
        return 255;
    if (sum < 0.0f || std::isnan(sum))
        return 0;
    return static_cast<std::uint8_t>(std::nearbyint(sum));  // default mode: ties to even
}

inline float Accumulate(float sum, std::uint8_t byte, float weight)
{
    using LD = long double;
    return static_cast<float>(static_cast<LD>(sum) + static_cast<LD>(byte) * static_cast<LD>(weight));
}

// One output pixel: `count` taps over pixels found at base + index * step.
inline void FilterPixel(const Tap* taps, int count, const std::uint8_t* base, std::ptrdiff_t step, std::uint8_t* out)
{
    float s0 = 0, s1 = 0, s2 = 0;
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* p = base + static_cast<std::ptrdiff_t>(taps[k].Index) * step;
        const float w = taps[k].Weight;
        s0 = Accumulate(s0, p[0], w);
        s1 = Accumulate(s1, p[1], w);
        s2 = Accumulate(s2, p[2], w);
    }
    out[0] = ToByte(s0);
    out[1] = ToByte(s1);
    out[2] = ToByte(s2);
}

// The recomputes of the vector loops, for values whose vector sum came too close to a
// rounding boundary; each is counted (ExactRecomputedLanes).

// One lane of a group (GroupLoop.h): `count` taps over the bytes at base + offsets[k] + lane.
std::uint8_t ExactLane(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                       int lane);
// The same over a block already widened to singles, each a whole number 0..255.
std::uint8_t ExactLane(const float* base, const std::ptrdiff_t* offsets, const float* weights, int count, int lane);

// A value to recompute: the byte of `Count` taps over the bytes at Base + 3 * index goes to *Out.
struct PendingValue {
    const Tap* Taps;
    int Count;
    const std::uint8_t* Base;
    std::uint8_t* Out;
};
void ExactValues(const PendingValue* values, std::size_t n);

}  // namespace qv::detail
