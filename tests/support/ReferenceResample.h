#pragma once
// The resampler written straight from its definition, to check the library against: for
// each output index the candidate window is walked afresh, weights come straight from the
// kernel, and every accumulation step rounds an extended-precision sum to single
// precision. No tables, no vector loops, nothing shared with the library beyond the
// bitmap type (and the kernel, when a test passes one of the library's).

#include "Bitmap.h"
#include "Kernels.h"

#include <vector>

namespace qvtest {

struct ReferenceTap {
    int Index;  // folded into the source
    float Weight;
};

// The taps of every output index of one axis, zero weights dropped, in candidate order.
// "Floating point division by zero" (qv::EZeroDivide) for a scale of 0.
std::vector<std::vector<ReferenceTap>> ReferenceTaps(int sourceSize, int destSize, qv::FilterKernel kernel,
                                                     float support);

// `source` scaled to width x height, rows first, each pass rounding to bytes. Sizes must
// not make an axis scale 0.
qv::TBitmap ReferenceResample(const qv::TBitmap& source, int width, int height, qv::FilterKernel kernel, float support);

// The Hermite kernel from its formula, independent of the library's kernels.
float ReferenceHermite(float x);

}  // namespace qvtest
