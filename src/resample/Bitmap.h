#pragma once
// A 24-bit pixel image: three bytes per pixel in the order blue, green, red, the
// pixels of a row adjacent, rows from the top down, every row the same distance apart.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height);
    // A copy that cannot be allocated fails with "Out of memory" and leaves the target
    // as it was, never with a size its pixels do not have.
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;

    int Width() const { return width_; }
    int Height() const { return height_; }

    // A size change leaves every pixel black. Negative sizes count as 0.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    // Address of row `row`. Fails with "Scan line index out of range" when the row is
    // outside 0..Height()-1, so a bitmap of height 0 has no row layout at all.
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;

    // Distance in bytes from one row to the next.
    std::ptrdiff_t Stride() const { return static_cast<std::ptrdiff_t>(width_) * 3; }

    // All pixel bytes, rows in order; Stride() * Height() of them.
    std::uint8_t* Data() { return pixels_.data(); }
    const std::uint8_t* Data() const { return pixels_.data(); }
    std::size_t ByteSize() const { return pixels_.size(); }

    // Frees the pixels: the bitmap becomes 0 x 0.
    void Clear();

    friend bool operator==(const TBitmap& a, const TBitmap& b)
    {
        return a.width_ == b.width_ && a.height_ == b.height_ && a.pixels_ == b.pixels_;
    }

private:
    void Reallocate();

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace qv
