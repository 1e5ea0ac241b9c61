#pragma once
// The thumbnail of one picture as the bytes of its file, made without leaving the
// decoded picture in the picture record.

#include "Bitmap.h"
#include "JPEGImage.h"

#include <cstdint>
#include <vector>

namespace qv {

// MakeThumbnail followed by EncodeThumbnail at `quality`, with the same pixels, bytes
// and errors, except that the picture is decoded straight into `sourceBitmap` (the
// record is only read, so different records may be thumbnailed on different threads)
// and keeps no decoded bitmap afterwards. Returns the encoded thumbnail; `thumbBitmap`
// and `thumbPicture` are scratch space, left holding the thumbnail.
std::vector<std::uint8_t> EncodedThumbnail(const TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap,
                                           TJPEGImage& thumbPicture, int quality);

}  // namespace qv
