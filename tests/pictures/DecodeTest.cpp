// The pixels a picture decodes, checked against djpeg, libjpeg's own decoder program,
// on files made by cjpeg and jpegtran.

#include "Errors.h"
#include "JPEGImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

using namespace qv;
using namespace qvtest;

namespace {

// Loads the file through TJPEGPic and copies the pixels out with AssignTo, the way a user of the
// class gets them. The picture is created here, so a default setting switched on around the call
// applies to it.
TBitmap Decoded(const std::string& path)
{
    TJPEGPic picture;
    picture.LoadFromFile(path);
    TBitmap bitmap;
    picture.AssignTo(bitmap);
    return bitmap;
}

// Index of the first differing byte, for readable failures on large bitmaps.
std::string FirstDifference(const TBitmap& a, const TBitmap& b)
{
    // Sizes come first because the loop below runs over the byte count of one bitmap and indexes
    // both with it; with unequal sizes it could read past the end of the other.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return "size " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
            std::to_string(b.Width()) + "x" + std::to_string(b.Height());
    for (std::size_t i = 0; i < a.ByteSize(); ++i)
        if (a.Data()[i] != b.Data()[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(a.Data()[i]) + " vs " +
                std::to_string(b.Data()[i]);
    // Empty means equal. The tests compare the result with "" so that a failure prints the place
    // and both values.
    return "";
}

// Switches the 8-bit screen rule on for pictures created in the scope.
class EightBitScreen {
public:
    EightBitScreen() { DefaultJPEGSettings().PixelFormat8Bit = true; }
    // Sets the default back to false, not to whatever it was before, so these scopes must not be
    // nested: the inner one would end the rule for the outer.
    ~EightBitScreen() { DefaultJPEGSettings().PixelFormat8Bit = false; }
};

}  // namespace

TEST(Decode, ColourPixelsEqualDjpeg)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    struct Case {
        const char* name;
        int width, height;
        std::vector<std::string> cjpegArgs;
    };
    // Odd sizes leave blocks partly filled at the right and bottom edges. With 16x16 units at
    // 4:2:0, 333x249 leaves 13 columns and 9 rows over, 257x193 leaves one of each, and 17x9 needs
    // a second unit for a single column.
    const Case cases[] = {
        {"baseline 4:2:0", 333, 249, {"-quality", "85"}}, {"one pixel", 1, 1, {}},
        {"partial blocks", 17, 9, {"-quality", "40"}},    {"4:4:4", 120, 80, {"-sample", "1x1"}},
        {"4:2:2", 121, 81, {"-sample", "2x1"}},           {"progressive", 257, 193, {"-progressive"}},
        {"restart markers", 200, 100, {"-restart", "1"}}, {"optimised Huffman", 150, 100, {"-optimize"}},
        {"arithmetic coding", 150, 100, {"-arithmetic"}}, {"RGB components", 90, 70, {"-rgb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both decoders read this same file, so what cjpeg lost in encoding cancels out and the
        // match can be exact.
        const std::string file = MakeJpegWithCjpeg(dir, "case", MakePattern(c.width, c.height, 7), c.cjpegArgs);
        EXPECT_EQ(FirstDifference(Decoded(file), DecodeWithDjpeg(dir, file)), "");
    }
}

TEST(Decode, ProgressiveFileFromJpegtranDecodesCompletely)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string baseline = MakeJpegWithCjpeg(dir, "base", MakePattern(300, 200, 3), {});
    RunTool({"jpegtran", "-progressive", baseline}, dir.File("progressive.jpg"));
    TJPEGPic picture;
    picture.LoadFromFile(dir.File("progressive.jpg"));
    EXPECT_EQ(picture.Width(), 300);
    EXPECT_EQ(picture.Height(), 200);
    TBitmap bitmap;
    picture.AssignTo(bitmap);
    EXPECT_EQ(FirstDifference(bitmap, DecodeWithDjpeg(dir, dir.File("progressive.jpg"))), "");
    // Lossless transcoding: the same pixels as the baseline file.
    EXPECT_EQ(FirstDifference(bitmap, Decoded(baseline)), "");
}

TEST(Decode, GrayscaleGivesThreeEqualBytesFrom236Levels)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string file = MakeJpegWithCjpeg(dir, "gray", MakePattern(211, 157, 5), {"-grayscale"});
    const TBitmap bitmap = Decoded(file);
    ASSERT_EQ(bitmap.Width(), 211);
    ASSERT_EQ(bitmap.Height(), 157);

    std::set<int> levels;
    // Spreads 236 levels evenly over 0..255, rounding to nearest (117 is half of 235). k = 0 gives
    // 0 and k = 235 gives 255; k = 5 gives 5 but k = 6 gives 7, so a gray of 6 in the output would
    // fail.
    for (int k = 0; k <= 235; ++k)
        levels.insert((255 * k + 117) / 235);
    std::set<int> seen;
    // Walks the buffer as one run of three-byte pixels, which relies on rows following each other
    // without padding. The assertions stop at the first bad pixel instead of reporting up to 33127
    // of them.
    for (std::size_t i = 0; i < bitmap.ByteSize(); i += 3) {
        const std::uint8_t* p = bitmap.Data() + i;
        ASSERT_EQ(p[0], p[1]) << "pixel " << i / 3;
        ASSERT_EQ(p[1], p[2]) << "pixel " << i / 3;
        ASSERT_TRUE(levels.count(p[0])) << "not a level: " << int(p[0]);
        seen.insert(p[0]);
    }
    EXPECT_GT(seen.size(), 100u);  // a real ramp, not a handful of grays
    // libjpeg's one-pass quantiser with Floyd-Steinberg, as djpeg -colors 236 runs it.
    EXPECT_EQ(FirstDifference(bitmap, DecodeWithDjpeg(dir, file, {"-colors", "236"})), "");
}

TEST(Decode, EightBitScreenReducesColourFilesTo236Colours)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string file = MakeJpegWithCjpeg(dir, "colour", MakePattern(180, 120, 9), {});
    TJPEGPic before;  // created before the switch: keeps full colour
    before.LoadFromFile(file);
    TBitmap reduced;
    {
        // Must come before the picture below, since a picture takes the rule when it is created.
        EightBitScreen screen;
        TJPEGPic picture;
        picture.LoadFromFile(file);
        picture.AssignTo(reduced);
    }
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < reduced.ByteSize(); i += 3) {
        const std::uint8_t* p = reduced.Data() + i;
        // Packs the three bytes into one number so that the set counts distinct colours: bytes 1,
        // 2, 3 become 1 + 512 + 196608 = 197121.
        colours.insert(p[0] | p[1] << 8 | p[2] << 16);
    }
    EXPECT_LE(colours.size(), 236u);
    // The lower bound keeps a nearly flat result from passing as a proper palette.
    EXPECT_GT(colours.size(), 100u);
    // Two-pass quantiser (histogram, then palette) with Floyd-Steinberg, as djpeg runs it.
    EXPECT_EQ(FirstDifference(reduced, DecodeWithDjpeg(dir, file, {"-colors", "236"})), "");

    TBitmap full;
    before.AssignTo(full);
    EXPECT_EQ(FirstDifference(full, DecodeWithDjpeg(dir, file)), "");
}

