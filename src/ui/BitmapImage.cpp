#include "BitmapImage.h"

#include "Errors.h"

#include <algorithm>
#include <cstring>

namespace qv {

QImage BitmapToImage(const TBitmap& bitmap, int maxWidth, int maxHeight)
{
    const int width = std::min(bitmap.Width(), maxWidth);
    const int height = std::min(bitmap.Height(), maxHeight);
    if (width <= 0 || height <= 0)
        return QImage();
    // Qt keeps the bitmap's own byte order, so each row is one copy.
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull())
        throw OutOfMemory();
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<std::size_t>(width) * 3);
    return image;
}

}  // namespace qv
