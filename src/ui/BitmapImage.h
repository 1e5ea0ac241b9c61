#pragma once
// Our bitmaps (blue, green, red) as Qt images, for the display box and the preview.

#include "Bitmap.h"

#include <QImage>

#include <limits>

namespace qv {

// The pixels of a 24-bit bitmap as an image, at most maxWidth x maxHeight of them taken
// from the top-left corner; a null image for an empty bitmap. "Out of memory" when the
// image cannot be allocated.
QImage BitmapToImage(const TBitmap& bitmap, int maxWidth = std::numeric_limits<int>::max(),
                     int maxHeight = std::numeric_limits<int>::max());

}  // namespace qv
