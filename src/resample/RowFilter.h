#pragma once
// The horizontal pass's strategies. Each filters a block of source rows along their length
// into intermediate rows, one output pixel per list of its tap table; one is chosen when a
// resampler is built, from the processor's level and what the table allows:
// - plain: the definition's loop (ExactSum.h), a row at a time;
// - float groups (AVX2, AVX-512): 16 or 32 rows turned so that each source pixel's bytes of
//   all of them lie together, then one group call per output column of all the rows;
// - VNNI: 16 rows turned into quads, integer weight digits (QuadTaps.h).

#include "ResampleLevel.h"
#include "TapTable.h"

#include <cstdint>
#include <memory>

namespace qv::detail {

class TRowFilter {
public:
    virtual ~TRowFilter() = default;
    // Filter takes 1 to BlockRows() rows a call; full blocks are the fastest.
    virtual int BlockRows() const = 0;
    // rows[r]: source rows as wide as the table's source; out[r]: their intermediate rows,
    // 3 bytes for each list of the table. Output order within a row is the filter's choice.
    virtual void Filter(const std::uint8_t* const* rows, int count, std::uint8_t* const* out) = 0;
};

// The most rows any filter takes at once.
constexpr int kMaxBlockRows = 32;

// The fastest filter `level` has for `table` (at least one list) over rows `sourceWidth`
// pixels wide.
std::unique_ptr<TRowFilter> MakeRowFilter(TapTable table, int sourceWidth, ResampleLevel level);

}  // namespace qv::detail
