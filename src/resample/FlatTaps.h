#pragma once
// Tap tables laid out for the vector loops, with the tolerances that tell which vector sums
// are certain to give the definition's byte. ERROR-BOUNDS.md derives every bound used here.

#include "Errors.h"
#include "TapTable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace qv::detail {

// Sizes `v` to n values, reporting a failed allocation the way bitmaps do.
template <class T, class A>
void Allocate(std::vector<T, A>& v, std::size_t n)
{
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

// How far the definition's sum can be from the exact sum of its products, for any bytes
// (ERROR-BOUNDS.md, "The definition's sum").
long double DefinitionError(const Tap* taps, int count);

// The smallest single at or above `bound`.
inline float RoundedUp(long double bound)
{
    float rounded = static_cast<float>(bound);
    if (rounded < bound)
        rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

// For the float groups (GroupLoop.h): per list, a run of byte offsets (index times the
// distance between source pixels of the pass) and of weights, and the list's tolerance.
struct FlatTaps {
    std::vector<std::size_t> Start;
    std::vector<int> Count;
    std::vector<float> Tolerance;
    std::vector<unsigned char> Positive;  // every weight of the list above 0
    std::vector<std::ptrdiff_t> Offsets;
    std::vector<float> Weights;
};

// False when a weight, a list or a tolerance is outside the range where the vector loop's
// reasoning holds (ERROR-BOUNDS.md, "Float groups"); the plain loop then does the pass.
// With `ring`, source index j lies at j mod ring.
bool Flatten(const TapTable& table, std::ptrdiff_t step, FlatTaps& flat, int ring = 0);

}  // namespace qv::detail
