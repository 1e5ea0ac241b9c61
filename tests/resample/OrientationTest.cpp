#include "Orientation.h"
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

using namespace qv;

namespace {

const Orientation kAll[] = {
    Orientation::Normal,    Orientation::MirrorLeftRight, Orientation::Turn180,    Orientation::MirrorTopBottom,
    Orientation::Transpose, Orientation::Turn90Clockwise, Orientation::Transverse, Orientation::Turn90CounterClockwise,
};

std::string Name(Orientation o) { return "orientation " + std::to_string(static_cast<int>(o)); }

TBitmap Noise(int width, int height, unsigned seed)
{
    TBitmap bmp(width, height);
    std::mt19937 rng(seed);
    for (std::size_t k = 0; k < bmp.ByteSize(); ++k)
        bmp.Data()[k] = static_cast<std::uint8_t>(rng());
    return bmp;
}

// The stored pixel that shows at upright (x, y), read off the EXIF meaning of each value,
// for a stored picture w x h.
std::pair<int, int> StoredPixel(Orientation o, int x, int y, int w, int h)
{
    switch (o) {
    case Orientation::Normal:
        return {x, y};
    case Orientation::MirrorLeftRight:
        return {w - 1 - x, y};
    case Orientation::Turn180:
        return {w - 1 - x, h - 1 - y};
    case Orientation::MirrorTopBottom:
        return {x, h - 1 - y};
    case Orientation::Transpose:  // stored row 0 is the left column, stored column 0 the top row
        return {y, x};
    case Orientation::Turn90Clockwise:  // stored row 0 is the right column, stored column 0 the top row
        return {y, h - 1 - x};
    case Orientation::Transverse:  // stored row 0 is the right column, stored column 0 the bottom row
        return {w - 1 - y, h - 1 - x};
    case Orientation::Turn90CounterClockwise:  // stored row 0 is the left column, stored column 0 the bottom row
        return {w - 1 - y, x};
    }
    return {x, y};
}

::testing::AssertionResult IsTurned(const TBitmap& upright, const TBitmap& stored, Orientation o)
{
    for (int y = 0; y < upright.Height(); ++y)
        for (int x = 0; x < upright.Width(); ++x) {
            const auto [sx, sy] = StoredPixel(o, x, y, stored.Width(), stored.Height());
            for (int c = 0; c < 3; ++c)
                if (upright.ScanLine(y)[3 * x + c] != stored.ScanLine(sy)[3 * sx + c])
                    return ::testing::AssertionFailure() << "upright pixel " << x << "," << y << " byte " << c;
        }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Orientation, SizesAndAxes)
{
    for (const Orientation o : kAll) {
        const bool swaps = static_cast<int>(o) >= 5;
        EXPECT_EQ(SwapsAxes(o), swaps) << Name(o);
        EXPECT_EQ(UprightSize(40, 30, o), swaps ? (PictureSize{30, 40}) : (PictureSize{40, 30})) << Name(o);
    }
    EXPECT_FALSE(SwapsAxes(static_cast<Orientation>(0)));
    EXPECT_FALSE(SwapsAxes(static_cast<Orientation>(9)));
}

TEST(Orientation, QuarterTurnsMoveTheCornersWhereAViewerExpects)
{
    // A 3 x 2 picture whose pixels are numbered 0..5 across the rows.
    TBitmap stored(3, 2);
    for (int k = 0; k < 6; ++k)
        stored.Data()[3 * k] = static_cast<std::uint8_t>(k);
    const auto at = [](const TBitmap& b, int x, int y) { return int(b.ScanLine(y)[3 * x]); };
    // Turned a quarter clockwise, the stored top-left corner goes to the top right, and the
    // bottom-left one to the top left.
    const TBitmap cw = Turned(stored, Orientation::Turn90Clockwise);
    ASSERT_EQ(cw.Width(), 2);
    EXPECT_EQ(at(cw, 1, 0), 0);
    EXPECT_EQ(at(cw, 0, 0), 3);
    EXPECT_EQ(at(cw, 0, 2), 5);
    // Counter-clockwise, the top-right corner goes to the top left.
    const TBitmap ccw = Turned(stored, Orientation::Turn90CounterClockwise);
    EXPECT_EQ(at(ccw, 0, 0), 2);
    EXPECT_EQ(at(ccw, 0, 2), 0);
    EXPECT_EQ(at(ccw, 1, 2), 3);
}

TEST(Orientation, TurnedMatchesThePixelByPixelReading)
{
    // 1 x 1 up to sizes that span several of the turn's tiles, odd in both directions.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {7, 5}, {2, 3}, {33, 65}, {150, 37}, {97, 130}};
    for (const auto& [w, h] : sizes) {
        const TBitmap stored = Noise(w, h, static_cast<unsigned>(w * 131 + h));
        for (const Orientation o : kAll) {
            SCOPED_TRACE(Name(o) + ", " + std::to_string(w) + "x" + std::to_string(h));
            const TBitmap upright = Turned(stored, o);
            ASSERT_EQ(PictureSize(upright.Width(), upright.Height()), UprightSize(w, h, o));
            EXPECT_TRUE(IsTurned(upright, stored, o));
        }
    }
}

TEST(Orientation, TurnedKeepsEmptyPicturesEmpty)
{
    for (const Orientation o : kAll) {
        const TBitmap upright = Turned(TBitmap(0, 5), o);
        EXPECT_EQ(upright.ByteSize(), 0u) << Name(o);
        EXPECT_EQ(PictureSize(upright.Width(), upright.Height()), UprightSize(0, 5, o)) << Name(o);
    }
}

TEST(Orientation, UnknownValuesCountAsNormal)
{
    const TBitmap stored = Noise(5, 3, 1);
    EXPECT_EQ(Turned(stored, static_cast<Orientation>(0)), stored);
    EXPECT_EQ(Turned(stored, static_cast<Orientation>(9)), stored);
}

TEST(Orientation, TurnedCornerIsTheTopLeftOfTurned)
{
    const TBitmap stored = Noise(70, 45, 9);
    const std::pair<int, int> boxes[] = {{185, 185}, {20, 30}, {1, 1}, {45, 70}, {0, 10}, {10, 0}, {-3, 5}};
    for (const Orientation o : kAll) {
        const TBitmap whole = Turned(stored, o);
        for (const auto& [bw, bh] : boxes) {
            SCOPED_TRACE(Name(o) + ", box " + std::to_string(bw) + "x" + std::to_string(bh));
            const TBitmap corner = TurnedCorner(stored, o, bw, bh);
            ASSERT_EQ(corner.Width(), std::clamp(bw, 0, whole.Width()));
            ASSERT_EQ(corner.Height(), std::clamp(bh, 0, whole.Height()));
            for (int y = 0; y < corner.Height(); ++y)
                for (int x = 0; x < 3 * corner.Width(); ++x)
                    ASSERT_EQ(corner.ScanLine(y)[x], whole.ScanLine(y)[x]) << x / 3 << "," << y;
        }
    }
}
