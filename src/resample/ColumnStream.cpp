/*
 * Runs a vertical filter pass while its source rows are still arriving. PlanRing walks the outputs
 * in making order to find how many rows each waits for and how many must be kept. TColumnStream
 * passes arriving rows to its filter, then makes the outputs whose wait is over.
 */
#include "ColumnStream.h"

#include "FlatTaps.h"

#include <algorithm>

namespace qv::detail {

RingPlan PlanRing(const TapTable& table, int rows, int slack, bool backwards)
{
    RingPlan plan;
    plan.Backwards = backwards;
    const int outputs = static_cast<int>(table.Lists.size());
    Allocate(plan.Ready, static_cast<std::size_t>(outputs));
    long long keep = 1;
    int needed = 0;
    for (int k = 0; k < outputs; ++k) {
        const TapList& list = table.Lists[static_cast<std::size_t>(backwards ? outputs - 1 - k : k)];
        int low = rows;
        for (int t = 0; t < list.Count; ++t) {
            needed = std::max(needed, list.Taps[t].Index + 1);
            low = std::min(low, list.Taps[t].Index);
        }
        // A running maximum, so Ready never decreases and MakeReady can stop at the first output
        // still waiting.
        plan.Ready[static_cast<std::size_t>(k)] = needed;
        // With taps on rows 2..5 and a slack of 4, needed is 6 and the output may wait until 9
        // rows are in; rows 2..8 must then be present, a ring of 7.
        keep = std::max<long long>(keep, needed - std::min(low, needed) + slack - 1);
    }
    plan.Ring = static_cast<int>(std::min<long long>(keep, rows));
    return plan;
}

TColumnStream::TColumnStream(TapTable table, RingPlan plan, int rows, std::ptrdiff_t rowBytes, ResampleLevel level)
    : plan_(std::move(plan)), rowBytes_(rowBytes)
{
    Allocate(out_, plan_.Ready.size() * static_cast<std::size_t>(rowBytes));
    filter_ = MakeColumnFilter(std::move(table), rowBytes, rows, plan_.Ring, level);
}

void TColumnStream::RowsIn(int rows)
{
    filter_->RowsIn(rows);
    MakeReady(rows);
}

void TColumnStream::Put(int y, const std::uint8_t* const* rows, int count)
{
    filter_->Put(y, rows, count);
    MakeReady(y + count);
}

void TColumnStream::MakeReady(int rows)
{
    const int outputs = static_cast<int>(plan_.Ready.size());
    for (; made_ < outputs && plan_.Ready[static_cast<std::size_t>(made_)] <= rows; ++made_) {
        // made_ counts in making order, while out_ stays in list order.
        const int i = plan_.Backwards ? outputs - 1 - made_ : made_;
        filter_->FilterRow(static_cast<std::size_t>(i), out_.data() + static_cast<std::ptrdiff_t>(i) * rowBytes_);
    }
}

}  // namespace qv::detail
