#include "ThumbnailBytes.h"

#include "Errors.h"
#include "Kernels.h"
#include "Resample.h"
#include "Thumbnail.h"

namespace qv {

namespace {
// The support every thumbnail is made with (see MakeThumbnail), not the kernel's own 1.
constexpr float ThumbnailSupport = 3.0f;
}  // namespace

std::vector<std::uint8_t> EncodedThumbnail(const TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap,
                                           TJPEGImage& thumbPicture, int quality)
{
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw EOutOfMemory("Out of memory");
    // Freed first, so that the previous picture's pixels and this one's never coexist.
    sourceBitmap.Clear();
    picture.DecodeTo(sourceBitmap);

    thumbBitmap.SetWidth(ThumbnailWidth);
    thumbBitmap.SetHeight(ThumbnailHeight(sourceBitmap.Width(), sourceBitmap.Height()));
    ResampleBitmap(sourceBitmap, thumbBitmap, HermiteKernel, ThumbnailSupport);

    thumbPicture.Assign(thumbBitmap);
    EncodeThumbnail(thumbPicture, quality);
    return thumbPicture.EncodedBytes();
}

}  // namespace qv
