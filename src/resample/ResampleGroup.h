#pragma once
// The resampler's inner loop, in vector form: one output value for each of 48 byte lanes,
// every lane using the same taps. The horizontal pass feeds it columns of 16 rows x 3
// bytes, the vertical pass 48 consecutive bytes of the intermediate rows.

#include <cstddef>
#include <cstdint>

namespace qv::detail {

constexpr int kGroupLanes = 48;

// For each lane l in 0..47: sum <- single(sum + base[offsets[k] + l] * weights[k]) over the
// taps k in order, starting from 0, and out[l] the byte of the final sum. The sums run in
// double with a rounding to single after each step. That equals the extended-precision
// definition except when a double sum lands exactly halfway between two singles; such a
// lane is flagged in the result (bit l) and its out[l] must be recomputed exactly.
// Preconditions: weights are single-precision values with 2^-100 <= |w| <= 2^64, and
// count <= 2^20, so every nonzero sum is a normal single.
using GroupFunction = std::uint64_t (*)(const std::uint8_t* base, const std::ptrdiff_t* offsets,
                                        const double* weights, int count, std::uint8_t* out);

std::uint64_t GroupSse2(const std::uint8_t*, const std::ptrdiff_t*, const double*, int, std::uint8_t*);
std::uint64_t GroupAvx2(const std::uint8_t*, const std::ptrdiff_t*, const double*, int, std::uint8_t*);
std::uint64_t GroupAvx512(const std::uint8_t*, const std::ptrdiff_t*, const double*, int, std::uint8_t*);

}  // namespace qv::detail

namespace qv::detail {

// Which inner loop ResampleBitmap uses. Auto picks the widest the processor has; the others
// exist so that tests can compare every variant and benchmarks can show what each gains.
// Plain is the straightforward extended-precision loop over the tap lists.
enum class ResampleLevel { Auto, Plain, Sse2, Avx2, Avx512 };

bool ResampleLevelSupported(ResampleLevel level);
// Applies to later calls in every thread; not meant to change while a call is running.
void SetResampleLevel(ResampleLevel level);
ResampleLevel ResolvedResampleLevel();

// Lanes whose vector sums landed halfway between two singles and were recomputed in
// extended precision (a whole lane, or one step of it), counted over the life of the process.
std::uint64_t ExactRecomputedLanes();
void CountRedoneLanes(int lanes);

}  // namespace qv::detail
