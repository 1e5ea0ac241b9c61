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
inline void FilterPixel(const Tap* taps, int count, const std::uint8_t* base, std::ptrdiff_t step,
                        std::uint8_t* out)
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
        throw EOutOfMemory("Out of memory");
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
    }
    return false;
}

detail::GroupFunction GroupFor(detail::ResampleLevel level)
{
    switch (level) {
    case detail::ResampleLevel::Avx2: return detail::GroupAvx2;
    case detail::ResampleLevel::Avx512: return detail::GroupAvx512;
    default: return nullptr;
    }
}

template <class T>
void Allocate(std::vector<T>& v, std::size_t n)
{
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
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

// How far the vector loop's sum (single-precision fused steps) and the definition's sum
// (extended-precision steps rounded to single) can be apart after a list, for any bytes.
// Both are per-step roundings of the same exact sums: with W_k the sum of |w| over the first
// k + 1 taps, the sum entering step k is below 1.07 * 255 * W_k in magnitude (it grows by at
// most 255 |w| a step, and the roundings add less than 7% over 2^20 steps), each rounding
// errs by at most 2^-24 (1 + 2^-39) of it, and the weights' range keeps every nonzero sum a
// normal single (all are whole multiples of 2^-123). So the two differ by at most
// 2 * 2^-24 * 1.08 * 255 * (W_0 + ... + W_{n-1}), rounded up here to a single.
float Tolerance(const Tap* taps, int count)
{
    long double partial = 0, total = 0;
    for (int k = 0; k < count; ++k) {
        partial += std::fabs(static_cast<long double>(taps[k].Weight));
        total += partial;
    }
    const long double bound = std::ldexp(1.08L * 255 * total, -23) * (1 + 0x1p-20L);
    float rounded = static_cast<float>(bound);
    if (rounded < bound)
        rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

// False when a weight, a list or a tolerance is outside the range where the vector loop's
// reasoning holds; the plain loop then does the pass.
bool Flatten(const TapTable& table, std::ptrdiff_t step, FlatTaps& flat)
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
            flat.Offsets[n] = static_cast<std::ptrdiff_t>(list.Taps[k].Index) * step;
            flat.Weights[n] = list.Taps[k].Weight;
        }
    }
    return true;
}

// The vertical pass: output row i from the intermediate rows its taps name.
void VerticalFast(const std::uint8_t* mid, std::ptrdiff_t rowBytes, std::uint8_t* dest, std::ptrdiff_t destStride,
                  int dh, const FlatTaps& flat, detail::GroupFunction group, int lanes)
{
    alignas(64) std::uint8_t out[detail::kWideGroupLanes];
    for (int i = 0; i < dh; ++i) {
        const std::size_t list = static_cast<std::size_t>(i);
        const std::ptrdiff_t* offsets = flat.Offsets.data() + flat.Start[list];
        const float* weights = flat.Weights.data() + flat.Start[list];
        const int count = flat.Count[list];
        std::uint8_t* to = dest + i * destStride;
        for (std::ptrdiff_t g = 0; g < rowBytes; g += lanes) {
            group(mid + g, offsets, weights, count, flat.Tolerance[list], flat.Positive[list] != 0, out);
            std::memcpy(to + g, out, static_cast<std::size_t>(std::min<std::ptrdiff_t>(lanes, rowBytes - g)));
        }
    }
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
        throw EOutOfMemory("Out of memory");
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

    // Intermediate image: Dw x Sh, each row padded to whole vector groups.
    std::ptrdiff_t RowBytes = 0;
    std::ptrdiff_t MidStride = 0;
    std::vector<std::uint8_t> Work;
    int RowsDone = 0;

    TapTable Columns;
    FlatTaps Flat;
    bool Fast = false;

    // Rows are filtered 16 (or 32) at a time: the block is turned so that each source
    // pixel's bytes of all those rows lie together, and one vector call then makes one
    // output column of all the rows. Rows that arrive in smaller batches wait in Pending.
    int BlockRows = 0;
    std::vector<std::uint8_t> Block, Zeros, Pending;
    int PendingRows = 0;

    void ProcessBlock(const std::uint8_t* const* rows, int count);
    void ProcessPending();
};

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
    const auto transpose =
        Level == detail::ResampleLevel::Avx512 ? detail::TransposeBlockAvx512 : detail::TransposeBlockAvx2;
    for (int part = 0; part < BlockRows; part += detail::kTransposeRows)
        transpose(in + part, Sw, Block.data() + 3 * part, Lanes);

    alignas(64) std::uint8_t out[detail::kWideGroupLanes];
    std::uint8_t* const mid = Work.data() + static_cast<std::ptrdiff_t>(RowsDone) * MidStride;
    for (int i = 0; i < Dw; ++i) {
        const std::size_t list = static_cast<std::size_t>(i);
        Group(Block.data(), Flat.Offsets.data() + Flat.Start[list], Flat.Weights.data() + Flat.Start[list],
              Flat.Count[list], Flat.Tolerance[list], Flat.Positive[list] != 0, out);
        for (int r = 0; r < count; ++r)
            std::memcpy(mid + r * MidStride + 3 * i, out + 3 * r, 3);
    }
    RowsDone += count;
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
        st->Lanes = st->Level == detail::ResampleLevel::Avx512 ? detail::kWideGroupLanes : detail::kGroupLanes;
        st->BlockRows = st->Lanes / 3;

        st->RowBytes = static_cast<std::ptrdiff_t>(std::max(destWidth, 0)) * 3;
        st->MidStride = (st->RowBytes + st->Lanes - 1) / st->Lanes * st->Lanes;
        Allocate(st->Work, static_cast<std::size_t>(st->MidStride) * static_cast<std::size_t>(sourceHeight));

        const float xscale = AxisScale(destWidth, sourceWidth);
        st->YScale = AxisScale(destHeight, sourceHeight);
        st->Columns = BuildTapTable(sourceWidth, destWidth, xscale, kernel, support);
        st->Fast = destWidth > 0 && st->Group && Flatten(st->Columns, st->Lanes, st->Flat);
        if (st->Fast) {
            Allocate(st->Block, static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(st->Lanes));
            st->Columns = TapTable();
        }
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
        // The horizontal pass is over: its table and buffers go.
        st.Columns = TapTable();
        st.Flat = FlatTaps();
        std::vector<std::uint8_t>().swap(st.Block);
        std::vector<std::uint8_t>().swap(st.Pending);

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
    static const ResampleLevel best = CpuHas(ResampleLevel::Avx512) ? ResampleLevel::Avx512
                                      : CpuHas(ResampleLevel::Avx2) ? ResampleLevel::Avx2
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
