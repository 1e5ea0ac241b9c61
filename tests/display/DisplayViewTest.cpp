// The display box's two views, made from part of the decoding: the stored pixels of any
// rectangle, the top-left corner at natural size and the picture scaled to the box, each
// byte for byte what the whole decoded bitmap gives, over every kind of file the decoder
// treats differently and in sizes that are multiples of nothing.

#include "DisplayView.h"

#include "Errors.h"
#include "ExifBuilder.h"
#include "JPEGImage.h"
#include "Kernels.h"
#include "Orientation.h"
#include "Resample.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

struct Fixture {
    std::string Name;
    Bytes Stream;
    bool EightBitScreen = false;
};

Bytes Cjpeg(const TempDir& dir, const std::string& name, int width, int height, unsigned seed,
            const std::vector<std::string>& args)
{
    return ReadBytes(MakeJpegWithCjpeg(dir, name, MakePattern(width, height, seed), args));
}

Bytes CutShort(const Bytes& stream, double share)
{
    return Bytes(stream.begin(), stream.begin() + static_cast<long>(static_cast<double>(stream.size()) * share));
}

std::vector<Fixture> Fixtures(const TempDir& dir)
{
    const auto ink = [](int x, int y) {
        return Ink{std::uint8_t(x), std::uint8_t(y * 2), std::uint8_t(40 + x / 3), std::uint8_t(x ^ y)};
    };
    return {
        {"4:2:0", Cjpeg(dir, "420", 517, 389, 1, {"-sample", "2x2"})},
        {"4:2:2", Cjpeg(dir, "422", 403, 259, 2, {"-sample", "2x1"})},
        {"4:4:0", Cjpeg(dir, "440", 251, 397, 3, {"-sample", "1x2"})},
        {"4:4:4", Cjpeg(dir, "444", 389, 211, 4, {"-sample", "1x1"})},
        {"4:1:1", Cjpeg(dir, "411", 421, 233, 5, {"-sample", "4x1"})},
        {"progressive", Cjpeg(dir, "prog", 471, 353, 6, {"-progressive"})},
        // Later scans missing: block smoothing fills in the lost coefficients from the
        // neighbouring blocks, across any crop.
        {"progressive cut short",
         CutShort(Cjpeg(dir, "progcut", 467, 349, 7, {"-progressive", "-quality", "40"}), 0.3)},
        {"progressive, the first scans only",
         CutShort(Cjpeg(dir, "progdc", 509, 347, 23, {"-progressive", "-quality", "30"}), 0.12)},
        {"grayscale", Cjpeg(dir, "gray", 299, 207, 8, {"-grayscale"})},
        {"progressive grayscale", Cjpeg(dir, "pgray", 333, 271, 9, {"-grayscale", "-progressive"})},
        {"restart every row", Cjpeg(dir, "rst", 413, 287, 10, {"-restart", "1"})},
        {"restart every 3 blocks", Cjpeg(dir, "rstb", 397, 301, 11, {"-restart", "3B", "-sample", "2x1"})},
        {"arithmetic coding", Cjpeg(dir, "arith", 311, 227, 12, {"-arithmetic"})},
        {"cut short in the scan", CutShort(Cjpeg(dir, "cut", 400, 301, 13, {}), 0.6)},
        {"Adobe CMYK", FourComponentJpeg(301, 223, FourComponentKind::AdobeCmyk, ink)},
        {"Adobe YCCK", FourComponentJpeg(257, 199, FourComponentKind::AdobeYcck, ink)},
        {"plain CMYK", FourComponentJpeg(211, 197, FourComponentKind::PlainCmyk, ink)},
        {"smaller than the box", Cjpeg(dir, "small", 53, 41, 14, {})},
        {"one pixel", Cjpeg(dir, "one", 1, 1, 15, {})},
        {"one row", Cjpeg(dir, "row", 700, 1, 16, {})},
        {"8-bit screen", Cjpeg(dir, "pal", 311, 233, 17, {}), true},
    };
}

// Switches the 8-bit screen rule on for the pictures made in the scope, when asked.
class Screen {
public:
    explicit Screen(bool eightBit) { DefaultJPEGSettings().PixelFormat8Bit = eightBit; }
    ~Screen() { DefaultJPEGSettings().PixelFormat8Bit = false; }
};

// The part of `whole` inside the rectangle, cut to it, as plain copying gives it.
TBitmap Part(const TBitmap& whole, int x, int y, int width, int height)
{
    const int left = std::clamp(x, 0, whole.Width());
    const int top = std::clamp(y, 0, whole.Height());
    const int right = std::clamp(x + width, left, whole.Width());
    const int bottom = std::clamp(y + height, top, whole.Height());
    if (right == left || bottom == top)
        return TBitmap();
    TBitmap part(right - left, bottom - top);
    for (int row = top; row < bottom; ++row)
        std::copy_n(whole.ScanLine(row) + 3 * left, 3 * (right - left), part.ScanLine(row - top));
    return part;
}

