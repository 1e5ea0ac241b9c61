// The vector loops of YccRows.h, for processors with AVX-512 BW, VBMI and VNNI; built with
// them enabled and called only where the processor has them.

#include "YccRows.h"

#include <immintrin.h>

#include <array>

namespace qv::detail {

namespace {

// The 64 pixels of a step are held in two registers of 16-bit lanes, "first" with pixels
// 16 l..16 l + 7 in 128-bit lane l and "second" with 16 l + 8..16 l + 15: the order in
// which unpacking even and odd chroma samples leaves them, and the one a saturating pack
// of the two turns back into pixel order.

struct Interleave {
    // For output register z (bytes 64 z.. of the 192 of 64 pixels): where its blue and
    // green bytes come from (blue's register, then green's), where its red bytes come
    // from, and which bytes are red.
    std::array<std::array<std::uint8_t, 64>, 3> BlueGreen{}, Red{};
    std::array<std::uint64_t, 3> RedMask{};
};

constexpr Interleave MakeInterleave()
{
    Interleave t;
    for (int z = 0; z < 3; ++z)
        for (int i = 0; i < 64; ++i) {
            const int k = 64 * z + i, p = k / 3, c = k % 3;
            t.BlueGreen[z][i] = static_cast<std::uint8_t>(c == 0 ? p : c == 1 ? 64 + p : 0);
            t.Red[z][i] = static_cast<std::uint8_t>(c == 2 ? p : 0);
            if (c == 2)
                t.RedMask[z] |= std::uint64_t{1} << i;
        }
    return t;
}

alignas(64) constexpr Interleave kInterleave = MakeInterleave();

inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

// 32 bytes widened to 16-bit lanes, in order.
inline __m512i Widened(const std::uint8_t* p)
{
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// 64 bytes widened into the first and second halves of a step.
[[gnu::always_inline]] inline void Widened(const std::uint8_t* p, __m512i& first, __m512i& second)
{
    const __m512i bytes = Load(p), zero = _mm512_setzero_si512();
    first = _mm512_unpacklo_epi8(bytes, zero);
    second = _mm512_unpackhi_epi8(bytes, zero);
}

// The chroma of 64 pixels from x0 = 2 j0 on, from the column sums of a half or quarter
// plane.
template <ChromaSampling S>
[[gnu::always_inline]] inline void Upsampled(const std::int16_t* sums, int j0, __m512i& first, __m512i& second)
{
    const __m512i here = Load(sums + j0);
    const __m512i triple = _mm512_mullo_epi16(here, _mm512_set1_epi16(3));
    const __m512i before = Load(sums + j0 - 1);
    const __m512i after = Load(sums + j0 + 1);
    constexpr int shift = S == ChromaSampling::Quarter ? 4 : 2;
    const __m512i evenBias = _mm512_set1_epi16(S == ChromaSampling::Quarter ? 8 : 1);
    const __m512i oddBias = _mm512_set1_epi16(S == ChromaSampling::Quarter ? 7 : 2);
    const __m512i even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(triple, before), evenBias), shift);
    const __m512i odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(triple, after), oddBias), shift);
    first = _mm512_unpacklo_epi16(even, odd);
    second = _mm512_unpackhi_epi16(even, odd);
}

// The chroma of 64 pixels from x0 on, from a full plane's 16-bit samples.
[[gnu::always_inline]] inline void Full(const std::int16_t* sums, int x0, __m512i& first, __m512i& second)
{
    const __m512i a = Load(sums + x0), b = Load(sums + x0 + 32);
    first = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Blue, green and red of 32 pixels in 16-bit lanes, before clamping.
[[gnu::always_inline]] inline void Colours(__m512i y, __m512i cb, __m512i cr, __m512i& blue, __m512i& green,
                                           __m512i& red)
{
    const __m512i centre = _mm512_set1_epi16(128), one = _mm512_set1_epi16(1);
    const __m512i cbx = _mm512_sub_epi16(cb, centre), crx = _mm512_sub_epi16(cr, centre);
    // (91881 x + 32768) >> 16 = x + round(26345 x / 65536), the rounding from the high
    // half of 2 x * 26345, plus one, halved; likewise (116130 x + 32768) >> 16 with
    // 116130 = 2 * 65536 - 14942.
    const __m512i crx2 = _mm512_add_epi16(crx, crx), cbx2 = _mm512_add_epi16(cbx, cbx);
    const __m512i redOffset = _mm512_add_epi16(
        crx, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(crx2, _mm512_set1_epi16(26345)), one), 1));
    const __m512i blueOffset = _mm512_add_epi16(
        cbx2, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(cbx2, _mm512_set1_epi16(-14942)), one), 1));
    // (-22554 cb + 32768 - 46802 cr) >> 16 in 32 bits, with -46802 = 18734 - 65536.
    const __m512i weights = _mm512_set1_epi32(static_cast<int>((std::uint32_t{18734} << 16) | std::uint16_t(-22554)));
    const __m512i half = _mm512_set1_epi32(32768);
    const __m512i low = _mm512_srai_epi32(_mm512_dpwssd_epi32(half, _mm512_unpacklo_epi16(cbx, crx), weights), 16);
    const __m512i high = _mm512_srai_epi32(_mm512_dpwssd_epi32(half, _mm512_unpackhi_epi16(cbx, crx), weights), 16);
    const __m512i greenOffset = _mm512_sub_epi16(_mm512_packs_epi32(low, high), crx);
    blue = _mm512_add_epi16(y, blueOffset);
    green = _mm512_add_epi16(y, greenOffset);
    red = _mm512_add_epi16(y, redOffset);
}

