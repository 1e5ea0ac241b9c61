#pragma once
// Two-pass separable resampling: rows first into an intermediate image, then columns.

#include "Bitmap.h"
#include "Kernels.h"

#include <cstdint>
#include <vector>

namespace qv {

struct Tap {
    std::int32_t Index;  // source index, already folded into 0..size-1
    float Weight;        // never 0
};

struct TapList {
    std::int32_t Count = 0;
    std::int32_t Capacity = 0;
    Tap* Taps = nullptr;  // points into the owning table's storage
};

// One list per output index of an axis; all taps in one contiguous block.
struct TapTable {
    std::vector<TapList> Lists;
    std::vector<Tap> Storage;
    float Scale = 0;      // the axis scale the table was built with
    float Window = 0;     // w: half-width of the search window in source pixels
    float Stretch = 0;    // f: 1/scale when reducing, 0 when enlarging
};

// trunc(v) for v >= 0, trunc(v) - 1 for v < 0.
int WindowFirst(float v);
// trunc(v) - 1 for v >= 0, trunc(v) for v < 0.
int WindowLast(float v);

// single(D / S) when S = 1, else single((D - 1) / (S - 1)).
float AxisScale(int destSize, int sourceSize);

// Fails with "Floating point division by zero" when reducing with a scale of 0.
TapTable BuildTapTable(int sourceSize, int destSize, float scale, FilterKernel kernel, float support);

// Scales `source` to the size `destination` already has. See the failure rules in
// Resample.cpp: "Source bitmap too small", "Floating point division by zero",
// "Scan line index out of range".
void ResampleBitmap(TBitmap& source, TBitmap& destination, FilterKernel kernel, float support);

}  // namespace qv
