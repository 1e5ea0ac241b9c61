#include "Resample.h"

#include "Errors.h"
#include "ResampleGroup.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace qv {

namespace {

using LD = long double;

// Lists larger than this are refused as an allocation we could never make; only an
// absurd support can ask for one.
constexpr LD kMaxCapacity = LD(1) * (1 << 28);

int TruncToInt(float v)
{
    // Candidates beyond +-2^30 are folded to an edge anyway; keep the integer arithmetic sane.
    constexpr float kLimit = 1073741824.0f;
    if (!(v > -kLimit))
        return -(1 << 30);
    if (!(v < kLimit))
        return 1 << 30;
    return static_cast<int>(v);  // truncates toward zero
}

// Mirrors a candidate index into 0..size-1: pixel 0 is the left mirror (not repeated), the
// outer border is the right one (the last pixel repeats). A candidate further out than one
// image width, reachable only with wide kernels or supports, takes the edge pixel on its side.
inline std::int32_t Fold(int j, int size)
{
    if (j < 0)
        return -static_cast<long long>(j) <= size - 1 ? -j : 0;
    if (j >= size) {
        const long long k = 2LL * size - 1 - j;
        return k >= 0 ? static_cast<std::int32_t>(k) : size - 1;
    }
    return j;
}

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

}  // namespace

int WindowFirst(float v)
{
    const int t = TruncToInt(v);
    return v < 0 ? t - 1 : t;
}

int WindowLast(float v)
{
    const int t = TruncToInt(v);
    return v < 0 ? t : t - 1;
}

float AxisScale(int destSize, int sourceSize)
{
    if (sourceSize == 1)
        return static_cast<float>(static_cast<LD>(destSize) / static_cast<LD>(sourceSize));
    return static_cast<float>(static_cast<LD>(destSize - 1) / static_cast<LD>(sourceSize - 1));
}

TapTable BuildTapTable(int sourceSize, int destSize, float scale, FilterKernel kernel, float support)
{
    TapTable table;
    table.Scale = scale;

    const bool reducing = !(scale >= 1.0f);
    float w = support;
    float f = 0;
    if (reducing) {
        // A zero scale would make the window infinite: report it instead of dividing.
        if (scale == 0.0f)
            throw EZeroDivide();
        w = static_cast<float>(static_cast<LD>(support) / static_cast<LD>(scale));
        f = static_cast<float>(1.0L / static_cast<LD>(scale));
    }
    table.Window = w;
    table.Stretch = f;

    if (destSize <= 0)
        return table;

    const LD capacityLD = std::trunc(static_cast<LD>(w) * 2 + 1);
    if (capacityLD > kMaxCapacity)
        throw OutOfMemory();
    const int capacity = capacityLD >= 1 ? static_cast<int>(capacityLD) : 0;

    table.Lists.resize(static_cast<std::size_t>(destSize));
    std::vector<std::size_t> offsets(static_cast<std::size_t>(destSize));
    table.Storage.reserve(static_cast<std::size_t>(destSize) * static_cast<std::size_t>(capacity));

    for (int i = 0; i < destSize; ++i) {
        TapList& list = table.Lists[static_cast<std::size_t>(i)];
        list.Capacity = capacity;
        list.Count = 0;
        offsets[static_cast<std::size_t>(i)] = table.Storage.size();

        const float c = static_cast<float>(static_cast<LD>(i) / static_cast<LD>(scale));
        const int first = WindowFirst(static_cast<float>(static_cast<LD>(c) - static_cast<LD>(w)));
        const int last = WindowLast(static_cast<float>(static_cast<LD>(c) + static_cast<LD>(w)));
        for (long long j = first; j <= last; ++j) {
            const LD distance = static_cast<LD>(c) - static_cast<LD>(j);
            float weight;
            if (reducing) {
                const float arg = static_cast<float>(distance / static_cast<LD>(f));
                weight = static_cast<float>(static_cast<LD>(kernel(arg)) / static_cast<LD>(f));
            } else {
                weight = kernel(static_cast<float>(distance));
            }
            if (weight == 0.0f)
                continue;
            table.Storage.push_back(Tap{Fold(static_cast<int>(j), sourceSize), weight});
            ++list.Count;
        }
    }
    for (int i = 0; i < destSize; ++i)
        table.Lists[static_cast<std::size_t>(i)].Taps = table.Storage.data() + offsets[static_cast<std::size_t>(i)];
    return table;
}

