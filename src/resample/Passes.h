#pragma once
// The two passes of a stream resampler, run over source rows as they arrive, in one of the
// ways below, chosen when the resampler is built.

#include "Bitmap.h"
#include "Kernels.h"
#include "ResampleLevel.h"

#include <cstdint>
#include <memory>

namespace qv::detail {

struct PassSetup {
    int SourceWidth = 0, SourceHeight = 0;
    int DestWidth = 0, DestHeight = 0;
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
    // After the last row: the destination, sized as the setup says, or the failure.
    virtual void Finish(TBitmap& destination) = 0;
};

// Rows first: each source row through the horizontal pass as it comes, the vertical pass
// over the intermediate rows as they are made, or in Finish. Builds the horizontal table,
// so fails as ResampleBitmap does before its horizontal pass.
std::unique_ptr<TPasses> MakeRowsFirst(const PassSetup& setup);

}  // namespace qv::detail
