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
    void Finish(TBitmap& destination, int which) override;

private:
    // One destination's vertical pass, over its slice of the filtered rows.
    struct Part {
        PictureSize Size;
        float YScale = 0;
        std::ptrdiff_t RowBytes = 0;
        std::ptrdiff_t Offset = 0;  // where its slice starts in a filtered row
        // Its intermediate image (destination width x source height): only the rows the
        // vertical pass still needs, when that is the smaller, or all of them for Finish.
        std::optional<TColumnStream> Stream;
        TRowRing Whole;

        std::uint8_t* Intermediate(int y) { return Stream ? Stream->Slot(y) : Whole.Row(y); }
    };

    // The vertical table, its indices the order the rows arrive in.
    TapTable RowTable(const Part& part) const;
    void StreamColumns(Part& part);
    void FilterBlock(const std::uint8_t* const* rows, int count);
    void FilterPending();

    PassSetup setup_;
    std::vector<Part> parts_;
    std::unique_ptr<TRowFilter> rowFilter_;  // none when no destination has a column
    int rowsDone_ = 0;
    // Rows that came in smaller batches than a block, waiting for the rest of it.
    // Its memory is kept for the next picture, which would otherwise fault it in afresh.
    LargeBlockVector<std::uint8_t> pending_;
    int pendingRows_ = 0;
    // With several destinations, a block's filtered rows (every destination's pixels side
    // by side), from which each takes its slice.
    std::vector<std::uint8_t> filtered_;
    std::ptrdiff_t filteredBytes_ = 0;
};

TRowsFirst::TRowsFirst(const PassSetup& setup) : setup_(setup)
{
    const int sw = setup.SourceWidth, sh = setup.SourceHeight;
    std::vector<TapTable> tables;
    for (const PictureSize& dest : setup.Destinations) {
        Part part;
        part.Size = dest;
        part.RowBytes = static_cast<std::ptrdiff_t>(std::max(dest.Width, 0)) * 3;
        part.Offset = filteredBytes_;
        part.YScale = AxisScale(dest.Height, sh);
        TapTable columns = BuildTapTable(sw, dest.Width, AxisScale(dest.Width, sw), setup.Kernel, setup.Support);
        if (FlipsUprightX(setup.Turn))
            MirrorTaps(columns, sw);
        tables.push_back(std::move(columns));
        filteredBytes_ += part.RowBytes;
        parts_.push_back(std::move(part));
    }
    if (filteredBytes_ > 0)
        rowFilter_ =
            MakeRowFilter(tables.size() == 1 ? std::move(tables.front()) : ConcatenatedTaps(tables), sw, setup.Level);
    for (Part& part : parts_) {
        StreamColumns(part);
        if (!part.Stream)
            part.Whole = TRowRing(part.RowBytes, sh, setup.Level);
    }
    if (rowFilter_ && parts_.size() > 1)
        Allocate(filtered_,
                 static_cast<std::size_t>(rowFilter_->BlockRows()) * static_cast<std::size_t>(filteredBytes_));
}

TapTable TRowsFirst::RowTable(const Part& part) const
{
    TapTable rows = BuildTapTable(setup_.SourceHeight, part.Size.Height, part.YScale, setup_.Kernel, setup_.Support);
    if (FlipsUprightY(setup_.Turn))
        MirrorTaps(rows, setup_.SourceHeight);
    return rows;
}

// Runs the vertical pass as the rows arrive when the rows that saves outweigh the output
// kept until Finish. Anything that keeps the vertical table from being built here leaves
// it to Finish, which then fails where ResampleBitmap fails.
void TRowsFirst::StreamColumns(Part& part)
{
    const int sh = setup_.SourceHeight, dh = part.Size.Height;
    if (!rowFilter_ || part.RowBytes == 0 || dh < 1)
        return;
    TapTable rows;
    try {
        rows = RowTable(part);
    } catch (...) {
        return;
    }
    // Rows that arrive bottom up make the last outputs first.
    RingPlan plan = PlanRing(rows, sh, rowFilter_->BlockRows(), FlipsUprightY(setup_.Turn));
    if (static_cast<long long>(sh - plan.Ring) * PaddedRowBytes(part.RowBytes, setup_.Level) <=
        static_cast<long long>(dh) * part.RowBytes)
        return;
    part.Stream.emplace(std::move(rows), std::move(plan), sh, part.RowBytes, setup_.Level);
}

void TRowsFirst::FilterBlock(const std::uint8_t* const* rows, int count)
{
    static_assert(kMaxBlockRows <= kMaxRowsAhead, "a block goes into the column stream at once");
    std::uint8_t* out[kMaxBlockRows] = {};
    const bool shared = parts_.size() > 1;
    for (int r = 0; r < count; ++r)
        out[r] = shared ? filtered_.data() + r * filteredBytes_ : parts_.front().Intermediate(rowsDone_ + r);
    rowFilter_->Filter(rows, count, out);
    if (shared)
        for (Part& part : parts_)
            if (part.RowBytes > 0)
                for (int r = 0; r < count; ++r)
                    std::memcpy(part.Intermediate(rowsDone_ + r), out[r] + part.Offset,
                                static_cast<std::size_t>(part.RowBytes));
    rowsDone_ += count;
    for (Part& part : parts_)
        if (part.Stream)
            part.Stream->RowsIn(rowsDone_);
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

void TRowsFirst::Finish(TBitmap& destination, int which)
{
    if (pendingRows_ > 0)
        FilterPending();
    // The horizontal pass is over: its tables and buffers go.
    rowFilter_.reset();
    LargeBlockVector<std::uint8_t>().swap(pending_);
    std::vector<std::uint8_t>().swap(filtered_);

    Part& part = parts_[static_cast<std::size_t>(which)];
    if (part.Stream) {
        // Every output row is made and the vertical table was built, so nothing is left
        // to fail but what the destination does.
        for (int i = 0; i < part.Size.Height; ++i)
            std::memcpy(destination.ScanLine(i), part.Stream->Output(i), static_cast<std::size_t>(part.RowBytes));
        part.Stream.reset();
        return;
    }
    // Taken out of the part, so that a failure below lets it go too.
    TRowRing whole = std::move(part.Whole);
    TapTable rows = RowTable(part);
    // A destination of height 0 has no row layout: this is where such a call fails.
    destination.ScanLine(0);
    const auto filter = MakeColumnFilter(std::move(rows), part.RowBytes, std::move(whole), setup_.Level);
    for (int i = 0; i < part.Size.Height; ++i)
        filter->FilterRow(static_cast<std::size_t>(i), destination.ScanLine(i));
}

}  // namespace

std::unique_ptr<TPasses> MakeRowsFirst(const PassSetup& setup) { return std::make_unique<TRowsFirst>(setup); }

}  // namespace qv::detail
