#include "DisplayView.h"

#include "Errors.h"
#include "JpegCodec.h"
#include "Kernels.h"
#include "Resample.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv {

namespace {

// The resampler is made only once the decoder knows the picture's size.
class ScaledRows final : public JpegRowSink {
public:
    ScaledRows(int width, int height, Orientation orientation, const std::atomic<bool>* cancel)
        : width_(width), height_(height), orientation_(orientation), cancel_(cancel)
    {}

    int Begin(int sourceWidth, int sourceHeight) override
    {
        resampler_ = std::make_unique<TStreamResampler>(sourceWidth, sourceHeight, width_, height_, HermiteKernel,
                                                        DisplaySupport, orientation_);
        return resampler_->PreferredRows();
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        StopWhenCancelled(cancel_);
        resampler_->PushRows(rows, count);
    }

    TBitmap Finish()
    {
        TBitmap view(width_, height_);
        resampler_->Finish(view);
        return view;
    }

private:
    int width_;
    int height_;
    Orientation orientation_;
    const std::atomic<bool>* cancel_;
    std::unique_ptr<TStreamResampler> resampler_;
};

// The stored pixels that a box at the upright picture's top-left corner shows: for each
// orientation that corner lies at one corner of the stored picture, the box's axes swapped
// for orientations 5 to 8.
struct StoredRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

StoredRect StoredCorner(int storedWidth, int storedHeight, Orientation orientation, int maxWidth, int maxHeight)
{
    const PictureSize upright = UprightSize(storedWidth, storedHeight, orientation);
    const int boxWidth = std::clamp(upright.Width, 0, std::max(maxWidth, 0));
    const int boxHeight = std::clamp(upright.Height, 0, std::max(maxHeight, 0));
    const bool swaps = SwapsAxes(orientation);
    StoredRect rect;
    rect.Width = swaps ? boxHeight : boxWidth;
    rect.Height = swaps ? boxWidth : boxHeight;
    // The stored axis the upright x runs along is reversed when the upright picture's
    // left edge is the stored picture's right (or bottom) edge; likewise for y.
    const bool fromRight = swaps ? detail::FlipsUprightY(orientation) : detail::FlipsUprightX(orientation);
    const bool fromBottom = swaps ? detail::FlipsUprightX(orientation) : detail::FlipsUprightY(orientation);
    rect.X = fromRight ? storedWidth - rect.Width : 0;
    rect.Y = fromBottom ? storedHeight - rect.Height : 0;
    return rect;
}

TBitmap Upright(TBitmap stored, Orientation orientation)
{
    if (orientation == Orientation::Normal || stored.Width() == 0 || stored.Height() == 0)
        return stored;
    return Turned(stored, orientation);
}

// Keeps the stored pixels of the box's corner from the rows going by.
class CornerRows final : public JpegRowSink {
public:
    CornerRows(Orientation orientation, int maxWidth, int maxHeight, const std::atomic<bool>* cancel)
        : orientation_(orientation), maxWidth_(maxWidth), maxHeight_(maxHeight), cancel_(cancel)
    {}

    int Begin(int width, int height) override
    {
        rect_ = StoredCorner(width, height, orientation_, maxWidth_, maxHeight_);
        corner_ = TBitmap(rect_.Width, rect_.Height);
        // A batch the decoder hands over without copying, small enough to look at
        // `cancel` often.
        return 16;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        StopWhenCancelled(cancel_);
        for (int k = 0; k < count; ++k, ++row_) {
            if (row_ >= rect_.Y && row_ < rect_.Y + corner_.Height())
                std::memcpy(corner_.ScanLine(row_ - rect_.Y), rows[k] + 3 * static_cast<std::ptrdiff_t>(rect_.X),
                            static_cast<std::size_t>(corner_.Width()) * 3);
        }
    }

    TBitmap Take()
    {
        if (corner_.Width() == 0 || corner_.Height() == 0)
            return TBitmap();
        return Upright(std::move(corner_), orientation_);
    }

private:
    Orientation orientation_;
    int maxWidth_;
    int maxHeight_;
    const std::atomic<bool>* cancel_;
    StoredRect rect_;
    TBitmap corner_;
    int row_ = 0;
};

}  // namespace

TBitmap ScaledView(const TJPEGImage& picture, int width, int height, const std::atomic<bool>* cancel)
{
    // A declared size beyond the decoding limit fails before anything is read, as the
    // whole bitmap's allocation would.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    ScaledRows rows(width, height, picture.Upright(), cancel);
    picture.DecodeRows(rows);
    return rows.Finish();
}

TBitmap DecodeRegion(const TJPEGImage& picture, int x, int y, int width, int height)
{
    return picture.DecodeRegion(x, y, width, height);
}

TBitmap CornerView(const TJPEGImage& picture, int maxWidth, int maxHeight)
{
    const Orientation orientation = picture.Upright();
    const StoredRect rect = StoredCorner(picture.Width(), picture.Height(), orientation, maxWidth, maxHeight);
    return Upright(DecodeRegion(picture, rect.X, rect.Y, rect.Width, rect.Height), orientation);
}

TBitmap CheckedCornerView(const TJPEGImage& picture, int maxWidth, int maxHeight, const std::atomic<bool>* cancel)
{
    CornerRows rows(picture.Upright(), maxWidth, maxHeight, cancel);
    picture.DecodeRows(rows);
    return rows.Take();
}

}  // namespace qv
