#include "ColumnStream.h"
#include "FlatTaps.h"
#include "LargeBlocks.h"
#include "Passes.h"
#include "RowFilter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qv::detail {

namespace {

class TRowsFirst final : public TPasses {
public:
    explicit TRowsFirst(const PassSetup& setup);

    int PreferredRows() const override { return rowFilter_ ? rowFilter_->BlockRows() : 1; }
    void Push(const std::uint8_t* const* rows, int count) override;
    void Finish(TBitmap& destination) override;

private:
    // The vertical table, its indices the order the rows arrive in.
    TapTable RowTable() const;
    void StreamColumns();
    void FilterBlock(const std::uint8_t* const* rows, int count);
    void FilterPending();
    std::uint8_t* Intermediate(int y) { return stream_ ? stream_->Slot(y) : whole_.Row(y); }

    PassSetup setup_;
    float yScale_ = 0;
    std::ptrdiff_t rowBytes_ = 0;
    std::unique_ptr<TRowFilter> rowFilter_;  // none when the destination has no column
    int rowsDone_ = 0;
    // Rows that came in smaller batches than a block, waiting for the rest of it.
    // Its memory is kept for the next picture, which would otherwise fault it in afresh.
    LargeBlockVector<std::uint8_t> pending_;
    int pendingRows_ = 0;
    // The intermediate image (destination width x source height): only the rows the
    // vertical pass still needs, when that is the smaller, or all of them for Finish.
    std::optional<TColumnStream> stream_;
    TRowRing whole_;
};

TRowsFirst::TRowsFirst(const PassSetup& setup) : setup_(setup)
{
    const int sw = setup.SourceWidth, sh = setup.SourceHeight, dw = setup.DestWidth, dh = setup.DestHeight;
    rowBytes_ = static_cast<std::ptrdiff_t>(std::max(dw, 0)) * 3;
    yScale_ = AxisScale(dh, sh);
    TapTable columns = BuildTapTable(sw, dw, AxisScale(dw, sw), setup.Kernel, setup.Support);
    if (FlipsUprightX(setup.Turn))
        MirrorTaps(columns, sw);
    if (dw > 0)
        rowFilter_ = MakeRowFilter(std::move(columns), sw, setup.Level);
    StreamColumns();
    if (!stream_)
        whole_ = TRowRing(rowBytes_, sh, setup.Level);
}

TapTable TRowsFirst::RowTable() const
{
    TapTable rows = BuildTapTable(setup_.SourceHeight, setup_.DestHeight, yScale_, setup_.Kernel, setup_.Support);
    if (FlipsUprightY(setup_.Turn))
        MirrorTaps(rows, setup_.SourceHeight);
    return rows;
}

// Runs the vertical pass as the rows arrive when the rows that saves outweigh the output
// kept until Finish. Anything that keeps the vertical table from being built here leaves
// it to Finish, which then fails where ResampleBitmap fails.
void TRowsFirst::StreamColumns()
{
    const int sh = setup_.SourceHeight, dh = setup_.DestHeight;
    if (!rowFilter_ || dh < 1)
        return;
    TapTable rows;
    try {
        rows = RowTable();
    } catch (...) {
        return;
    }
    // Rows that arrive bottom up make the last outputs first.
    RingPlan plan = PlanRing(rows, sh, rowFilter_->BlockRows(), FlipsUprightY(setup_.Turn));
    if (static_cast<long long>(sh - plan.Ring) * PaddedRowBytes(rowBytes_, setup_.Level) <=
        static_cast<long long>(dh) * rowBytes_)
        return;
    stream_.emplace(std::move(rows), std::move(plan), sh, rowBytes_, setup_.Level);
}

void TRowsFirst::FilterBlock(const std::uint8_t* const* rows, int count)
{
    static_assert(kMaxBlockRows <= kMaxRowsAhead, "a block goes into the column stream at once");
    std::uint8_t* out[kMaxBlockRows];
    for (int r = 0; r < count; ++r)
        out[r] = Intermediate(rowsDone_ + r);
    rowFilter_->Filter(rows, count, out);
    rowsDone_ += count;
    if (stream_)
        stream_->RowsIn(rowsDone_);
}

void TRowsFirst::FilterPending()
{
    const std::uint8_t* rows[kMaxBlockRows];
    for (int r = 0; r < pendingRows_; ++r)
        rows[r] = pending_.data() + static_cast<std::ptrdiff_t>(r) * setup_.SourceWidth * 3;
    FilterBlock(rows, pendingRows_);
    pendingRows_ = 0;
}

void TRowsFirst::Push(const std::uint8_t* const* rows, int count)
{
    if (!rowFilter_) {
        rowsDone_ += count;  // no column to compute
        return;
    }
    const int block = rowFilter_->BlockRows();
    const std::size_t rowBytes = static_cast<std::size_t>(setup_.SourceWidth) * 3;
    for (int k = 0; k < count;) {
        if (pendingRows_ == 0 && count - k >= block) {
            FilterBlock(rows + k, block);
            k += block;
            continue;
        }
        if (pending_.empty())
            Allocate(pending_, static_cast<std::size_t>(block) * rowBytes);
        std::memcpy(pending_.data() + static_cast<std::ptrdiff_t>(pendingRows_) * setup_.SourceWidth * 3, rows[k],
                    rowBytes);
        ++k;
        if (++pendingRows_ == block)
            FilterPending();
    }
}

void TRowsFirst::Finish(TBitmap& destination)
{
    if (pendingRows_ > 0)
        FilterPending();
    // The horizontal pass is over: its tables and buffers go.
    rowFilter_.reset();
    LargeBlockVector<std::uint8_t>().swap(pending_);

    if (stream_) {
        // Every output row is made and the vertical table was built, so nothing is left
        // to fail but what the destination does.
        for (int i = 0; i < setup_.DestHeight; ++i)
            std::memcpy(destination.ScanLine(i), stream_->Output(i), static_cast<std::size_t>(rowBytes_));
        return;
    }
    TapTable rows = RowTable();
    // A destination of height 0 has no row layout: this is where such a call fails.
    destination.ScanLine(0);
    const auto filter = MakeColumnFilter(std::move(rows), rowBytes_, std::move(whole_), setup_.Level);
    for (int i = 0; i < setup_.DestHeight; ++i)
        filter->FilterRow(static_cast<std::size_t>(i), destination.ScanLine(i));
}

}  // namespace

std::unique_ptr<TPasses> MakeRowsFirst(const PassSetup& setup) { return std::make_unique<TRowsFirst>(setup); }

}  // namespace qv::detail