struct Rect {
    const char* Name;
    int X, Y, Width, Height;
};

// The rectangles a box of 185 x 185 can show of a w x h picture, whatever its turn, and a
// few that stress the edges of the crop and the skip.
std::vector<Rect> Rects(int w, int h)
{
    constexpr int box = 185;
    return {
        {"top-left", 0, 0, box, box},
        {"top-right", w - box, 0, box, box},
        {"bottom-left", 0, h - box, box, box},
        {"bottom-right", w - box, h - box, box, box},
        {"inside, odd offsets", w / 3 + 1, h / 3 + 3, 77, 41},
        {"one pixel at the far corner", w - 1, h - 1, 1, 1},
        {"one column", w / 2 + 5, 0, 1, h},
        {"the whole picture", 0, 0, w, h},
        {"running over the edges", w - 10, h - 7, box, box},
        {"beginning before the picture", -20, -30, 60, 70},
        {"outside", w + 3, 0, 10, 10},
        {"empty", 5, 5, 0, 10},
    };
}

class DisplayView : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveReferenceTools())
            GTEST_SKIP() << "cjpeg not on PATH (package libjpeg-turbo-progs)";
    }
    TempDir dir;
};

TEST_F(DisplayView, ARegionHoldsTheWholeDecodingsPixelsThere)
{
    for (const Fixture& f : Fixtures(dir)) {
        Screen screen(f.EightBitScreen);
        TJPEGPic picture;
        picture.LoadFromBytes(f.Stream);
        TBitmap whole;
        picture.DecodeTo(whole);
        for (const Rect& r : Rects(whole.Width(), whole.Height())) {
            SCOPED_TRACE(f.Name + ", " + r.Name);
            const TBitmap region = DecodeRegion(picture, r.X, r.Y, r.Width, r.Height);
            const TBitmap expected = Part(whole, r.X, r.Y, r.Width, r.Height);
            ASSERT_EQ(region.Width(), expected.Width());
            ASSERT_EQ(region.Height(), expected.Height());
            EXPECT_TRUE(region == expected);
        }
        EXPECT_FALSE(picture.HasBitmap());

        // A picture that holds its bitmap is copied from.
        TBitmap held;
        picture.AssignTo(held);
        EXPECT_TRUE(DecodeRegion(picture, 3, 2, 200, 190) == Part(whole, 3, 2, 200, 190)) << f.Name;
    }
}

TEST_F(DisplayView, NaturalSizeIsTheTopLeftCornerEitherWay)
{
    for (const Fixture& f : Fixtures(dir)) {
        SCOPED_TRACE(f.Name);
        Screen screen(f.EightBitScreen);
        TJPEGPic picture;
        picture.LoadFromBytes(f.Stream);
        TBitmap whole;
        picture.DecodeTo(whole);
        const TBitmap expected = Part(whole, 0, 0, 185, 185);
        EXPECT_TRUE(CornerView(picture, 185, 185) == expected);
        EXPECT_TRUE(CheckedCornerView(picture, 185, 185) == expected);
        EXPECT_FALSE(picture.HasBitmap());
    }
}

TEST_F(DisplayView, ScaledIsTheResamplingOfTheWholeBitmap)
{
    const std::pair<int, int> boxes[] = {{185, 185}, {97, 203}, {1, 1}, {600, 2}};
    for (const Fixture& f : Fixtures(dir)) {
        Screen screen(f.EightBitScreen);
        TJPEGPic picture;
        picture.LoadFromBytes(f.Stream);
        TBitmap whole;
        picture.DecodeTo(whole);
        for (const auto& [width, height] : boxes) {
            SCOPED_TRACE(f.Name + ", " + std::to_string(width) + " x " + std::to_string(height));
            TBitmap expected(width, height);
            TBitmap source = whole;
            const std::string expectedError =
                ErrorOf([&] { ResampleBitmap(source, expected, HermiteKernel, DisplaySupport); });
            TBitmap view;
            const std::string error = ErrorOf([&] { view = ScaledView(picture, width, height); });
            EXPECT_EQ(error, expectedError);
            if (expectedError.empty()) {
                EXPECT_TRUE(view == expected);
            }
        }
        EXPECT_FALSE(picture.HasBitmap());
    }
}