TEST(Decode, StreamCutShortDecodesLikeDjpeg)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string file = MakeJpegWithCjpeg(dir, "whole", MakePattern(400, 300, 11), {});
    const Bytes whole = ReadBytes(file);
    const long sos = FindMarker(whole, 0xDA);
    ASSERT_GT(sos, 0);
    // The two bytes after the marker hold the length of the scan header, high byte first and
    // counting themselves. A three-component header has length 12, so the compressed data starts
    // at sos + 14.
    const std::size_t scanStart = static_cast<std::size_t>(sos) + 2 + ((whole[sos + 2] << 8) | whole[sos + 3]);
    // The longest fixed cut is 8193 bytes, so the file must be longer for each cut to remove
    // something.
    ASSERT_GT(whole.size(), 2 * 4096 + 1u);
    const std::pair<const char*, std::size_t> cuts[] = {
        {"half the scan", scanStart + (whole.size() - scanStart) / 2},
        {"no scan data", scanStart},
        {"last byte missing", whole.size() - 1},
        {"end of image marker missing", whole.size() - 2},
        // The stream is handed to libjpeg 4096 bytes at a time: cuts at and around the
        // end of a read.
        {"one full read", 4096},
        {"one byte into the third read", 2 * 4096 + 1},
    };
    for (auto [name, length] : cuts) {
        SCOPED_TRACE(name);
        const std::string cut = dir.File("cut.jpg");
        WriteBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        TJPEGPic picture;
        // Loading has to succeed even with no scan data left, as the header with the size is still
        // whole.
        ASSERT_NO_THROW(picture.LoadFromFile(cut));
        EXPECT_EQ(picture.Width(), 400);
        TBitmap bitmap;
        ASSERT_NO_THROW(picture.AssignTo(bitmap));
        // djpeg gets the same shortened file, so the part after the cut must match too, whatever
        // libjpeg fills it with.
        EXPECT_EQ(FirstDifference(bitmap, DecodeWithDjpeg(dir, cut)), "");
    }
}

