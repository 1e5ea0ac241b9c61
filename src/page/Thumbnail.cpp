#include "Thumbnail.h"

#include "Errors.h"
#include "JpegCodec.h"
#include "Kernels.h"
#include "Resample.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qv {

namespace {

// Filters rows as they come: touching the fresh pages of a full-size bitmap costs more
// than the decoding itself. The thumbnail's size is known only once the decoder has read
// the frame, so everything is set up in Begin.
class ThumbnailRows final : public JpegRowSink {
public:
    // `sharpWanted`: a sharp thumbnail too, when the picture is wide enough for one.
    ThumbnailRows(Orientation orientation, const std::atomic<bool>* cancel, bool sharpWanted = false,
                  int width = ThumbnailWidth)
        : orientation_(orientation), cancel_(cancel), sharpWanted_(sharpWanted), width_(width)
    {}

    int Begin(int width, int height) override
    {
        // Sized by the upright picture; the rows still come as stored, and the
        // resampler turns them as it goes.
        upright_ = UprightSize(width, height, orientation_);
        thumbHeight_ = BoundedThumbnailHeight(upright_.Width, upright_.Height, width_);
        sharp_ = sharpWanted_ && HasSharpThumbnail(upright_.Width);
        if (sharp_)
            sharpHeight_ = BoundedThumbnailHeight(upright_.Width, upright_.Height, SharpThumbnailWidth);
        const PictureSize sizes[2] = {{width_, thumbHeight_}, {SharpThumbnailWidth, sharpHeight_}};
        // One resampler for both, so that each block of rows is turned into the filter's
        // layout once: the second thumbnail costs its own sums, never a second turning of
        // the rows nor a second decoding. The sharp thumbnail's horizontal axis cannot fail
        // (it is made only from pictures at least as wide as it), so a failure here is
        // the thumbnail's, or memory running out.
        try {
            resampler_ = std::make_unique<TStreamResampler>(width, height, std::span(sizes, sharp_ ? 2 : 1),
                                                            HermiteKernel, ThumbnailSupport, orientation_);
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
    // vertical pass leaves it sized and unwritten; the sharp one is not made then.
    void Finish(TBitmap& thumb, TBitmap* sharp = nullptr)
    {
        thumb.SetSize(width_, thumbHeight_);
        try {
            resampler_->Finish(thumb, 0);
        } catch (Exception& e) {
            SayTooWide(e);
            throw;
        }
        if (sharp == nullptr)
            return;
        if (!sharp_) {
            sharp->SetSize(0, 0);
            return;
        }
        sharp->SetSize(SharpThumbnailWidth, sharpHeight_);
        resampler_->Finish(*sharp, 1);
    }

private:
    // The resampler fails only for a picture so much wider than high (about 64:1 and
    // wider) that its thumbnail would have a single row or none; the message it fails
    // with ("Floating point division by zero") says nothing of that to a person.
    void SayTooWide(Exception& e) const
    {
        if (thumbHeight_ < 2 && upright_.Height > 0 && e.Words().empty())
            e.SetWords("too wide for a " + std::to_string(width_) + "-pixel thumbnail (" +
                       std::to_string(upright_.Width) + " x " + std::to_string(upright_.Height) + ")");
    }

    Orientation orientation_;
    const std::atomic<bool>* cancel_;
    bool sharpWanted_;
    int width_;
    PictureSize upright_{};
    int thumbHeight_ = 0;
    bool sharp_ = false;  // the resampler's second destination, the sharp thumbnail
    int sharpHeight_ = 0;
    std::unique_ptr<TStreamResampler> resampler_;
    std::string warning_;
};

}  // namespace

int ThumbnailHeight(int sourceWidth, int sourceHeight)
{
    return ThumbnailHeightAt(ThumbnailWidth, sourceWidth, sourceHeight);
}

int ThumbnailHeightAt(int width, int sourceWidth, int sourceHeight)
{
    if (sourceWidth == 0)
        throw EDivByZero();
    // 32-bit arithmetic with the product formed first; it wraps instead of overflowing
    // into undefined behaviour for absurd heights.
    const auto product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceHeight) * static_cast<std::uint32_t>(width));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(product) / sourceWidth);
}

int BoundedThumbnailHeight(int sourceWidth, int sourceHeight, int width)
{
    const int height = ThumbnailHeightAt(width, sourceWidth, sourceHeight);
    if (!FitsDecodedBitmapLimit(width, height))
        throw OutOfMemory();
    return height;
}

ThumbnailShape ThumbnailShapeOf(const TJPEGImage& picture, bool upright)
{
    const PictureSize size =
        UprightSize(picture.Width(), picture.Height(), upright ? picture.Upright() : Orientation::Normal);
    ThumbnailShape shape;
    shape.Height = ThumbnailHeight(size.Width, size.Height);
    shape.Sharp = HasSharpThumbnail(size.Width);
    return shape;
}

bool HasSharpThumbnail(const TJPEGImage& picture, bool upright)
{
    return HasSharpThumbnail(
        UprightSize(picture.Width(), picture.Height(), upright ? picture.Upright() : Orientation::Normal).Width);
}

void Thumbnailer::Scale(const TJPEGImage& picture, TBitmap& thumb, const std::vector<std::uint8_t>* source,
                        TBitmap* sharp)
{
    // A declared size beyond the decoding limit fails before anything is read.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // A decoded picture is never empty (libjpeg refuses a frame of size 0), so the
    // resampler cannot fail before the rows are read: decoding failures come first,
    // then the resampler's, as with a whole bitmap.
    lastWarning_.clear();
    ThumbnailRows rows(upright_ ? picture.Upright() : Orientation::Normal, cancel_, sharp != nullptr);
    picture.DecodeRows(rows, source);
    rows.Finish(thumb, sharp);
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

EncodedThumbnails Thumbnailer::EncodedWithSharp(const TJPEGImage& picture, int quality,
                                                const std::vector<std::uint8_t>* source)
{
    Scale(picture, thumb_, source, &sharp_);
    EncodedThumbnails result;
    result.Thumbnail = Encode(thumb_, quality);
    if (sharp_.Width() > 0)
        result.Sharp = Encode(sharp_, quality);
    return result;
}

void ScaleToThumbnail(const TBitmap& source, TBitmap& thumb, Orientation orientation)
{
    ThumbnailRows rows(orientation, nullptr);
    PushBitmapRows(source, rows);
    rows.Finish(thumb);
}

void ScaleToSharpThumbnail(const TBitmap& source, TBitmap& sharp, Orientation orientation)
{
    ThumbnailRows rows(orientation, nullptr, false, SharpThumbnailWidth);
    PushBitmapRows(source, rows);
    rows.Finish(sharp);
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
