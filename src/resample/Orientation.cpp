#include "Orientation.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

bool Known(Orientation o) { return o >= Orientation::Normal && o <= Orientation::Turn90CounterClockwise; }

// Pixels are 3 bytes; a 4-byte copy is faster, and where a pixel's right neighbour comes
// next its fourth byte is overwritten right after.
inline void CopyPixel(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 3); }
inline void CopyPixelAndOne(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 4); }

// Upright rows y0..y1-1, pixels x0..x1-1, whose stored pixels lie `step` bytes apart along
// each upright row, from stored pixel `first` (that of upright pixel (x0, y0)) on, rows
// `rowStep` apart. `lastRow` is the upright row whose stored pixels include the stored
// picture's very last one, after which not a byte may be read.
void TurnTile(const std::uint8_t* first, std::ptrdiff_t step, std::ptrdiff_t rowStep, std::uint8_t* upright,
              std::ptrdiff_t uprightStride, int x0, int x1, int y0, int y1, int lastRow)
{
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* from = first + (y - y0) * rowStep;
        std::uint8_t* to = upright + y * uprightStride + 3 * x0;
        int x = x0;
        if (y != lastRow)
            for (; x + 1 < x1; ++x, from += step, to += 3)
                CopyPixelAndOne(to, from);
        for (; x < x1; ++x, from += step, to += 3)
            CopyPixel(to, from);
    }
}

}  // namespace

bool SwapsAxes(Orientation o) { return o >= Orientation::Transpose && o <= Orientation::Turn90CounterClockwise; }

PictureSize UprightSize(int width, int height, Orientation o)
{
    return SwapsAxes(o) ? PictureSize{height, width} : PictureSize{width, height};
}

namespace detail {

bool FlipsUprightX(Orientation o)
{
    return o == Orientation::MirrorLeftRight || o == Orientation::Turn180 || o == Orientation::Turn90Clockwise ||
        o == Orientation::Transverse;
}

bool FlipsUprightY(Orientation o)
{
    return o == Orientation::Turn180 || o == Orientation::MirrorTopBottom || o == Orientation::Transverse ||
        o == Orientation::Turn90CounterClockwise;
}

void TurnPixels(const std::uint8_t* stored, std::ptrdiff_t storedStride, int storedWidth, int storedHeight,
                Orientation o, std::uint8_t* upright, std::ptrdiff_t uprightStride, int width, int height)
{
    if (!Known(o))
        o = Orientation::Normal;
    const bool swap = SwapsAxes(o);
    // Upright pixel (x, y) is stored at origin + x * stepX + y * stepY.
    const std::ptrdiff_t unitX = swap ? storedStride : 3, unitY = swap ? 3 : storedStride;
    const int sizeX = swap ? storedHeight : storedWidth, sizeY = swap ? storedWidth : storedHeight;
    const bool flipX = FlipsUprightX(o), flipY = FlipsUprightY(o);
    const std::ptrdiff_t stepX = flipX ? -unitX : unitX, stepY = flipY ? -unitY : unitY;
    const std::uint8_t* origin = stored + (flipX ? (sizeX - 1) * unitX : 0) + (flipY ? (sizeY - 1) * unitY : 0);
    // The upright row that holds the stored picture's last pixel.
    const int lastRow = flipY ? 0 : sizeY - 1;
    if (!swap) {
        for (int y = 0; y < height; ++y) {
            if (!flipX)
                std::memcpy(upright + y * uprightStride, origin + y * stepY, static_cast<std::size_t>(width) * 3);
            else
                TurnTile(origin + y * stepY, stepX, stepY, upright, uprightStride, 0, width, y, y + 1, lastRow);
        }
        return;
    }
    // Stored rows become upright columns: tiles of kTile x kTile pixels, so that the stored
    // rows a tile reads stay in the cache while its upright rows are written.
    constexpr int kTile = 32;
    for (int ty = 0; ty < height; ty += kTile)
        for (int tx = 0; tx < width; tx += kTile)
            TurnTile(origin + tx * stepX + ty * stepY, stepX, stepY, upright, uprightStride, tx,
                     std::min(tx + kTile, width), ty, std::min(ty + kTile, height), lastRow);
}

}  // namespace detail

TBitmap TurnedCorner(const TBitmap& stored, Orientation o, int maxWidth, int maxHeight)
{
    const PictureSize size = UprightSize(stored.Width(), stored.Height(), o);
    TBitmap upright(std::clamp(maxWidth, 0, size.Width), std::clamp(maxHeight, 0, size.Height));
    if (upright.Width() > 0 && upright.Height() > 0)
        detail::TurnPixels(stored.Data(), stored.Stride(), stored.Width(), stored.Height(), o, upright.Data(),
                           upright.Stride(), upright.Width(), upright.Height());
    return upright;
}

TBitmap Turned(const TBitmap& stored, Orientation o)
{
    const PictureSize size = UprightSize(stored.Width(), stored.Height(), o);
    return TurnedCorner(stored, o, size.Width, size.Height);
}

}  // namespace qv
