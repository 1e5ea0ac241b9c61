// The horizontal pass for processors with AVX-512 VNNI and VBMI (GroupVnni in GroupLoop.h).
// Built with both enabled (GroupLoopBody.h says why nothing here has external linkage but
// the entry points).

#include "GroupLoopBody.h"
#include "LanesAvx512.h"

#include <algorithm>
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
    const auto put = [&](int x, int r, const std::uint8_t* p) {
        for (int c = 0; c < 3; ++c)
            block[(x / 4) * kQuadBytes + (16 * c + r) * 4 + x % 4] = p[c];
    };
    TurnRows<16, 16>(rows, first, width, step, put);
}

namespace {

// The three digit sums of 48 lanes over `quads` quads, quad k's 192 bytes at quad(k),
// scaled and joined: the bytes of lanes 16 v..16 v + 15 in channel[v], and the mask of
// lanes to recompute.
template <class QuadAt>
[[gnu::always_inline]] inline std::uint64_t DigitSums(QuadAt quad, int quads, const std::int32_t* digits,
                                                      const float* scales, float tolerance, float nearBlack,
                                                      float perLevel, __m128i channel[3])
{
    using L = LanesAvx512;
    __m512i acc[3][3];
    for (auto& digit : acc)
        for (__m512i& v : digit)
            v = _mm512_setzero_si512();
    for (int q = 0; q < quads; ++q, digits += 3) {
        const std::uint8_t* block = quad(q);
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
    for (int v = 0; v < 3; ++v) {
        // Each digit's sum is a whole number below 2^24, so exact as a single.
        __m512 s = L::Mul(_mm512_cvtepi32_ps(acc[2][v]), c2);
        s = L::MulAdd(_mm512_cvtepi32_ps(acc[1][v]), c1, s);
        s = L::MulAdd(_mm512_cvtepi32_ps(acc[0][v]), c0, s);
        channel[v] = L::Bytes16(L::Min(L::Max(s, zero), top));
        const __m512 limit = L::Min(most, L::MulAdd(L::Max(s, zero), slope, base));
        close |= static_cast<std::uint64_t>(L::AtMost(L::HalfDistance(s), limit)) << (16 * v);
    }
    return close;
}

}  // namespace

std::uint64_t GroupVnni(const std::uint8_t* block, int quads, const std::int32_t* digits, const float* scales,
                        float tolerance, float nearBlack, float perLevel, std::uint8_t* out)
{
    __m128i channel[3];
    const auto quad = [&](int q) { return block + static_cast<std::ptrdiff_t>(q) * kQuadBytes; };
    const std::uint64_t close = DigitSums(quad, quads, digits, scales, tolerance, nearBlack, perLevel, channel);
    const __m512i bytes =
        _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(channel[0]), channel[1], 1), channel[2], 2);
    _mm512_store_si512(out, bytes);
    return close;
}

