// The inner loop for processors with AVX-512: 96 lanes in twelve registers of eight doubles
// (six would leave the processor waiting on each sum's rounding latency). Built with
// AVX-512 enabled and only called after the processor said it has it, so it defines
// nothing inline with external linkage (the linker could hand this variant to other files).

#include "ResampleGroup.h"

#include <immintrin.h>

namespace qv::detail {

namespace {

constexpr int kVectors = kWideGroupLanes / 8;

// The step for the lanes whose double sum came out exactly halfway between two singles:
// there the double result may differ from the extended-precision one, so they are redone
// in long double. `acc` holds the sums before the step.
[[gnu::noinline, gnu::cold]] __m512d RedoStep(__m512d acc, __m512d x, double w, __m512d rounded, unsigned lanes)
{
    alignas(64) double a[8], b[8], r[8];
    _mm512_store_pd(a, acc);
    _mm512_store_pd(b, x);
    _mm512_store_pd(r, rounded);
    for (int l = 0; l < 8; ++l)
        if (lanes & (1u << l))
            r[l] = static_cast<float>(static_cast<long double>(a[l]) + static_cast<long double>(b[l]) * w);
    CountRedoneLanes(__builtin_popcount(lanes));
    return _mm512_load_pd(r);
}

inline __m512d Bytes(const std::uint8_t* p)
{
    return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

inline __m512d ToSingle(__m512d s) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(s)); }

}  // namespace

void GroupAvx512(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
                          int count, int exactUntil, std::uint8_t* out)
{
    __m512d acc[kVectors];
    for (int v = 0; v < kVectors; ++v)
        acc[v] = _mm512_setzero_pd();

    const int exact = exactUntil < count ? exactUntil : count;
    int k = 0;
    for (; k < exact; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m512d w = _mm512_set1_pd(weights[k]);
        // acc + byte * weight with one rounding: the product is exact in double (8 + 24
        // significant bits), so the fused form gives the double that a multiply and an add do.
#pragma GCC unroll 12
        for (int v = 0; v < kVectors; ++v)
            acc[v] = ToSingle(_mm512_fmadd_pd(Bytes(p + 8 * v), w, acc[v]));
    }

    // A sum is halfway between two singles when its 29 low significand bits are exactly
    // 1000...0, that is when (bits & lowBits) == halfway.
    const __m512i lowBits = _mm512_set1_epi64(0x1FFFFFFFLL);
    const __m512i halfway = _mm512_set1_epi64(0x10000000LL);
    for (; k < count; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m512d w = _mm512_set1_pd(weights[k]);
#pragma GCC unroll 12
        for (int v = 0; v < kVectors; ++v) {
            const __m512d x = Bytes(p + 8 * v);
            const __m512d s = _mm512_fmadd_pd(x, w, acc[v]);
            const __m512d rounded = ToSingle(s);
            const unsigned mid = _mm512_cmpeq_epi64_mask(_mm512_and_si512(_mm512_castpd_si512(s), lowBits), halfway);
            acc[v] = __builtin_expect(mid != 0, 0) ? RedoStep(acc[v], x, weights[k], rounded, mid) : rounded;
        }
    }

    const __m512d zero = _mm512_setzero_pd();
    const __m512d top = _mm512_set1_pd(255.0);
    for (int v = 0; v < kVectors; ++v) {
        // Clamp to 0..255, then convert with the processor's rounding: to nearest, ties to even.
        const __m512d r = _mm512_min_pd(_mm512_max_pd(acc[v], zero), top);
        const __m128i b = _mm256_cvtepi32_epi8(_mm512_cvtpd_epi32(r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * v), b);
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
        __m512i r[16], t[16], u[16];
        for (int k = 0; k < 16; ++k) {
            // Sixteen rows at once are more streams than the hardware prefetcher follows.
            _mm_prefetch(reinterpret_cast<const char*>(rows[k] + 3 * x + 1024), _MM_HINT_T0);
            r[k] = RowPixels(rows[k] + 3 * x);
        }
        // Within each 128-bit lane: a 4 x 4 turn of rows 4i..4i+3 against pixels 4L..4L+3,
        // leaving u[4i + c], lane L = pixel 4L + c, rows 4i..4i+3.
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
            t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
        }
        for (int i = 0; i < 4; ++i) {
            u[4 * i + 0] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
            u[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
            u[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
            u[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
        }
        // Across registers: a 4 x 4 turn of 128-bit lanes gives each pixel its 16 rows.
        std::uint8_t* to = block + x * stride;
        for (int c = 0; c < 4; ++c) {
            const __m512i v0 = _mm512_shuffle_i32x4(u[c], u[4 + c], _MM_SHUFFLE(2, 0, 2, 0));
            const __m512i v1 = _mm512_shuffle_i32x4(u[c], u[4 + c], _MM_SHUFFLE(3, 1, 3, 1));
            const __m512i v2 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], _MM_SHUFFLE(2, 0, 2, 0));
            const __m512i v3 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], _MM_SHUFFLE(3, 1, 3, 1));
            StorePixel(to + c * stride, _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(2, 0, 2, 0)));
            StorePixel(to + (4 + c) * stride, _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(2, 0, 2, 0)));
            StorePixel(to + (8 + c) * stride, _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(3, 1, 3, 1)));
            StorePixel(to + (12 + c) * stride, _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    for (; x < width; ++x)
        for (int k = 0; k < kTransposeRows; ++k)
            __builtin_memcpy(block + x * stride + 3 * k, rows[k] + 3 * x, 3);
}

}  // namespace qv::detail
