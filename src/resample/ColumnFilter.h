#pragma once
// The vertical pass's strategies. Each keeps the rows it filters (all of them, or the last
// few while they arrive) and makes output rows from the rows its tap table names, every
// column of a row alike; one is chosen when the pass is set up, from the processor's level
// and what the table allows:
// - plain: the definition's loop (ExactSum.h), pixel by pixel;
// - float groups (AVX2, AVX-512): 48 or 96 consecutive bytes of the output row at a time;
// - VNNI: rows kept in quads of four, each byte of a quad's rows side by side, summed in
//   integer weight digits (QuadTaps.h) 48 bytes at a time.

#include "ResampleLevel.h"
#include "TapTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::detail {

// Rows of rowBytes bytes, each padded to whole float groups (a group may read past the
// row's end, never past its padding), of which the last `ring` are kept: row y at y mod ring.
class TRowRing {
public:
    TRowRing() = default;
    TRowRing(std::ptrdiff_t rowBytes, int ring, ResampleLevel level);

    std::uint8_t* Row(int y) { return bytes_.data() + static_cast<std::ptrdiff_t>(y % ring_) * stride_; }
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::ptrdiff_t Stride() const { return stride_; }
    int Ring() const { return ring_; }

private:
    std::ptrdiff_t stride_ = 0;
    int ring_ = 1;
    std::vector<std::uint8_t> bytes_;
};

// Rows padded for `level`'s float groups.
std::ptrdiff_t PaddedRowBytes(std::ptrdiff_t rowBytes, ResampleLevel level);

// The most rows written at TColumnFilter::Row before RowsIn takes them.
constexpr int kMaxRowsAhead = 32;

class TColumnFilter {
public:
    virtual ~TColumnFilter() = default;
    // Where row y goes: rowBytes bytes. Once it and the rows before it are written there,
    // RowsIn(y + 1) lets the filter take them.
    virtual std::uint8_t* Row(int y) = 0;
    virtual void RowsIn(int rows) = 0;
    // Rows y..y+count-1, the next ones, from elsewhere.
    virtual void Put(int y, const std::uint8_t* const* rows, int count) = 0;
    // Output row i (list i of the table), rowBytes bytes, from the rows it names.
    virtual void FilterRow(std::size_t i, std::uint8_t* to) = 0;
};

// The fastest filter `level` has for `table` (its indices are row numbers) over rows of
// `rowBytes` bytes: for `rows` rows arriving in order, keeping the last `ring`; or for the
// rows `whole` already holds, every one the table names.
std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, int rows, int ring,
                                                ResampleLevel level);
std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, TRowRing whole,
                                                ResampleLevel level);

}  // namespace qv::detail
