// The horizontal pass for processors with AVX-512 VNNI and VBMI (GroupVnni in GroupLoop.h).
// Built with both enabled (GroupLoopBody.h says why nothing here has external linkage but
// the entry points).

#include "GroupLoopBody.h"
#include "LanesAvx512.h"

#include <immintrin.h>

namespace qv::detail {

namespace {

// Pixels 0..15 of one row, from 48 bytes, as four quads of four pixels, one per 128-bit
// lane: the quad's four blue bytes, then its four green and four red bytes, then 4 zeros.
inline __m512i RowQuads(const std::uint8_t* p)
{
    // Byte 16q + 4c + j takes byte 3 (4q + j) + c: pixel 4q + j, channel c; the last 4
    // bytes of each quad take a byte the load left 0.
    alignas(64) static constexpr std::uint8_t kFrom[64] = {
        0,  3,  6,  9,  1,  4,  7,  10, 2,  5,  8,  11, 63, 63, 63, 63,  //
        12, 15, 18, 21, 13, 16, 19, 22, 14, 17, 20, 23, 63, 63, 63, 63,  //
        24, 27, 30, 33, 25, 28, 31, 34, 26, 29, 32, 35, 63, 63, 63, 63,  //
        36, 39, 42, 45, 37, 40, 43, 46, 38, 41, 44, 47, 63, 63, 63, 63};
    const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, p);
    return _mm512_permutexvar_epi8(_mm512_load_si512(kFrom), v);
}

}  // namespace

void TransposeQuadsVnni(const std::uint8_t* const* rows, int first, int width, std::uint8_t* block)
{
    const auto step = [&](int x) __attribute__((always_inline))
    {
        // lane[4q + c]: channel c of quad q, 4 bytes for each of the 16 rows.
        __m512i lane[16];
        TurnSixteen(rows, first + x, RowQuads, lane);
        std::uint8_t* to = block + static_cast<std::ptrdiff_t>(x / 4) * kQuadBytes;
        for (int q = 0; q < 4; ++q, to += kQuadBytes)
            for (int c = 0; c < 3; ++c)
                _mm512_storeu_si512(to + 64 * c, lane[4 * q + c]);
    };
    const auto at = [&](int x, int r, int c) -> std::uint8_t& {
        return block[(x / 4) * kQuadBytes + (16 * c + r) * 4 + x % 4];
    };
    TurnRows<16, 16>(rows, first, width, step, at);
}

std::uint64_t GroupVnni(const std::uint8_t* block, int quads, const std::int32_t* digits, const float* scales,
                        float tolerance, float nearBlack, float perLevel, std::uint8_t* out)
{
    using L = LanesAvx512;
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
    const __m512 zero = L::Zero();
    const __m512 top = L::Broadcast(255.0f);
    const __m512 most = L::Broadcast(tolerance);
    const __m512 base = L::Broadcast(nearBlack), slope = L::Broadcast(perLevel);
    const __m512 c0 = L::Broadcast(scales[0]), c1 = L::Broadcast(scales[1]), c2 = L::Broadcast(scales[2]);
    std::uint64_t close = 0;
    __m512i bytes = _mm512_setzero_si512();
    for (int v = 0; v < 3; ++v) {
        // Each digit's sum is a whole number below 2^24, so exact as a single.
        __m512 s = L::Mul(_mm512_cvtepi32_ps(acc[2][v]), c2);
        s = L::MulAdd(_mm512_cvtepi32_ps(acc[1][v]), c1, s);
        s = L::MulAdd(_mm512_cvtepi32_ps(acc[0][v]), c0, s);
        const __m128i channel = L::Bytes16(L::Min(L::Max(s, zero), top));
        if (v == 0)
            bytes = _mm512_castsi128_si512(channel);
        else if (v == 1)
            bytes = _mm512_inserti32x4(bytes, channel, 1);
        else
            bytes = _mm512_inserti32x4(bytes, channel, 2);
        const __m512 limit = L::Min(most, L::MulAdd(L::Max(s, zero), slope, base));
        close |= static_cast<std::uint64_t>(L::AtMost(L::HalfDistance(s), limit)) << (16 * v);
    }
    // Lane 16 c + r to byte 3 r + c: each row's three bytes together.
    const __m512i rowMajor = _mm512_set_epi8(
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                                //
        47, 31, 15, 46, 30, 14, 45, 29, 13, 44, 28, 12, 43, 27, 11, 42, 26, 10, 41, 25, 9, 40, 24, 8,  //
        39, 23, 7, 38, 22, 6, 37, 21, 5, 36, 20, 4, 35, 19, 3, 34, 18, 2, 33, 17, 1, 32, 16, 0);
    _mm512_mask_storeu_epi8(out, 0xFFFFFFFFFFFFULL, _mm512_permutexvar_epi8(rowMajor, bytes));
    return close;
}

}  // namespace qv::detail
