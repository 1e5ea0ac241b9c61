// Thumbnails: decoding, the Hermite resampler and encoding together, checked against
// an independent computation (djpeg, the reference resampler of the test support, cjpeg).

#include "Thumbnail.h"
#include "Errors.h"
#include "JPEGImage.h"
#include "ReferenceResample.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace qv;
using namespace qvtest;

namespace {

// ---- helpers -----------------------------------------------------------------------------

struct Made {
    TBitmap source, thumb;
    TJPEGImage picture;
};

// Our thumbnail of a JPEG stream at a quality: the encoded bytes.
Bytes OurThumbnail(const Bytes& jpeg, int quality)
{
    TJPEGPic record;
    record.LoadFromBytes(jpeg);
    Made m;
    MakeThumbnail(record, m.source, m.thumb, m.picture);
    EncodeThumbnail(m.picture, quality);
    return m.picture.EncodedBytes();
}

}  // namespace

TEST(Thumbnail, ReferenceResamplerKnowsTheHermiteTaps)
{
    // The reference must itself be right for the cross-check to mean anything: the
    // taps of two well-known axes, enlarging 100 to 185 and reducing 150 to 100.
    const auto up = ReferenceTaps(100, 185, ReferenceHermite, 3.0f);
    ASSERT_EQ(up[1].size(), 2u);
    EXPECT_EQ(up[1][0].Index, 0);
    EXPECT_FLOAT_EQ(up[1][0].Weight, 0.44304487f);
    EXPECT_FLOAT_EQ(up[1][1].Weight, 0.5569551f);
    const auto down = ReferenceTaps(150, 100, ReferenceHermite, 3.0f);
    ASSERT_EQ(down[0].size(), 3u);
    EXPECT_EQ(down[0][0].Index, 1);
    EXPECT_EQ(down[0][0].Weight, 0.1742447f);
    EXPECT_EQ(down[0][1].Weight, 0.66442955f);
    ASSERT_EQ(down[99].size(), 3u);
    EXPECT_EQ(down[99][2].Index, 149);
    // A uniform row of 128 reduced 150 -> 100 is not renormalised.
    const TBitmap row = ReferenceResample(MakeUniform(150, 1, 128, 128, 128), 100, 1, ReferenceHermite, 3.0f);
    int low = 255, high = 0;
    for (int x = 0; x < 100; ++x) {
        low = std::min<int>(low, row.ScanLine(0)[3 * x]);
        high = std::max<int>(high, row.ScanLine(0)[3 * x]);
    }
    EXPECT_EQ(low, 126);
    EXPECT_EQ(high, 130);
}

TEST(Thumbnail, SizesOfTheEdgeCases)
{
    struct Case {
        int width, height, thumbHeight;
    };
    const Case cases[] = {
        {4000, 3000, 75}, {3000, 4000, 133}, {50, 40, 80},   {1, 1, 100},
        {100, 37, 37},    {100, 1, 1},       {5000, 100, 2}, {101, 7, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ThumbnailHeight(c.width, c.height), c.thumbHeight);
        TJPEGPic record;
        record.LoadFromBytes(OwnJpeg(MakeUniform(c.width, c.height, 40, 120, 200)));
        Made m;
        MakeThumbnail(record, m.source, m.thumb, m.picture);
        EXPECT_EQ(m.source.Width(), c.width);
        EXPECT_EQ(m.source.Height(), c.height);
        EXPECT_EQ(m.thumb.Width(), 100);
        EXPECT_EQ(m.thumb.Height(), c.thumbHeight);
        // The thumbnail picture holds the scaled pixels and no stream yet.
        EXPECT_FALSE(m.picture.HasEncodedBytes());
        EXPECT_EQ(m.picture.Width(), 100);
        EXPECT_EQ(m.picture.Height(), c.thumbHeight);
        TBitmap held;
        m.picture.AssignTo(held);
        EXPECT_EQ(held, m.thumb);
    }
}

