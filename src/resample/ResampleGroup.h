#pragma once
// The resampler's inner loop, in vector form: one output value for each of 48 byte lanes
// (96 with AVX-512; six registers either way, enough independent sums to hide the latency
// of each step), every lane using the same taps. The vertical pass feeds it 48 (96)
// consecutive bytes of the intermediate rows; the horizontal pass, columns of 16 (32) rows
// x 3 bytes, unless the processor has VNNI (GroupVnni below).

#include <cstddef>
#include <cstdint>

namespace qv::detail {

constexpr int kGroupLanes = 48;
constexpr int kWideGroupLanes = 96;  // GroupAvx512

// For each lane l (0..47, or 0..95 for GroupAvx512):
//   sum <- single(sum + base[offsets[k] + l] * weights[k])
// over the taps k in order, starting from 0, and out[l] the byte of the final sum, where the
// sum and the product are taken in extended precision (64-bit significand) before each
// rounding to single.
//
// The vector loops run the same recurrence with a fused multiply-add in single precision:
// each step is the exact sum rounded once to single. Both sequences are per-step roundings
// of the same exact sums, so each strays from the exact total by at most the sum of its
// steps' rounding errors, and `tolerance` bounds the two together (see Tolerance in
// Resample.cpp). The two differ at all only in rare cases: a sum that extended precision
// rounds onto a single-precision midpoint, which then ties to even, while the exact sum
// lies a hair to one side (a running sum far below the new product, for instance). A byte is only a function of which side of each k + 0.5 the sum lies on,
// so where the vector sum is farther than `tolerance` from every k + 0.5, its byte is the
// definition's byte. The rest (a fraction of a percent of lanes) are recomputed one by one
// in extended precision.
// With `positive` (every weight above 0, so every sum is at least 0 and each rounding errs
// by at most 2^-24 of the sum it makes) the loop also adds up its lane's running sums and
// takes the smaller of `tolerance` and
//   kToleranceScale * (sum of the lane's running sums) + count * kTolerancePerStep,
// which covers both sequences' errors (the definition's steps start from sums that differ
// from the vector ones by less than `tolerance` < 0.25, hence the per-step term) and
// comes out far smaller than the worst case on ordinary pictures.
// Preconditions: weights are single-precision values with 2^-100 <= |w| <= 2^64, count <=
// 2^20 and tolerance < 0.25, so every nonzero sum is a normal single.
using GroupFunction = void (*)(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                               float tolerance, bool positive, std::uint8_t* out);

void GroupAvx2(const std::uint8_t*, const std::ptrdiff_t*, const float*, int, float, bool, std::uint8_t*);
void GroupAvx512(const std::uint8_t*, const std::ptrdiff_t*, const float*, int, float, bool, std::uint8_t*);

// 2 * 2^-24, with room for the rounding of the sum of sums itself (at most 2^20 terms).
constexpr float kToleranceScale = 0x1p-23f * 1.125f;
// 2^-24 * (1 + 2^-39) * 0.25 per step, rounded up generously.
constexpr float kTolerancePerStep = 0x1p-25f;

// The definition's loop for one lane, in extended precision (for the lanes above).
std::uint8_t ExactLane(const std::uint8_t* base, const std::ptrdiff_t* offsets, const float* weights, int count,
                       int lane);

// The horizontal pass's block layout: block[x * stride + r * 3 + c] = rows[r][x * 3 + c] for
// the 16 rows r, pixels x in 0..width-1 and bytes c. Writes nothing else.
constexpr int kTransposeRows = 16;
void TransposeBlockAvx2(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);
void TransposeBlockAvx512(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);

// The horizontal pass with AVX-512 VNNI, whose instruction adds four byte products into
// each 32-bit lane: the weights become whole numbers, split into three signed-byte digits
// (weight ~ (d0 + 2^7 d1 + 2^14 d2) * 2^-S), so that every product and sum is exact in
// integers, and only the end (three digit sums, each exact as a single, scaled and added)
// rounds. Sixteen rows at a time, in quads of four source pixels, channel by channel:
// block[q * kQuadBytes + (16 c + r) * 4 + j] = rows[r][3 (4q + j) + c].
constexpr int kQuadBytes = kTransposeRows * 3 * 4;
// Writes the quads of pixels first..first+width-1 (first a multiple of 4) from block on.
void TransposeQuadsVnni(const std::uint8_t* const* rows, int first, int width, std::uint8_t* block);
// One output for the 48 lanes (16 c + r) from `quads` quads starting at `block`:
// digits[3q + k] holds digit k of the four pixels of quad q (byte j for pixel 4q + j),
// scales[k] = 2^(7k - S). out[3 r + c] = the byte of lane 16 c + r's scaled sum; returns
// the mask of lanes whose sum lies within min(tolerance, nearBlack + perLevel * max(sum, 0))
// of some m + 0.5 (to be recomputed).
// Needs VBMI as well.
std::uint64_t GroupVnni(const std::uint8_t* block, int quads, const std::int32_t* digits, const float* scales,
                        float tolerance, float nearBlack, float perLevel, std::uint8_t* out);

// Which inner loop ResampleBitmap uses. Auto picks the widest the processor has (Plain when
// it has no AVX2 and FMA); the others exist so that tests can compare every variant and
// benchmarks can show what each gains. Plain is the straightforward extended-precision loop
// over the tap lists.
enum class ResampleLevel { Auto, Plain, Avx2 = 3, Avx512 = 4, Avx512Vnni = 5 };

bool ResampleLevelSupported(ResampleLevel level);
// Applies to later calls in every thread; not meant to change while a call is running.
void SetResampleLevel(ResampleLevel level);
ResampleLevel ResolvedResampleLevel();

// Values recomputed in extended precision because their vector sum came too close to k + 0.5,
// counted over the life of the process.
std::uint64_t ExactRecomputedLanes();

}  // namespace qv::detail
