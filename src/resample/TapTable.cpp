#include "TapTable.h"

#include "Errors.h"

#include <cmath>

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
std::int32_t Fold(int j, int size)
{
    if (j < 0)
        return -static_cast<long long>(j) <= size - 1 ? -j : 0;
    if (j >= size) {
        const long long k = 2LL * size - 1 - j;
        return k >= 0 ? static_cast<std::int32_t>(k) : size - 1;
    }
    return j;
}

// x / f rounded to a single. A quotient rounded to 53 or 64 bits and then to a single is the
// single nearest the exact quotient either way (both are at least 2 * 24 + 2 bits, where
// rounding twice cannot go wrong for a quotient), so where x is exactly a double, the SSE
// division gives the long double's single at a fraction of an x87 division's time.
float SingleQuotient(LD x, float f)
{
    const double d = static_cast<double>(x);
    if (static_cast<LD>(d) == x)
        return static_cast<float>(d / static_cast<double>(f));
    return static_cast<float>(x / static_cast<LD>(f));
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
                // Single over single: through long double or not, the nearest single.
                weight = kernel(SingleQuotient(distance, f)) / f;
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

namespace detail {

void MirrorTaps(TapTable& table, int sourceSize)
{
    for (Tap& tap : table.Storage)
        tap.Index = sourceSize - 1 - tap.Index;
}

TapTable ConcatenatedTaps(const std::vector<TapTable>& tables)
{
    TapTable all;
    if (tables.empty())
        return all;
    all.Scale = tables.front().Scale;
    all.Window = tables.front().Window;
    all.Stretch = tables.front().Stretch;
    std::size_t lists = 0, taps = 0;
    for (const TapTable& table : tables) {
        lists += table.Lists.size();
        taps += table.Storage.size();
    }
    all.Lists.reserve(lists);
    all.Storage.reserve(taps);
    // Each list's offset into the new storage first; the pointers once it stops moving.
    std::vector<std::size_t> offsets;
    offsets.reserve(lists);
    for (const TapTable& table : tables)
        for (const TapList& list : table.Lists) {
            offsets.push_back(all.Storage.size());
            all.Storage.insert(all.Storage.end(), list.Taps, list.Taps + list.Count);
            all.Lists.push_back(list);
        }
    for (std::size_t i = 0; i < lists; ++i)
        all.Lists[i].Taps = all.Storage.data() + offsets[i];
    return all;
}

}  // namespace detail

}  // namespace qv
