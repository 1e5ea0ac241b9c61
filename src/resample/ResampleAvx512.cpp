// The inner loop for processors with AVX-512: 96 lanes in six registers of sixteen singles.
// Built with AVX-512 enabled and only called after the processor said it has it, so it
// defines nothing inline with external linkage (the linker could hand this variant to
// other files).

#include "ResampleGroup.h"
#include "ResampleTurn.h"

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

}  // namespace qv::detail
