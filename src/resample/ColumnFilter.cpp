/*
 * Makes each output row as a weighted sum of input rows, as listed in a tap table, behind one
 * interface with three implementations: pixel by pixel, in groups of byte lanes, or in integer
 * sums over rows interleaved by fours. The factories try the interleaved filter first, then the
 * groups, then the plain one. Rows come in either through Row, followed by RowsIn, or through Put,
 * and FilterRow then reads them from a ring. Since the ring reuses its slots, an output has to be
 * made before the rows it needs are overwritten.
 */
#include "ColumnFilter.h"

#include "ExactSum.h"
#include "FlatTaps.h"
#include "GroupLoop.h"
#include "QuadTaps.h"

#include <algorithm>
#include <cstring>

namespace qv::detail {

// Rounds a row up to whole groups, so that the last group of a row can be read at full width. With
// 16 lanes, 100 bytes become 115 / 16 * 16 = 112.
std::ptrdiff_t PaddedRowBytes(std::ptrdiff_t rowBytes, ResampleLevel level)
{
    const int lanes = GroupLanes(level);
    return (rowBytes + lanes - 1) / lanes * lanes;
}

// A ring of 0 or less counts as 1, since row numbers are later taken modulo its size.
TRowRing::TRowRing(std::ptrdiff_t rowBytes, int ring, ResampleLevel level)
    : stride_(PaddedRowBytes(rowBytes, level)), ring_(std::max(ring, 1))
{
    Allocate(bytes_, static_cast<std::size_t>(stride_) * static_cast<std::size_t>(ring_));
}

namespace {

// The filters that read the rows as they are, in a TRowRing.
class TRingColumns : public TColumnFilter {
public:
    TRingColumns(TRowRing rows, std::ptrdiff_t rowBytes) : rows_(std::move(rows)), rowBytes_(rowBytes) {}

    std::uint8_t* Row(int y) override { return rows_.Row(y); }
    // Row gives an address in the ring itself, so a row is in place once written and nothing is
    // left to do.
    void RowsIn(int) override {}
    void Put(int y, const std::uint8_t* const* rows, int count) override
    {
        // Copies the row's own bytes and not the stride: the source rows need not be padded.
        for (int k = 0; k < count; ++k)
            std::memcpy(rows_.Row(y + k), rows[k], static_cast<std::size_t>(rowBytes_));
    }

protected:
    TRowRing rows_;
    std::ptrdiff_t rowBytes_;
};

// The fallback when the level has no group function or the table cannot be flattened.
class TPlainColumns final : public TRingColumns {
public:
    // The table's indices become ring positions.
    TPlainColumns(TapTable table, std::ptrdiff_t rowBytes, TRowRing rows)
        : TRingColumns(std::move(rows), rowBytes), table_(std::move(table))
    {
        // Done once here, so that FilterRow needs no modulo: in a ring of 5, a tap on row 12 reads
        // position 2.
        for (Tap& tap : table_.Storage)
            tap.Index %= rows_.Ring();
    }

    void FilterRow(std::size_t i, std::uint8_t* to) override
    {
        const TapList& list = table_.Lists[i];
        for (std::ptrdiff_t x = 0; x < rowBytes_; x += 3)
            FilterPixel(list.Taps, list.Count, rows_.Data() + x, rows_.Stride(), to + x);
    }

private:
    TapTable table_;
};

// Runs the level's group function over a flattened table, one group of adjacent bytes at a time,
// without regard to pixel borders.
class TGroupColumns final : public TRingColumns {
public:
    TGroupColumns(FlatTaps flat, std::ptrdiff_t rowBytes, TRowRing rows, ResampleLevel level)
        : TRingColumns(std::move(rows), rowBytes), flat_(std::move(flat)), group_(GroupFor(level)),
          lanes_(GroupLanes(level))
    {}