// The height is height * 100 div width in 32-bit integers, the product first.
TEST(Thumbnail, HeightArithmetic)
{
    EXPECT_EQ(ThumbnailHeight(3000, 4000), 133);
    EXPECT_EQ(ThumbnailHeight(5100, 100), 1);
    EXPECT_EQ(ThumbnailHeight(10100, 100), 0);
    EXPECT_EQ(ThumbnailHeight(65500, 65500), 100);
    EXPECT_EQ(ThumbnailHeight(7, 3), 42);
    EXPECT_EQ(ErrorOf([] { ThumbnailHeight(0, 0); }), "Division by zero");
    EXPECT_EQ(ErrorOf([] { ThumbnailHeight(0, 50); }), "Division by zero");
}

// A picture of 100 pixels wide still passes through the resampler: with scale 1 every
// pixel keeps its value, so the thumbnail is the decoded picture itself.
TEST(Thumbnail, HundredPixelsWideKeepsItsPixels)
{
    const TBitmap pixels = MakePattern(100, 61, 3);
    TJPEGPic record;
    record.LoadFromBytes(OwnJpeg(pixels, 95));
    Made m;
    MakeThumbnail(record, m.source, m.thumb, m.picture);
    EXPECT_EQ(m.thumb, m.source);
    EXPECT_EQ(m.thumb.Height(), 61);
}

// Failures, each with the bitmaps it leaves: what the resampler fixes for flat pictures,
// "Division by zero" for an empty one.
TEST(Thumbnail, FlatAndEmptyPicturesFail)
{
    struct Case {
        const char* name;
        TBitmap pixels;
        std::string error;
        std::string inWords;  // as the window and the command line say it
    };
    const Case cases[] = {
        {"5100 x 100: height 1", MakeUniform(5100, 100, 1, 2, 3), "Floating point division by zero",
         "too wide for a 100-pixel thumbnail (5100 x 100; Floating point division by zero)"},
        {"10100 x 100: height 0", MakeUniform(10100, 100, 1, 2, 3), "Scan line index out of range",
         "too wide for a 100-pixel thumbnail (10100 x 100; Scan line index out of range)"},
        {"20000 x 1: height 0 from one row", MakeUniform(20000, 1, 1, 2, 3), "Floating point division by zero",
         "too wide for a 100-pixel thumbnail (20000 x 1; Floating point division by zero)"},
        {"empty", TBitmap(), "Division by zero", "Division by zero"},
        {"10 x 0", TBitmap(10, 0), "Source bitmap too small", "Source bitmap too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage picture;
        picture.Assign(c.pixels);
        Made m;
        m.picture.Assign(MakeUniform(4, 4, 9, 9, 9));
        EXPECT_EQ(ErrorOf([&] { MakeThumbnail(picture, m.source, m.thumb, m.picture); }), c.error);
        try {
            MakeThumbnail(picture, m.source, m.thumb, m.picture);
        } catch (const Exception& e) {
            EXPECT_EQ(MessageInWords(e), c.inWords);
        }
        // The thumbnail picture is only reached after a successful scaling.
        EXPECT_EQ(m.picture.Width(), 4);
    }
}

// A record loaded from a file that is JPEG only by its name fails in the decoding,
// with its JPEG error, and a file declaring a huge frame fails before anything of its
// size is allocated, the source bitmap included.
TEST(Thumbnail, PicturesThatCannotBeDecoded)
{
    TJPEGPic empty;
    empty.LoadFromBytes({});
    Made m;
    try {
        MakeThumbnail(empty, m.source, m.thumb, m.picture);
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Code(), 41);
    }

    TJPEGPic huge;
    huge.LoadFromBytes(WithFrame(OwnJpeg(MakePattern(16, 16)), [](Bytes& f) {
        f[1] = 0xEA, f[2] = 0x60, f[3] = 0xEA, f[4] = 0x60;  // 60000 x 60000
    }));
    Made h;
    h.source = MakeUniform(3, 2, 1, 1, 1);
    EXPECT_EQ(ErrorOf([&] { MakeThumbnail(huge, h.source, h.thumb, h.picture); }), "Out of memory");
    EXPECT_EQ(h.source.Width(), 3);
    EXPECT_FALSE(huge.HasBitmap());
}

