// HEIC pictures, made by libheif's encoder: their pixels are libheif's upright decoding
// (heif-convert's), their thumbnails that decoding scaled and encoded by the reference
// path, and the page links a full-size JPEG made from them that carries their metadata.

#include "Copies.h"
#include "ErrorOf.h"
#include "ExifBuilder.h"
#include "GeneratePage.h"
#include "HeifCodec.h"
#include "HeifFixtures.h"
#include "PageFormat.h"
#include "PictureKind.h"
#include "ReferenceResample.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvtest;

namespace {

// Four flat quadrants (red, green, blue, white from the top left, clockwise), so that
// every turn and mirror puts a known colour in a known corner.
qv::TBitmap Quadrants(int width, int height)
{
    qv::TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            std::uint8_t b = 0, g = 0, r = 0;
            if (!right && !bottom)
                r = 220;
            else if (right && !bottom)
                g = 200;
            else if (right && bottom)
                b = 220;
            else
                b = g = r = 240;
            bitmap.ScanLine(y)[3 * x] = b;
            bitmap.ScanLine(y)[3 * x + 1] = g;
            bitmap.ScanLine(y)[3 * x + 2] = r;
        }
    return bitmap;
}

// Which quadrant colour a pixel has: 'R', 'G', 'B', 'W', or '?' when none is near.
char ColourAt(const qv::TBitmap& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    const auto near = [&](int b, int g, int r) {
        return std::abs(p[0] - b) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - r) < 40;
    };
    return near(0, 0, 220) ? 'R' : near(0, 200, 0) ? 'G' : near(220, 0, 0) ? 'B' : near(240, 240, 240) ? 'W' : '?';
}

std::string Corners(const qv::TBitmap& bitmap)
{
    const int w = bitmap.Width() - 3, h = bitmap.Height() - 3;
    return {ColourAt(bitmap, 2, 2), ColourAt(bitmap, w, 2), ColourAt(bitmap, w, h), ColourAt(bitmap, 2, h)};
}

qvtest::HeicOptions Options(int bitDepth, bool alpha, int orientation)
{
    qvtest::HeicOptions options;
    options.BitDepth = bitDepth;
    options.Alpha = alpha;
    options.Orientation = orientation;
    return options;
}

// Like a photograph for an encoder: smooth light and colour over the frame, edges, and
// a fine texture in the brightness only (the colour of real scenes changes slowly).
qv::TBitmap PhotoLike(int width, int height)
{
    qv::TBitmap bitmap(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int grain = static_cast<int>((state >> 16) % 9) - 4;
            const double fx = double(x) / width, fy = double(y) / height;
            const int light = static_cast<int>(90 + 80 * std::sin(6 * fx + 2 * fy) * std::cos(4 * fy)) + grain;
            const bool object = (x / 40 + y / 30) % 4 == 0;
            const int r = std::clamp(light + static_cast<int>(60 * fx) + (object ? 50 : 0), 0, 255);
            const int g = std::clamp(light + static_cast<int>(40 * fy), 0, 255);
            const int b = std::clamp(light + static_cast<int>(70 * (1 - fy)) - (object ? 40 : 0), 0, 255);
            bitmap.ScanLine(y)[3 * x] = static_cast<std::uint8_t>(b);
            bitmap.ScanLine(y)[3 * x + 1] = static_cast<std::uint8_t>(g);
            bitmap.ScanLine(y)[3 * x + 2] = static_cast<std::uint8_t>(r);
        }
    return bitmap;
}

// The largest difference of a channel between two bitmaps of one size.
int WorstDifference(const qv::TBitmap& a, const qv::TBitmap& b)
{
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < 3 * a.Width(); ++i)
            worst = std::max(worst, std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]));
    return worst;
}

Bytes ReferenceThumbnail(const TempDir& dir, const qv::TBitmap& decoded, int quality)
{
    const qv::TBitmap scaled =
        ReferenceResample(decoded, 100, decoded.Height() * 100 / decoded.Width(), ReferenceHermite, 3.0f);
    return ReadBytes(MakeJpegWithCjpeg(dir, "expected", scaled, {"-baseline", "-quality", std::to_string(quality)}));
}

}  // namespace

