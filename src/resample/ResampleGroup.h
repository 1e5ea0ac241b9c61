#pragma once
// The resampler's inner loop, in vector form: one output value for each of 48 byte lanes
// (96 with AVX-512, where 48 do not give the processor enough independent sums to overlap
// their latencies), every lane using the same taps. The horizontal pass feeds it columns of
// 16 (32) rows x 3 bytes, the vertical pass 48 (96) consecutive bytes of the intermediate rows.

#include <cstddef>
#include <cstdint>

namespace qv::detail {

constexpr int kGroupLanes = 48;
constexpr int kWideGroupLanes = 96;  // GroupAvx512

// For each lane l (0..47, or 0..95 for GroupAvx512):
//   sum <- single(sum + base[offsets[k] + l] * weights[k])
// over the taps k in order, starting from 0, and out[l] the byte of the final sum, where the
// sum and the product are taken in extended precision (64-bit significand).
//
// The vector loops compute s = sum + byte * weight in double and round s to single. Why that
// gives the same single:
// - byte * weight is exact in double (8 + 24 significant bits).
// - If s is exact, both ways round the same real number once.
// - If not, x (the exact sum), its double rounding and its extended rounding all lie between
//   the same two single-precision midpoints, and so round to the same single, unless the
//   double rounding is itself such a midpoint (midpoints are representable in both formats,
//   and rounding is monotone; an extended rounding onto a midpoint M means x is within half
//   an extended unit of M, so the double rounding is M too). So a step whose double sum is
//   a midpoint is redone in long double, and no other step can differ.
// - Steps below `exactUntil` are known to be exact (see ExactSteps in Resample.cpp) and are
//   not checked at all.
// Preconditions: weights are single-precision values with 2^-100 <= |w| <= 2^64, and
// count <= 2^20, so every nonzero sum is a normal single and the midpoint test is exact.
using GroupFunction = void (*)(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
                               int count, int exactUntil, std::uint8_t* out);

void GroupAvx2(const std::uint8_t*, const std::ptrdiff_t*, const double*, int, int, std::uint8_t*);
void GroupAvx512(const std::uint8_t*, const std::ptrdiff_t*, const double*, int, int, std::uint8_t*);

// The horizontal pass's block layout: block[x * stride + r * 3 + c] = rows[r][x * 3 + c] for
// the 16 rows r, pixels x in 0..width-1 and bytes c. Writes nothing else.
constexpr int kTransposeRows = 16;
void TransposeBlockAvx2(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);
void TransposeBlockAvx512(const std::uint8_t* const* rows, int width, std::uint8_t* block, std::ptrdiff_t stride);

// Which inner loop ResampleBitmap uses. Auto picks the widest the processor has (Plain when
// it has no AVX2 and FMA); the others exist so that tests can compare every variant and
// benchmarks can show what each gains. Plain is the straightforward extended-precision loop
// over the tap lists.
enum class ResampleLevel { Auto, Plain, Avx2 = 3, Avx512 = 4 };

bool ResampleLevelSupported(ResampleLevel level);
// Applies to later calls in every thread; not meant to change while a call is running.
void SetResampleLevel(ResampleLevel level);
ResampleLevel ResolvedResampleLevel();

// Steps of a lane whose vector sum landed halfway between two singles and were redone in
// extended precision, counted over the life of the process.
std::uint64_t ExactRecomputedLanes();
void CountRedoneLanes(int lanes);

}  // namespace qv::detail
