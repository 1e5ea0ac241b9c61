#include "ColumnStream.h"
#include "FlatTaps.h"
#include "Passes.h"
#include "RowFilter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qv::detail {

namespace {

// With the stored picture Sw x Sh and the upright one Sh x Sw, the upright rows' table (Sh
// to Dw) filters down the stored columns: its output i, a row of Sw pixels, is column i of
// the upright picture's intermediate image, made as soon as the stored rows it needs are
// in. The upright columns' table (Sw to Dh) then filters along those rows, giving the
// destination's columns, which are turned into place.
//
// Several destinations share nothing but the rows: each has a pass of its own, and every
// quad of rows goes to each while it is in the cache. The horizontal table reads the
// stored rows where they lie, and no block is turned that another destination could reuse.
class TColumnsFirst final : public TPasses {
public:
    explicit TColumnsFirst(const PassSetup& setup) : setup_(setup)
    {
        const int sh = setup.SourceHeight;
        for (const PictureSize& dest : setup.Destinations) {
            TapTable across = BuildTapTable(sh, dest.Width, AxisScale(dest.Width, sh), setup.Kernel, setup.Support);
            if (FlipsUprightX(setup.Turn))
                MirrorTaps(across, sh);
            Part& part = parts_.emplace_back();
            part.Size = dest;
            if (dest.Width > 0) {
                // Outputs are made after every quad of rows, or sooner.
                RingPlan plan = PlanRing(across, sh, kQuadRows, FlipsUprightX(setup.Turn));
                part.Stream.emplace(std::move(across), std::move(plan), sh,
                                    static_cast<std::ptrdiff_t>(setup.SourceWidth) * 3, setup.Level);
            }
        }
    }

    // A few quads at a time.
    int PreferredRows() const override { return 4 * kQuadRows; }

    void Push(const std::uint8_t* const* rows, int count) override
    {
        // Up to a quad's worth at a time, ending where quads end.
        for (int k = 0; k < count;) {
            const int n = std::min(count - k, kQuadRows - rowsIn_ % kQuadRows);
            for (Part& part : parts_)
                if (part.Stream)  // none when the destination has no column
                    part.Stream->Put(rowsIn_, rows + k, n);
            k += n;
            rowsIn_ += n;
        }
    }

    void Finish(TBitmap& destination, int which) override
    {
        Part& part = parts_[static_cast<std::size_t>(which)];
        // Taken out of the part, so that a failure below lets it go too.
        const std::optional<TColumnStream> stream = std::move(part.Stream);
        part.Stream.reset();
        const int sw = setup_.SourceWidth, dw = part.Size.Width, dh = part.Size.Height;
        TapTable down = BuildTapTable(sw, dh, AxisScale(dh, sw), setup_.Kernel, setup_.Support);
        if (FlipsUprightY(setup_.Turn))
            MirrorTaps(down, sw);
        // A destination of height 0 has no row layout: this is where such a call fails.
        std::uint8_t* const to = destination.ScanLine(0);
        if (!stream)
            return;
        // The destination turned: one row of dh pixels for each of its columns.
        const std::ptrdiff_t turnedStride = static_cast<std::ptrdiff_t>(dh) * 3;
        std::vector<std::uint8_t> turned;
        Allocate(turned, static_cast<std::size_t>(dw) * static_cast<std::size_t>(turnedStride));
        const auto filter = MakeRowFilter(std::move(down), sw, setup_.Level);
        const std::uint8_t* in[kMaxBlockRows];
        std::uint8_t* out[kMaxBlockRows];
        for (int i = 0; i < dw; i += filter->BlockRows()) {
            const int count = std::min(filter->BlockRows(), dw - i);
            for (int r = 0; r < count; ++r) {
                in[r] = stream->Output(i + r);
                out[r] = turned.data() + (i + r) * turnedStride;
            }
            filter->Filter(in, count, out);
        }
        TurnPixels(turned.data(), turnedStride, dh, dw, Orientation::Transpose, to, destination.Stride(), dw, dh);
    }

private:
    static constexpr int kQuadRows = 4;

    struct Part {
        PictureSize Size;
        std::optional<TColumnStream> Stream;  // none when the destination has no column
    };

    PassSetup setup_;
    std::vector<Part> parts_;
    int rowsIn_ = 0;
};

}  // namespace

std::unique_ptr<TPasses> MakeColumnsFirst(const PassSetup& setup) { return std::make_unique<TColumnsFirst>(setup); }

}  // namespace qv::detail
