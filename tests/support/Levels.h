#pragma once
// The instruction-set variants of the engine's inner loops, as the tests walk them. A
// variant this processor lacks cannot be tested here; the run says so, once per process
// and variant, on standard output, so that a pass on a processor without AVX-512 is not
// taken for a test of the AVX-512 loops.

#include "ResampleLevel.h"

#include <functional>

namespace qvtest {

// Whether the variant `name` runs here; prints "variant NAME: tested" or "variant NAME:
// not tested, this processor lacks NEEDS" the first time it is asked about.
bool VariantRuns(const char* name, bool supported, const char* needs);

// Runs `body` at each level of the resampler this processor has, that level set for the
// call and Auto again afterwards; says which levels ran and which were left out.
void ForEachResampleLevel(const std::function<void(qv::detail::ResampleLevel level, const char* name)>& body);

}  // namespace qvtest
