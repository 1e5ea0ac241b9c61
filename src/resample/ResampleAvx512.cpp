// The inner loop for processors with AVX-512: the 48 lanes in six registers of eight
// doubles. Built with AVX-512 enabled and only called after the processor said it has it,
// so it defines nothing inline with external linkage (the linker could hand this variant
// to other files).

#include "ResampleGroup.h"

#include <immintrin.h>

namespace qv::detail {

namespace {

constexpr int kVectors = kGroupLanes / 8;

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

std::uint64_t GroupAvx512(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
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
#pragma GCC unroll 6
        for (int v = 0; v < kVectors; ++v)
            acc[v] = ToSingle(_mm512_add_pd(acc[v], _mm512_mul_pd(Bytes(p + 8 * v), w)));
    }

    // A sum is halfway between two singles when its 29 low significand bits are exactly
    // 1000...0, that is when (bits & lowBits) == halfway.
    const __m512i lowBits = _mm512_set1_epi64(0x1FFFFFFFLL);
    const __m512i halfway = _mm512_set1_epi64(0x10000000LL);
    for (; k < count; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m512d w = _mm512_set1_pd(weights[k]);
#pragma GCC unroll 6
        for (int v = 0; v < kVectors; ++v) {
            const __m512d x = Bytes(p + 8 * v);
            const __m512d s = _mm512_add_pd(acc[v], _mm512_mul_pd(x, w));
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
    return 0;
}

}  // namespace qv::detail