TEST(Heic, KindsAndNames)
{
    struct Case {
        const char* name;
        bool taken;
        const char* linked;
    } cases[] = {
        {"IMG_0002.HEIC", true, "IMG_0002.jpg"},
        {"a.heif", true, "a.jpg"},
        {"b.HeIc", true, "b.jpg"},
        {"c.jpg", true, "c.jpg"},
        {"d.JPEG", true, "d.JPEG"},
        {"e.png", false, "e.png"},
        {".heic", false, ".heic"},
        {"f.heic.txt", false, "f.heic.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::IsPictureFileName(c.name), c.taken);
        EXPECT_EQ(qv::PageFileName(c.name), c.linked);
    }
}

// Every fixture decodes to what libheif's own program writes, and its thumbnail is that
// decoding through the reference resampler and cjpeg.
TEST(Heic, PixelsAndThumbnailsAreLibheifsDecodingScaledByTheReference)
{
    QV_REQUIRE_HEIF_TOOLS();
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    struct Case {
        const char* what;
        int width, height;
        qvtest::HeicOptions options;
        int maxDifference;  // against heif-convert's PNG as ImageMagick brings it to 8 bits
    } cases[] = {
        {"plain", 160, 96, Options(8, false, 1), 0},
        // libheif stores an odd size as a grid of one tile cropped to size.
        {"odd size, a grid item", 157, 93, Options(8, false, 1), 0},
        {"turned a quarter", 160, 96, Options(8, false, 6), 0},
        {"mirrored", 160, 96, Options(8, false, 2), 0},
        {"10-bit", 160, 96, Options(10, false, 1), 1},
        {"alpha", 160, 96, Options(8, true, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("fixture.heic");
        WriteBytes(path, MakeHeic(MakePattern(c.width, c.height, 7), c.options));
        const qv::TBitmap reference = DecodeWithHeifConvert(dir, path);

        qv::TJPEGPic picture;
        picture.LoadFromFile(path);
        EXPECT_EQ(picture.Width(), reference.Width());
        EXPECT_EQ(picture.Height(), reference.Height());
        EXPECT_EQ(picture.Facts().Orientation, 1) << "HEIF's transformations are applied while decoding";
        qv::TBitmap decoded;
        picture.DecodeTo(decoded);
        ASSERT_EQ(decoded.Width(), reference.Width());
        ASSERT_EQ(decoded.Height(), reference.Height());
        EXPECT_LE(WorstDifference(decoded, reference), c.maxDifference);

        // The reference thumbnail is made from our decoding where that differs from
        // ImageMagick's rounding by a step; from heif-convert's own pixels elsewhere.
        const Bytes expected = ReferenceThumbnail(dir, c.maxDifference == 0 ? reference : decoded, 85);
        EXPECT_TRUE(qv::Thumbnailer().Encoded(picture, 85) == expected) << "the run's thumbnail";
        qv::TBitmap source, thumb;
        qv::TJPEGImage thumbPicture;
        qv::MakeThumbnail(picture, source, thumb, thumbPicture);
        qv::EncodeThumbnail(thumbPicture, 85);
        EXPECT_TRUE(thumbPicture.EncodedBytes() == expected) << "MakeThumbnail";
    }
}

// A grid of 2 x 2 tiles of 64 x 64, cropped to 120 x 100 at the right and bottom: libheif
// decodes it (the fixture is sound) to the picture it was made from, tiles in their
// places; our pixels are its decoding, the thumbnail the reference's scaling of it, and
// the linked JPEG is the grid's whole output size.
TEST(Heic, AGridOfTilesIsCroppedToItsOutputSize)
{
    QV_REQUIRE_HEIF_TOOLS();
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    // libheif codes a tile at a multiple of 64 rows without padding it.
    const qv::TBitmap source = PhotoLike(120, 100);
    const std::string path = dir.File("grid.heic");
    WriteBytes(path, MakeGridHeic(source, 2, 2, 64, 64));
    const qv::TBitmap reference = DecodeWithHeifConvert(dir, path);
    ASSERT_EQ(reference.Width(), 120);
    ASSERT_EQ(reference.Height(), 100);
    EXPECT_GE(Psnr(source, reference), 30.0) << "a tile out of its place";

    qv::TJPEGPic picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.Width(), 120);
    EXPECT_EQ(picture.Height(), 100);
    qv::TBitmap decoded;
    picture.DecodeTo(decoded);
    ASSERT_EQ(decoded.Width(), 120);
    ASSERT_EQ(decoded.Height(), 100);
    EXPECT_EQ(WorstDifference(decoded, reference), 0);
    EXPECT_TRUE(qv::Thumbnailer().Encoded(picture, 85) == ReferenceThumbnail(dir, reference, 85));

    qv::TJPEGPic copy;
    copy.LoadFromBytes(*picture.PageCopyBytes());
    EXPECT_EQ(copy.Width(), 120);
    EXPECT_EQ(copy.Height(), 100);
}

// HEIF's rotation and mirroring are binding; an EXIF orientation in the file is not
// (libheif and browsers ignore it), so a photo is never turned twice.
TEST(Heic, TransformationsTurnThePictureAndTheExifOrientationIsIgnored)
{
    struct Case {
        int orientation;
        const char* corners;  // clockwise from the top left
    } cases[] = {
        {1, "RGBW"}, {2, "GRWB"}, {3, "BWRG"}, {6, "WRGB"}, {8, "GBWR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        qvtest::HeicOptions options;
        options.Orientation = c.orientation;
        options.Exif = LayTiff(PhoneExif(6, false)).Data;  // says "turn", and must not be obeyed
        qv::TJPEGPic picture;
        picture.LoadFromBytes(MakeHeic(Quadrants(96, 64), options));
        const bool swaps = c.orientation >= 5;
        EXPECT_EQ(picture.Width(), swaps ? 64 : 96);
        EXPECT_EQ(picture.Upright(), qv::Orientation(1));
        qv::TBitmap decoded;
        picture.DecodeTo(decoded);
        EXPECT_EQ(Corners(decoded), c.corners);
    }
}

// The JPEG a page links for a HEIC: full size, close to libheif's decoding, upright with
// orientation 1, carrying the EXIF (date, GPS) and the colour profile.
TEST(Heic, PageCopyIsAFullSizeJpegWithTheMetadata)
{
    QV_REQUIRE_HEIF_TOOLS();
    TempDir dir;
    qvtest::HeicOptions options;
    options.Orientation = 6;
    options.Exif = LayTiff(PhoneExif(6, true)).Data;
    options.NclxPrimaries = 12;  // Display P3
    const std::string path = dir.File("IMG_0002.HEIC");
    WriteBytes(path, MakeHeic(PhotoLike(240, 160), options));
    const Bytes heic = ReadBytes(path);

    qv::TJPEGPic picture;
    picture.LoadFromFile(path);
    EXPECT_TRUE(picture.Facts().HasLocation);
    EXPECT_TRUE(picture.Facts().DateTimeOriginal.has_value());
    EXPECT_FALSE(picture.CopiesFileBytes());
    ::mkdir(dir.File("page").c_str(), 0755);
    picture.SaveCopy(dir.File("page/IMG_0002.jpg"));

    const Bytes copy = ReadBytes(dir.File("page/IMG_0002.jpg"));
    qv::TJPEGPic jpeg;
    jpeg.LoadFromBytes(copy);
    EXPECT_EQ(jpeg.Width(), 160);
    EXPECT_EQ(jpeg.Height(), 240);
    EXPECT_EQ(jpeg.Facts().Orientation, 1);
    EXPECT_TRUE(jpeg.Facts().HasLocation);
    EXPECT_EQ(jpeg.Facts().DateTimeOriginal, picture.Facts().DateTimeOriginal);
    qv::TBitmap decoded;
    jpeg.DecodeTo(decoded);
    EXPECT_GE(Psnr(DecodeWithHeifConvert(dir, path), decoded), 38.0);
    const std::string icc = ToolOutput(dir, {"exiftool", "-s3", "-ProfileDescription", dir.File("page/IMG_0002.jpg")});
    EXPECT_EQ(icc, "Display P3\n");
    EXPECT_TRUE(ReadBytes(path) == heic) << "the HEIC is never changed";
}

TEST(Heic, AnIccProfileGoesIntoTheCopyAsItIs)
{
    QV_REQUIRE_EXIFTOOL();
    TempDir dir;
    // A real profile from a JPEG camera file would do as well; lcms2 is not needed for
    // this one, any well-formed profile is carried byte for byte.
    qvtest::HeicOptions options;
    options.Icc = Bytes(1000, 7);
    options.Icc[0] = 0;
    options.Icc[1] = 0;
    options.Icc[2] = 0x03;
    options.Icc[3] = 0xE8;  // the profile's own length, 1000
    qv::TJPEGPic picture;
    picture.LoadFromBytes(MakeHeic(MakePattern(64, 48, 1), options));
    const Bytes copy = *picture.PageCopyBytes();
    const std::string signature = "ICC_PROFILE";
    const auto at = std::search(copy.begin(), copy.end(), signature.begin(), signature.end());
    ASSERT_NE(at, copy.end());
    EXPECT_TRUE(std::equal(options.Icc.begin(), options.Icc.end(), at + 14)) << "after the signature, 1 of 1";
}

std::string Regression(const std::string& name) { return std::string(QV_HEIC_REGRESSIONS) + "/" + name; }

TEST(Heic, DamagedFilesFailWithAHeifErrorAndNeverCrash)
{
    const Bytes good = MakeHeic(MakePattern(64, 48, 2));
    const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    Bytes badBox = good;
    badBox[3] = 0xFF;  // the ftyp box claims to run past the end of the file
    badBox[2] = 0xFF;
    Bytes cutCodedData = good;
    cutCodedData.resize(good.size() - good.size() / 3);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says = "";  // besides "HEIF error: "
    } cases[] = {
        {"cut inside the boxes", cut(40)},
        {"a box size past the end", badBox},
        {"cut inside the coded image", cutCodedData},
        {"nothing after the file type", cut(24)},
        {"a grid short of a tile", MakeGridHeic(MakePattern(120, 100, 3), 2, 2, 64, 64, GridFault::TileMissing)},
        {"a grid naming a tile it lacks",
         MakeGridHeic(MakePattern(120, 100, 3), 2, 2, 64, 64, GridFault::ReferenceToNothing)},
        // Found by the fuzzer: a one-tile grid of 64 x 48 whose grid data says 53 rows...
        {"a grid taller than its picture", ReadBytes(Regression("grid-taller-than-declared.heic")),
         "the image decodes at 64 x 48 but declares 64 x 53"},
        // ...and one of 32 x 32 whose grid data, read where its location points, says
        // 14441 x 27759: refused before libheif sets out 1.2 GB for it.
        {"a grid far larger than its picture", ReadBytes(Regression("grid-far-larger-than-declared.heic")),
         "Security limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = ErrorOf<qv::EHEIF>([&] {
            qv::TJPEGPic picture;
            picture.LoadFromBytes(c.bytes);
            qv::TBitmap decoded;
            picture.DecodeTo(decoded);
        });
        EXPECT_EQ(error.rfind("HEIF error: ", 0), 0U) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line, as every message";
    }
}

TEST(Heic, ThePixelLimitRefusesBeforeDecoding)
{
    const Bytes heic = MakeHeic(MakePattern(256, 192, 2));
    ::setenv("QUILTVIEW_MAX_MEGAPIXELS", "0.01", 1);
    qv::TJPEGPic picture;
    picture.LoadFromBytes(heic);
    EXPECT_EQ(ErrorOf([&] {
                  qv::TBitmap decoded;
                  picture.DecodeTo(decoded);
              }),
              "Out of memory");
    ::unsetenv("QUILTVIEW_MAX_MEGAPIXELS");
    qv::TBitmap decoded;
    picture.DecodeTo(decoded);
    EXPECT_EQ(decoded.Width(), 256);
}

// A run over a HEIC and a JPEG: the HEIC's thumbnail and link are named after the JPEG
// made from it, its GPS counts, removal leaves no GPS in any file written, the HEIC
// stays as it was, and a second unchanged run writes nothing.
TEST(Heic, ARunLinksTheJpegMadeFromTheHeic)
{
    QV_REQUIRE_EXIFTOOL();
    TempDir dir;
    qvtest::HeicOptions options;
    options.Exif = LayTiff(PhoneExif(1, true)).Data;
    options.NclxPrimaries = 12;  // its ICC profile is made for the copy, alike in every run
    WriteBytes(dir.File("IMG_0002.HEIC"), MakeHeic(MakePattern(120, 90, 4), options));
    WriteBytes(dir.File("plain.jpg"), MakeJpeg(80, 60, 1));
    const Bytes heic = ReadBytes(dir.File("IMG_0002.HEIC"));
    qv::TJPEGPic a, b;
    a.LoadFromFile(dir.File("IMG_0002.HEIC"));
    b.LoadFromFile(dir.File("plain.jpg"));
    ::mkdir(dir.File("page").c_str(), 0755);
    const std::vector<qv::PageEntry> entries{{qv::PageFileName("IMG_0002.HEIC"), &a}, {"plain.jpg", &b}};
    qv::GenerateOptions run;
    run.RemoveLocation = true;
    qv::GeneratePage(dir.File("page/index.html"), entries, qv::DefaultHeaderText(), {}, qv::PageSettings{}, run);
    EXPECT_EQ(qv::CountWithLocation(entries), 1);
    EXPECT_EQ(
        List(dir.File("page")),
        (std::vector<std::string>{"IMG_0002.jpg", "ThumbIMG_0002.jpg", "Thumbplain.jpg", "index.html", "plain.jpg"}));
    EXPECT_NE(ReadText(dir.File("page/index.html")).find("HREF=\"IMG_0002.jpg\""), std::string::npos);
    const std::string gps = ToolOutput(dir, {"exiftool", "-s3", "-gps:all", dir.File("page")});
    EXPECT_EQ(gps.find("GPS"), std::string::npos) << gps;
    EXPECT_TRUE(ReadBytes(dir.File("IMG_0002.HEIC")) == heic);
    // Made from the thumbnail's decoding, the copy is the one a decoding of its own makes.
    const qv::WithoutLocationResult alone = qv::WithoutLocation(*a.PageCopyBytes());
    EXPECT_TRUE(alone.Bytes == ReadBytes(dir.File("page/IMG_0002.jpg")));

    const std::map<std::string, std::string> before = Snapshot(dir.File("page"));
    struct stat first {};
    ::stat(dir.File("page/IMG_0002.jpg").c_str(), &first);
    run.SkipUnchanged = true;
    ::sleep(1);  // a second later: nothing in the copy may depend on the time it was made
    qv::GeneratePage(dir.File("page/index.html"), entries, qv::DefaultHeaderText(), {}, qv::PageSettings{}, run);
    struct stat second {};
    ::stat(dir.File("page/IMG_0002.jpg").c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the unchanged copy was not written again";
    EXPECT_TRUE(Differences(Snapshot(dir.File("page")), before).empty());
}

// A HEIC named like a JPEG links a JPEG of its very name: written beside the page, never
// over the HEIC itself.
TEST(Heic, ACopyNeverReplacesTheHeicItself)
{
    TempDir dir;
    WriteBytes(dir.File("odd.jpg"), MakeHeic(MakePattern(64, 48, 2)));
    const Bytes heic = ReadBytes(dir.File("odd.jpg"));
    qv::TJPEGPic picture;
    picture.LoadFromFile(dir.File("odd.jpg"));
    EXPECT_NE(ErrorOf([&] { picture.SaveCopy(dir.File("odd.jpg")); }), "");
    EXPECT_TRUE(ReadBytes(dir.File("odd.jpg")) == heic);
}