    void FilterRow(std::size_t i, std::uint8_t* to) override
    {
        // A group goes through this buffer because the last one may be wider than what is left of
        // the row, and `to` need not have room for it.
        alignas(64) std::uint8_t values[kWideGroupLanes];
        // Locals, which the byte stores below cannot change.
        const std::ptrdiff_t* offsets = flat_.Offsets.data() + flat_.Start[i];
        const float* weights = flat_.Weights.data() + flat_.Start[i];
        const int count = flat_.Count[i], lanes = lanes_;
        const float tolerance = flat_.Tolerance[i];
        const bool positive = flat_.Positive[i] != 0;
        const std::uint8_t* rows = rows_.Data();
        const std::ptrdiff_t rowBytes = rowBytes_;
        for (std::ptrdiff_t g = 0; g < rowBytes; g += lanes) {
            group_(rows + g, offsets, weights, count, tolerance, positive, values);
            // With 100 bytes and 16 lanes, the group at 96 still reads 16 bytes, the extra ones
            // from the ring's padding, but only 4 are copied out.
            std::memcpy(to + g, values, static_cast<std::size_t>(std::min<std::ptrdiff_t>(lanes, rowBytes - g)));
        }
    }

private:
    FlatTaps flat_;
    GroupFunction group_;
    int lanes_;
};

// Rows in quads of four (GroupVnniColumns), the last ringQuads quads kept: quad q at
// q mod ringQuads, row y's byte l at its quad + 4 l + y mod 4.
class TVnniColumns final : public TColumnFilter {
public:
    TVnniColumns(const TapTable& table, QuadTaps quads, std::ptrdiff_t rowBytes, int rows, int ring);

    // Rows written here wait until RowsIn turns them into quads.
    std::uint8_t* Row(int y) override
    {
        // Made on the first call, so a filter fed through Put alone does without this memory.
        if (staging_.empty())
            Allocate(staging_, static_cast<std::size_t>(kMaxRowsAhead) * static_cast<std::size_t>(rowBytes_));
        // At most kMaxRowsAhead rows can wait at a time; one more would land on the first that is
        // still waiting.
        return staging_.data() + static_cast<std::ptrdiff_t>(y % kMaxRowsAhead) * rowBytes_;
    }
    void RowsIn(int rows) override
    {
        // Takes the rows from done_ up to, but not including, `rows`. They must be no more than
        // kMaxRowsAhead, the size of this array; when there are none, Put writes nothing.
        const std::uint8_t* staged[kMaxRowsAhead];
        for (int y = done_; y < rows; ++y)
            staged[y - done_] = Row(y);
        Put(done_, staged, rows - done_);
    }
    void Put(int y, const std::uint8_t* const* rows, int count) override;
    void FilterRow(std::size_t i, std::uint8_t* to) override;

private:
    std::uint8_t* Quad(int y)
    {
        // With 3 quads in the ring, row 17 belongs to quad 4, which lies at position 1.
        return quadRing_.data() + static_cast<std::ptrdiff_t>(y / 4 % ringQuads_) * quadStride_;
    }

