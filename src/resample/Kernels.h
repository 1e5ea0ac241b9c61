#pragma once
// Reconstruction kernels for the resampler. Each maps a single-precision distance
// (in kernel units) to a single-precision weight; evaluation is in long double
// (x86-64 extended, 64-bit significand) with rounding to float where stated.

#include <array>

namespace qv {

using FilterKernel = float (*)(float);

float BoxKernel(float x);
float TriangleKernel(float x);
float HermiteKernel(float x);
float BellKernel(float x);
float BSplineKernel(float x);
float Lanczos3Kernel(float x);
float MitchellKernel(float x);
float NormalizedSinc(float x);

struct KernelEntry {
    const char* Name;
    FilterKernel Kernel;
    float Support;
};

extern const std::array<KernelEntry, 7> KernelTable;

}  // namespace qv
