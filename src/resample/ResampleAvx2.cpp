// The inner loop for processors with AVX2: the 48 lanes in twelve registers of four doubles.
// This file is built with -mavx2 and is only called after the processor said it has AVX2,
// so it defines nothing inline with external linkage (the linker could hand that variant
// to other files).

#include "ResampleGroup.h"

#include <immintrin.h>

namespace qv::detail {

std::uint64_t GroupAvx2(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
                        int count, std::uint8_t* out)
{
    constexpr int kVectors = kGroupLanes / 4;
    // A sum is halfway between two singles when its 29 low significand bits are exactly
    // 1000...0. (bits & lowBits) ^ halfway is then 0 in the low 32 bits; the high 32 bits
    // of the constants keep the other half of each lane nonzero, so an unsigned minimum
    // over all steps remembers any such step.
    const __m256i lowBits = _mm256_set1_epi64x(0x1FFFFFFFLL);
    const __m256i halfway = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF10000000ULL));

    __m256d acc[kVectors];
    __m256i seen[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        acc[v] = _mm256_setzero_pd();
        seen[v] = _mm256_set1_epi32(-1);
    }
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m256d w = _mm256_set1_pd(weights[k]);
#pragma GCC unroll 12
        for (int v = 0; v < kVectors; ++v) {
            int four;
            __builtin_memcpy(&four, p + 4 * v, 4);
            const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
            // byte * weight is exact in double (8 + 24 significant bits).
            const __m256d s = _mm256_add_pd(acc[v], _mm256_mul_pd(x, w));
            const __m256i t = _mm256_xor_si256(_mm256_and_si256(_mm256_castpd_si256(s), lowBits), halfway);
            seen[v] = _mm256_min_epu32(seen[v], t);
            acc[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(s));
        }
    }

    const __m256d zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(255.0);
    std::uint64_t flagged = 0;
    for (int v = 0; v < kVectors; ++v) {
        // Clamp to 0..255, then convert with the processor's rounding: to nearest, ties to even.
        const __m256d r = _mm256_min_pd(_mm256_max_pd(acc[v], zero), top);
        const __m128i q = _mm256_cvtpd_epi32(r);
        const __m128i b = _mm_packus_epi16(_mm_packus_epi32(q, q), _mm_setzero_si128());
        const int four = _mm_cvtsi128_si32(b);
        __builtin_memcpy(out + 4 * v, &four, 4);
        const int hit = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(seen[v], _mm256_setzero_si256())));
        for (int l = 0; l < 4; ++l)
            if (hit & (1 << (2 * l)))
                flagged |= std::uint64_t{1} << (4 * v + l);
    }
    return flagged;
}

}  // namespace qv::detail
