#pragma once
// Photo-like test pictures made from a seed, so every machine measures the same
// pixels: smooth sky and ground gradients, textured regions at several scales, hard
// edged objects and thin lines, a vignette and sensor grain. Content like this makes
// libjpeg work about as hard as on a camera picture; a flat or pure-noise image would not.

#include "Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvbench {

qv::TBitmap MakeSyntheticPhoto(int width, int height, std::uint64_t seed);

struct PhotoPlan {
    std::string Name;  // file name inside its folder
    int Width = 0;
    int Height = 0;
    std::uint64_t Seed = 0;
};

// The large photograph: 6000 x 4000, a 24-megapixel camera's frame.
PhotoPlan LargePhotoPlan();

// `count` photographs spread evenly from 2 to 20 megapixels in mixed orientations and
// aspect ratios, in a shuffled (but fixed) order.
std::vector<PhotoPlan> PhotoSetPlan(int count);

// Quality the pictures are encoded at, with our own encoder.
constexpr int PhotoQuality = 92;

// Makes the picture and writes it as a JPEG file (through a temporary name, so an
// interrupted run never leaves a half-written file under the final name).
void WriteSyntheticPhoto(const PhotoPlan& plan, const std::string& path);

}  // namespace qvbench
