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

void StopWhenCancelled(const std::atomic<bool>* cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw EAbort();
}

// The resampler is made only once the decoder knows the picture's size.
class ScaledRows final : public JpegRowSink {
public:
    ScaledRows(int width, int height, const std::atomic<bool>* cancel) : width_(width), height_(height), cancel_(cancel)
    {}

    int Begin(int sourceWidth, int sourceHeight) override
    {
        resampler_ = std::make_unique<TStreamResampler>(sourceWidth, sourceHeight, width_, height_, HermiteKernel,
                                                        DisplaySupport);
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
    const std::atomic<bool>* cancel_;
    std::unique_ptr<TStreamResampler> resampler_;
};

// Keeps the top-left corner of the rows going by.
class CornerRows final : public JpegRowSink {
public:
    CornerRows(int maxWidth, int maxHeight, const std::atomic<bool>* cancel)
        : maxWidth_(maxWidth), maxHeight_(maxHeight), cancel_(cancel)
    {}

    int Begin(int width, int height) override
    {
        corner_ = TBitmap(std::clamp(width, 0, std::max(maxWidth_, 0)), std::clamp(height, 0, std::max(maxHeight_, 0)));
        // A batch the decoder hands over without copying, small enough to look at
        // `cancel` often.
        return 16;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        StopWhenCancelled(cancel_);
        for (int k = 0; k < count && next_ < corner_.Height(); ++k, ++next_)
            std::memcpy(corner_.ScanLine(next_), rows[k], static_cast<std::size_t>(corner_.Width()) * 3);
    }

    TBitmap Take()
    {
        if (corner_.Width() == 0 || corner_.Height() == 0)
            return TBitmap();
        return std::move(corner_);
    }

private:
    int maxWidth_;
    int maxHeight_;
    const std::atomic<bool>* cancel_;
    TBitmap corner_;
    int next_ = 0;
};

}  // namespace

TBitmap ScaledView(const TJPEGImage& picture, int width, int height, const std::atomic<bool>* cancel)
{
    // A declared size beyond the decoding limit fails before anything is read, as the
    // whole bitmap's allocation would.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    ScaledRows rows(width, height, cancel);
    picture.DecodeRows(rows);
    return rows.Finish();
}

TBitmap DecodeRegion(const TJPEGImage& picture, int x, int y, int width, int height)
{
    return picture.DecodeRegion(x, y, width, height);
}

TBitmap CornerView(const TJPEGImage& picture, int maxWidth, int maxHeight)
{
    return DecodeRegion(picture, 0, 0, maxWidth, maxHeight);
}

TBitmap CheckedCornerView(const TJPEGImage& picture, int maxWidth, int maxHeight, const std::atomic<bool>* cancel)
{
    CornerRows rows(maxWidth, maxHeight, cancel);
    picture.DecodeRows(rows);
    return rows.Take();
}

}  // namespace qv
