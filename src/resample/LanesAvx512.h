#pragma once
// AVX-512 pieces shared by the files built for it (GroupAvx512.cpp, GroupVnni.cpp): the lane
// type of GroupLoopBody.h and the turn of sixteen rows. Nothing here has external linkage,
// so each file keeps the copy built with its own instruction set.

#include <immintrin.h>

#include <cstdint>

namespace qv::detail {
namespace {

struct LanesAvx512 {
    using Floats = __m512;
    static constexpr int kWidth = 16;
    static Floats Zero() { return _mm512_setzero_ps(); }
    static Floats Broadcast(float v) { return _mm512_set1_ps(v); }
    static Floats Bytes(const std::uint8_t* p)
    {
        return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static Floats MulAdd(Floats a, Floats b, Floats c) { return _mm512_fmadd_ps(a, b, c); }
    static Floats Add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats Mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats Min(Floats a, Floats b) { return _mm512_min_ps(a, b); }
    static Floats Max(Floats a, Floats b) { return _mm512_max_ps(a, b); }
    static Floats HalfDistance(Floats s)
    {
        const Floats fraction = _mm512_sub_ps(s, _mm512_roundscale_ps(s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        return _mm512_abs_ps(_mm512_sub_ps(fraction, _mm512_set1_ps(0.5f)));
    }
    // Rounded to nearest with ties to even, the processor's default conversion.
    static __m128i Bytes16(Floats clamped) { return _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(clamped)); }
    static void StoreBytes(std::uint8_t* out, Floats clamped)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Bytes16(clamped));
    }
    static unsigned AtMost(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
};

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

}  // namespace
}  // namespace qv::detail