// Pixels x..x+63 of a row.
template <ChromaSampling S>
[[gnu::always_inline]] inline void ConvertBlock(const std::uint8_t* luma, const std::int16_t* cbSums,
                                                const std::int16_t* crSums, int x, std::uint8_t* out)
{
    __m512i cb0, cb1, cr0, cr1, y0, y1;
    if constexpr (S == ChromaSampling::Full) {
        Full(cbSums, x, cb0, cb1);
        Full(crSums, x, cr0, cr1);
    } else {
        Upsampled<S>(cbSums, x / 2, cb0, cb1);
        Upsampled<S>(crSums, x / 2, cr0, cr1);
    }
    Widened(luma + x, y0, y1);
    __m512i b0, g0, r0, b1, g1, r1;
    Colours(y0, cb0, cr0, b0, g0, r0);
    Colours(y1, cb1, cr1, b1, g1, r1);
    // Saturating packs clamp to 0..255 as libjpeg's range table does.
    const __m512i blue = _mm512_packus_epi16(b0, b1);
    const __m512i green = _mm512_packus_epi16(g0, g1);
    const __m512i red = _mm512_packus_epi16(r0, r1);
    std::uint8_t* to = out + 3 * x;
    for (int z = 0; z < 3; ++z) {
        const __m512i blueGreen =
            _mm512_permutex2var_epi8(blue, _mm512_load_si512(kInterleave.BlueGreen[z].data()), green);
        _mm512_storeu_si512(to + 64 * z,
                            _mm512_mask_permutexvar_epi8(blueGreen, kInterleave.RedMask[z],
                                                         _mm512_load_si512(kInterleave.Red[z].data()), red));
    }
}

template <ChromaSampling S>
int ConvertRows(const std::uint8_t* luma, const std::int16_t* cbSums, const std::int16_t* crSums, int width,
                std::uint8_t* out)
{
    int x = 0;
    for (; x + 64 <= width; x += 64)
        ConvertBlock<S>(luma, cbSums, crSums, x, out);
    if (x == width || width < 65)
        return x;
    // The rest as one more block that overlaps the last, making some pixels again (to the
    // same bytes), from an even pixel where chroma is shared by pairs.
    x = S == ChromaSampling::Full ? width - 64 : (width - 64) & ~1;
    ConvertBlock<S>(luma, cbSums, crSums, x, out);
    return x + 64;
}

}  // namespace

int ColumnSumsAvx512(ChromaSampling sampling, const std::uint8_t* nearer, const std::uint8_t* farther, int chromaWidth,
                     std::int16_t* sums)
{
    int j = 0;
    if (sampling == ChromaSampling::Quarter) {
        const __m512i three = _mm512_set1_epi16(3);
        const auto block = [&](int at) {
            _mm512_storeu_si512(
                sums + at, _mm512_add_epi16(_mm512_mullo_epi16(Widened(nearer + at), three), Widened(farther + at)));
        };
        for (; j + 32 <= chromaWidth; j += 32)
            block(j);
        // The rest as one more block overlapping the last.
        if (j < chromaWidth && chromaWidth >= 32) {
            block(chromaWidth - 32);
            j = chromaWidth;
        }
    } else {
        for (; j + 32 <= chromaWidth; j += 32)
            _mm512_storeu_si512(sums + j, Widened(nearer + j));
        if (j < chromaWidth && chromaWidth >= 32) {
            _mm512_storeu_si512(sums + chromaWidth - 32, Widened(nearer + chromaWidth - 32));
            j = chromaWidth;
        }
    }
    return j;
}

int ConvertYccRowAvx512(ChromaSampling sampling, const std::uint8_t* luma, const std::int16_t* cbSums,
                        const std::int16_t* crSums, int width, std::uint8_t* out)
{
    switch (sampling) {
    case ChromaSampling::Full:
        return ConvertRows<ChromaSampling::Full>(luma, cbSums, crSums, width, out);
    case ChromaSampling::Half:
        return ConvertRows<ChromaSampling::Half>(luma, cbSums, crSums, width, out);
    case ChromaSampling::Quarter:
        return ConvertRows<ChromaSampling::Quarter>(luma, cbSums, crSums, width, out);
    }
    return 0;
}

}  // namespace qv::detail
