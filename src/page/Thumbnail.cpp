#include "Thumbnail.h"

#include "Errors.h"
#include "JpegCodec.h"
#include "Kernels.h"
#include "Resample.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

namespace {

// Filters rows as they come: touching the fresh pages of a full-size bitmap costs more
// than the decoding itself. The thumbnail's size is known only once the decoder has read
// the frame, so everything is set up in Begin.
class ThumbnailRows final : public JpegRowSink {
public:
    ThumbnailRows(Orientation orientation, const std::atomic<bool>* cancel) : orientation_(orientation), cancel_(cancel)
    {}

    int Begin(int width, int height) override
    {
        // Sized by the upright picture; the rows still come as stored, and the
        // resampler turns them as it goes.
        upright_ = UprightSize(width, height, orientation_);
        thumbHeight_ = BoundedThumbnailHeight(upright_.Width, upright_.Height);
        try {
            resampler_ = std::make_unique<TStreamResampler>(width, height, ThumbnailWidth, thumbHeight_, HermiteKernel,
                                                            ThumbnailSupport, orientation_);
        } catch (Exception& e) {
            SayTooWide(e);
            throw;
        }
        return resampler_->PreferredRows();
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        StopWhenCancelled(cancel_);
        resampler_->PushRows(rows, count);
    }
    // The first warning says what happened; the ones after it (a data segment cut short
    // by the end the decoder made up) follow from it.
    void Warnings(int, const char* first) override { warning_ = first; }
    const std::string& Warning() const { return warning_; }

    // After the last row. `thumb` is sized first, so that a failure of the resampler's
    // vertical pass leaves it sized and unwritten.
    void Finish(TBitmap& thumb)
    {
        thumb.SetSize(ThumbnailWidth, thumbHeight_);
        try {
            resampler_->Finish(thumb);
        } catch (Exception& e) {
            SayTooWide(e);
            throw;
        }
    }

private:
    // The resampler fails only for a picture so much wider than high (about 64:1 and
    // wider) that its thumbnail would have a single row or none; the message it fails
    // with ("Floating point division by zero") says nothing of that to a person.
    void SayTooWide(Exception& e) const
    {
        if (thumbHeight_ < 2 && upright_.Height > 0 && e.Words().empty())
            e.SetWords("too wide for a " + std::to_string(ThumbnailWidth) + "-pixel thumbnail (" +
                       std::to_string(upright_.Width) + " x " + std::to_string(upright_.Height) + ")");
    }

    Orientation orientation_;
    const std::atomic<bool>* cancel_;
    PictureSize upright_{};
    int thumbHeight_ = 0;
    std::unique_ptr<TStreamResampler> resampler_;
    std::string warning_;
};

}  // namespace

int ThumbnailHeight(int sourceWidth, int sourceHeight)
{
    if (sourceWidth == 0)
        throw EDivByZero();
    // 32-bit arithmetic with the product formed first; it wraps instead of overflowing
    // into undefined behaviour for absurd heights.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceHeight) * 100u);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(product) / sourceWidth);
}

int BoundedThumbnailHeight(int sourceWidth, int sourceHeight)
{
    const int height = ThumbnailHeight(sourceWidth, sourceHeight);
    if (!FitsDecodedBitmapLimit(ThumbnailWidth, height))
        throw OutOfMemory();
    return height;
}

void Thumbnailer::Scale(const TJPEGImage& picture, TBitmap& thumb, const std::vector<std::uint8_t>* source)
{
    // A declared size beyond the decoding limit fails before anything is read.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // A decoded picture is never empty (libjpeg refuses a frame of size 0), so the
    // resampler cannot fail before the rows are read: decoding failures come first,
    // then the resampler's, as with a whole bitmap.
    lastWarning_.clear();
    ThumbnailRows rows(upright_ ? picture.Upright() : Orientation::Normal, cancel_);
    picture.DecodeRows(rows, source);
    rows.Finish(thumb);
    lastWarning_ = rows.Warning();
}

std::vector<std::uint8_t> Thumbnailer::Encode(const TBitmap& thumb, int quality)
{
    encoder_.Assign(thumb);
    EncodeThumbnail(encoder_, quality);
    return encoder_.EncodedBytes();
}

std::vector<std::uint8_t> Thumbnailer::Encoded(const TJPEGImage& picture, int quality,
                                               const std::vector<std::uint8_t>* source)
{
    Scale(picture, thumb_, source);
    return Encode(thumb_, quality);
}

void ScaleToThumbnail(const TBitmap& source, TBitmap& thumb, Orientation orientation)
{
    ThumbnailRows rows(orientation, nullptr);
    PushBitmapRows(source, rows);
    rows.Finish(thumb);
}

void MakeThumbnail(TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap, TJPEGImage& thumbPicture)
{
    // Sizing the source first only matters when decoding then fails; a declared size
    // beyond the decoding limit would fail anyway, so fail before allocating it.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // One resize rather than width then height: each resize allocates and clears a
    // whole block, and the decoded pixels overwrite it in place right after.
    sourceBitmap.SetSize(picture.Width(), picture.Height());
    picture.AssignTo(sourceBitmap);
    ScaleToThumbnail(sourceBitmap, thumbBitmap, picture.Upright());
    thumbPicture.Assign(thumbBitmap);
}

void EncodeThumbnail(TJPEGImage& thumbPicture, int quality)
{
    thumbPicture.SetCompressionQuality(quality);
    thumbPicture.Compress();
}

}  // namespace qv
