#pragma once
// Every thumbnail is made the same way: decode, scale with the Hermite kernel to
// 100 pixels wide (height in proportion), hand the pixels to a JPEG picture, encode.

#include "Bitmap.h"
#include "JPEGImage.h"

namespace qv {

constexpr int ThumbnailWidth = 100;
// Not the kernel's own support of 1: the wider window only sizes the tap search, and
// the taps it finds are the ones every thumbnail has always been made with.
constexpr float ThumbnailSupport = 3.0f;

// Height of the thumbnail of a source of the given size: height * 100 div width in
// 32-bit arithmetic. "Division by zero" for a width of 0.
int ThumbnailHeight(int sourceWidth, int sourceHeight);

// ThumbnailHeight, refused with "Out of memory" when a thumbnail of that height would
// be bigger than any decoded picture may be: a damaged file of a few hundred bytes can
// declare a frame 1 pixel wide and 65500 high, whose thumbnail would need gigabytes.
int BoundedThumbnailHeight(int sourceWidth, int sourceHeight);

// Decodes `picture` into `sourceBitmap`, scales it into `thumbBitmap` and assigns the
// result to `thumbPicture`, which then holds the pixels and no encoded bytes.
void MakeThumbnail(TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap, TJPEGImage& thumbPicture);

// Sets the quality and compresses.
void EncodeThumbnail(TJPEGImage& thumbPicture, int quality);

}  // namespace qv
