#pragma once
// The weights of one axis, built once per pass: for each output index the source pixels
// that contribute to it (already folded into the image) and their weights, in the order
// the sums take them.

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
    float Scale = 0;    // the axis scale the table was built with
    float Window = 0;   // w: half-width of the search window in source pixels
    float Stretch = 0;  // f: 1/scale when reducing, 0 when enlarging
};

// trunc(v) for v >= 0, trunc(v) - 1 for v < 0.
int WindowFirst(float v);
// trunc(v) - 1 for v >= 0, trunc(v) for v < 0.
int WindowLast(float v);

// single(D / S) when S = 1, else single((D - 1) / (S - 1)).
float AxisScale(int destSize, int sourceSize);

// Fails with "Floating point division by zero" when reducing with a scale of 0.
TapTable BuildTapTable(int sourceSize, int destSize, float scale, FilterKernel kernel, float support);

namespace detail {

// The same table read from the other end of the axis: source index j becomes size - 1 - j,
// with every list's taps, weights and order unchanged, so that each sum takes the same
// products in the same order over a picture mirrored along that axis.
void MirrorTaps(TapTable& table, int sourceSize);

// One table with the lists of `tables` one after another, in their order, each list's
// taps unchanged: for filters that make several destinations' outputs from the same source
// pixels in one pass. Scale, Window and Stretch are the first table's.
TapTable ConcatenatedTaps(const std::vector<TapTable>& tables);

}  // namespace detail

}  // namespace qv
