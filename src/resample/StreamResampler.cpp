#include "Errors.h"
#include "Passes.h"
#include "Resample.h"

#include <new>
#include <stdexcept>

namespace qv {

namespace {

// Runs `f`, reporting a failed allocation the way bitmaps do.
template <class F>
auto OutOfMemoryAsError(F f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

}  // namespace

// The passes, chosen once, and the count of rows they have had. Every way out (a failure
// included) releases the passes' buffers with the state.
struct TStreamResampler::State {
    int SourceHeight = 0;
    int RowsIn = 0;
    int DestWidth = 0, DestHeight = 0;
    std::unique_ptr<detail::TPasses> Passes;
};

TStreamResampler::TStreamResampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                                   FilterKernel kernel, float support, Orientation orientation)
    : state_(nullptr)
{
    if (sourceWidth < 1 || sourceHeight < 1)
        throw EBitmapError("Source bitmap too small");
    OutOfMemoryAsError([&] {
        detail::PassSetup setup;
        setup.SourceWidth = sourceWidth;
        setup.SourceHeight = sourceHeight;
        setup.DestWidth = destWidth;
        setup.DestHeight = destHeight;
        setup.Kernel = kernel;
        setup.Support = support;
        setup.Turn = orientation;
        setup.Level = detail::ResolvedResampleLevel();
        auto st = std::make_unique<State>();
        st->SourceHeight = sourceHeight;
        st->DestWidth = destWidth;
        st->DestHeight = destHeight;
        st->Passes = SwapsAxes(orientation) ? detail::MakeColumnsFirst(setup) : detail::MakeRowsFirst(setup);
        state_ = st.release();
    });
}

TStreamResampler::~TStreamResampler() { delete state_; }

int TStreamResampler::PreferredRows() const { return state_->Passes->PreferredRows(); }

void TStreamResampler::PushRows(const std::uint8_t* const* rows, int count)
{
    State& st = *state_;
    if (count < 0 || count > st.SourceHeight - st.RowsIn)
        throw std::logic_error("TStreamResampler: more rows than the source has");
    st.RowsIn += count;
    OutOfMemoryAsError([&] { st.Passes->Push(rows, count); });
}

void TStreamResampler::Finish(TBitmap& destination)
{
    State& st = *state_;
    if (st.RowsIn != st.SourceHeight)
        throw std::logic_error("TStreamResampler: fewer rows than the source has");
    if (destination.Width() != st.DestWidth || destination.Height() != st.DestHeight)
        throw std::logic_error("TStreamResampler: destination of another size");
    OutOfMemoryAsError([&] { st.Passes->Finish(destination); });
}

}  // namespace qv
