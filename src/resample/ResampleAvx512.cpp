// The inner loop for processors with AVX-512: 96 lanes in six registers of sixteen singles.
// Built with AVX-512 enabled and only called after the processor said it has it, so it
// defines nothing inline with external linkage (the linker could hand this variant to
// other files).

#include "ResampleGroup.h"

#include <immintrin.h>

namespace qv::detail {

void GroupAvx512(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                 float tolerance, bool positive, std::uint8_t* out)
{
    constexpr int kVectors = kWideGroupLanes / 16;
    __m512 acc[kVectors], size[kVectors];
    for (int v = 0; v < kVectors; ++v)
        acc[v] = size[v] = _mm512_setzero_ps();
    if (positive) {
        // Also sum the running sums: the lane's own bound on the rounding errors.
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* p = base + offsets[k];
            const __m512 w = _mm512_set1_ps(weights[k]);
#pragma GCC unroll 6
            for (int v = 0; v < kVectors; ++v) {
                const __m512 x = _mm512_cvtepi32_ps(
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v))));
                acc[v] = _mm512_fmadd_ps(x, w, acc[v]);
                size[v] = _mm512_add_ps(size[v], acc[v]);
            }
        }
    } else {
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* p = base + offsets[k];
            const __m512 w = _mm512_set1_ps(weights[k]);
#pragma GCC unroll 6
            for (int v = 0; v < kVectors; ++v) {
                const __m512 x = _mm512_cvtepi32_ps(
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v))));
                acc[v] = _mm512_fmadd_ps(x, w, acc[v]);
            }
        }
    }

    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 fixed = _mm512_set1_ps(tolerance);
    const __m512 perSize = _mm512_set1_ps(kToleranceScale);
    const __m512 perStep = _mm512_set1_ps(static_cast<float>(count) * kTolerancePerStep);
    for (int v = 0; v < kVectors; ++v) {
        // Clamp to 0..255, then convert with the processor's rounding: to nearest, ties to even.
        const __m512 r = _mm512_min_ps(_mm512_max_ps(acc[v], zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(r)));
        // Distance to the nearest k + 0.5: |(sum - floor(sum)) - 0.5|, exact in single.
        const __m512 fraction =
            _mm512_sub_ps(acc[v], _mm512_roundscale_ps(acc[v], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512 distance = _mm512_abs_ps(_mm512_sub_ps(fraction, half));
        const __m512 limit =
            positive ? _mm512_min_ps(fixed, _mm512_add_ps(_mm512_mul_ps(size[v], perSize), perStep)) : fixed;
        unsigned close = _mm512_cmp_ps_mask(distance, limit, _CMP_LE_OQ);
        while (close) {
            const int l = __builtin_ctz(close);
            close &= close - 1;
            out[16 * v + l] = ExactLane(base, offsets, weights, count, 16 * v + l);
        }
    }
}

namespace {

// Pixels 0..15 of one row, from 48 bytes, as sixteen 4-byte lanes (the 4th byte 0). The
// load is masked, so it reads nothing past the 48 bytes.
inline __m512i RowPixels(const std::uint8_t* p)
{
    const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, p);
    // Each 128-bit lane first gets its four pixels' 12 bytes, then spreads them out.
    const __m512i gather = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    const __m512i spread = _mm512_set4_epi32(static_cast<int>(0xFF0B0A09), static_cast<int>(0xFF080706),
                                             static_cast<int>(0xFF050403), static_cast<int>(0xFF020100));
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi32(gather, v), spread);
}

// Sixteen 4-byte lanes packed back to 3 bytes each, stored as exactly 48 bytes.
inline void StorePixel(std::uint8_t* to, __m512i v)
{
    const __m512i pack = _mm512_set4_epi32(static_cast<int>(0xFFFFFFFF), static_cast<int>(0x0E0D0C0A),
                                           static_cast<int>(0x09080605), static_cast<int>(0x04020100));
    const __m512i close = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
    _mm512_mask_storeu_epi8(to, 0xFFFFFFFFFFFFULL, _mm512_permutexvar_epi32(close, _mm512_shuffle_epi8(v, pack)));
}

