#pragma once
// The horizontal tap table laid out for the VNNI row loop (GroupVnni in GroupLoop.h): every
// pixel's weight as three signed-byte digits of a whole number, so that the loop's sums are
// exact in integers. ERROR-BOUNDS.md, "VNNI digits", derives the tolerances.

#include "TapTable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::detail {

// Per list: the quads (four source pixels) from the one holding its first pixel to the one
// holding its last, each pixel's weight (the weights of a pixel that folding names twice
// added together) as three digits, the digits' scales and the list's tolerance.
struct QuadTaps {
    std::vector<std::int32_t> FirstQuad;
    std::vector<std::int32_t> Quads;
    std::vector<std::size_t> DigitStart;
    std::vector<std::int32_t> Digits;
    std::vector<float> Scales;  // three per list
    // A lane's tolerance: the smaller of Tolerance and NearBlack + PerLevel * max(sum, 0).
    std::vector<float> Tolerance, NearBlack, PerLevel;
};

// False when a list is outside the range where GroupVnni's reasoning holds (weights beyond
// 2^-100..2^64, digit sums that could reach 2^24, a tolerance of 0.25 or more); the float
// groups then do the pass.
bool FlattenQuads(const TapTable& table, QuadTaps& flat);

}  // namespace qv::detail
