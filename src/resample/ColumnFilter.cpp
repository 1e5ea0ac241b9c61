#include "ColumnFilter.h"

#include "ExactSum.h"
#include "FlatTaps.h"
#include "GroupLoop.h"

#include <algorithm>
#include <cstring>

namespace qv::detail {

std::ptrdiff_t PaddedRowBytes(std::ptrdiff_t rowBytes, ResampleLevel level)
{
    const int lanes = GroupLanes(level);
    return (rowBytes + lanes - 1) / lanes * lanes;
}

TRowRing::TRowRing(std::ptrdiff_t rowBytes, int ring, ResampleLevel level)
    : stride_(PaddedRowBytes(rowBytes, level)), ring_(std::max(ring, 1))
{
    Allocate(bytes_, static_cast<std::size_t>(stride_) * static_cast<std::size_t>(ring_));
}

void TRowRing::Clear() { std::vector<std::uint8_t>().swap(bytes_); }

namespace {

class TPlainColumns final : public TColumnFilter {
public:
    // The table's indices become ring positions.
    TPlainColumns(TapTable table, std::ptrdiff_t rowBytes, int ring) : table_(std::move(table)), rowBytes_(rowBytes)
    {
        for (Tap& tap : table_.Storage)
            tap.Index %= ring;
    }

    void FilterRow(const TRowRing& rows, std::size_t i, std::uint8_t* to) const override
    {
        const TapList& list = table_.Lists[i];
        for (std::ptrdiff_t x = 0; x < rowBytes_; x += 3)
            FilterPixel(list.Taps, list.Count, rows.Data() + x, rows.Stride(), to + x);
    }

private:
    TapTable table_;
    std::ptrdiff_t rowBytes_;
};

class TGroupColumns final : public TColumnFilter {
public:
    TGroupColumns(FlatTaps flat, std::ptrdiff_t rowBytes, ResampleLevel level)
        : flat_(std::move(flat)), rowBytes_(rowBytes), group_(GroupFor(level)), lanes_(GroupLanes(level))
    {}

    void FilterRow(const TRowRing& rows, std::size_t i, std::uint8_t* to) const override
    {
        alignas(64) std::uint8_t values[kWideGroupLanes];
        const std::ptrdiff_t* offsets = flat_.Offsets.data() + flat_.Start[i];
        const float* weights = flat_.Weights.data() + flat_.Start[i];
        for (std::ptrdiff_t g = 0; g < rowBytes_; g += lanes_) {
            group_(rows.Data() + g, offsets, weights, flat_.Count[i], flat_.Tolerance[i], flat_.Positive[i] != 0,
                   values);
            std::memcpy(to + g, values, static_cast<std::size_t>(std::min<std::ptrdiff_t>(lanes_, rowBytes_ - g)));
        }
    }

private:
    FlatTaps flat_;
    std::ptrdiff_t rowBytes_;
    GroupFunction group_;
    int lanes_;
};

}  // namespace

std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, const TRowRing& rows,
                                                ResampleLevel level)
{
    if (GroupFor(level)) {
        FlatTaps flat;
        if (Flatten(table, rows.Stride(), flat, rows.Ring()))
            return std::make_unique<TGroupColumns>(std::move(flat), rowBytes, level);
    }
    return std::make_unique<TPlainColumns>(std::move(table), rowBytes, rows.Ring());
}

}  // namespace qv::detail
