#include "RowFilter.h"

#include "ExactSum.h"
#include "FlatTaps.h"
#include "GroupLoop.h"
#include "QuadTaps.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace qv::detail {

namespace {

class TPlainRows final : public TRowFilter {
public:
    explicit TPlainRows(TapTable table) : table_(std::move(table)) {}

    int BlockRows() const override { return 1; }

    void Filter(const std::uint8_t* const* rows, int count, std::uint8_t* const* out) override
    {
        for (int r = 0; r < count; ++r)
            for (std::size_t i = 0; i < table_.Lists.size(); ++i) {
                const TapList& list = table_.Lists[i];
                FilterPixel(list.Taps, list.Count, rows[r], 3, out[r] + 3 * i);
            }
    }

private:
    TapTable table_;
};

// Rows past the bottom of a picture, for a block that the picture does not fill: they read
// as zeros, and their results are dropped.
const std::uint8_t* const* PaddedBlock(const std::uint8_t* const* rows, int count, int blockRows, int width,
                                       std::vector<std::uint8_t>& zeros, const std::uint8_t** padded)
{
    if (count == blockRows)
        return rows;
    if (zeros.empty())
        Allocate(zeros, static_cast<std::size_t>(width) * 3);
    for (int r = 0; r < blockRows; ++r)
        padded[r] = r < count ? rows[r] : zeros.data();
    return padded;
}

class TGroupRows final : public TRowFilter {
public:
    TGroupRows(FlatTaps flat, int width, ResampleLevel level)
        : flat_(std::move(flat)), width_(width), lanes_(GroupLanes(level)), group_(GroupFor(level)),
          transpose_(level >= ResampleLevel::Avx512 ? TransposeBlockAvx512 : TransposeBlockAvx2)
    {
        Allocate(block_, static_cast<std::size_t>(width) * static_cast<std::size_t>(lanes_));
    }

    int BlockRows() const override { return lanes_ / 3; }

    void Filter(const std::uint8_t* const* rows, int count, std::uint8_t* const* out) override
    {
        const std::uint8_t* padded[kMaxBlockRows];
        const std::uint8_t* const* in = PaddedBlock(rows, count, BlockRows(), width_, zeros_, padded);
        for (int part = 0; part < BlockRows(); part += kTransposeRows)
            transpose_(in + part, width_, block_.data() + 3 * part, lanes_);
        // Locals, which the byte stores below cannot change.
        std::uint8_t* to[kMaxBlockRows];
        std::copy(out, out + count, to);
        const std::uint8_t* block = block_.data();
        const FlatTaps& flat = flat_;
        const GroupFunction group = group_;
        alignas(64) std::uint8_t values[kWideGroupLanes];
        for (std::size_t i = 0; i < flat.Count.size(); ++i) {
            group(block, flat.Offsets.data() + flat.Start[i], flat.Weights.data() + flat.Start[i], flat.Count[i],
                  flat.Tolerance[i], flat.Positive[i] != 0, values);
            for (int r = 0; r < count; ++r)
                std::memcpy(to[r] + 3 * i, values + 3 * r, 3);
        }
    }

private:
    FlatTaps flat_;
    int width_, lanes_;
    GroupFunction group_;
    TransposeFunction transpose_;
    std::vector<std::uint8_t> block_, zeros_;
};

class TVnniRows final : public TRowFilter {
public:
    TVnniRows(TapTable table, QuadTaps quads, int width)
        : table_(std::move(table)), quads_(std::move(quads)), width_(width), order_(quads_.Quads.size())
    {
        // Room for the widest list a few times over, so that the window seldom moves.
        const int widest = *std::max_element(quads_.Quads.begin(), quads_.Quads.end());
        blockQuads_ = std::min((width + 3) / 4, 4 * widest + 16);
        Allocate(block_, static_cast<std::size_t>(blockQuads_) * kQuadBytes);
        recompute_.reserve(quads_.Quads.size() * 3);
        // Outputs taken from left to right across the picture, whatever order the table has
        // them in, so that the window moves forward.
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        const auto leftOf = [&](std::size_t a, std::size_t b) { return quads_.FirstQuad[a] < quads_.FirstQuad[b]; };
        if (!std::is_sorted(order_.begin(), order_.end(), leftOf))
            std::stable_sort(order_.begin(), order_.end(), leftOf);
    }

    int BlockRows() const override { return kTransposeRows; }