    QuadTaps quads_;
    std::ptrdiff_t rowBytes_, quadStride_ = 0;
    // Rows below done_ are already in quads; RowsIn goes on from there.
    int ringQuads_ = 1, done_ = 0;
    std::vector<std::uint8_t> quadRing_, staging_;
    // Per list: where its quads lie in the ring; and, for the recomputes, where each tap's
    // row lies (its quad + y mod 4) and its weight.
    std::vector<std::size_t> quadStart_, tapStart_;
    std::vector<std::ptrdiff_t> quadOffsets_, tapOffsets_;
    std::vector<float> weights_;
};

// Works out every ring position in advance. The table is only read here: what the exact recomputes
// need later is copied into tapOffsets_ and weights_, so it need not outlive the constructor.
TVnniColumns::TVnniColumns(const TapTable& table, QuadTaps quads, std::ptrdiff_t rowBytes, int rows, int ring)
    : quads_(std::move(quads)), rowBytes_(rowBytes)
{
    // A row's quad is written while the outputs that need the rows of the ring before it
    // are still to come, so the ring holds the quads of `ring` rows and two partly filled.
    const int allQuads = (rows + 3) / 4;
    // When all rows fit, each quad has a place of its own and nothing is overwritten. Otherwise,
    // for 100 rows and a ring of 10, this keeps min(25, 10 / 4 + 2) = 4 quads, or 16 rows.
    ringQuads_ = ring >= rows ? allQuads : std::min(allQuads, ring / 4 + 2);
    // Each lane takes four bytes, one from each row of the quad, so a quad is padded to whole
    // groups of 4 * kVnniColumnLanes bytes. With 64 lanes, rows of 100 bytes need 400 bytes and
    // get 512.
    quadStride_ = (4 * rowBytes + 4 * kVnniColumnLanes - 1) / (4 * kVnniColumnLanes) * (4 * kVnniColumnLanes);
    Allocate(quadRing_, static_cast<std::size_t>(ringQuads_) * static_cast<std::size_t>(quadStride_));
    const std::size_t lists = table.Lists.size();
    Allocate(quadStart_, lists + 1);
    Allocate(tapStart_, lists + 1);
    // Running totals, with one entry more than there are lists: tap counts of 3 and 5 give starts
    // 0, 3 and 8. The last entry is the size to allocate, and the difference of two neighbours is
    // a list's count.
    for (std::size_t i = 0; i < lists; ++i) {
        quadStart_[i + 1] = quadStart_[i] + static_cast<std::size_t>(quads_.Quads[i]);
        tapStart_[i + 1] = tapStart_[i] + static_cast<std::size_t>(table.Lists[i].Count);
    }
    Allocate(quadOffsets_, quadStart_[lists]);
    Allocate(tapOffsets_, tapStart_[lists]);
    Allocate(weights_, tapStart_[lists]);
    // Has to place quads just as Quad does, or FilterRow would read other rows than Put wrote.
    const auto quadAt = [&](int q) { return static_cast<std::ptrdiff_t>(q % ringQuads_) * quadStride_; };
    for (std::size_t i = 0; i < lists; ++i) {
        for (int q = 0; q < quads_.Quads[i]; ++q)
            quadOffsets_[quadStart_[i] + static_cast<std::size_t>(q)] = quadAt(quads_.FirstQuad[i] + q);
        const TapList& list = table.Lists[i];
        for (int k = 0; k < list.Count; ++k) {
            // With 3 quads in the ring, a tap on row 13 is in quad 3, position 0, and its byte is
            // number 1 of each four, so its offset is 1.
            tapOffsets_[tapStart_[i] + static_cast<std::size_t>(k)] =
                quadAt(list.Taps[k].Index / 4) + list.Taps[k].Index % 4;
            weights_[tapStart_[i] + static_cast<std::size_t>(k)] = list.Taps[k].Weight;
        }
    }
}

// Whole quads of rows at once where they are at hand, the rest row by row.
void TVnniColumns::Put(int y, const std::uint8_t* const* rows, int count)
{
    for (int k = 0; k < count;) {
        // For rows 6 to 12, rows 6 and 7 go in singly, 8 to 11 as a whole quad and 12 singly
        // again.
        if ((y + k) % 4 == 0 && count - k >= 4) {
            PutQuadRows(rows + k, rowBytes_, Quad(y + k));
            k += 4;
        } else {
            PutQuadRow(rows[k], rowBytes_, Quad(y + k), (y + k) % 4);
            ++k;
        }
    }
    // Rows are expected in order, without gaps: RowsIn takes this as the next row to turn into
    // quads.
    done_ = y + count;
}

void TVnniColumns::FilterRow(std::size_t i, std::uint8_t* to)
{
    alignas(64) std::uint8_t values[kVnniColumnLanes];
    for (std::ptrdiff_t g = 0; g < rowBytes_; g += kVnniColumnLanes) {
        // Byte g of a row lies 4 g into its quad, as four rows share the space.
        const std::uint8_t* base = quadRing_.data() + 4 * g;
        // The integer sums settle most of the work, and the returned mask has a bit for each lane
        // that must be computed again from the float weights.
        std::uint64_t close = GroupVnniColumns(
            base, quadOffsets_.data() + quadStart_[i], quads_.Quads[i], quads_.Digits.data() + quads_.DigitStart[i],
            quads_.Scales.data() + 3 * i, quads_.Tolerance[i], quads_.NearBlack[i], quads_.PerLevel[i], values);
        const std::ptrdiff_t lanes = std::min<std::ptrdiff_t>(kVnniColumnLanes, rowBytes_ - g);
        std::memcpy(to + g, values, static_cast<std::size_t>(lanes));
        // Drops the lanes past the end of the row, which would otherwise be written beyond `to`: 3
        // lanes leave the mask 7. The test is needed because shifting a 64-bit value by 64 is
        // undefined.
        if (lanes < 64)
            close &= (std::uint64_t{1} << lanes) - 1;
        // Visits the set bits from the lowest up, clearing one each time: binary 10100 recomputes
        // lanes 2 and 4.
        for (; close; close &= close - 1) {
            const int lane = __builtin_ctzll(close);
            // 4 * lane leads to the lane's four bytes, and the y mod 4 within each tap's offset
            // picks the one of its row.
            to[g + lane] = ExactLane(base, tapOffsets_.data() + tapStart_[i], weights_.data() + tapStart_[i],
                                     static_cast<int>(tapStart_[i + 1] - tapStart_[i]), 4 * lane);
        }
    }
}

std::unique_ptr<TColumnFilter> MakeRingFilter(TapTable table, std::ptrdiff_t rowBytes, TRowRing rows,
                                              ResampleLevel level)
{
    if (GroupFor(level)) {
        FlatTaps flat;
        // Table and rows are moved from only once a filter is certain, so after a failed Flatten
        // both are still whole for the plain filter.
        if (Flatten(table, rows.Stride(), flat, rows.Ring()))
            return std::make_unique<TGroupColumns>(std::move(flat), rowBytes, std::move(rows), level);
    }
    return std::make_unique<TPlainColumns>(std::move(table), rowBytes, std::move(rows));
}

std::unique_ptr<TColumnFilter> MakeVnniFilter(const TapTable& table, std::ptrdiff_t rowBytes, int rows, int ring,
                                              ResampleLevel level)
{
    // Short lists are summed faster in float groups: a quad costs three integer sums, and
    // the rows have to be turned into quads first.
    constexpr std::size_t kFewestTaps = 8;
    QuadTaps quads;
    // The tap limit is an average over the lists: 10 lists need at least 80 taps. FlattenQuads
    // comes last, so its work is spent only on tables that pass the cheaper tests. Null tells the
    // caller to make a ring filter instead.
    if (level != ResampleLevel::Avx512Vnni || table.Lists.empty() ||
        table.Storage.size() < kFewestTaps * table.Lists.size() || !FlattenQuads(table, quads))
        return nullptr;
    return std::make_unique<TVnniColumns>(table, std::move(quads), rowBytes, rows, ring);
}

}  // namespace

std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, int rows, int ring,
                                                ResampleLevel level)
{
    // The table is only lent here, and the row ring is allocated below only if this gives null.
    if (auto vnni = MakeVnniFilter(table, rowBytes, rows, ring, level))
        return vnni;
    return MakeRingFilter(std::move(table), rowBytes, TRowRing(rowBytes, ring, level), level);
}

std::unique_ptr<TColumnFilter> MakeColumnFilter(TapTable table, std::ptrdiff_t rowBytes, TRowRing whole,
                                                ResampleLevel level)
{
    const int rows = whole.Ring();
    // All rows are already in `whole`, so the ring is as long as the picture and no quad is
    // overwritten.
    if (auto vnni = MakeVnniFilter(table, rowBytes, rows, rows, level)) {
        for (int y = 0; y < rows; y += 4) {
            const std::uint8_t* quad[4];
            // Starting at multiples of 4 lets Put take whole quads; 10 rows go in as 4, 4 and 2.
            const int count = std::min(4, rows - y);
            for (int k = 0; k < count; ++k)
                quad[k] = whole.Row(y + k);
            vnni->Put(y, quad, count);
        }
        // The filter now has its own copy of the rows in quads, and no longer needs `whole`.
        return vnni;
    }
    return MakeRingFilter(std::move(table), rowBytes, std::move(whole), level);
}

}  // namespace qv::detail