TEST(Decode, BytesAfterTheEndOfImageAreIgnored)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string file = MakeJpegWithCjpeg(dir, "clean", MakePattern(64, 48, 2), {});
    Bytes withTail = ReadBytes(file);
    const std::string tail = "trailing text, then another SOI: \xFF\xD8\xFF";
    withTail.insert(withTail.end(), tail.begin(), tail.end());
    WriteBytes(dir.File("tail.jpg"), withTail);
    EXPECT_EQ(FirstDifference(Decoded(dir.File("tail.jpg")), Decoded(file)), "");
}

// CMYK and YCCK photographs (print work, Photoshop exports) decode to colour. Files
// with Adobe's marker store the inks inverted, as Adobe's applications write them.
TEST(Decode, FourComponentFilesBecomeColour)
{
    // Needs no reference tools: the files are built by the test's own helper and the expected
    // colours are worked out by hand.
    TempDir dir;
    struct Patch {
        Ink inks;  // true ink amounts, 255 = full
        std::array<int, 3> bgr;
    };
    const Patch left = {{0, 255, 255, 0}, {0, 0, 255}};      // red
    // Each colour is (255 - ink) * (255 - black) / 255. Red is 55 * 235 / 255 = 51, green 175 *
    // 235 / 255 = 161 and blue 255 * 235 / 255 = 235, stored in the order blue, green, red.
    const Patch right = {{200, 80, 0, 20}, {235, 161, 51}};  // light blue
    const std::pair<const char*, FourComponentKind> cases[] = {
        {"Adobe CMYK", FourComponentKind::AdobeCmyk},
        {"Adobe YCCK", FourComponentKind::AdobeYcck},
        {"plain CMYK", FourComponentKind::PlainCmyk},
    };
    for (auto [name, kind] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(dir.File("cmyk.jpg"),
                   FourComponentJpeg(64, 32, kind, [&](int x, int) { return x < 32 ? left.inks : right.inks; }));
        const TBitmap bitmap = Decoded(dir.File("cmyk.jpg"));
        ASSERT_EQ(bitmap.Width(), 64);
        ASSERT_EQ(bitmap.Height(), 32);
        // Both columns lie 20 pixels from the colour change at x = 32, outside the blocks that
        // touch it, so the edge cannot tint them.
        for (auto [x, patch] : {std::pair{12, left}, std::pair{52, right}}) {
            const std::uint8_t* p = bitmap.ScanLine(16) + 3 * x;
            // The tolerance of 6 leaves room for compression loss and rounding in the colour
            // conversions.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(p[i], patch.bgr[i], 6) << "x " << x << " byte " << i;
        }
    }
}

TEST(Decode, ReadingTheSizeNeverDecodes)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const std::string file = MakeJpegWithCjpeg(dir, "big", MakeUniform(4000, 3000, 90, 140, 200), {});
    TJPEGPic picture;
    picture.LoadFromFile(file);
    EXPECT_EQ(picture.Width(), 4000);
    EXPECT_EQ(picture.Height(), 3000);
    // Holds only while nothing above asks for pixels: loading and reading the size must leave the
    // bitmap unmade. Decoded, it would take 4000 * 3000 * 3 = 36 million bytes.
    EXPECT_FALSE(picture.HasBitmap());
    EXPECT_EQ(picture.BitmapBytes(), 0u);
}
