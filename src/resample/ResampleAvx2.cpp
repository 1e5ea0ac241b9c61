// The inner loop for processors with AVX2 and FMA: the 48 lanes in twelve registers of four
// doubles. Built with -mavx2 -mfma and only called after the processor said it has both, so
// it defines nothing inline with external linkage (the linker could hand this variant to
// other files).

#include "ResampleGroup.h"

#include <immintrin.h>

namespace qv::detail {

namespace {

constexpr int kVectors = kGroupLanes / 4;

// See ResampleAvx512.cpp: the lanes of one step whose double sum is a single-precision
// midpoint, redone in long double from the sums before the step.
[[gnu::noinline, gnu::cold]] __m256d RedoStep(__m256d acc, __m256d x, double w, __m256d rounded, int lanes)
{
    alignas(32) double a[4], b[4], r[4];
    _mm256_store_pd(a, acc);
    _mm256_store_pd(b, x);
    _mm256_store_pd(r, rounded);
    for (int l = 0; l < 4; ++l)
        if (lanes & (1 << l))
            r[l] = static_cast<float>(static_cast<long double>(a[l]) + static_cast<long double>(b[l]) * w);
    CountRedoneLanes(__builtin_popcount(static_cast<unsigned>(lanes)));
    return _mm256_load_pd(r);
}

inline __m256d Bytes(const std::uint8_t* p)
{
    int four;
    __builtin_memcpy(&four, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

inline __m256d ToSingle(__m256d s) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(s)); }

}  // namespace

void GroupAvx2(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
                        int count, int exactUntil, std::uint8_t* out)
{
    __m256d acc[kVectors];
    for (int v = 0; v < kVectors; ++v)
        acc[v] = _mm256_setzero_pd();

    const int exact = exactUntil < count ? exactUntil : count;
    int k = 0;
    for (; k < exact; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m256d w = _mm256_set1_pd(weights[k]);
        // acc + byte * weight with one rounding: the product is exact in double (8 + 24
        // significant bits), so the fused form gives the double that a multiply and an add do.
#pragma GCC unroll 12
        for (int v = 0; v < kVectors; ++v)
            acc[v] = ToSingle(_mm256_fmadd_pd(Bytes(p + 4 * v), w, acc[v]));
    }

    // Halfway between two singles: the 29 low significand bits are exactly 1000...0.
    const __m256i lowBits = _mm256_set1_epi64x(0x1FFFFFFFLL);
    const __m256i halfway = _mm256_set1_epi64x(0x10000000LL);
    for (; k < count; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const __m256d w = _mm256_set1_pd(weights[k]);
#pragma GCC unroll 12
        for (int v = 0; v < kVectors; ++v) {
            const __m256d x = Bytes(p + 4 * v);
            const __m256d s = _mm256_fmadd_pd(x, w, acc[v]);
            const __m256d rounded = ToSingle(s);
            const int mid = _mm256_movemask_pd(_mm256_castsi256_pd(
                _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(s), lowBits), halfway)));
            acc[v] = __builtin_expect(mid != 0, 0) ? RedoStep(acc[v], x, weights[k], rounded, mid) : rounded;
        }
    }

    const __m256d zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(255.0);
    for (int v = 0; v < kVectors; ++v) {
        // Clamp to 0..255, then convert with the processor's rounding: to nearest, ties to even.
        const __m256d r = _mm256_min_pd(_mm256_max_pd(acc[v], zero), top);
        const __m128i q = _mm256_cvtpd_epi32(r);
        const __m128i b = _mm_packus_epi16(_mm_packus_epi32(q, q), _mm_setzero_si128());
        const int four = _mm_cvtsi128_si32(b);
        __builtin_memcpy(out + 4 * v, &four, 4);
    }
}

namespace {

// Pixels 0..7 of one row, from 24 bytes, as eight 4-byte lanes (the 4th byte 0).
inline __m256i RowPixels(const std::uint8_t* p)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return _mm256_shuffle_epi8(v, spread);
}

// Eight rows of eight 4-byte pixels in, the same turned: out[x] holds pixel x of rows 0..7.
inline void Transpose8(const __m256i in[8], __m256i out[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(in[0], in[1]), t1 = _mm256_unpackhi_epi32(in[0], in[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(in[2], in[3]), t3 = _mm256_unpackhi_epi32(in[2], in[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(in[4], in[5]), t5 = _mm256_unpackhi_epi32(in[4], in[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(in[6], in[7]), t7 = _mm256_unpackhi_epi32(in[6], in[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Eight 4-byte lanes packed back to 3 bytes each: 12 bytes at to, 12 at to + 12. The
// 16-byte stores leave 4 bytes of junk behind each 12 that the next store replaces; the
// last of a pixel's four is cut to its 12 bytes so nothing lands outside the pixel.
inline __m256i Packed(__m256i v)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(v, pack);
}

inline void StorePixel(std::uint8_t* to, __m256i low, __m256i high)
{
    const __m256i a = Packed(low), b = Packed(high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 24), _mm256_castsi256_si128(b));
    const __m128i last = _mm256_extracti128_si256(b, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 36), last);
    const int tail = _mm_extract_epi32(last, 2);
    __builtin_memcpy(to + 44, &tail, 4);
}

}  // namespace

void TransposeBlockAvx2(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride)
{
    int x = 0;
    // 8 pixels at a time while the second 16-byte load (bytes 12..27) stays inside the row.
    for (; x + 10 <= width; x += 8) {
        __m256i in[8], low[8], high[8];
        // Sixteen rows at once are more streams than the hardware prefetcher follows.
        if (x % 16 == 0)
            for (int r = 0; r < kTransposeRows; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(rows[r] + 3 * x + 1024), _MM_HINT_T0);
        for (int r = 0; r < 8; ++r)
            in[r] = RowPixels(rows[r] + 3 * x);
        Transpose8(in, low);
        for (int r = 0; r < 8; ++r)
            in[r] = RowPixels(rows[8 + r] + 3 * x);
        Transpose8(in, high);
        std::uint8_t* to = block + x * stride;
        for (int p = 0; p < 8; ++p, to += stride)
            StorePixel(to, low[p], high[p]);
    }
    for (; x < width; ++x)
        for (int r = 0; r < kTransposeRows; ++r)
            __builtin_memcpy(block + x * stride + 3 * r, rows[r] + 3 * x, 3);
}

}  // namespace qv::detail
