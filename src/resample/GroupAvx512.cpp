// The vector loops for processors with AVX-512: the 96 lanes of a group in six registers of
// sixteen singles. Built with AVX-512 enabled (GroupLoopBody.h says why nothing here has
// external linkage but the entry points).

#include "GroupLoopBody.h"
#include "LanesAvx512.h"

#include <immintrin.h>

namespace qv::detail {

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

void GroupAvx512(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                 float tolerance, bool positive, std::uint8_t* out)
{
    FilterGroup<LanesAvx512>(base, offsets, weights, count, tolerance, positive, out);
}

void TransposeBlockAvx512(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride)
{
    const auto step = [&](int x) __attribute__((always_inline))
    {
        __m512i pixel[16];
        TurnSixteen(rows, x, RowPixels, pixel);
        std::uint8_t* to = block + x * stride;
        for (int p = 0; p < 16; ++p, to += stride)
            StorePixel(to, pixel[p]);
    };
    const auto put = [&](int x, int r, const std::uint8_t* p) { __builtin_memcpy(block + x * stride + 3 * r, p, 3); };
    TurnRows<16, 16>(rows, 0, width, step, put);
}

}  // namespace qv::detail
