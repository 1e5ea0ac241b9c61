#include "ThumbnailBytes.h"

#include "Errors.h"
#include "JpegCodec.h"
#include "Kernels.h"
#include "Resample.h"
#include "Thumbnail.h"

#include <memory>

namespace qv {

namespace {

// Filters the decoded rows as they come, so the picture never exists at full size:
// touching the fresh pages of a full-size bitmap costs more than the decoding itself.
class ThumbnailRows final : public JpegRowSink {
public:
    int Begin(int width, int height) override
    {
        thumbHeight_ = BoundedThumbnailHeight(width, height);
        resampler_ = std::make_unique<TStreamResampler>(width, height, ThumbnailWidth, thumbHeight_, HermiteKernel,
                                                        ThumbnailSupport);
        return resampler_->PreferredRows();
    }
    void Rows(const std::uint8_t* const* rows, int count) override { resampler_->PushRows(rows, count); }

    // After the last row: the thumbnail into `thumbBitmap`, sized first as MakeThumbnail
    // sizes it, so that a failure leaves it as MakeThumbnail's would.
    void Finish(TBitmap& thumbBitmap)
    {
        thumbBitmap.SetWidth(ThumbnailWidth);
        thumbBitmap.SetHeight(thumbHeight_);
        resampler_->Finish(thumbBitmap);
    }

private:
    int thumbHeight_ = 0;
    std::unique_ptr<TStreamResampler> resampler_;
};

}  // namespace

std::vector<std::uint8_t> EncodedThumbnail(const TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap,
                                           TJPEGImage& thumbPicture, int quality)
{
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // Freed first, so that the previous picture's pixels and this one's never coexist.
    sourceBitmap.Clear();
    if (picture.HasBitmap()) {
        // Pixels already in memory (possibly none at all, whose thumbnail fails on its
        // size before the resampler sees it): the plain way.
        picture.DecodeTo(sourceBitmap);
        thumbBitmap.SetWidth(ThumbnailWidth);
        thumbBitmap.SetHeight(BoundedThumbnailHeight(sourceBitmap.Width(), sourceBitmap.Height()));
        ResampleBitmap(sourceBitmap, thumbBitmap, HermiteKernel, ThumbnailSupport);
    } else {
        // A decoded picture is never empty (libjpeg refuses a frame of size 0), so the
        // resampler cannot fail before the rows are read: decoding failures come first,
        // then the resampler's, as with the whole bitmap.
        ThumbnailRows rows;
        picture.DecodeRows(rows);
        rows.Finish(thumbBitmap);
    }

    thumbPicture.Assign(thumbBitmap);
    EncodeThumbnail(thumbPicture, quality);
    return thumbPicture.EncodedBytes();
}

}  // namespace qv
