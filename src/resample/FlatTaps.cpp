/*
 * Lays a tap table out as flat arrays of byte offsets and weights, with a tolerance per list taken
 * from DefinitionError. Flatten stops at the first list or weight out of range and returns false,
 * leaving `flat` partly filled, so its contents count only after true.
 */
#include "FlatTaps.h"

#include <algorithm>
#include <cmath>

namespace qv::detail {

// ERROR-BOUNDS.md, "The definition's sum".
long double DefinitionError(const Tap* taps, int count)
{
    long double partial = 0, total = 0;
    for (int k = 0; k < count; ++k) {
        partial += std::fabs(static_cast<long double>(taps[k].Weight));
        // Adds up the partial sums, so early weights count more often: weights 0.5 and 0.5 give
        // partials 0.5 and 1, total 1.5.
        total += partial;
    }
    return std::ldexp(1.08L * 255 * total, -24) * (1 + 0x1p-20L);
}

bool Flatten(const TapTable& table, std::ptrdiff_t step, FlatTaps& flat, int ring)
{
    const std::size_t lists = table.Lists.size();
    Allocate(flat.Start, lists);
    Allocate(flat.Count, lists);
    Allocate(flat.Tolerance, lists);
    Allocate(flat.Positive, lists);
    Allocate(flat.Offsets, table.Storage.size());
    Allocate(flat.Weights, table.Storage.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < lists; ++i) {
        const TapList& list = table.Lists[i];
        if (list.Count > (1 << 20))
            return false;
        flat.Start[i] = n;
        flat.Count[i] = list.Count;
        // ERROR-BOUNDS.md, "Float groups": both sums are within DefinitionError of the exact one.
        flat.Tolerance[i] = RoundedUp(2 * DefinitionError(list.Taps, list.Count));
        // Written as a negated comparison so that a NaN is refused too; the weight test below does
        // the same, and also refuses zero.
        if (!(flat.Tolerance[i] < 0.25f))
            return false;
        flat.Positive[i] = std::all_of(list.Taps, list.Taps + list.Count, [](const Tap& t) { return t.Weight > 0; });
        for (int k = 0; k < list.Count; ++k, ++n) {
            const float w = std::fabs(list.Taps[k].Weight);
            if (!(w >= 0x1p-100f && w <= 0x1p64f))
                return false;
            // With a ring of 7, row 9 lies in slot 2, giving offset 2 * step.
            const std::int32_t index = ring > 0 ? list.Taps[k].Index % ring : list.Taps[k].Index;
            flat.Offsets[n] = static_cast<std::ptrdiff_t>(index) * step;
            flat.Weights[n] = list.Taps[k].Weight;
        }
    }
    return true;
}

}  // namespace qv::detail
