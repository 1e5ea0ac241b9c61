#pragma once
// Two-pass separable resampling: rows first into an intermediate image, then columns.

#include "Bitmap.h"
#include "Kernels.h"
#include "Orientation.h"
#include "ResampleLevel.h"
#include "TapTable.h"

#include <cstdint>
#include <span>

namespace qv {

// Scales `source` to the size `destination` already has (rows first, into an intermediate
// image, then columns). Failures, each leaving the destination's pixels untouched:
// - "Source bitmap too small" (source width or height 0), before anything changes;
// - "Floating point division by zero" when an axis scale is 0 (destination size 1 from a
//   source size above 1, or 0 from 1): before the horizontal pass for the width, after it
//   for the height;
// - "Scan line index out of range" for a destination of height 0 from two or more source
//   rows, after the horizontal pass;
// - "Out of memory".
void ResampleBitmap(TBitmap& source, TBitmap& destination, FilterKernel kernel, float support);

// ResampleBitmap for a picture that arrives row by row, as a decoder makes it, so that the
// full-size bitmap never has to exist: the rows pass through the horizontal filter as they
// come, and of the intermediate image (destination width x source height) only the rows
// the vertical filter still needs are kept when that is the smaller. The result is byte for
// byte what ResampleBitmap gives for the same rows and sizes, and the
// failures come at the corresponding points:
// - the constructor: "Source bitmap too small", then "Floating point division by zero" for
//   the horizontal axis (ResampleBitmap's failures before the horizontal pass);
// - Finish: "Floating point division by zero" for the vertical axis, then "Scan line index
//   out of range" for a destination of height 0 (its failures after the horizontal pass).
//
// With an orientation the picture is scaled as it stands upright: the source size is the
// stored picture's and the rows come in stored order, top down, while the destination size
// is upright, and the result, failures included, is ResampleBitmap's for
// Turned(stored, orientation). The upright picture never exists at full size either.
//
// Several destination sizes from the same rows (a thumbnail and a larger one for sharp
// screens): where the stored rows are upright rows (orientations 1 to 4) the horizontal
// pass is shared, each block of rows turned into the vector filters' layout once for all
// of them. Each destination is byte for byte what a
// resampler for it alone gives, and fails as that one would:
// - the constructor: "Source bitmap too small", then each destination's horizontal-axis
//   failure, in their order (the first that fails is the failure);
// - Finish(destination, which): that destination's vertical-axis failures only. Its failure
//   leaves the others as they were: each still finishes as it would alone.
class TStreamResampler {
public:
    TStreamResampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight, FilterKernel kernel,
                     float support, Orientation orientation = Orientation::Normal);
    // At least one destination, upright sizes as above.
    TStreamResampler(int sourceWidth, int sourceHeight, std::span<const PictureSize> destinations, FilterKernel kernel,
                     float support, Orientation orientation = Orientation::Normal);
    ~TStreamResampler();
    TStreamResampler(const TStreamResampler&) = delete;
    TStreamResampler& operator=(const TStreamResampler&) = delete;

    // Rows per call that need no copying (any count works).
    int PreferredRows() const;
    // The next `count` source rows, top down, each sourceWidth * 3 bytes (blue, green, red).
    void PushRows(const std::uint8_t* const* rows, int count);
    // After all source rows: writes every pixel of `destination`, which must be the size
    // of destination `which` (0 for the first or only one); once for each destination, in
    // any order, a call that failed included.
    void Finish(TBitmap& destination, int which = 0);

private:
    struct State;
    State* state_;
};

}  // namespace qv
