#pragma once
// The bodies of the vector loops, written once over a lane type that each instruction
// set's file defines. Included only by the files built for an instruction set; everything
// here is in an anonymous namespace or a template on a type from one, so each file keeps
// the copy built with its own instructions, and the linker cannot hand one file's copy to
// code that runs on a processor without them.

#include "ExactSum.h"
#include "GroupLoop.h"

#include <cstddef>
#include <cstdint>

namespace qv::detail {
namespace {

// L, the lanes of one instruction set: Floats, a vector of L::kWidth singles, and
//   Zero(), Broadcast(float), Bytes(p): the kWidth bytes at p as singles, Load(p): the kWidth
//     singles at p,
//   MulAdd(a, b, c): a * b + c rounded once, Add, Mul, Min, Max,
//   HalfDistance(s): |(s - floor(s)) - 0.5|, the distance to the nearest k + 0.5 (exact),
//   StoreBytes(out, s): kWidth bytes, each s (already clamped to 0..255) rounded to
//     nearest with ties to even, as the processor converts by default,
//   AtMost(a, b): the mask of lanes with a <= b.
constexpr int kGroupVectors = 6;

// The lanes at p, from a block of bytes or from one already widened to singles.
template <class L>
inline typename L::Floats Values(const std::uint8_t* p)
{
    return L::Bytes(p);
}
template <class L>
inline typename L::Floats Values(const float* p)
{
    return L::Load(p);
}

// Taps from..to-1, in order, over the group's lanes.
template <class L, class T>
inline void SumTaps(const T* base, const std::ptrdiff_t* offsets, const float* weights, int from, int to,
                    typename L::Floats* acc)
{
    for (int k = from; k < to; ++k) {
        const T* p = base + offsets[k];
        const typename L::Floats w = L::Broadcast(weights[k]);
#pragma GCC unroll 6
        for (int v = 0; v < kGroupVectors; ++v)
            acc[v] = L::MulAdd(Values<L>(p + L::kWidth * v), w, acc[v]);
    }
}

// Taps between two checkpoints of a positive list's size.
constexpr int kCheckpointTaps = 16;

// All the taps of a list whose every weight is positive, and a bound on the sum of each
// lane's running sums, its own bound on the rounding errors: no running sum is smaller
// than the one before it, so those since the last checkpoint add up to at most their
// number times the one now (ERROR-BOUNDS.md, "Checkpoints"). Adding the running sums
// themselves cost an addition a tap for every vector, a quarter of the loop.
template <class L, class T>
inline void SumPositiveTaps(const T* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                            typename L::Floats* acc, typename L::Floats* size)
{
    for (int k = 0; k < count; k += kCheckpointTaps) {
        const int end = count - k > kCheckpointTaps ? k + kCheckpointTaps : count;
        SumTaps<L, T>(base, offsets, weights, k, end, acc);
        const typename L::Floats taps = L::Broadcast(static_cast<float>(end - k));
        for (int v = 0; v < kGroupVectors; ++v)
            size[v] = L::MulAdd(acc[v], taps, size[v]);
    }
}

// A GroupFunction (GroupLoop.h) for the lanes L, over `base`, a block of bytes or one of
// singles (whole numbers 0..255).
template <class L, class T>
[[gnu::always_inline]] inline void FilterGroup(const T* base, const std::ptrdiff_t* offsets, const float* weights,
                                               int count, float tolerance, bool positive, std::uint8_t* out)
{
    typename L::Floats acc[kGroupVectors], size[kGroupVectors];
#pragma GCC unroll 6
    for (int v = 0; v < kGroupVectors; ++v)
        acc[v] = size[v] = L::Zero();
    if (positive)
        SumPositiveTaps<L, T>(base, offsets, weights, count, acc, size);
    else
        SumTaps<L, T>(base, offsets, weights, 0, count, acc);

    const typename L::Floats zero = L::Zero();
    const typename L::Floats top = L::Broadcast(255.0f);
    const typename L::Floats fixed = L::Broadcast(tolerance);
    const typename L::Floats perSize = L::Broadcast(kToleranceScale);
    const typename L::Floats perStep = L::Broadcast(static_cast<float>(count) * kTolerancePerStep);
    // Every vector's bytes and close lanes first, and the recomputes after: no sum is live
    // across a call, which would have the compiler keep one in memory through the loops.
    unsigned close[kGroupVectors];
#pragma GCC unroll 6
    for (int v = 0; v < kGroupVectors; ++v) {
        L::StoreBytes(out + L::kWidth * v, L::Min(L::Max(acc[v], zero), top));
        const typename L::Floats distance = L::HalfDistance(acc[v]);
        const typename L::Floats limit = positive ? L::Min(fixed, L::Add(L::Mul(size[v], perSize), perStep)) : fixed;
        close[v] = L::AtMost(distance, limit);
    }
    for (int v = 0; v < kGroupVectors; ++v)
        for (unsigned lanes = close[v]; lanes; lanes &= lanes - 1) {
            const int l = L::kWidth * v + __builtin_ctz(lanes);
            out[l] = ExactLane(base, offsets, weights, count, l);
        }
}

// Turns pixels first..first+width-1 of kTransposeRows rows into a block: `step(x)` turns
// kPixels pixels from first + x on, while the kReach pixels its loads touch stay inside the
// rows; the rest go pixel by pixel, put(x, r, p) placing the 3 bytes at p, row r's pixel
// first + x.
template <int kPixels, int kReach, class Step, class Put>
[[gnu::always_inline]] inline void TurnRows(const std::uint8_t* const* rows, int first, int width, Step step, Put put)
{
    int x = 0;
    for (; x + kReach <= width; x += kPixels)
        step(x);
    for (; x < width; ++x)
        for (int r = 0; r < kTransposeRows; ++r)
            put(x, r, rows[r] + 3 * (first + x));
}

}  // namespace
}  // namespace qv::detail
