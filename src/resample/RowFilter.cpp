#include "RowFilter.h"

#include "ExactSum.h"
#include "FlatTaps.h"
#include "GroupLoop.h"
#include "LargeBlocks.h"
#include "QuadTaps.h"

#include <algorithm>
#include <cstdint>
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

// The order in which a filter takes its outputs: from left to right across the picture by
// where each list starts, whatever order the table has them in (a mirrored picture's runs
// from the right), so that a window over the turned pixels only moves forward.
template <class Index>
std::vector<std::size_t> LeftToRight(const std::vector<Index>& first)
{
    std::vector<std::size_t> order(first.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto leftOf = [&](std::size_t a, std::size_t b) { return first[a] < first[b]; };
    if (!std::is_sorted(order.begin(), order.end(), leftOf))
        std::stable_sort(order.begin(), order.end(), leftOf);
    return order;
}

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

// The block is turned a window at a time, as the outputs, taken from left to right, reach
// its pixels: a whole turned block of a wide photograph (a quarter of a megabyte and more)
// pushed the decoder's own tables out of the cache, and a second resampler's doubled that.
class TGroupRows final : public TRowFilter {
public:
    TGroupRows(FlatTaps flat, int width, ResampleLevel level)
        : flat_(std::move(flat)), width_(width), lanes_(GroupLanes(level)), group_(GroupFor(level)),
          transpose_(level >= ResampleLevel::Avx512 ? TransposeBlockAvx512 : TransposeBlockAvx2)
    {
        const std::size_t lists = flat_.Count.size();
        // Converting a byte costs AVX2 about what a tap saves on singles: the window is
        // widened once only where each pixel is read by more than two taps (one table for two
        // sizes of a picture), and read as bytes otherwise.
        const long long taps = std::accumulate(flat_.Count.begin(), flat_.Count.end(), 0LL);
        widened_ = level == ResampleLevel::Avx2 && 2 * taps > 5LL * width;
        Allocate(first_, lists);
        Allocate(last_, lists);
        int widest = 1;
        for (std::size_t i = 0; i < lists; ++i) {
            std::ptrdiff_t* offsets = flat_.Offsets.data() + flat_.Start[i];
            const int count = flat_.Count[i];
            if (count > 0) {
                const auto [low, high] = std::minmax_element(offsets, offsets + count);
                first_[i] = static_cast<int>(*low / lanes_);
                last_[i] = static_cast<int>(*high / lanes_);
                widest = std::max(widest, last_[i] - first_[i] + 1);
                // From the list's first pixel on, wherever the window holds it.
                for (int k = 0; k < count; ++k)
                    offsets[k] -= static_cast<std::ptrdiff_t>(first_[i]) * lanes_;
            }
        }
        order_ = LeftToRight(first_);
        // A list's lanes each (a 4-byte copy below ends at most at the next list's first byte).
        Allocate(values_, lists * static_cast<std::size_t>(lanes_));
        // Room for the widest list a few times over, so that the window seldom moves.
        window_ = std::min(width, 4 * widest + 64);
        const std::size_t lanes = static_cast<std::size_t>(window_) * static_cast<std::size_t>(lanes_);
        if (widened_) {
            // A pixel's singles take 192 bytes: from a 32-byte boundary, no load splits a line.
            Allocate(wide_, lanes + 8);
            const auto address = reinterpret_cast<std::uintptr_t>(wide_.data());
            wideData_ = wide_.data() + (32 - address % 32) % 32 / sizeof(float);
        } else {
            Allocate(block_, lanes);
        }
    }

    int BlockRows() const override { return lanes_ / 3; }

    void Filter(const std::uint8_t* const* rows, int count, std::uint8_t* const* out) override
    {
        const std::uint8_t* padded[kMaxBlockRows];
        in_ = PaddedBlock(rows, count, BlockRows(), width_, zeros_, padded);
        windowFirst_ = turned_ = 0;
        const FlatTaps& flat = flat_;
        const GroupFunction group = group_;
        const bool widened = widened_;
        const std::size_t lanes = static_cast<std::size_t>(lanes_);
        for (const std::size_t i : order_) {
            std::uint8_t* values = values_.data() + i * lanes;
            std::ptrdiff_t at = 0;  // a list without taps reads nothing
            if (flat.Count[i] > 0) {
                MakeReady(first_[i], last_[i]);
                at = static_cast<std::ptrdiff_t>(first_[i] - windowFirst_) * lanes_;
            }
            const std::ptrdiff_t* offsets = flat.Offsets.data() + flat.Start[i];
            const float* weights = flat.Weights.data() + flat.Start[i];
            if (widened)
                GroupAvx2Widened(wideData_ + at, offsets, weights, flat.Count[i], flat.Tolerance[i],
                                 flat.Positive[i] != 0, values);
            else
                group(block_.data() + at, offsets, weights, flat.Count[i], flat.Tolerance[i], flat.Positive[i] != 0,
                      values);
        }
        // The values go to the rows once the block is done, each row from left to right: a
        // value is copied as 4 bytes whose last the next one replaces. Copied list by list
        // they were 3-byte loads of bytes the vector stores had only just written.
        const std::size_t lists = flat.Count.size();
        if (lists == 0)
            return;
        for (int r = 0; r < count; ++r) {
            std::uint8_t* row = out[r];
            const std::uint8_t* from = values_.data() + 3 * r;
            for (std::size_t i = 0; i + 1 < lists; ++i)
                std::memcpy(row + 3 * i, from + i * lanes, 4);
            std::memcpy(row + 3 * (lists - 1), from + (lists - 1) * lanes, 3);
        }
    }

private:
    // Turns pixels from..through of the rows into the window: it moves forward when they run
    // past its end (keeping what is turned of them), and starts again where they begin when
    // they lie before it; at least 64 pixels are turned at a time where the picture has
    // them, so that the vector loop does most of them.
    void MakeReady(int from, int through)
    {
        if (from < windowFirst_ || through >= windowFirst_ + window_) {
            const int keep = from >= windowFirst_ ? std::max(0, windowFirst_ + turned_ - from) : 0;
            if (keep > 0) {
                const std::ptrdiff_t skip = static_cast<std::ptrdiff_t>(from - windowFirst_) * lanes_;
                const std::size_t kept = static_cast<std::size_t>(keep) * static_cast<std::size_t>(lanes_);
                if (widened_)
                    std::memmove(wideData_, wideData_ + skip, kept * sizeof(float));
                else
                    std::memmove(block_.data(), block_.data() + skip, kept);
            }
            windowFirst_ = from;
            turned_ = keep;
        }
        const int next = windowFirst_ + turned_;
        if (next > through)
            return;
        const int end = std::min({width_, windowFirst_ + window_, std::max(through + 1, next + 64)});
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(turned_) * lanes_;
        for (int part = 0; part < BlockRows(); part += kTransposeRows) {
            const std::uint8_t* from16[kTransposeRows];
            for (int r = 0; r < kTransposeRows; ++r)
                from16[r] = in_[part + r] + 3 * static_cast<std::ptrdiff_t>(next);
            if (widened_)
                TransposeWidenAvx2(from16, end - next, wideData_ + at + 3 * part, lanes_);
            else
                transpose_(from16, end - next, block_.data() + at + 3 * part, lanes_);
        }
        turned_ = end - windowFirst_;
    }

    FlatTaps flat_;  // its offsets from each list's first pixel
    int width_, lanes_;
    GroupFunction group_;
    TransposeFunction transpose_;
    // The window kept as singles (GroupAvx2Widened) at wideData_, not as bytes in block_.
    bool widened_ = false;
    std::vector<int> first_, last_;  // each list's leftmost and rightmost pixel
    std::vector<std::size_t> order_;
    std::vector<std::uint8_t> block_, zeros_;
    // Each list's values for the block's rows, lanes_ bytes a list.
    std::vector<std::uint8_t> values_;
    // Its memory is kept for the next picture (a wide photograph's window of singles is
    // larger than what the heap reuses).
    LargeBlockVector<float> wide_;
    float* wideData_ = nullptr;
    const std::uint8_t* const* in_ = nullptr;  // the rows of the block being filtered
    // A window of window_ turned pixels from windowFirst_; the first turned_ are done.
    int window_ = 0, windowFirst_ = 0, turned_ = 0;
};

class TVnniRows final : public TRowFilter {
public:
    TVnniRows(TapTable table, QuadTaps quads, int width)
        : table_(std::move(table)), quads_(std::move(quads)), width_(width)
    {
        // Room for the widest list many times over: each move copies up to a list's quads
        // back to the start, and 96 KB for the widest lists still sit in the second-level cache.
        const int widest = *std::max_element(quads_.Quads.begin(), quads_.Quads.end());
        blockQuads_ = std::min((width + 3) / 4, 16 * widest + 16);
        Allocate(block_, static_cast<std::size_t>(blockQuads_) * kQuadBytes);
        recompute_.reserve(quads_.Quads.size() * 3);
        order_ = LeftToRight(quads_.FirstQuad);
        // The lists' values, up to a whole number of sixteen lists for VnniValuesToRows, and
        // room to align them to 64 bytes.
        const std::size_t lists = (quads_.Quads.size() + 15) / 16 * 16;
        Allocate(values_, lists * kVnniValueBytes + 64);
        const auto address = reinterpret_cast<std::uintptr_t>(values_.data());
        valuesData_ = values_.data() + (64 - address % 64) % 64;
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
        for (const std::size_t i : order_) {
            MakeQuadsReady(in, quads_.FirstQuad[i], quads_.Quads[i]);
            const int from = quads_.Quads[i] > 0 ? quads_.FirstQuad[i] - blockFirst_ : 0;
            std::uint64_t close = GroupVnni(block_.data() + static_cast<std::ptrdiff_t>(from) * kQuadBytes,
                                            quads_.Quads[i], quads_.Digits.data() + quads_.DigitStart[i],
                                            quads_.Scales.data() + 3 * i, quads_.Tolerance[i], quads_.NearBlack[i],
                                            quads_.PerLevel[i], valuesData_ + i * kVnniValueBytes);
            const TapList& taps = table_.Lists[i];
            for (close &= live; close; close &= close - 1) {
                const int lane = __builtin_ctzll(close), r = lane % 16, c = lane / 16;
                recompute_.push_back({taps.Taps, taps.Count, in[r] + c, out[r] + 3 * i + c});
            }
        }
        // The values go to the rows once the block is done, sixteen lists at a time: copied
        // list by list straight after GroupVnni's store, each copy waited for that store. The
        // lanes to recompute are written over them.
        VnniValuesToRows(valuesData_, quads_.Quads.size(), count, out);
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
    std::vector<std::uint8_t> values_;    // each list's values for the block's rows
    std::uint8_t* valuesData_ = nullptr;  // where they start in values_, aligned to 64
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
