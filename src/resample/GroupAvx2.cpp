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

// Four rows of eight 4-byte pixels in, turned within each half of the registers: out[j]
// holds pixel j of the four rows in its low half and pixel j + 4 in its high half. Nothing
// crosses the halves, which a core that does 256-bit work in two halves pays for dearly
// (a lane-crossing permute is eight operations there).
inline void Transpose4(const __m256i in[4], __m256i out[4])
{
    const __m256i t0 = _mm256_unpacklo_epi32(in[0], in[1]), t1 = _mm256_unpackhi_epi32(in[0], in[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(in[2], in[3]), t3 = _mm256_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm256_unpacklo_epi64(t0, t2);
    out[1] = _mm256_unpackhi_epi64(t0, t2);
    out[2] = _mm256_unpacklo_epi64(t1, t3);
    out[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Pixels x..x+7 of the 16 rows, four rows (a quarter of each turned pixel) at a time:
// put(q, j, v) gets rows 4q..4q+3 of pixels x + j (low half of v) and x + j + 4 (high half),
// the quarters of a pixel in order.
template <class Put>
[[gnu::always_inline]] inline void TurnEight(const std::uint8_t* const* rows, int x, Put put)
{
    // Sixteen rows at once are more streams than the hardware prefetcher follows.
    if (x % 16 == 0)
        for (int r = 0; r < kTransposeRows; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(rows[r] + 3 * x + 1024), _MM_HINT_T0);
    for (int q = 0; q < 4; ++q) {
        __m256i in[4], out[4];
        for (int r = 0; r < 4; ++r)
            in[r] = RowPixels(rows[4 * q + r] + 3 * x);
        Transpose4(in, out);
        for (int j = 0; j < 4; ++j)
            put(q, j, out[j]);
    }
}

// Eight 4-byte lanes packed back to 3 bytes each, 12 bytes in each half.
inline __m256i Packed(__m256i v)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(v, pack);
}

// A quarter's 12 bytes at `to`. The 16-byte store leaves 4 bytes of junk that the next
// quarter's store replaces; the last quarter is cut to its 12 bytes so nothing lands outside
// the pixel.
inline void StoreQuarter(std::uint8_t* to, __m128i v, bool last)
{
    if (!last) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
    const int tail = _mm_extract_epi32(v, 2);
    __builtin_memcpy(to + 8, &tail, 4);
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
        TurnEight(
            rows, x, [&](int q, int j, __m256i v) __attribute__((always_inline)) {
                const __m256i packed = Packed(v);
                std::uint8_t* to = block + (x + j) * stride + 12 * q;
                StoreQuarter(to, _mm256_castsi256_si128(packed), q == 3);
                StoreQuarter(to + 4 * stride, _mm256_extracti128_si256(packed, 1), q == 3);
            });
    };
    const auto put = [&](int x, int r, const std::uint8_t* p) { __builtin_memcpy(block + x * stride + 3 * r, p, 3); };
    TurnRows<8, 10>(rows, 0, width, step, put);
}

void TransposeWidenAvx2(const std::uint8_t* const* rows, int width, float* block, std::ptrdiff_t stride)
{
    // A quarter's 12 values, each byte to a 32-bit lane, four at a time: bytes 0..3 of each
    // of the four 4-byte pixels, skipping the empty fourth.
    const __m256i part[3] = {_mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1,  //
                                              0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1),
                             _mm256_setr_epi8(5, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1,  //
                                              5, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1, 9, -1, -1, -1),
                             _mm256_setr_epi8(10, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1,  //
                                              10, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1)};
    const auto step = [&](int x) __attribute__((always_inline))
    {
        TurnEight(
            rows, x, [&](int q, int j, __m256i v) __attribute__((always_inline)) {
                float* to = block + (x + j) * stride + 12 * q;
                for (int i = 0; i < 3; ++i) {
                    const __m256 values = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, part[i]));
                    _mm_storeu_ps(to + 4 * i, _mm256_castps256_ps128(values));
                    _mm_storeu_ps(to + 4 * stride + 4 * i, _mm256_extractf128_ps(values, 1));
                }
            });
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
