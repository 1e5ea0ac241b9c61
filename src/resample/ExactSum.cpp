/*
 * Recomputes single output bytes with the definition's own step-by-step arithmetic and counts how
 * many were redone. The ExactLane overloads do one lane from flattened offsets and weights, while
 * ExactValues works through a batch straight from tap lists. Taps are added in list order
 * throughout, because every step rounds and another order could give another byte.
 */
#include "ExactSum.h"

#include "ResampleLevel.h"

#include <algorithm>
#include <atomic>

namespace qv::detail {

namespace {

// Shared by all threads; relaxed order is enough because the count guards no other data.
std::atomic<std::uint64_t> gRecomputedLanes{0};

// `base` points at the wanted channel's byte of pixel 0, so a step of 3 per index stays in that
// channel.
std::uint8_t ExactValue(const Tap* taps, int count, const std::uint8_t* base)
{
    float sum = 0;
    for (int k = 0; k < count; ++k)
        sum = Accumulate(sum, base[static_cast<std::ptrdiff_t>(taps[k].Index) * 3], taps[k].Weight);
    return ToByte(sum);
}

}  // namespace

std::uint64_t ExactRecomputedLanes() { return gRecomputedLanes.load(std::memory_order_relaxed); }

std::uint8_t ExactLane(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                       int lane)
{
    gRecomputedLanes.fetch_add(1, std::memory_order_relaxed);
    float sum = 0;
    for (int k = 0; k < count; ++k)
        sum = Accumulate(sum, base[offsets[k] + lane], weights[k]);
    return ToByte(sum);
}

std::uint8_t ExactLane(const float* base, const std::ptrdiff_t* offsets, const float* weights, int count, int lane)
{
    gRecomputedLanes.fetch_add(1, std::memory_order_relaxed);
    float sum = 0;
    // The cast loses nothing, since the block holds whole numbers 0..255.
    for (int k = 0; k < count; ++k)
        sum = Accumulate(sum, static_cast<std::uint8_t>(base[offsets[k] + lane]), weights[k]);
    return ToByte(sum);
}

// Four at a time: each value is a chain of dependent extended-precision steps, so four
// chains side by side take little longer than one.
void ExactValues(const PendingValue* v, std::size_t n)
{
    gRecomputedLanes.fetch_add(n, std::memory_order_relaxed);
    std::size_t done = 0;
    for (; done + 4 <= n; done += 4) {
        const PendingValue* p = v + done;
        // The four chains run together only as far as the shortest list; the rest of each is
        // finished alone. Counts of 5, 7, 5 and 6 give 5 shared steps, then 0, 2, 0 and 1 more.
        const int common = std::min({p[0].Count, p[1].Count, p[2].Count, p[3].Count});
        float sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < common; ++k)
            for (int j = 0; j < 4; ++j)
                sum[j] = Accumulate(sum[j], p[j].Base[static_cast<std::ptrdiff_t>(p[j].Taps[k].Index) * 3],
                                    p[j].Taps[k].Weight);
        for (int j = 0; j < 4; ++j) {
            for (int k = common; k < p[j].Count; ++k)
                sum[j] = Accumulate(sum[j], p[j].Base[static_cast<std::ptrdiff_t>(p[j].Taps[k].Index) * 3],
                                    p[j].Taps[k].Weight);
            *p[j].Out = ToByte(sum[j]);
        }
    }
    // The last one to three values, when n is not a multiple of 4.
    for (; done < n; ++done)
        *v[done].Out = ExactValue(v[done].Taps, v[done].Count, v[done].Base);
}

}  // namespace qv::detail
