#include "Thumbnail.h"

#include "Errors.h"
#include "Kernels.h"
#include "Resample.h"

#include <cstdint>

namespace qv {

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

    thumbBitmap.SetWidth(ThumbnailWidth);
    thumbBitmap.SetHeight(BoundedThumbnailHeight(sourceBitmap.Width(), sourceBitmap.Height()));

    ResampleBitmap(sourceBitmap, thumbBitmap, HermiteKernel, ThumbnailSupport);

    thumbPicture.Assign(thumbBitmap);
}

void EncodeThumbnail(TJPEGImage& thumbPicture, int quality)
{
    thumbPicture.SetCompressionQuality(quality);
    thumbPicture.Compress();
}

}  // namespace qv
