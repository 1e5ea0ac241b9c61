#pragma once
// What the display box shows of a picture, made without the full-size bitmap.
//
// Pictures show upright, turned by their EXIF orientation. Scaled: the whole upright
// picture squeezed or stretched into the box, each axis on its own, with the Hermite
// kernel and a support of 3.0; the decoder's rows go straight into the resampler, which
// turns them. Natural size: the upright picture drawn from the box's top-left corner and
// cut at its edges, so only the stored corner that shows there is decoded, then turned.
// Both give byte for byte what the box gets from the whole decoded bitmap turned upright
// (ResampleBitmap of it, or its top-left corner).
//
// Pictures are only read: views of one picture may be made on several threads at once.
// `cancel`, when given, is looked at between batches of rows; once it is set the view
// is abandoned with EAbort.

#include "Bitmap.h"
#include "JPEGImage.h"

#include <atomic>

namespace qv {

// The support the display box scales with: not the kernel's own 1 (see ThumbnailSupport).
constexpr float DisplaySupport = 3.0f;

// The picture resampled to width x height. Failures as decoding then ResampleBitmap.
TBitmap ScaledView(const TJPEGImage& picture, int width, int height, const std::atomic<bool>* cancel = nullptr);

// The stored pixels x..x+width-1, y..y+height-1 of the picture (cut to it), as stored,
// decoding only what they need (TJPEGImage::DecodeRegion).
TBitmap DecodeRegion(const TJPEGImage& picture, int x, int y, int width, int height);

// The top-left maxWidth x maxHeight of the upright picture (all of it when it is smaller).
TBitmap CornerView(const TJPEGImage& picture, int maxWidth, int maxHeight);

// CornerView's pixels from a decoding of the whole picture: the check, made once when a
// picture joins the selection, that every row of it decodes, and the view shown then,
// for the price of one decoding. Fails as decoding the whole picture fails.
TBitmap CheckedCornerView(const TJPEGImage& picture, int maxWidth, int maxHeight,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace qv
