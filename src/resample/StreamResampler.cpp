/*
 * Takes a picture's rows in batches and has a pair of filter passes turn them into one or more
 * destination bitmaps. The constructor picks the passes by whether the orientation swaps the axes,
 * and State holds them with the row count and the finished flags. PushRows must bring exactly
 * SourceHeight rows in all before Finish will fill a destination, each at most once. Both check a
 * call against State before changing it, so a refused call leaves the counts as they were.
 */
#include "Errors.h"
#include "Passes.h"
#include "Resample.h"

#include <array>
#include <new>
#include <stdexcept>
#include <vector>

namespace qv {

namespace {

// Runs `f`, reporting a failed allocation the way bitmaps do.
template <class F>
auto OutOfMemoryAsError(F f) -> decltype(f())
{
    // Only bad_alloc is translated; other exceptions, such as the zero divide for a destination 1
    // pixel wide from a wider source, pass through unchanged.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

}  // namespace

// The passes, chosen once, the count of rows they have had and the destinations finished.
// Every way out (a failure included) releases the passes' buffers with the state.
struct TStreamResampler::State {
    int SourceHeight = 0;
    int RowsIn = 0;
    std::vector<PictureSize> Destinations;
    std::vector<bool> Finished;
    std::unique_ptr<detail::TPasses> Passes;
};

TStreamResampler::TStreamResampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                                   FilterKernel kernel, float support, Orientation orientation)
    : TStreamResampler(sourceWidth, sourceHeight, std::array{PictureSize{destWidth, destHeight}}, kernel, support,
                       orientation)
{}

TStreamResampler::TStreamResampler(int sourceWidth, int sourceHeight, std::span<const PictureSize> destinations,
                                   FilterKernel kernel, float support, Orientation orientation)
    : state_(nullptr)
{
    if (destinations.empty())
        throw std::logic_error("TStreamResampler: no destination");
    if (sourceWidth < 1 || sourceHeight < 1)
        throw EBitmapError("Source bitmap too small");
    OutOfMemoryAsError([&] {
        detail::PassSetup setup;
        setup.SourceWidth = sourceWidth;
        setup.SourceHeight = sourceHeight;
        setup.Destinations.assign(destinations.begin(), destinations.end());
        setup.Kernel = kernel;
        setup.Support = support;
        setup.Turn = orientation;
        setup.Level = detail::ResolvedResampleLevel();
        auto st = std::make_unique<State>();
        st->SourceHeight = sourceHeight;
        st->Destinations = setup.Destinations;
        st->Finished.assign(destinations.size(), false);
        st->Passes = SwapsAxes(orientation) ? detail::MakeColumnsFirst(setup) : detail::MakeRowsFirst(setup);
        // Ownership moves to the raw pointer last, so a throw while the passes are built still
        // frees the state through `st`.
        state_ = st.release();
    });
}

TStreamResampler::~TStreamResampler() { delete state_; }

int TStreamResampler::PreferredRows() const { return state_->Passes->PreferredRows(); }

void TStreamResampler::PushRows(const std::uint8_t* const* rows, int count)
{
    State& st = *state_;
    // RowsIn stays within 0..SourceHeight, so the subtraction cannot overflow as RowsIn + count
    // could. With 96 of 100 rows in, 4 more pass and 5 are refused.
    if (count < 0 || count > st.SourceHeight - st.RowsIn)
        throw std::logic_error("TStreamResampler: more rows than the source has");
    st.RowsIn += count;
    OutOfMemoryAsError([&] { st.Passes->Push(rows, count); });
}

void TStreamResampler::Finish(TBitmap& destination, int which)
{
    State& st = *state_;
    if (which < 0 || which >= static_cast<int>(st.Destinations.size()))
        throw std::logic_error("TStreamResampler: no such destination");
    if (st.RowsIn != st.SourceHeight)
        throw std::logic_error("TStreamResampler: fewer rows than the source has");
    const PictureSize size = st.Destinations[static_cast<std::size_t>(which)];
    if (destination.Width() != size.Width || destination.Height() != size.Height)
        throw std::logic_error("TStreamResampler: destination of another size");
    if (st.Finished[static_cast<std::size_t>(which)])
        throw std::logic_error("TStreamResampler: destination finished already");
    // Set before the passes run, since they may give up this destination's rows even when they
    // fail; a second try is then refused.
    st.Finished[static_cast<std::size_t>(which)] = true;
    OutOfMemoryAsError([&] { st.Passes->Finish(destination, which); });
}

}  // namespace qv
