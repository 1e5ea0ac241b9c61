#pragma once
// The two passes of a stream resampler, run over source rows as they arrive, in one of the
// ways below, chosen when the resampler is built.

#include "Bitmap.h"
#include "Kernels.h"
#include "Orientation.h"
#include "ResampleLevel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::detail {

// The source's size as stored, the destinations' upright (at least one).
struct PassSetup {
    int SourceWidth = 0, SourceHeight = 0;
    std::vector<PictureSize> Destinations;
    Orientation Turn = Orientation::Normal;
    FilterKernel Kernel = nullptr;
    float Support = 0;
    ResampleLevel Level = ResampleLevel::Plain;
};

class TPasses {
public:
    virtual ~TPasses() = default;
    // Rows per PushRows call that need no copying.
    virtual int PreferredRows() const = 0;
    // The next `count` source rows, the caller having checked that the source has them.
    virtual void Push(const std::uint8_t* const* rows, int count) = 0;
    // After the last row: destination `which`, sized as the setup says, or its failure;
    // once for each destination, in any order.
    virtual void Finish(TBitmap& destination, int which) = 0;
};

// Both build the upright picture's horizontal table for each destination in turn, so they
// fail as ResampleBitmap does before its horizontal pass for the first destination that
// fails there; Finish builds that destination's vertical table, unless that was built and
// used already, and fails as ResampleBitmap does after its horizontal pass.
//
// Rows first, for orientations 1 to 4, whose stored rows are upright rows (read from the
// right with MirrorLeftRight and Turn180, and arriving bottom up with Turn180 and
// MirrorTopBottom): each source row through the horizontal pass as it comes, the vertical
// pass over the intermediate rows as they are made, or in Finish. Several destinations
// share the horizontal pass: one filter over their tables one after another, so that each
// block of rows is turned once for all of them.
std::unique_ptr<TPasses> MakeRowsFirst(const PassSetup& setup);

// Columns first, for orientations 5 to 8, whose stored rows are upright columns: the
// horizontal table runs down the stored columns, over a ring of stored rows as they
// arrive, and leaves one row of intermediate pixels for each destination column; in
// Finish the vertical table runs along those rows, and the result is turned into place.
// Several destinations each have passes of their own, fed the same rows.
std::unique_ptr<TPasses> MakeColumnsFirst(const PassSetup& setup);

}  // namespace qv::detail
