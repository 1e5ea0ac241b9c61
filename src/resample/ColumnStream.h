#pragma once
// The vertical pass made while its rows arrive, so that only the rows the outputs still to
// come need are kept: a ring of them, and each output made as soon as every row it needs
// is in, into an output block that outlives the ring.

#include "ColumnFilter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::detail {

// The outputs in the order they get made (from the last list to the first with
// `Backwards`, for a table whose rows run bottom up), for each the number of rows that
// must be in before it, and the ring deep enough for all of them.
struct RingPlan {
    int Ring = 0;
    bool Backwards = false;
    std::vector<int> Ready;
};

// For `table` over `rows` arriving rows, when the outputs are made every time up to `slack`
// rows have come in: an output that needs rows up to r is made at the latest once r +
// slack rows are in, and must still find its lowest row in the ring then.
RingPlan PlanRing(const TapTable& table, int rows, int slack, bool backwards);

class TColumnStream {
public:
    // For `rows` arriving rows.
    TColumnStream(TapTable table, RingPlan plan, int rows, std::ptrdiff_t rowBytes, ResampleLevel level);

    // Where arriving row y goes: rowBytes bytes (at most kMaxRowsAhead rows before RowsIn).
    std::uint8_t* Slot(int y) { return filter_->Row(y); }
    // Rows 0..rows-1 are in: makes every output that needs no other row.
    void RowsIn(int rows);
    // Rows y..y+count-1, the next ones, from elsewhere; then the same as RowsIn(y + count).
    void Put(int y, const std::uint8_t* const* rows, int count);
    // Output row i (list i of the table), once it is made.
    const std::uint8_t* Output(int i) const { return out_.data() + static_cast<std::ptrdiff_t>(i) * rowBytes_; }

private:
    void MakeReady(int rows);

    RingPlan plan_;
    std::ptrdiff_t rowBytes_;
    std::unique_ptr<TColumnFilter> filter_;
    std::vector<std::uint8_t> out_;
    int made_ = 0;
};

}  // namespace qv::detail
