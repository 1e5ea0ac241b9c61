#include "Errors.h"
#include "Resample.h"

#include <new>
#include <vector>

namespace qv {

void ResampleBitmap(TBitmap& source, TBitmap& destination, FilterKernel kernel, float support)
{
    TStreamResampler resampler(source.Width(), source.Height(), destination.Width(), destination.Height(), kernel,
                               support);
    // The whole source in one push: every full block is filtered straight from its rows.
    const int height = source.Height();
    std::vector<const std::uint8_t*> rows;
    try {
        rows.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = source.ScanLine(y);
    resampler.PushRows(rows.data(), height);
    resampler.Finish(destination);
}

}  // namespace qv