void VnniValuesToRows(const std::uint8_t* values, std::size_t lists, int count, std::uint8_t* const* rows)
{
    // Byte 3 j + c of a row's 48 takes lane c's byte j: list j's three channels side by side.
    alignas(64) static constexpr std::uint8_t kRowOrder[64] = {
        0,  16, 32, 1,  17, 33, 2,  18, 34, 3,  19, 35, 4,  20, 36, 5,  21, 37, 6,  22, 38, 7,
        23, 39, 8,  24, 40, 9,  25, 41, 10, 26, 42, 11, 27, 43, 12, 28, 44, 13, 29, 45, 14, 30,
        46, 15, 31, 47, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i order = _mm512_load_si512(kRowOrder);
    for (std::size_t first = 0; first < lists; first += 16) {
        // Sixteen lists' values, lane c of list j holding channel c of rows 0..15, turned
        // into rows within each lane by four rounds of interleaving: lane c of row[r] then
        // holds channel c of lists first..first+15.
        __m512i a[16], b[16];
        for (int j = 0; j < 16; ++j)
            a[j] = _mm512_load_si512(values + (first + static_cast<std::size_t>(j)) * kVnniValueBytes);
        for (int p = 0; p < 8; ++p) {  // pairs of lists, rows 0..7 and 8..15
            b[2 * p] = _mm512_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
            b[2 * p + 1] = _mm512_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
        }
        for (int q = 0; q < 4; ++q) {  // fours of lists, rows 4 k..4 k + 3 in a[4 q + k]
            a[4 * q] = _mm512_unpacklo_epi16(b[4 * q], b[4 * q + 2]);
            a[4 * q + 1] = _mm512_unpackhi_epi16(b[4 * q], b[4 * q + 2]);
            a[4 * q + 2] = _mm512_unpacklo_epi16(b[4 * q + 1], b[4 * q + 3]);
            a[4 * q + 3] = _mm512_unpackhi_epi16(b[4 * q + 1], b[4 * q + 3]);
        }
        for (int s = 0; s < 2; ++s)  // eights of lists, rows 2 u and 2 u + 1 in b[8 s + u]
            for (int t = 0; t < 4; ++t) {
                b[8 * s + 2 * t] = _mm512_unpacklo_epi32(a[8 * s + t], a[8 * s + 4 + t]);
                b[8 * s + 2 * t + 1] = _mm512_unpackhi_epi32(a[8 * s + t], a[8 * s + 4 + t]);
            }
        const std::size_t now = std::min<std::size_t>(16, lists - first);
        const __mmask64 bytes = now == 16 ? 0xFFFFFFFFFFFFULL : (std::uint64_t{1} << (3 * now)) - 1;
        for (int u = 0; u < 8; ++u)
            for (int h = 0; h < 2 && 2 * u + h < count; ++h) {
                const __m512i row =
                    h == 0 ? _mm512_unpacklo_epi64(b[u], b[8 + u]) : _mm512_unpackhi_epi64(b[u], b[8 + u]);
                _mm512_mask_storeu_epi8(rows[2 * u + h] + 3 * first, bytes, _mm512_permutexvar_epi8(order, row));
            }
    }
}

std::uint64_t GroupVnniColumns(const std::uint8_t* base, const std::ptrdiff_t* quadOffsets, int quads,
                               const std::int32_t* digits, const float* scales, float tolerance, float nearBlack,
                               float perLevel, std::uint8_t* out)
{
    __m128i channel[3];
    const auto quad = [&](int q) { return base + quadOffsets[q]; };
    const std::uint64_t close = DigitSums(quad, quads, digits, scales, tolerance, nearBlack, perLevel, channel);
    for (int v = 0; v < 3; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), channel[v]);
    return close;
}

void PutQuadRow(const std::uint8_t* row, std::ptrdiff_t bytes, std::uint8_t* quad, int j)
{
    // Each byte widened to a 32-bit lane, moved to its place in the lane, and stored alone.
    const __mmask64 place = 0x1111111111111111ULL << j;
    const __m128i shift = _mm_cvtsi32_si128(8 * j);
    std::ptrdiff_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        _mm512_mask_storeu_epi8(quad + 4 * x, place, _mm512_sll_epi32(v, shift));
    }
    if (x < bytes) {
        const std::ptrdiff_t rest = bytes - x;
        const __m512i v = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8((1U << rest) - 1, row + x));
        _mm512_mask_storeu_epi8(quad + 4 * x, place & ((std::uint64_t{1} << (4 * rest)) - 1),
                                _mm512_sll_epi32(v, shift));
    }
}

void PutQuadRows(const std::uint8_t* const* rows, std::ptrdiff_t bytes, std::uint8_t* quad)
{
    const std::uint8_t *row0 = rows[0], *row1 = rows[1], *row2 = rows[2], *row3 = rows[3];
    const auto load = [](const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    std::ptrdiff_t x = 0;
    for (; x + 32 <= bytes; x += 32) {
        const __m256i a = load(row0 + x), b = load(row1 + x), c = load(row2 + x), d = load(row3 + x);
        // Within each 128-bit half: bytes of rows 0 and 1 paired, of 2 and 3, then the pairs
        // paired: r[k] holds byte columns 4k..4k+3 of the low half and 16+4k.. of the high.
        const __m256i abLow = _mm256_unpacklo_epi8(a, b), abHigh = _mm256_unpackhi_epi8(a, b);
        const __m256i cdLow = _mm256_unpacklo_epi8(c, d), cdHigh = _mm256_unpackhi_epi8(c, d);
        const __m256i r0 = _mm256_unpacklo_epi16(abLow, cdLow), r1 = _mm256_unpackhi_epi16(abLow, cdLow);
        const __m256i r2 = _mm256_unpacklo_epi16(abHigh, cdHigh), r3 = _mm256_unpackhi_epi16(abHigh, cdHigh);
        std::uint8_t* to = quad + 4 * x;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_permute2x128_si256(r2, r3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), _mm256_permute2x128_si256(r0, r1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 96), _mm256_permute2x128_si256(r2, r3, 0x31));
    }
    for (; x < bytes; ++x) {
        quad[4 * x] = row0[x];
        quad[4 * x + 1] = row1[x];
        quad[4 * x + 2] = row2[x];
        quad[4 * x + 3] = row3[x];
    }
}

}  // namespace qv::detail
