/*
 * Makes one output row in two steps. ColumnSums blends two chroma rows into 16-bit sums, and
 * ConvertYccRow spreads those sums across the pixels and adds the colour offsets to luma. The sums
 * of both chroma planes have to be ready first, with their end slots, which the conversion reads.
 * In each step the vector loop, if chosen, makes the leading part and the scalar loop carries on
 * from the count it returns. The choice is one atomic level shared by all threads.
 */
#include "YccRows.h"

#include <algorithm>
#include <atomic>

namespace qv::detail {

namespace {

std::atomic<int> gLevel{static_cast<int>(YccRowsLevel::Auto)};

// Library gives false too, so a call made under it still runs the scalar loops here.
bool UseVector() { return ResolvedYccRowsLevel() == YccRowsLevel::Vector; }

std::uint8_t Clamped(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// libjpeg's conversion tables, as formulas: its fixed-point constants (16 fraction bits)
// rounded as it rounds them, the arithmetic shift included.
int RedOffset(int cr) { return (91881 * (cr - 128) + 32768) >> 16; }
int BlueOffset(int cb) { return (116130 * (cb - 128) + 32768) >> 16; }
// Both products share one shift and so are rounded once: cb = cr = 129 gives (-22554 + 32768 -
// 46802) >> 16 = -1. Rounding each by itself could change bytes.
int GreenOffset(int cb, int cr) { return (-22554 * (cb - 128) + 32768 - 46802 * (cr - 128)) >> 16; }

// The chroma value of pixel x from its plane's column sums (libjpeg's fancy upsampling:
// a triangle filter across, with its alternating rounding).
int Chroma(ChromaSampling sampling, const std::int16_t* sums, int x)
{
    const int j = x / 2;
    switch (sampling) {
    case ChromaSampling::Full:
        return sums[x];
    case ChromaSampling::Half:
        // An even pixel leans on the sample to its left, an odd one on that to its right. With
        // sums 100 and 104, pixel 1 is (300 + 104 + 2) >> 2 = 101 and pixel 2 is (312 + 100 + 1)
        // >> 2 = 103.
        return x % 2 == 0 ? (3 * sums[j] + sums[j - 1] + 1) >> 2 : (3 * sums[j] + sums[j + 1] + 2) >> 2;
    case ChromaSampling::Quarter:
        // These sums already weigh 4, so the weights add up to 16, hence the shift by 4: a flat
        // plane of 100 has sums of 400 and gives (1200 + 400 + 8) >> 4 = 100.
        return x % 2 == 0 ? (3 * sums[j] + sums[j - 1] + 8) >> 4 : (3 * sums[j] + sums[j + 1] + 7) >> 4;
    }
    return 0;
}

}  // namespace

void ColumnSums(ChromaSampling sampling, const std::uint8_t* nearer, const std::uint8_t* farther, int chromaWidth,
                std::int16_t* sums)
{
    int j = UseVector() ? ColumnSumsAvx512(sampling, nearer, farther, chromaWidth, sums) : 0;
    for (; j < chromaWidth; ++j)
        sums[j] =
            static_cast<std::int16_t>(sampling == ChromaSampling::Quarter ? 3 * nearer[j] + farther[j] : nearer[j]);
    // Pixel 0 reads sums[-1], and the last odd pixel may read sums[chromaWidth]. With no samples
    // there is nothing to repeat.
    if (chromaWidth > 0) {
        sums[-1] = sums[0];
        sums[chromaWidth] = sums[chromaWidth - 1];
    }
}

void ConvertYccRow(ChromaSampling sampling, const std::uint8_t* luma, const std::int16_t* cbSums,
                   const std::int16_t* crSums, int width, std::uint8_t* out)
{
    int x = UseVector() ? ConvertYccRowAvx512(sampling, luma, cbSums, crSums, width, out) : 0;
    for (; x < width; ++x) {
        const int y = luma[x];
        const int cb = Chroma(sampling, cbSums, x);
        const int cr = Chroma(sampling, crSums, x);
        out[3 * x] = Clamped(y + BlueOffset(cb));
        out[3 * x + 1] = Clamped(y + GreenOffset(cb, cr));
        out[3 * x + 2] = Clamped(y + RedOffset(cr));
    }
}

bool YccRowsLevelSupported(YccRowsLevel level)
{
    if (level != YccRowsLevel::Vector)
        return true;
    __builtin_cpu_init();  // may run before the constructors that usually do this
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
}

// Relaxed order is enough, as no other data is handed over with the level.
void SetYccRowsLevel(YccRowsLevel level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

YccRowsLevel ResolvedYccRowsLevel()
{
    const auto level = static_cast<YccRowsLevel>(gLevel.load(std::memory_order_relaxed));
    if (level != YccRowsLevel::Auto)
        return level;
    // The processor is asked once, on the first call that finds Auto; initialising a local static
    // is thread-safe.
    static const YccRowsLevel best =
        YccRowsLevelSupported(YccRowsLevel::Vector) ? YccRowsLevel::Vector : YccRowsLevel::Library;
    return best;
}

}  // namespace qv::detail
