// The vector loops for processors with AVX2 and FMA: the 48 lanes of a group in six
// registers of eight singles. Built with -mavx2 -mfma (GroupLoopBody.h says why nothing here
// has external linkage but the entry points).

#include "GroupLoopBody.h"

#include <immintrin.h>

namespace qv::detail {

namespace {

struct LanesAvx2 {
    using Floats = __m256;
    static constexpr int kWidth = 8;
    static Floats Zero() { return _mm256_setzero_ps(); }
    static Floats Broadcast(float v) { return _mm256_set1_ps(v); }
    static Floats Bytes(const std::uint8_t* p)
    {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static Floats Load(const float* p) { return _mm256_loadu_ps(p); }
    static Floats MulAdd(Floats a, Floats b, Floats c) { return _mm256_fmadd_ps(a, b, c); }
    static Floats Add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats Mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats Min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
    static Floats Max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
    static Floats HalfDistance(Floats s)
    {
        const Floats fraction = _mm256_sub_ps(s, _mm256_floor_ps(s));
        const Floats noSign = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        return _mm256_and_ps(_mm256_sub_ps(fraction, _mm256_set1_ps(0.5f)), noSign);
    }
    static void StoreBytes(std::uint8_t* out, Floats clamped)
    {
        const __m256i q = _mm256_cvtps_epi32(clamped);  // to nearest, ties to even
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
    static unsigned AtMost(Floats a, Floats b)
    {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LE_OQ)));
    }
};

// Pixels 0..7 of one row, from 24 bytes, as eight 4-byte lanes (the 4th byte 0).
inline __m256i RowPixels(const std::uint8_t* p)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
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

void GroupAvx2(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
               float tolerance, bool positive, std::uint8_t* out)
{
    FilterGroup<LanesAvx2>(base, offsets, weights, count, tolerance, positive, out);
}

void GroupAvx2Widened(const float* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                      float tolerance, bool positive, std::uint8_t* out)
{
    FilterGroup<LanesAvx2>(base, offsets, weights, count, tolerance, positive, out);
}

void TransposeBlockAvx2(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride)
{
    // 8 pixels at a time while the second 16-byte load (bytes 12..27) stays inside the row.
    const auto step = [&](int x) __attribute__((always_inline))
    {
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
    };
    const auto put = [&](int x, int r, const std::uint8_t* p) { __builtin_memcpy(block + x * stride + 3 * r, p, 3); };
    TurnRows<8, 10>(rows, 0, width, step, put);
}

void TransposeWidenAvx2(const std::uint8_t* const* rows, int width, float* block, std::ptrdiff_t stride)
{
    // Lanes 0..7 of a turned pixel's 24 values (rows 0..7 of it), then 8..15, then 16..23,
    // each byte to a 32-bit lane: the first and last come from one half of the register
    // (rows 0..3, rows 4..7), the middle one from both.
    const __m256i first = _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1,  //
                                           5, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1);
    const __m256i middle = _mm256_setr_epi8(10, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1,  //
                                            0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1);
    const __m256i last = _mm256_setr_epi8(5, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1,  //
                                          10, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1);
    const auto put8 = [&](float* to, __m256i v) __attribute__((always_inline))
    {
        const __m256i low = _mm256_permute2x128_si256(v, v, 0x00), high = _mm256_permute2x128_si256(v, v, 0x11);
        _mm256_storeu_ps(to, _mm256_cvtepi32_ps(_mm256_shuffle_epi8(low, first)));
        _mm256_storeu_ps(to + 8, _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, middle)));
        _mm256_storeu_ps(to + 16, _mm256_cvtepi32_ps(_mm256_shuffle_epi8(high, last)));
    };
    const auto step = [&](int x) __attribute__((always_inline))
    {
        __m256i in[8], low[8], high[8];
        if (x % 16 == 0)
            for (int r = 0; r < kTransposeRows; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(rows[r] + 3 * x + 1024), _MM_HINT_T0);
        for (int r = 0; r < 8; ++r)
            in[r] = RowPixels(rows[r] + 3 * x);
        Transpose8(in, low);
        for (int r = 0; r < 8; ++r)
            in[r] = RowPixels(rows[8 + r] + 3 * x);
        Transpose8(in, high);
        float* to = block + x * stride;
        for (int p = 0; p < 8; ++p, to += stride) {
            put8(to, low[p]);
            put8(to + 24, high[p]);
        }
    };
    const auto put = [&](int x, int r, const std::uint8_t* p) {
        float* to = block + x * stride + 3 * r;
        to[0] = p[0];
        to[1] = p[1];
        to[2] = p[2];
    };
    TurnRows<8, 10>(rows, 0, width, step, put);
}

}  // namespace qv::detail