// CMYK photographs get colour thumbnails: the red and the blue half stay red and blue.
TEST(Thumbnail, CmykPictureGetsAColourThumbnail)
{
    for (FourComponentKind kind : {FourComponentKind::AdobeCmyk, FourComponentKind::AdobeYcck}) {
        TJPEGPic record;
        record.LoadFromBytes(FourComponentJpeg(400, 200, kind, [](int x, int) {
            return x < 200 ? Ink{0, 255, 255, 0} : Ink{255, 255, 0, 0};
        }));
        Made m;
        MakeThumbnail(record, m.source, m.thumb, m.picture);
        EncodeThumbnail(m.picture, 90);
        TJPEGImage written;
        written.LoadFromBytes(m.picture.EncodedBytes());
        TBitmap shown;
        written.AssignTo(shown);
        ASSERT_EQ(shown.Width(), 100);
        ASSERT_EQ(shown.Height(), 50);
        const std::uint8_t* red = shown.ScanLine(25) + 3 * 20;
        const std::uint8_t* blue = shown.ScanLine(25) + 3 * 80;
        EXPECT_GT(red[2], 200);
        EXPECT_LT(red[0], 60);
        EXPECT_LT(red[1], 60);
        EXPECT_GT(blue[0], 200);
        EXPECT_LT(blue[2], 60);
    }
}

// The caller reuses its bitmaps and thumbnail picture from one picture to the next; what
// an earlier picture left in them never shows in a later thumbnail.
TEST(Thumbnail, ReusedBitmapsGiveTheSameThumbnails)
{
    const Bytes pictures[] = {
        OwnJpeg(MakePattern(640, 480, 1)),
        OwnJpeg(MakePattern(37, 90, 2)),
        OwnJpeg(MakePattern(1200, 300, 3)),
        OwnJpeg(MakePattern(100, 100, 4)),
    };
    Made reused;
    for (const Bytes& jpeg : pictures) {
        TJPEGPic record;
        record.LoadFromBytes(jpeg);
        MakeThumbnail(record, reused.source, reused.thumb, reused.picture);
        EncodeThumbnail(reused.picture, 75);
        EXPECT_EQ(reused.picture.EncodedBytes(), OurThumbnail(jpeg, 75));
    }
}

// The whole road against an independent one: djpeg decodes, the reference above
// scales, cjpeg encodes. The streams must be the same, byte for byte.
TEST(Thumbnail, SameStreamAsDjpegReferenceScalingAndCjpeg)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    struct Case {
        int width, height;
        std::vector<std::string> cjpegArgs;  // how the picture itself was made
        std::vector<int> qualities;
    };
    const Case cases[] = {
        {4000, 3000, {"-quality", "92"}, {90}},  // 12 megapixels
        {640, 480, {}, {1, 50, 100}},
        {333, 500, {"-progressive"}, {75}},
        {150, 97, {"-sample", "1x1"}, {30}},
        {64, 48, {}, {90}},  // enlarged
        {1, 1, {}, {60}},
        {1000, 20, {}, {90}},  // a strip: two output rows from twenty
    };
    for (const Case& c : cases) {
        for (int quality : c.qualities) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(quality));
            const std::string file = MakeJpegWithCjpeg(
                dir, "picture", MakePattern(c.width, c.height, static_cast<unsigned>(c.height)), c.cjpegArgs);
            const Bytes ours = OurThumbnail(ReadBytes(file), quality);

            const TBitmap decoded = DecodeWithDjpeg(dir, file);
            const TBitmap scaled = ReferenceResample(decoded, 100, c.height * 100 / c.width, ReferenceHermite, 3.0f);
            const std::string reference =
                MakeJpegWithCjpeg(dir, "reference", scaled, {"-baseline", "-quality", std::to_string(quality)});
            EXPECT_TRUE(ours == ReadBytes(reference)) << "thumbnail streams differ";
        }
    }
}
