#pragma once
// The vertical pass's strategies. Each makes output rows from the rows its tap table names,
// every column of a row alike; one is chosen when the pass is set up, from the processor's
// level and what the table allows:
// - plain: the definition's loop (ExactSum.h), pixel by pixel;
// - float groups (AVX2, AVX-512): 48 or 96 consecutive bytes of the output row at a time.
// The rows are kept in a TRowRing: all of them, or the last few while they arrive.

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
    // Frees the rows.
    void Clear();

private:
    std::ptrdiff_t stride_ = 0;
    int ring_ = 1;
    std::vector<std::uint8_t> bytes_;
};

// Rows padded for `level`'s float groups.
std::ptrdiff_t PaddedRowBytes(std::ptrdiff_t rowBytes, ResampleLevel level);

class TColumnFilter {
public:
    virtual ~TColumnFilter() = default;
    // Output row i (list i of the table), rowBytes bytes, from the ring's rows.
    virtual void FilterRow(const TRowRing& rows, std::size_t i, std::uint8_t* to) const = 0;
};

// The fastest filter `level` has for `table` over rows of `rowBytes` bytes kept as `rows`
// keeps them (the table's indices are row numbers).
std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, const TRowRing& rows,
                                                ResampleLevel level);

}  // namespace qv::detail
