// Pictures turned upright by their EXIF orientation: every thumbnail equals decoding the
// stored picture (djpeg), turning it as the tag says (written out here pixel by pixel),
// scaling it with the plain reference resampler and encoding it (cjpeg); the run, the
// bitmap path and the thumbnailer agree; the copies stay the files themselves.

#include "ExifBuilder.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "ReferenceResample.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvtest;

namespace {

// The upright picture, from the meaning of each EXIF value: where upright pixel (x, y)
// comes from in the stored picture of width w and height h.
qv::TBitmap TurnedByHand(const qv::TBitmap& stored, int orientation)
{
    const int w = stored.Width(), h = stored.Height();
    const bool swaps = orientation >= 5;
    qv::TBitmap upright(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < upright.Height(); ++y) {
        for (int x = 0; x < upright.Width(); ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                sx = y, sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y, sy = x;
                break;
            default:
                break;
            }
            for (int b = 0; b < 3; ++b)
                upright.ScanLine(y)[3 * x + b] = stored.ScanLine(sy)[3 * sx + b];
        }
    }
    return upright;
}

Bytes WithOrientation(const Bytes& stream, int orientation, bool bigEndian)
{
    ExifTree tree;
    tree.BigEndian = bigEndian;
    tree.Directories = {Directory(
        {AsciiField(tiff::Make, "Phone"), ShortField(tiff::Orientation, static_cast<std::uint16_t>(orientation))})};
    return WithSegments(stream, {ExifSegment(LayTiff(tree).Data)});
}

}  // namespace

TEST(Upright, EveryOrientationInBothByteOrdersEqualsTurningThenScaling)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    // Not square and not a multiple of the blocks, so that every turn and mirror shows.
    const std::string plain = MakeJpegWithCjpeg(dir, "plain", MakePattern(157, 93, 5), {"-quality", "90"});
    const Bytes stream = ReadBytes(plain);
    const qv::TBitmap stored = DecodeWithDjpeg(dir, plain);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const qv::TBitmap upright = TurnedByHand(stored, orientation);
        const qv::TBitmap scaled =
            ReferenceResample(upright, 100, upright.Height() * 100 / upright.Width(), ReferenceHermite, 3.0f);
        const Bytes expected = ReadBytes(MakeJpegWithCjpeg(dir, "expected", scaled, {"-baseline", "-quality", "85"}));
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(std::to_string(orientation) + (bigEndian ? " MM" : " II"));
            qv::TJPEGPic picture;
            picture.LoadFromBytes(WithOrientation(stream, orientation, bigEndian));
            ASSERT_EQ(static_cast<int>(picture.Upright()), orientation);
            EXPECT_EQ(picture.Width(), 157) << "the header's size stays the stored one";

            qv::TBitmap thumb;
            qv::Thumbnailer thumbnailer;
            thumbnailer.Scale(picture, thumb);
            EXPECT_EQ(thumb.Height(), orientation >= 5 ? 168 : 59);  // 157 x 100 div 93, 93 x 100 div 157
            EXPECT_TRUE(thumbnailer.Encode(thumb, 85) == expected) << "the run's thumbnail";

            // The thumbnail maker of the settings dialog's API, through a whole bitmap.
            qv::TBitmap source, thumb2;
            qv::TJPEGImage thumbPicture;
            qv::MakeThumbnail(picture, source, thumb2, thumbPicture);
            qv::EncodeThumbnail(thumbPicture, 85);
            EXPECT_TRUE(thumbPicture.EncodedBytes() == expected) << "MakeThumbnail";

            // As stored when asked: the thumbnail of the picture without its tag.
            qv::TJPEGPic untagged;
            untagged.LoadFromBytes(stream);
            EXPECT_TRUE(qv::Thumbnailer(false).Encoded(picture, 70) == qv::Thumbnailer().Encoded(untagged, 70));
        }
    }
}

// A run writes the upright thumbnails, byte-for-byte copies (the tag kept: browsers turn
// the copy themselves) and thumbnails without EXIF, so that nothing turns them twice.
TEST(Upright, ARunWritesUprightThumbnailsAndUntouchedCopies)
{
    TempDir dir;
    const Bytes portrait = WithOrientation(MakeJpeg(120, 80, 3), 6, true);
    WriteBytes(dir.File("phone.jpg"), portrait);
    qv::TJPEGPic picture;
    picture.LoadFromFile(dir.File("phone.jpg"));
    ::mkdir(dir.File("page").c_str(), 0755);
    for (const bool upright : {true, false}) {
        qv::GenerateOptions options;
        options.TurnUpright = upright;
        qv::GeneratePage(dir.File("page/index.html"), {{"phone.jpg", &picture}}, qv::DefaultHeaderText(), {},
                         qv::PageSettings{}, options);
        EXPECT_TRUE(ReadBytes(dir.File("page/phone.jpg")) == portrait);
        const Bytes thumb = ReadBytes(dir.File("page/Thumbphone.jpg"));
        qv::TJPEGImage written;
        written.LoadFromBytes(thumb);
        EXPECT_EQ(written.Width(), 100);
        EXPECT_EQ(written.Height(), upright ? 150 : 66);
        EXPECT_EQ(written.Facts().Orientation, 1);
        EXPECT_EQ(FindMarker(thumb, 0xE1), -1) << "no EXIF in a thumbnail";
    }
}