// Sixteen rows of sixteen 4-byte lanes, each from 48 bytes at rows[k] + 3 * x by `load`,
// turned: lane[p] holds lane p of rows 0..15.
template <class Load>
inline void TurnSixteen(const std::uint8_t* const* rows, int x, Load load, __m512i lane[16])
{
    // One array turned in place, so that no more than 16 registers and a few
    // temporaries are alive at once (AVX-512 has 32).
    __m512i z[16];
    for (int k = 0; k < 16; ++k) {
        // Sixteen rows at once are more streams than the hardware prefetcher follows.
        _mm_prefetch(reinterpret_cast<const char*>(rows[k] + 3 * x + 1024), _MM_HINT_T0);
        z[k] = load(rows[k] + 3 * x);
    }
    // Within each 128-bit lane: a 4 x 4 turn of rows 4i..4i+3 against lanes 4L..4L+3,
    // leaving z[4i + c], 128-bit lane L = lane 4L + c, rows 4i..4i+3.
    for (int i = 0; i < 8; ++i) {
        const __m512i a = z[2 * i], b = z[2 * i + 1];
        z[2 * i] = _mm512_unpacklo_epi32(a, b);
        z[2 * i + 1] = _mm512_unpackhi_epi32(a, b);
    }
    for (int i = 0; i < 4; ++i) {
        const __m512i a = z[4 * i], b = z[4 * i + 1], c = z[4 * i + 2], d = z[4 * i + 3];
        z[4 * i + 0] = _mm512_unpacklo_epi64(a, c);
        z[4 * i + 1] = _mm512_unpackhi_epi64(a, c);
        z[4 * i + 2] = _mm512_unpacklo_epi64(b, d);
        z[4 * i + 3] = _mm512_unpackhi_epi64(b, d);
    }
    // Across registers: a 4 x 4 turn of 128-bit lanes gives each lane its 16 rows.
    for (int c = 0; c < 4; ++c) {
        const __m512i v0 = _mm512_shuffle_i32x4(z[c], z[4 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i v1 = _mm512_shuffle_i32x4(z[c], z[4 + c], _MM_SHUFFLE(3, 1, 3, 1));
        const __m512i v2 = _mm512_shuffle_i32x4(z[8 + c], z[12 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i v3 = _mm512_shuffle_i32x4(z[8 + c], z[12 + c], _MM_SHUFFLE(3, 1, 3, 1));
        lane[c] = _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(2, 0, 2, 0));
        lane[4 + c] = _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(2, 0, 2, 0));
        lane[8 + c] = _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(3, 1, 3, 1));
        lane[12 + c] = _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

// Pixels 0..15 of one row, from 48 bytes, as four quads of four pixels, one per 128-bit
// lane: the quad's four blue bytes, then its four green and four red bytes, then 4 zeros.
inline __m512i RowQuads(const std::uint8_t* p)
{
    const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, p);
    const __m512i gather = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    const __m512i byChannel = _mm512_set4_epi32(static_cast<int>(0xFFFFFFFF), static_cast<int>(0x0B080502),
                                                static_cast<int>(0x0A070401), static_cast<int>(0x09060300));
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi32(gather, v), byChannel);
}

}  // namespace

void TransposeBlockAvx512(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m512i pixel[16];
        TurnSixteen(rows, x, RowPixels, pixel);
        std::uint8_t* to = block + x * stride;
        for (int p = 0; p < 16; ++p, to += stride)
            StorePixel(to, pixel[p]);
    }
    for (; x < width; ++x)
        for (int k = 0; k < kTransposeRows; ++k)
            __builtin_memcpy(block + x * stride + 3 * k, rows[k] + 3 * x, 3);
}