    void Filter(const std::uint8_t* const* rows, int count, std::uint8_t* const* out) override
    {
        const std::uint8_t* padded[kMaxBlockRows];
        const std::uint8_t* const* in = PaddedBlock(rows, count, kTransposeRows, width_, zeros_, padded);
        blockFirst_ = turned_ = 0;
        // Lanes 16 c + r of the rows that exist.
        const std::uint64_t rowsIn = (std::uint64_t{1} << count) - 1;
        const std::uint64_t live = rowsIn | rowsIn << 16 | rowsIn << 32;
        recompute_.clear();
        std::uint8_t* to[kMaxBlockRows];  // a local, which the byte stores below cannot change
        std::copy(out, out + count, to);
        alignas(64) std::uint8_t values[kWideGroupLanes];
        for (const std::size_t i : order_) {
            MakeQuadsReady(in, quads_.FirstQuad[i], quads_.Quads[i]);
            const int from = quads_.Quads[i] > 0 ? quads_.FirstQuad[i] - blockFirst_ : 0;
            std::uint64_t close =
                GroupVnni(block_.data() + static_cast<std::ptrdiff_t>(from) * kQuadBytes, quads_.Quads[i],
                          quads_.Digits.data() + quads_.DigitStart[i], quads_.Scales.data() + 3 * i,
                          quads_.Tolerance[i], quads_.NearBlack[i], quads_.PerLevel[i], values);
            for (int r = 0; r < count; ++r)
                std::memcpy(to[r] + 3 * i, values + 3 * r, 3);
            const TapList& taps = table_.Lists[i];
            for (close &= live; close; close &= close - 1) {
                const int lane = __builtin_ctzll(close), r = lane % 16, c = lane / 16;
                recompute_.push_back({taps.Taps, taps.Count, in[r] + c, to[r] + 3 * i + c});
            }
        }
        ExactValues(recompute_.data(), recompute_.size());
    }

private:
    void MakeQuadsReady(const std::uint8_t* const* in, int first, int quads);

    TapTable table_;  // for the recomputes
    QuadTaps quads_;
    int width_;
    std::vector<std::size_t> order_;
    // A window of blockQuads_ quads of the current rows, from blockFirst_, turned as the
    // outputs reach them; the first turned_ of them are done.
    std::vector<std::uint8_t> block_, zeros_;
    int blockQuads_ = 0, blockFirst_ = 0, turned_ = 0;
    std::vector<PendingValue> recompute_;
};

// Makes quads first..first+quads-1 of the current rows ready in the block: the window moves
// forward when they run past its end (keeping what is already turned of them), and starts
// again where they begin when they lie before it. Quads are turned in whole groups of four
// (sixteen pixels) wherever the picture has them, the vector loop's unit.
void TVnniRows::MakeQuadsReady(const std::uint8_t* const* in, int first, int quads)
{
    if (quads == 0)
        return;  // an empty list reads nothing
    const int allQuads = (width_ + 3) / 4;
    const int end = first + quads;
    const auto goal = [&](int from) { return std::min(allQuads, from + (end - from + 3) / 4 * 4); };
    if (first < blockFirst_ || goal(blockFirst_ + turned_) > blockFirst_ + blockQuads_) {
        const int keep = first >= blockFirst_ ? std::max(0, blockFirst_ + turned_ - first) : 0;
        if (keep > 0)
            std::memmove(block_.data(), block_.data() + static_cast<std::ptrdiff_t>(first - blockFirst_) * kQuadBytes,
                         static_cast<std::size_t>(keep) * kQuadBytes);
        blockFirst_ = first;
        turned_ = keep;
    }
    const int quad = blockFirst_ + turned_;
    if (quad < end) {
        const int now = goal(quad) - quad;
        TransposeQuadsVnni(in, 4 * quad, std::min(4 * now, width_ - 4 * quad),
                           block_.data() + static_cast<std::ptrdiff_t>(turned_) * kQuadBytes);
        turned_ += now;
    }
}

}  // namespace

std::unique_ptr<TRowFilter> MakeRowFilter(TapTable table, int sourceWidth, ResampleLevel level)
{
    if (level == ResampleLevel::Avx512Vnni) {
        QuadTaps quads;
        if (FlattenQuads(table, quads))
            return std::make_unique<TVnniRows>(std::move(table), std::move(quads), sourceWidth);
    }
    if (GroupFor(level)) {
        FlatTaps flat;
        if (Flatten(table, GroupLanes(level), flat))
            return std::make_unique<TGroupRows>(std::move(flat), sourceWidth, level);
    }
    return std::make_unique<TPlainRows>(std::move(table));
}

}  // namespace qv::detail
