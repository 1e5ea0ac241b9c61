#pragma once
// How a stored picture is to be turned to stand upright, as the EXIF Orientation tag says
// (values 1 to 8), and the turning itself.

#include "Bitmap.h"

namespace qv {

// The upright picture from the stored one: Normal as stored; MirrorLeftRight reversed left
// to right; Turn180 turned half round; MirrorTopBottom reversed top to bottom; Transpose
// mirrored across the top-left to bottom-right diagonal (stored rows become upright
// columns, top row leftmost); Turn90Clockwise turned a quarter clockwise; Transverse
// mirrored across the other diagonal; Turn90CounterClockwise turned a quarter
// counter-clockwise. Any other value counts as Normal.
enum class Orientation {
    Normal = 1,
    MirrorLeftRight = 2,
    Turn180 = 3,
    MirrorTopBottom = 4,
    Transpose = 5,
    Turn90Clockwise = 6,
    Transverse = 7,
    Turn90CounterClockwise = 8,
};

// Orientations 5 to 8: stored rows become upright columns.
bool SwapsAxes(Orientation orientation);

struct PictureSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The upright size of a stored picture of width x height.
PictureSize UprightSize(int width, int height, Orientation orientation);

// The upright picture.
TBitmap Turned(const TBitmap& stored, Orientation orientation);

// What a box of maxWidth x maxHeight at the upright picture's top-left corner shows of it:
// Turned(stored, orientation) cut to at most that size, without turning the rest.
TBitmap TurnedCorner(const TBitmap& stored, Orientation orientation, int maxWidth, int maxHeight);

namespace detail {

// Whether the upright picture's x axis runs against the stored axis it lies along (the
// stored rows for orientations 1 to 4, the stored columns for 5 to 8): orientations 2, 3,
// 6 and 7. Likewise for its y axis: orientations 3, 4, 7 and 8.
bool FlipsUprightX(Orientation orientation);
bool FlipsUprightY(Orientation orientation);

// The top-left width x height pixels of the upright picture into `upright` (rows `uprightStride`
// bytes apart), from the stored pixels (storedWidth x storedHeight, rows `storedStride` apart).
void TurnPixels(const std::uint8_t* stored, std::ptrdiff_t storedStride, int storedWidth, int storedHeight,
                Orientation orientation, std::uint8_t* upright, std::ptrdiff_t uprightStride, int width, int height);

}  // namespace detail

}  // namespace qv