void TransposeQuadsVnni(const std::uint8_t* const* rows, int width, std::uint8_t* block)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // lane[4q + c]: channel c of quad q, 4 bytes for each of the 16 rows.
        __m512i lane[16];
        TurnSixteen(rows, x, RowQuads, lane);
        std::uint8_t* to = block + static_cast<std::ptrdiff_t>(x / 4) * kQuadBytes;
        for (int q = 0; q < 4; ++q, to += kQuadBytes)
            for (int c = 0; c < 3; ++c)
                _mm512_storeu_si512(to + 64 * c, lane[4 * q + c]);
    }
    for (; x < width; ++x)
        for (int r = 0; r < kTransposeRows; ++r)
            for (int c = 0; c < 3; ++c)
                block[(x / 4) * kQuadBytes + (16 * c + r) * 4 + x % 4] = rows[r][3 * x + c];
}

__attribute__((target("avx512vnni,avx512vbmi"))) std::uint64_t GroupVnni(const std::uint8_t* block, int quads,
                                                               const std::int32_t* digits, const float* scales,
                                                               float tolerance, std::uint8_t* out)
{
    __m512i acc[3][3];
    for (auto& digit : acc)
        for (__m512i& v : digit)
            v = _mm512_setzero_si512();
    for (int q = 0; q < quads; ++q, block += kQuadBytes, digits += 3) {
        const __m512i w0 = _mm512_set1_epi32(digits[0]);
        const __m512i w1 = _mm512_set1_epi32(digits[1]);
        const __m512i w2 = _mm512_set1_epi32(digits[2]);
#pragma GCC unroll 3
        for (int v = 0; v < 3; ++v) {
            const __m512i x = _mm512_loadu_si512(block + 64 * v);
            acc[0][v] = _mm512_dpbusd_epi32(acc[0][v], x, w0);
            acc[1][v] = _mm512_dpbusd_epi32(acc[1][v], x, w1);
            acc[2][v] = _mm512_dpbusd_epi32(acc[2][v], x, w2);
        }
    }
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 limit = _mm512_set1_ps(tolerance);
    const __m512 c0 = _mm512_set1_ps(scales[0]), c1 = _mm512_set1_ps(scales[1]), c2 = _mm512_set1_ps(scales[2]);
    std::uint64_t close = 0;
    __m512i bytes = _mm512_setzero_si512();
    for (int v = 0; v < 3; ++v) {
        // Each digit's sum is a whole number below 2^24, so exact as a single.
        __m512 s = _mm512_mul_ps(_mm512_cvtepi32_ps(acc[2][v]), c2);
        s = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc[1][v]), c1, s);
        s = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc[0][v]), c0, s);
        // Clamp to 0..255, then convert with the processor's rounding: to nearest, ties to even.
        const __m512 r = _mm512_min_ps(_mm512_max_ps(s, zero), top);
        const __m128i channel = _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(r));
        if (v == 0)
            bytes = _mm512_castsi128_si512(channel);
        else if (v == 1)
            bytes = _mm512_inserti32x4(bytes, channel, 1);
        else
            bytes = _mm512_inserti32x4(bytes, channel, 2);
        // Distance to the nearest m + 0.5: |(sum - floor(sum)) - 0.5|, exact in single.
        const __m512 fraction = _mm512_sub_ps(s, _mm512_roundscale_ps(s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512 distance = _mm512_abs_ps(_mm512_sub_ps(fraction, half));
        close |= static_cast<std::uint64_t>(_mm512_cmp_ps_mask(distance, limit, _CMP_LE_OQ)) << (16 * v);
    }
    // Lane 16 c + r to byte 3 r + c: each row's three bytes together.
    const __m512i rowMajor = _mm512_set_epi8(
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        47, 31, 15, 46, 30, 14, 45, 29, 13, 44, 28, 12, 43, 27, 11, 42, 26, 10, 41, 25, 9, 40, 24, 8,  //
        39, 23, 7, 38, 22, 6, 37, 21, 5, 36, 20, 4, 35, 19, 3, 34, 18, 2, 33, 17, 1, 32, 16, 0);
    _mm512_mask_storeu_epi8(out, 0xFFFFFFFFFFFFULL, _mm512_permutexvar_epi8(rowMajor, bytes));
    return close;
}

}  // namespace qv::detail
