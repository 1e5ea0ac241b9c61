#pragma once
// The AVX-512 turn of sixteen rows shared by the variants that lay rows out across lanes.
// Included only by files built for AVX-512; nothing here has external linkage, so each
// file keeps the copy built with its own instruction set.

#include <immintrin.h>

#include <cstdint>

namespace qv::detail {
namespace {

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