namespace {

std::atomic<int> gLevel{static_cast<int>(detail::ResampleLevel::Auto)};
std::atomic<std::uint64_t> gRecomputedLanes{0};

// One value as the definition computes it, for a vector sum that came too close to a
// rounding boundary: `count` taps over bytes found at base + index * step.
std::uint8_t ExactValue(const Tap* taps, int count, const std::uint8_t* base, std::ptrdiff_t step)
{
    gRecomputedLanes.fetch_add(1, std::memory_order_relaxed);
    float sum = 0;
    for (int k = 0; k < count; ++k)
        sum = Accumulate(sum, base[static_cast<std::ptrdiff_t>(taps[k].Index) * step], taps[k].Weight);
    return ToByte(sum);
}

// A value to recompute: ExactValue(Taps, Count, Base, 3) goes to *Out.
struct PendingValue {
    const Tap* Taps;
    int Count;
    const std::uint8_t* Base;
    std::uint8_t* Out;
};

// ExactValue for each of `n` values, four at a time: each is a chain of dependent
// extended-precision steps, so four chains side by side take little longer than one.
void ExactValues(const PendingValue* v, std::size_t n)
{
    std::size_t done = 0;
    for (; done + 4 <= n; done += 4) {
        const PendingValue* p = v + done;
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
    gRecomputedLanes.fetch_add(done, std::memory_order_relaxed);
    for (; done < n; ++done)
        *v[done].Out = ExactValue(v[done].Taps, v[done].Count, v[done].Base, 3);
}

bool CpuHas(detail::ResampleLevel level)
{
    __builtin_cpu_init();  // may run before the constructors that usually do this
    switch (level) {
    case detail::ResampleLevel::Auto:
    case detail::ResampleLevel::Plain:
        return true;
    case detail::ResampleLevel::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case detail::ResampleLevel::Avx512:
        return CpuHas(detail::ResampleLevel::Avx2) && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vl");
    case detail::ResampleLevel::Avx512Vnni:
        return CpuHas(detail::ResampleLevel::Avx512) && __builtin_cpu_supports("avx512vnni") &&
            __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

detail::GroupFunction GroupFor(detail::ResampleLevel level)
{
    switch (level) {
    case detail::ResampleLevel::Avx2:
        return detail::GroupAvx2;
    case detail::ResampleLevel::Avx512:
    case detail::ResampleLevel::Avx512Vnni:
        return detail::GroupAvx512;
    default:
        return nullptr;
    }
}

template <class T>
void Allocate(std::vector<T>& v, std::size_t n)
{
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

// A tap table laid out for the vector loop: per list, a run of byte offsets (index times
// the distance between source pixels of the pass) and of weights, and the list's tolerance.
struct FlatTaps {
    std::vector<std::size_t> Start;
    std::vector<int> Count;
    std::vector<float> Tolerance;
    std::vector<unsigned char> Positive;  // every weight of the list above 0
    std::vector<std::ptrdiff_t> Offsets;
    std::vector<float> Weights;
};

// How far the definition's sum (extended-precision steps, each rounded to single) can be
// from the exact sum of its products, for any bytes. With W_k the sum of |w| over the first
// k + 1 taps, the sum entering step k is below 1.07 * 255 * W_k in magnitude (it grows by
// at most 255 |w| a step, and the roundings add less than 7% over 2^20 steps), each
// rounding errs by at most 2^-24 (1 + 2^-39) of it, and the weights' range keeps every
// nonzero sum a normal single (all are whole multiples of 2^-123). So the definition is
// within 2^-24 * 1.08 * 255 * (W_0 + ... + W_{n-1}) of the exact sum.
long double DefinitionError(const Tap* taps, int count)
{
    long double partial = 0, total = 0;
    for (int k = 0; k < count; ++k) {
        partial += std::fabs(static_cast<long double>(taps[k].Weight));
        total += partial;
    }
    return std::ldexp(1.08L * 255 * total, -24) * (1 + 0x1p-20L);
}

// The smallest single at or above `bound`.
float RoundedUp(long double bound)
{
    float rounded = static_cast<float>(bound);
    if (rounded < bound)
        rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

// How far the vector loop's sum (single-precision fused steps) and the definition's sum
// can be apart after a list: both are per-step roundings of the same exact sums, so each
// is within DefinitionError of it.
float Tolerance(const Tap* taps, int count) { return RoundedUp(2 * DefinitionError(taps, count)); }

// False when a weight, a list or a tolerance is outside the range where the vector loop's
// reasoning holds; the plain loop then does the pass. With `ring`, source index j lies at
// j mod ring.
bool Flatten(const TapTable& table, std::ptrdiff_t step, FlatTaps& flat, int ring = 0)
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
        flat.Tolerance[i] = Tolerance(list.Taps, list.Count);
        if (!(flat.Tolerance[i] < 0.25f))
            return false;
        flat.Positive[i] = std::all_of(list.Taps, list.Taps + list.Count, [](const Tap& t) { return t.Weight > 0; });
        for (int k = 0; k < list.Count; ++k, ++n) {
            const float w = std::fabs(list.Taps[k].Weight);
            if (!(w >= 0x1p-100f && w <= 0x1p64f))
                return false;
            const std::int32_t index = ring > 0 ? list.Taps[k].Index % ring : list.Taps[k].Index;
            flat.Offsets[n] = static_cast<std::ptrdiff_t>(index) * step;
            flat.Weights[n] = list.Taps[k].Weight;
        }
    }
    return true;
}

// The horizontal tap table laid out for GroupVnni: per list, the quads from the one holding
// its first pixel to the one holding its last, each pixel's weight (the weights of a pixel
// that folding names twice added together) as three digits, the digits' scales and the
// list's tolerance.
struct QuadTaps {
    std::vector<std::int32_t> FirstQuad;
    std::vector<std::int32_t> Quads;
    std::vector<std::size_t> DigitStart;
    std::vector<std::int32_t> Digits;
    std::vector<float> Scales;  // three per list
    // A lane's tolerance: the smaller of Tolerance and NearBlack + PerLevel * max(sum, 0).
    std::vector<float> Tolerance, NearBlack, PerLevel;
};

// False when a list is outside the range where GroupVnni's reasoning holds (weights beyond
// 2^-100..2^64, digit sums that could reach 2^24, a tolerance of 0.25 or more); the float
// groups then do the pass.
//
// Why a lane far enough from every m + 0.5 has the definition's byte: let S be the exact
// sum of the list's products and e_x the sum of pixel x's weights (taken in extended
// precision, each addition erring by at most 2^-64 of sum |w|), stored as Q_x * 2^-s with
// Q_x = round(e_x * 2^s) a whole number of at most 2072000 in magnitude, in balanced base-128
// digits.
// - The definition is within DefinitionError of S.
// - The digit sums D_k = sum of p_x d_k(x) are exact in 32-bit integers and, below 2^24, as
//   singles; D_0 2^-s + D_1 2^(7-s) + D_2 2^(14-s) is sum p_x Q_x 2^-s exactly, within
//   255 * sum |e_x - Q_x 2^-s| (plus the additions' error) of S.
// - Scaling by a power of two is exact; the two fused additions that join the digit sums
//   each err by at most 2^-24 of M = 255 * sum (|d_0| + 2^7 |d_1| + 2^14 |d_2|) 2^-s.
// Their total is the tolerance.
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
        const int first = 4 * flat.FirstQuad[i];
        const int pixels = 4 * flat.Quads[i];
        long double sumAbsW = 0, largest = 0;
        for (int k = 0; k < list.Count; ++k) {
            const float w = std::fabs(list.Taps[k].Weight);
            if (!(w >= 0x1p-100f && w <= 0x1p64f))
                return false;
            sumAbsW += w;
            spread[static_cast<std::size_t>(list.Taps[k].Index - first)] += list.Taps[k].Weight;
        }
        for (int x = 0; x < pixels; ++x)
            largest = std::max(largest, std::fabs(spread[static_cast<std::size_t>(x)]));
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
        std::int32_t* digits = flat.Digits.data() + flat.DigitStart[i];
        for (int x = 0; x < pixels; ++x) {
            long double& e = spread[static_cast<std::size_t>(x)];
            const long long q = std::llrint(e * up);  // scaling by 2^s is exact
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
            flat.Scales[3 * i + static_cast<std::size_t>(k)] = std::ldexp(1.0f, 7 * k - shift);
        const long double rest = 255 * storedError + 2 * 0x1p-24L * 255 * magnitude * down + 4 * 0x1p-149L;
        const float tolerance = RoundedUp((DefinitionError(list.Taps, list.Count) + rest) * (1 + 0x1p-20L));
        if (!(tolerance < 0.25f))
            return false;
        flat.Tolerance[i] = tolerance;
        flat.NearBlack[i] = tolerance;
        flat.PerLevel[i] = 0;
        if (std::all_of(list.Taps, list.Taps + list.Count, [](const Tap& t) { return t.Weight > 0; })) {
            // With every weight positive the definition's running sums only grow, so the
            // one entering step k is at most 1.07 times min(S, 255 W_k) for the exact total
            // S, and its error bound becomes 2^-24 * 1.08 * f(S), f(S) = sum of
            // min(S, 255 W_k). f is concave, so the line through f(128) with a slope between
            // its one-sided slopes there (the number of k with 255 W_k >= 128) lies above it
            // everywhere; S is at most max(sum, 0) + 0.25. Darker lanes get a smaller
            // tolerance and fewer recomputes. Both terms are raised by 2^-20 of themselves
            // so that the single-precision multiply-add that joins them cannot fall short.
            constexpr long double kAt = 128;
            long double partial = 0, atLine = 0, slope = 0;
            for (int k = 0; k < list.Count; ++k) {
                partial += list.Taps[k].Weight;
                atLine += std::min(kAt, 255 * partial);
                if (255 * partial >= kAt)
                    ++slope;
            }
            const long double scale = 0x1p-24L * 1.08L * (1 + 0x1p-20L);
            flat.NearBlack[i] = RoundedUp((scale * (atLine - slope * kAt + slope * 0.25L) + rest) * (1 + 0x1p-18L));
            flat.PerLevel[i] = RoundedUp(scale * slope * (1 + 0x1p-18L));
        }
    }
    return true;
}

// Output row i of the vertical pass from the intermediate rows its taps name.
void VerticalRow(const std::uint8_t* mid, std::ptrdiff_t rowBytes, const FlatTaps& flat, std::size_t i,
                 detail::GroupFunction group, int lanes, std::uint8_t* to)
{
    alignas(64) std::uint8_t out[detail::kWideGroupLanes];
    const std::ptrdiff_t* offsets = flat.Offsets.data() + flat.Start[i];
    const float* weights = flat.Weights.data() + flat.Start[i];
    const int count = flat.Count[i];
    for (std::ptrdiff_t g = 0; g < rowBytes; g += lanes) {
        group(mid + g, offsets, weights, count, flat.Tolerance[i], flat.Positive[i] != 0, out);
        std::memcpy(to + g, out, static_cast<std::size_t>(std::min<std::ptrdiff_t>(lanes, rowBytes - g)));
    }
}

// The vertical pass: every output row from the intermediate rows its taps name.
void VerticalFast(const std::uint8_t* mid, std::ptrdiff_t rowBytes, std::uint8_t* dest, std::ptrdiff_t destStride,
                  int dh, const FlatTaps& flat, detail::GroupFunction group, int lanes)
{
    for (int i = 0; i < dh; ++i)
        VerticalRow(mid, rowBytes, flat, static_cast<std::size_t>(i), group, lanes, dest + i * destStride);
}

void VerticalPlain(const std::uint8_t* mid, std::ptrdiff_t midStride, int dw, std::uint8_t* dest,
                   std::ptrdiff_t destStride, int dh, const TapTable& rows)
{
    for (int x = 0; x < dw; ++x) {
        const std::uint8_t* column = mid + static_cast<std::ptrdiff_t>(x) * 3;
        for (int i = 0; i < dh; ++i) {
            const TapList& list = rows.Lists[static_cast<std::size_t>(i)];
            FilterPixel(list.Taps, list.Count, column, midStride,
                        dest + i * destStride + static_cast<std::ptrdiff_t>(x) * 3);
        }
    }
}

// Runs `f`, reporting a failed allocation the way bitmaps do.
template <class F>
auto OutOfMemoryAsError(F f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

}  // namespace

// The work of one call, from the horizontal tap table to the vertical pass. The intermediate
// image lives here, so every way out (a failure included) releases it with the state.
struct TStreamResampler::State {
    int Sw = 0, Sh = 0, Dw = 0, Dh = 0;
    FilterKernel Kernel = nullptr;
    float Support = 0;
    float YScale = 0;

    detail::ResampleLevel Level = detail::ResampleLevel::Plain;
    detail::GroupFunction Group = nullptr;
    int Lanes = detail::kGroupLanes;

    // Intermediate image: Dw wide, rows padded to whole vector groups. It holds all Sh rows,
    // or, when the vertical pass runs as the rows arrive, only the last Ring of them (row y
    // at y mod Ring).
    std::ptrdiff_t RowBytes = 0;
    std::ptrdiff_t MidStride = 0;
    std::vector<std::uint8_t> Work;
    int Ring = 0;
    int RowsDone = 0;

    // The vertical pass as the rows arrive: output row i is made once the first Ready[i]
    // rows are in, into Out, which Finish copies to the destination.
    bool Streaming = false;
    FlatTaps Vertical;
    std::vector<int> Ready;
    std::vector<std::uint8_t> Out;
    int NextOutput = 0;

    TapTable Columns;
    FlatTaps Flat;
    bool Fast = false;
    // With VNNI: the digit tables instead of Flat, and Columns kept for the recomputes.
    // Block then holds a window of BlockQuads quads of the current rows, from BlockFirst,
    // turned as the outputs reach them; the first Turned of them are done.
    bool Vnni = false;
    QuadTaps Quads;
    int BlockQuads = 0, BlockFirst = 0, Turned = 0;
    std::vector<PendingValue> Recompute;

    void MakeQuadsReady(const std::uint8_t* const* in, int first, int quads);

    // Rows are filtered 16 (or 32) at a time: the block is turned so that each source
    // pixel's bytes of all those rows lie together, and one vector call then makes one
    // output column of all the rows. Rows that arrive in smaller batches wait in Pending.
    int BlockRows = 0;
    std::vector<std::uint8_t> Block, Zeros, Pending;
    int PendingRows = 0;

    void ProcessBlock(const std::uint8_t* const* rows, int count);
    void ProcessPending();
    void PrepareStreaming();
    void MakeReadyOutputs();
};

// Decides whether the vertical pass can run as the rows arrive, and with how few rows kept:
// output i needs its taps' rows, and is made once every row that the outputs up to i need
// is in (at most a block after the last of them). Anything that keeps the vertical table
// from being built here leaves it to Finish, which then fails where ResampleBitmap fails.
void TStreamResampler::State::PrepareStreaming()
{
    if (!Fast || Dh < 1)
        return;
    TapTable rows;
    try {
        rows = BuildTapTable(Sh, Dh, YScale, Kernel, Support);
    } catch (...) {
        return;
    }
    std::vector<int> ready(static_cast<std::size_t>(Dh));
    long long keep = 1;
    int needed = 0;
    for (int i = 0; i < Dh; ++i) {
        const TapList& list = rows.Lists[static_cast<std::size_t>(i)];
        int low = Sh;
        for (int k = 0; k < list.Count; ++k) {
            needed = std::max(needed, list.Taps[k].Index + 1);
            low = std::min(low, list.Taps[k].Index);
        }
        ready[static_cast<std::size_t>(i)] = needed;
        // Made when up to BlockRows - 1 rows past `needed` are in as well.
        keep = std::max<long long>(keep, needed - std::min(low, needed) + BlockRows - 1);
    }
    // Worth it only when the rows saved outweigh the output kept until Finish.
    const long long ring = std::min<long long>(keep, Sh);
    if ((Sh - ring) * MidStride <= static_cast<long long>(Dh) * RowBytes)
        return;
    FlatTaps vertical;
    if (!Flatten(rows, MidStride, vertical, static_cast<int>(ring)))
        return;
    Allocate(Out, static_cast<std::size_t>(Dh) * static_cast<std::size_t>(RowBytes));
    Vertical = std::move(vertical);
    Ready = std::move(ready);
    Ring = static_cast<int>(ring);
    Streaming = true;
}

void TStreamResampler::State::MakeReadyOutputs()
{
    for (; NextOutput < Dh && Ready[static_cast<std::size_t>(NextOutput)] <= RowsDone; ++NextOutput)
        VerticalRow(Work.data(), RowBytes, Vertical, static_cast<std::size_t>(NextOutput), Group, Lanes,
                    Out.data() + static_cast<std::ptrdiff_t>(NextOutput) * RowBytes);
}

void TStreamResampler::State::ProcessBlock(const std::uint8_t* const* rows, int count)
{
    const std::uint8_t* in[detail::kWideGroupLanes / 3];
    for (int r = 0; r < BlockRows; ++r) {
        if (r < count) {
            in[r] = rows[r];
        } else {
            // Rows past the bottom of the image read as zeros; their results are dropped.
            if (Zeros.empty())
                Allocate(Zeros, static_cast<std::size_t>(Sw) * 3);
            in[r] = Zeros.data();
        }
    }
    alignas(64) std::uint8_t out[detail::kWideGroupLanes];
    std::uint8_t* mid[detail::kWideGroupLanes / 3];
    for (int r = 0; r < count; ++r)
        mid[r] = Work.data() + static_cast<std::ptrdiff_t>((RowsDone + r) % Ring) * MidStride;

    if (Vnni) {
        BlockFirst = Turned = 0;
        // Lanes 16 c + r of the rows that exist.
        const std::uint64_t rowsIn = (std::uint64_t{1} << count) - 1;
        const std::uint64_t live = rowsIn | rowsIn << 16 | rowsIn << 32;
        Recompute.clear();
        for (int i = 0; i < Dw; ++i) {
            const std::size_t list = static_cast<std::size_t>(i);
            MakeQuadsReady(in, Quads.FirstQuad[list], Quads.Quads[list]);
            const int from = Quads.Quads[list] > 0 ? Quads.FirstQuad[list] - BlockFirst : 0;
            std::uint64_t close = detail::GroupVnni(
                Block.data() + static_cast<std::ptrdiff_t>(from) * detail::kQuadBytes, Quads.Quads[list],
                Quads.Digits.data() + Quads.DigitStart[list], Quads.Scales.data() + 3 * list, Quads.Tolerance[list],
                Quads.NearBlack[list], Quads.PerLevel[list], out);
            for (int r = 0; r < count; ++r)
                std::memcpy(mid[r] + 3 * i, out + 3 * r, 3);
            const TapList& taps = Columns.Lists[list];
            for (close &= live; close; close &= close - 1) {
                const int lane = __builtin_ctzll(close), r = lane % 16, c = lane / 16;
                Recompute.push_back({taps.Taps, taps.Count, in[r] + c, mid[r] + 3 * i + c});
            }
        }
        ExactValues(Recompute.data(), Recompute.size());
    } else {
        const auto transpose =
            Level == detail::ResampleLevel::Avx512 ? detail::TransposeBlockAvx512 : detail::TransposeBlockAvx2;
        for (int part = 0; part < BlockRows; part += detail::kTransposeRows)
            transpose(in + part, Sw, Block.data() + 3 * part, Lanes);
        for (int i = 0; i < Dw; ++i) {
            const std::size_t list = static_cast<std::size_t>(i);
            Group(Block.data(), Flat.Offsets.data() + Flat.Start[list], Flat.Weights.data() + Flat.Start[list],
                  Flat.Count[list], Flat.Tolerance[list], Flat.Positive[list] != 0, out);
            for (int r = 0; r < count; ++r)
                std::memcpy(mid[r] + 3 * i, out + 3 * r, 3);
        }
    }
    RowsDone += count;
    if (Streaming)
        MakeReadyOutputs();
}

// Makes quads first..first+quads-1 of the current rows ready in Block: the window moves
// forward when they run past its end (keeping what is already turned of them), and starts
// again where they begin when they lie before it. Quads are turned in whole groups of four
// (sixteen pixels) wherever the picture has them, the vector loop's unit.
void TStreamResampler::State::MakeQuadsReady(const std::uint8_t* const* in, int first, int quads)
{
    if (quads == 0)
        return;  // an empty list reads nothing
    const int allQuads = (Sw + 3) / 4;
    const int end = first + quads;
    const auto goal = [&](int from) { return std::min(allQuads, from + (end - from + 3) / 4 * 4); };
    if (first < BlockFirst || goal(BlockFirst + Turned) > BlockFirst + BlockQuads) {
        const int keep = first >= BlockFirst ? std::max(0, BlockFirst + Turned - first) : 0;
        if (keep > 0)
            std::memmove(Block.data(),
                         Block.data() + static_cast<std::ptrdiff_t>(first - BlockFirst) * detail::kQuadBytes,
                         static_cast<std::size_t>(keep) * detail::kQuadBytes);
        BlockFirst = first;
        Turned = keep;
    }
    const int quad = BlockFirst + Turned;
    if (quad < end) {
        const int now = goal(quad) - quad;
        detail::TransposeQuadsVnni(in, 4 * quad, std::min(4 * now, Sw - 4 * quad),
                                   Block.data() + static_cast<std::ptrdiff_t>(Turned) * detail::kQuadBytes);
        Turned += now;
    }
}

void TStreamResampler::State::ProcessPending()
{
    const std::uint8_t* rows[detail::kWideGroupLanes / 3];
    for (int r = 0; r < PendingRows; ++r)
        rows[r] = Pending.data() + static_cast<std::ptrdiff_t>(r) * Sw * 3;
    ProcessBlock(rows, PendingRows);
    PendingRows = 0;
}

TStreamResampler::TStreamResampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                                   FilterKernel kernel, float support)
    : state_(nullptr)
{
    if (sourceWidth < 1 || sourceHeight < 1)
        throw EBitmapError("Source bitmap too small");
    OutOfMemoryAsError([&] {
        auto st = std::make_unique<State>();
        st->Sw = sourceWidth;
        st->Sh = sourceHeight;
        st->Dw = destWidth;
        st->Dh = destHeight;
        st->Kernel = kernel;
        st->Support = support;
        st->Level = detail::ResolvedResampleLevel();
        st->Group = GroupFor(st->Level);
        st->Lanes = st->Level >= detail::ResampleLevel::Avx512 ? detail::kWideGroupLanes : detail::kGroupLanes;
        st->BlockRows = st->Lanes / 3;

        st->RowBytes = static_cast<std::ptrdiff_t>(std::max(destWidth, 0)) * 3;
        st->MidStride = (st->RowBytes + st->Lanes - 1) / st->Lanes * st->Lanes;
        st->Ring = sourceHeight;

        const float xscale = AxisScale(destWidth, sourceWidth);
        st->YScale = AxisScale(destHeight, sourceHeight);
        st->Columns = BuildTapTable(sourceWidth, destWidth, xscale, kernel, support);
        st->Vnni =
            destWidth > 0 && st->Level == detail::ResampleLevel::Avx512Vnni && FlattenQuads(st->Columns, st->Quads);
        if (st->Vnni) {
            st->Fast = true;
            st->BlockRows = detail::kTransposeRows;
            // Room for the widest list a few times over, so that the window seldom moves.
            const int widest = *std::max_element(st->Quads.Quads.begin(), st->Quads.Quads.end());
            st->BlockQuads = std::min((sourceWidth + 3) / 4, 4 * widest + 16);
            Allocate(st->Block, static_cast<std::size_t>(st->BlockQuads) * detail::kQuadBytes);
            st->Recompute.reserve(static_cast<std::size_t>(destWidth) * 3);
        } else {
            st->Quads = QuadTaps();
            st->Fast = destWidth > 0 && st->Group && Flatten(st->Columns, st->Lanes, st->Flat);
        }
        if (st->Fast && !st->Vnni) {
            Allocate(st->Block, static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(st->Lanes));
            st->Columns = TapTable();
        }
        st->PrepareStreaming();
        Allocate(st->Work, static_cast<std::size_t>(st->MidStride) * static_cast<std::size_t>(st->Ring));
        state_ = st.release();
    });
}

TStreamResampler::~TStreamResampler() { delete state_; }

int TStreamResampler::PreferredRows() const { return state_->Fast ? state_->BlockRows : 1; }

void TStreamResampler::PushRows(const std::uint8_t* const* rows, int count)
{
    State& st = *state_;
    if (count < 0 || count > st.Sh - st.RowsDone - st.PendingRows)
        throw std::logic_error("TStreamResampler: more rows than the source has");
    OutOfMemoryAsError([&] {
        if (st.Dw == 0) {
            st.RowsDone += count;  // no column to compute
        } else if (!st.Fast) {
            for (int k = 0; k < count; ++k, ++st.RowsDone) {
                std::uint8_t* out = st.Work.data() + static_cast<std::ptrdiff_t>(st.RowsDone) * st.MidStride;
                for (int i = 0; i < st.Dw; ++i) {
                    const TapList& list = st.Columns.Lists[static_cast<std::size_t>(i)];
                    FilterPixel(list.Taps, list.Count, rows[k], 3, out + static_cast<std::ptrdiff_t>(i) * 3);
                }
            }
        } else {
            int k = 0;
            while (k < count) {
                if (st.PendingRows == 0 && count - k >= st.BlockRows) {
                    st.ProcessBlock(rows + k, st.BlockRows);
                    k += st.BlockRows;
                    continue;
                }
                if (st.Pending.empty())
                    Allocate(st.Pending, static_cast<std::size_t>(st.BlockRows) * static_cast<std::size_t>(st.Sw) * 3);
                std::memcpy(st.Pending.data() + static_cast<std::ptrdiff_t>(st.PendingRows) * st.Sw * 3, rows[k],
                            static_cast<std::size_t>(st.Sw) * 3);
                ++k;
                if (++st.PendingRows == st.BlockRows)
                    st.ProcessPending();
            }
        }
    });
}

void TStreamResampler::Finish(TBitmap& destination)
{
    State& st = *state_;
    if (st.RowsDone + st.PendingRows != st.Sh)
        throw std::logic_error("TStreamResampler: fewer rows than the source has");
    if (destination.Width() != st.Dw || destination.Height() != st.Dh)
        throw std::logic_error("TStreamResampler: destination of another size");
    OutOfMemoryAsError([&] {
        if (st.PendingRows > 0)
            st.ProcessPending();
        // The horizontal pass is over: its tables and buffers go.
        st.Columns = TapTable();
        st.Flat = FlatTaps();
        st.Quads = QuadTaps();
        std::vector<std::uint8_t>().swap(st.Block);
        std::vector<std::uint8_t>().swap(st.Pending);

        if (st.Streaming) {
            // Every output row is made and the vertical table was built, so nothing is left
            // to fail but what the destination does.
            destination.ConvertTo24Bit();
            for (int i = 0; i < st.Dh; ++i)
                std::memcpy(destination.ScanLine(i), st.Out.data() + static_cast<std::ptrdiff_t>(i) * st.RowBytes,
                            static_cast<std::size_t>(st.RowBytes));
            return;
        }
        const TapTable rows = BuildTapTable(st.Sh, st.Dh, st.YScale, st.Kernel, st.Support);
        destination.ConvertTo24Bit();
        // A destination of height 0 has no row layout: this is where such a call fails.
        std::uint8_t* const dest = destination.ScanLine(0);
        const std::ptrdiff_t destStride = destination.Stride();
        if (st.Group && Flatten(rows, st.MidStride, st.Flat))
            VerticalFast(st.Work.data(), st.RowBytes, dest, destStride, st.Dh, st.Flat, st.Group, st.Lanes);
        else
            VerticalPlain(st.Work.data(), st.MidStride, st.Dw, dest, destStride, st.Dh, rows);
        std::vector<std::uint8_t>().swap(st.Work);
    });
}

namespace detail {

bool ResampleLevelSupported(ResampleLevel level) { return CpuHas(level); }

void SetResampleLevel(ResampleLevel level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

ResampleLevel ResolvedResampleLevel()
{
    const auto level = static_cast<ResampleLevel>(gLevel.load(std::memory_order_relaxed));
    if (level != ResampleLevel::Auto)
        return level;
    static const ResampleLevel best = CpuHas(ResampleLevel::Avx512Vnni) ? ResampleLevel::Avx512Vnni
        : CpuHas(ResampleLevel::Avx512)                                 ? ResampleLevel::Avx512
        : CpuHas(ResampleLevel::Avx2)                                   ? ResampleLevel::Avx2
                                                                        : ResampleLevel::Plain;
    return best;
}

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

}  // namespace detail

void ResampleBitmap(TBitmap& source, TBitmap& destination, FilterKernel kernel, float support)
{
    TStreamResampler resampler(source.Width(), source.Height(), destination.Width(), destination.Height(), kernel,
                               support);
    source.ConvertTo24Bit();
    // The whole source in one push: every full block is filtered straight from its rows.
    const int height = source.Height();
    std::vector<const std::uint8_t*> rows;
    OutOfMemoryAsError([&] { rows.resize(static_cast<std::size_t>(height)); });
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = source.ScanLine(y);
    resampler.PushRows(rows.data(), height);
    resampler.Finish(destination);
}

}  // namespace qv
