#pragma once
// The resampler's inner loops in vector form, one variant per instruction set, each built
// with that set enabled (GroupAvx2.cpp, GroupAvx512.cpp, GroupVnni.cpp) from the templates
// in GroupLoopBody.h, and called only after the processor said it has it.
//
// A float group makes one output value for each of 48 byte lanes (96 with AVX-512; six
// registers either way, enough independent sums to hide the latency of each step), every
// lane using the same taps. The vertical pass feeds it 48 (96) consecutive bytes of the
// rows it filters; the horizontal pass, columns of 16 (32) rows x 3 bytes, unless the
// processor has VNNI (GroupVnni below).

#include "ResampleLevel.h"

#include <cstddef>
#include <cstdint>

namespace qv::detail {

constexpr int kGroupLanes = 48;
constexpr int kWideGroupLanes = 96;  // GroupAvx512

// For each lane l (0..47, or 0..95 for GroupAvx512):
//   sum <- single(sum + base[offsets[k] + l] * weights[k])
// over the taps k in order, starting from 0, and out[l] the byte of the final sum, as the
// definition takes it (ExactSum.h). The vector loops run the recurrence with a fused
// multiply-add in single precision, and recompute exactly (ExactLane) every lane whose sum
// lies within its tolerance of some k + 0.5: `tolerance`, or with `positive` (every weight
// above 0) the lane's own smaller bound (ERROR-BOUNDS.md, "Float groups").
// Preconditions: weights are single-precision values with 2^-100 <= |w| <= 2^64, count <=
// 2^20 and tolerance < 0.25, so every nonzero sum is a normal single.
using GroupFunction = void (*)(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                               float tolerance, bool positive, std::uint8_t* out);

void GroupAvx2(const std::uint8_t*, const std::ptrdiff_t*, const float*, int, float, bool, std::uint8_t*);

// GroupAvx2 over a block turned straight into singles (TransposeWidenAvx2): the same sums,
// byte for byte, without converting each byte again for every tap that reads it. Where
// every source pixel lies under more than two lists, as when one table makes two sizes of a
// photograph, the conversions were the loop's largest cost on processors without AVX-512.
void GroupAvx2Widened(const float* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                      float tolerance, bool positive, std::uint8_t* out);

void GroupAvx512(const std::uint8_t*, const std::ptrdiff_t*, const float*, int, float, bool, std::uint8_t*);

// The float group of a level (GroupAvx512 for both AVX-512 levels), none for Plain; and
// its lanes, 48 for Plain as well (the width rows are padded to).
GroupFunction GroupFor(ResampleLevel level);
int GroupLanes(ResampleLevel level);

// ERROR-BOUNDS.md, "Positive weights: a lane's own bound".
constexpr float kToleranceScale = 0x1p-23f * 1.125f;
constexpr float kTolerancePerStep = 0x1p-25f;

// The horizontal pass's block layout: block[x * stride + r * 3 + c] = rows[r][x * 3 + c] for
// the 16 rows r, pixels x in 0..width-1 and bytes c. Writes nothing else.
constexpr int kTransposeRows = 16;
using TransposeFunction = void (*)(const std::uint8_t* const* rows, int width, std::uint8_t* block,
                                   std::ptrdiff_t stride);
void TransposeBlockAvx2(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);
// The same layout with every byte as a single.
void TransposeWidenAvx2(const std::uint8_t* const* rows, int width, float* block, std::ptrdiff_t stride);
void TransposeBlockAvx512(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);

// The horizontal pass with AVX-512 VNNI, whose instruction adds four byte products into
// each 32-bit lane: the weights become whole numbers, split into three signed-byte digits
// (weight ~ (d0 + 2^7 d1 + 2^14 d2) * 2^-S, QuadTaps.h), so that every product and sum is
// exact in integers, and only the end (three digit sums, each exact as a single, scaled and
// added) rounds. Sixteen rows at a time, in quads of four source pixels, channel by channel:
// block[q * kQuadBytes + (16 c + r) * 4 + j] = rows[r][3 (4q + j) + c].
constexpr int kQuadBytes = kTransposeRows * 3 * 4;
// Writes the quads of pixels first..first+width-1 (first a multiple of 4) from block on.
void TransposeQuadsVnni(const std::uint8_t* const* rows, int first, int width, std::uint8_t* block);
// One output for the 48 lanes (16 c + r) from `quads` quads starting at `block`:
// digits[3q + k] holds digit k of the four pixels of quad q (byte j for pixel 4q + j),
// scales[k] = 2^(7k - S). out[16 c + r] = the byte of lane 16 c + r's scaled sum (out is
// kVnniValueBytes, aligned to 64; its last 16 bytes are left undefined); returns the mask of
// lanes whose sum lies within min(tolerance, nearBlack + perLevel * max(sum, 0)) of some
// m + 0.5 (to be recomputed: ERROR-BOUNDS.md, "VNNI digits").
// Needs VBMI as well.
constexpr std::size_t kVnniValueBytes = 64;
std::uint64_t GroupVnni(const std::uint8_t* block, int quads, const std::int32_t* digits, const float* scales,
                        float tolerance, float nearBlack, float perLevel, std::uint8_t* out);
// GroupVnni's outputs for lists 0..lists-1, kVnniValueBytes apart from `values` (readable
// up to a whole number of 16 lists), into rows 0..count-1: rows[r][3 i + c] = list i's
// byte for lane 16 c + r. Writes nothing else.
void VnniValuesToRows(const std::uint8_t* values, std::size_t lists, int count, std::uint8_t* const* rows);

// The vertical pass with VNNI: rows in quads of four, byte l of row 4q + j at quad q + 4 l +
// j, so that each 32-bit lane holds one byte column of the quad's four rows. One output
// for the 48 lanes (byte columns) l from `quads` quads, quad k at base + quadOffsets[k]:
// digits, scales and the mask returned as for GroupVnni (digit j of a word for row 4q + j),
// out[l] the byte of lane l.
constexpr int kVnniColumnLanes = 48;
std::uint64_t GroupVnniColumns(const std::uint8_t* base, const std::ptrdiff_t* quadOffsets, int quads,
                               const std::int32_t* digits, const float* scales, float tolerance, float nearBlack,
                               float perLevel, std::uint8_t* out);
// Row j (0..3) of a quad: byte l of `row` (bytes of them) to quad[4 l + j].
void PutQuadRow(const std::uint8_t* row, std::ptrdiff_t bytes, std::uint8_t* quad, int j);
// All four rows of a quad at once.
void PutQuadRows(const std::uint8_t* const* rows, std::ptrdiff_t bytes, std::uint8_t* quad);

}  // namespace qv::detail
