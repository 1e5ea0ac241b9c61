/*
 * Keeps a bitmap's width and height in step with the vector that holds its pixels. The size
 * setters all end in SetSize, which cuts negative values to 0 and reallocates only on a real
 * change. A failed allocation in a copy or a resize is passed on as OutOfMemory.
 */
#include "Bitmap.h"

#include "Errors.h"

#include <algorithm>

namespace qv {

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

namespace {

std::vector<std::uint8_t> CopyPixels(const std::vector<std::uint8_t>& pixels)
{
    try {
        return pixels;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

}  // namespace

TBitmap::TBitmap(const TBitmap& other)
    : width_(other.width_), height_(other.height_), pixels_(CopyPixels(other.pixels_))
{}

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this != &other) {
        // The copy is made before any member changes; the swap after it cannot throw.
        std::vector<std::uint8_t> pixels = CopyPixels(other.pixels_);
        pixels_.swap(pixels);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

void TBitmap::SetWidth(int width) { SetSize(width, height_); }

void TBitmap::SetHeight(int height) { SetSize(width_, height); }

void TBitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Setting the size it already has keeps the pixels instead of blackening them.
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    Reallocate();
}

void TBitmap::Reallocate()
{
    // Widened before multiplying: 30000 x 30000 pixels take 2,700,000,000 bytes, more than an int
    // holds.
    const std::size_t bytes = static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(height_);
    try {
        // assign() rather than resize(): every pixel black, and a shrink releases memory.
        std::vector<std::uint8_t>(bytes, 0).swap(pixels_);
    } catch (const std::bad_alloc&) {
        // The old pixels do not fit the new size, so a failed resize leaves 0 x 0.
        width_ = height_ = 0;
        pixels_.clear();
        pixels_.shrink_to_fit();
        throw OutOfMemory();
    }
}

void TBitmap::Clear()
{
    width_ = height_ = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(pixels_);
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= height_)
        throw EBitmapError("Scan line index out of range");
    return pixels_.data() + static_cast<std::ptrdiff_t>(row) * Stride();
}

const std::uint8_t* TBitmap::ScanLine(int row) const { return const_cast<TBitmap*>(this)->ScanLine(row); }

}  // namespace qv
