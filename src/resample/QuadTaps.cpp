#include "QuadTaps.h"

#include "FlatTaps.h"

#include <algorithm>
#include <cmath>

namespace qv::detail {

namespace {

// std::llrint for |v| < 2^62, without its call: adding 1.5 * 2^63 leaves no bits below the
// units in a 64-bit significand, so the sum is v rounded to the nearest whole number, ties to
// even, as llrint rounds.
long long RoundToWhole(long double v)
{
    constexpr long double kShift = 0x1.8p63L;
    return static_cast<long long>((v + kShift) - kShift);
}

// With every weight positive, a tolerance that shrinks with the lane's sum (ERROR-BOUNDS.md,
// "Darker lanes"): NearBlack + PerLevel * max(sum, 0). `rest` is the list's error beyond the
// definition's own.
void DarkerLanes(const TapList& list, long double rest, float& nearBlack, float& perLevel)
{
    constexpr long double kAt = 128;
    long double partial = 0, atLine = 0, slope = 0;
    for (int k = 0; k < list.Count; ++k) {
        partial += list.Taps[k].Weight;
        atLine += std::min(kAt, 255 * partial);
        if (255 * partial >= kAt)
            ++slope;
    }
    const long double scale = 0x1p-24L * 1.08L * (1 + 0x1p-20L);
    nearBlack = RoundedUp((scale * (atLine - slope * kAt + slope * 0.25L) + rest) * (1 + 0x1p-18L));
    perLevel = RoundedUp(scale * slope * (1 + 0x1p-18L));
}

// One list's pixel weights (summed into `spread`, pixels from `first` on) as digits of
// whole numbers Q_x * 2^-shift, written into `digits` (three words per quad) and `scales`.
// Returns false outside the range where the digits' sums stay exact; otherwise `rest` is
// the error the digits add to the definition's own (ERROR-BOUNDS.md, "VNNI digits").
bool ListDigits(const TapList& list, int first, int pixels, long double* spread, std::int32_t* digits, float* scales,
                long double& rest)
{
    long double sumAbsW = 0, largest = 0;
    for (int k = 0; k < list.Count; ++k) {
        const float w = std::fabs(list.Taps[k].Weight);
        if (!(w >= 0x1p-100f && w <= 0x1p64f))
            return false;
        sumAbsW += w;
        spread[list.Taps[k].Index - first] += list.Taps[k].Weight;
    }
    // Two maxima side by side (pixels is a whole number of quads): one alone waits on every
    // comparison before it.
    long double even = 0, odd = 0;
    for (int x = 0; x + 1 < pixels; x += 2) {
        even = std::max(even, std::fabs(spread[x]));
        odd = std::max(odd, std::fabs(spread[x + 1]));
    }
    largest = std::max(even, odd);
    // |Q_x| at most 2072000, at least half that for the largest: the digits below keep
    // |d2| <= 127.
    int shift = largest > 0 ? 20 - std::ilogb(largest) : 0;
    if (std::ldexp(largest, shift) > 2072000)
        --shift;
    // Weights that cancel to almost nothing would need scales below the normal singles.
    if (shift > 100 || shift < -100)
        return false;
    const long double up = std::ldexp(1.0L, shift), down = std::ldexp(1.0L, -shift);
    long double storedError = list.Count * 0x1p-64L * sumAbsW;
    long long digitSum[3] = {0, 0, 0}, magnitude = 0;
    for (int x = 0; x < pixels; ++x) {
        long double& e = spread[x];
        const long long q = RoundToWhole(e * up);  // scaling by 2^s is exact
        storedError += std::fabs(e - static_cast<long double>(q) * down);
        e = 0;
        // Balanced digits: d0, d1 in -64..63, so |d2| <= (2072000 / 128 + 1 + 64) / 128 < 128.
        const long long d0 = ((q + 64) & 127) - 64;
        const long long d1 = (((q - d0) / 128 + 64) & 127) - 64;
        const long long d2 = ((q - d0) / 128 - d1) / 128;
        const long long d[3] = {d0, d1, d2};
        for (int k = 0; k < 3; ++k) {
            digitSum[k] += std::llabs(d[k]);
            const auto byte = static_cast<std::uint32_t>(static_cast<std::uint8_t>(static_cast<std::int8_t>(d[k])));
            std::int32_t& word = digits[3 * (x / 4) + k];
            word = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) | byte << (8 * (x % 4)));
        }
        magnitude += std::llabs(d0) + 128 * std::llabs(d1) + 16384 * std::llabs(d2);
    }
    for (const long long sum : digitSum)
        if (!(255 * sum < (1LL << 24)))
            return false;
    for (int k = 0; k < 3; ++k)
        scales[k] = std::ldexp(1.0f, 7 * k - shift);
    // The stored weights' error, and the two roundings that join the digit sums.
    rest = 255 * storedError + 2 * 0x1p-24L * 255 * magnitude * down + 4 * 0x1p-149L;
    return true;
}

}  // namespace

bool FlattenQuads(const TapTable& table, QuadTaps& flat)
{
    const std::size_t lists = table.Lists.size();
    Allocate(flat.FirstQuad, lists);
    Allocate(flat.Quads, lists);
    Allocate(flat.DigitStart, lists);
    Allocate(flat.Scales, lists * 3);
    Allocate(flat.Tolerance, lists);
    Allocate(flat.NearBlack, lists);
    Allocate(flat.PerLevel, lists);
    std::size_t total = 0;
    for (std::size_t i = 0; i < lists; ++i) {
        const TapList& list = table.Lists[i];
        if (list.Count > (1 << 20))
            return false;
        flat.DigitStart[i] = total;
        if (list.Count == 0)
            continue;  // a sum of nothing: 0, far from every boundary
        const auto [lo, hi] = std::minmax_element(list.Taps, list.Taps + list.Count,
                                                  [](const Tap& a, const Tap& b) { return a.Index < b.Index; });
        flat.FirstQuad[i] = lo->Index / 4;
        flat.Quads[i] = hi->Index / 4 - lo->Index / 4 + 1;
        total += 3 * static_cast<std::size_t>(flat.Quads[i]);
    }
    Allocate(flat.Digits, total);

    const int widest = lists ? *std::max_element(flat.Quads.begin(), flat.Quads.end()) : 0;
    std::vector<long double> spread;
    Allocate(spread, 4 * static_cast<std::size_t>(widest));
    for (std::size_t i = 0; i < lists; ++i) {
        const TapList& list = table.Lists[i];
        if (list.Count == 0)
            continue;
        long double rest = 0;
        if (!ListDigits(list, 4 * flat.FirstQuad[i], 4 * flat.Quads[i], spread.data(),
                        flat.Digits.data() + flat.DigitStart[i], flat.Scales.data() + 3 * i, rest))
            return false;
        const float tolerance = RoundedUp((DefinitionError(list.Taps, list.Count) + rest) * (1 + 0x1p-20L));
        if (!(tolerance < 0.25f))
            return false;
        flat.Tolerance[i] = tolerance;
        flat.NearBlack[i] = tolerance;
        flat.PerLevel[i] = 0;
        if (std::all_of(list.Taps, list.Taps + list.Count, [](const Tap& t) { return t.Weight > 0; }))
            DarkerLanes(list, rest, flat.NearBlack[i], flat.PerLevel[i]);
    }
    return true;
}

}  // namespace qv::detail
