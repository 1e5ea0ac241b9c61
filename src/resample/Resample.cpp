#include "Resample.h"

#include "Errors.h"

#include <cmath>
#include <cstdint>
#include <limits>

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

void ResampleBitmap(TBitmap& source, TBitmap& destination, FilterKernel kernel, float support)
{
    const int dw = destination.Width();
    const int dh = destination.Height();
    const int sw = source.Width();
    const int sh = source.Height();
    if (sw < 1 || sh < 1)
        throw EBitmapError("Source bitmap too small");

    // Lives in this frame, so it is released on every way out.
    TBitmap work;
    work.SetHeight(sh);
    work.SetWidth(dw);

    const float xscale = AxisScale(dw, sw);
    const float yscale = AxisScale(dh, sh);

    source.ConvertTo24Bit();
    destination.ConvertTo24Bit();
    work.ConvertTo24Bit();

    {
        const TapTable columns = BuildTapTable(sw, dw, xscale, kernel, support);
        if (dw > 0) {
            for (int y = 0; y < sh; ++y) {
                const std::uint8_t* in = source.ScanLine(y);
                std::uint8_t* out = work.ScanLine(y);
                for (int i = 0; i < dw; ++i) {
                    const TapList& list = columns.Lists[static_cast<std::size_t>(i)];
                    FilterPixel(list.Taps, list.Count, in, 3, out + static_cast<std::ptrdiff_t>(i) * 3);
                }
            }
        }
    }

    const TapTable rows = BuildTapTable(sh, dh, yscale, kernel, support);
    std::uint8_t* const workRow0 = work.ScanLine(0);
    const std::ptrdiff_t workStride = work.Stride();
    std::uint8_t* const destRow0 = destination.ScanLine(0);
    const std::ptrdiff_t destStride = destination.Stride();
    for (int x = 0; x < dw; ++x) {
        const std::uint8_t* column = workRow0 + static_cast<std::ptrdiff_t>(x) * 3;
        for (int i = 0; i < dh; ++i) {
            const TapList& list = rows.Lists[static_cast<std::size_t>(i)];
            FilterPixel(list.Taps, list.Count, column, workStride,
                        destRow0 + static_cast<std::ptrdiff_t>(i) * destStride + static_cast<std::ptrdiff_t>(x) * 3);
        }
    }
}

}  // namespace qv