TEST_F(DisplayView, FailuresAreTheDecodersFirstOnes)
{
    const Bytes colour = Cjpeg(dir, "c", 200, 150, 20, {});
    struct Case {
        const char* Name;
        Bytes Stream;
        const char* MaxMegapixels;
        const char* Message;  // every view's, and the whole decoding's
    };
    const Case cases[] = {
        {"no bytes", {}, nullptr, "JPEG error #41"},
        {"two components", TwoComponentJpeg(40, 30), nullptr, nullptr},
        {"beyond the size limit", colour, "0.02", "Out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TJPEGPic picture;
        if (!c.Stream.empty())
            picture.LoadFromBytes(c.Stream);
        const ScopedEnv limit("QUILTVIEW_MAX_MEGAPIXELS", c.MaxMegapixels);
        TBitmap whole;
        const std::string expected = ErrorOf([&] { picture.DecodeTo(whole); });
        ASSERT_NE(expected, "");
        if (c.Message) {
            EXPECT_EQ(expected, c.Message);
        }
        EXPECT_EQ(ErrorOf([&] { CornerView(picture, 185, 185); }), expected);
        EXPECT_EQ(ErrorOf([&] { CheckedCornerView(picture, 185, 185); }), expected);
        EXPECT_EQ(ErrorOf([&] { ScaledView(picture, 185, 185); }), expected);
    }
}

// A stream whose scan is followed by a second scan header where its end should be: the
// rows decode (the lost data comes out grey), and the whole decoding fails at the end.
Bytes FailingAtTheEnd(const Bytes& stream)
{
    const long sos = FindMarker(stream, 0xDA);
    const std::size_t sosLength = (std::size_t{stream.at(sos + 2)} << 8) | stream.at(sos + 3);
    const auto scanStart = stream.begin() + sos + 2 + static_cast<long>(sosLength);
    Bytes damaged(stream.begin(), scanStart + (stream.end() - scanStart) * 3 / 4);
    damaged.insert(damaged.end(), stream.begin() + sos, scanStart);
    damaged.insert(damaged.end(), {0x00, 0x00, 0xFF, 0xD9});
    return damaged;
}

TEST_F(DisplayView, OnlyTheWholeDecodingsSeeDamageBelowTheCorner)
{
    TJPEGPic picture;
    picture.LoadFromBytes(FailingAtTheEnd(Cjpeg(dir, "end", 400, 400, 21, {})));
    TBitmap whole;
    const std::string expected = ErrorOf([&] { picture.DecodeTo(whole); });
    ASSERT_NE(expected, "");
    // Adding a picture makes the checked view, so such a file never joins the selection.
    EXPECT_EQ(ErrorOf([&] { CheckedCornerView(picture, 185, 185); }), expected);
    EXPECT_EQ(ErrorOf([&] { ScaledView(picture, 185, 185); }), expected);
    const TBitmap corner = CornerView(picture, 185, 185);
    EXPECT_EQ(corner.Width(), 185);
    EXPECT_EQ(corner.Height(), 185);
}

TEST_F(DisplayView, ASetCancelFlagAbandonsTheWholeDecodings)
{
    TJPEGPic picture;
    picture.LoadFromBytes(Cjpeg(dir, "c", 300, 200, 22, {}));
    std::atomic<bool> cancel{true};
    EXPECT_THROW(ScaledView(picture, 185, 185, &cancel), EAbort);
    EXPECT_THROW(CheckedCornerView(picture, 185, 185, &cancel), EAbort);
    cancel = false;
    EXPECT_EQ(CheckedCornerView(picture, 185, 185, &cancel).Width(), 185);
}

}  // namespace

namespace {

// Pictures with an EXIF orientation show upright in both views, byte for byte what the
// whole decoding turned upright gives: the corner of the stored picture that shows is a
// different one for each orientation, and for a picture larger than the box and one
// smaller than it on either axis.
TEST_F(DisplayView, PicturesShowUprightInEveryOrientation)
{
    const Bytes shapes[] = {
        Cjpeg(dir, "wide", 317, 211, 31, {"-sample", "2x2"}),
        Cjpeg(dir, "tall", 143, 389, 32, {"-sample", "2x1", "-progressive"}),
        Cjpeg(dir, "small", 97, 61, 33, {}),
    };
    for (const Bytes& stream : shapes) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            ExifTree tree;
            tree.Directories = {Directory({ShortField(tiff::Orientation, static_cast<std::uint16_t>(orientation))})};
            TJPEGPic picture;
            picture.LoadFromBytes(WithSegments(stream, {ExifSegment(LayTiff(tree).Data)}));
            SCOPED_TRACE(std::to_string(picture.Width()) + "x" + std::to_string(picture.Height()) + " orientation " +
                         std::to_string(orientation));
            TBitmap stored;
            picture.DecodeTo(stored);
            const TBitmap upright = Turned(stored, static_cast<Orientation>(orientation));
            const TBitmap corner = Part(upright, 0, 0, 185, 185);
            EXPECT_TRUE(CornerView(picture, 185, 185) == corner);
            EXPECT_TRUE(CheckedCornerView(picture, 185, 185) == corner);
            TBitmap expected(185, 185);
            TBitmap source = upright;
            ResampleBitmap(source, expected, HermiteKernel, DisplaySupport);
            EXPECT_TRUE(ScaledView(picture, 185, 185) == expected);
        }
    }
}

}  // namespace
