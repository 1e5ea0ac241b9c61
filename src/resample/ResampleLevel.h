#pragma once
// Which inner loop the resampler runs, chosen once per resampler from what the processor
// has; and how often the vector loops hand a value back to the exact loop.

#include <cstdint>

namespace qv::detail {

// Auto picks the widest the processor has (Plain when it has no AVX2 and FMA); the others
// exist so that tests can compare every variant and benchmarks can show what each gains.
// Plain is the straightforward extended-precision loop over the tap lists; Avx2 and Avx512
// sum single-precision lanes with the exact recompute near rounding boundaries
// (GroupLoop.h); Avx512Vnni sums the horizontal pass, and vertical lists of eight taps or
// more, in integer weight digits.
enum class ResampleLevel { Auto, Plain, Avx2 = 3, Avx512 = 4, Avx512Vnni = 5 };

bool ResampleLevelSupported(ResampleLevel level);
// Applies to later calls in every thread; not meant to change while a call is running.
void SetResampleLevel(ResampleLevel level);
ResampleLevel ResolvedResampleLevel();

// Values recomputed in extended precision because their vector sum came too close to k + 0.5,
// counted over the life of the process.
std::uint64_t ExactRecomputedLanes();

}  // namespace qv::detail
