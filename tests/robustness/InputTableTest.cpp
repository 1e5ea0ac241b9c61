// Bad and unusual picture files, each taken along the road a file takes in Quiltview:
// loaded as the window adds it, shown, made into the settings dialog's thumbnail, and
// written by a generation run. Every row says where the file fails and with which
// message, or what it gives when it does not fail, and what its metadata gives: the
// orientation and whether its location can be removed.

#include "Errors.h"
#include "Exif.h"
#include "ExifBuilder.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "Support.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <jerror.h>
#include <jpeglib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvrobust;

namespace {

enum class Stage { Load, Show, Thumbnail, Never };

// How a decoded picture is checked against the pixels the fixture was made from.
enum class Compare { None, Colour, Gray };

enum class Setup {
    AsIs,              // the fixture itself
    Unreadable,        // a copy without read permission
    DeletedAfterLoad,  // a copy, deleted once it has been loaded
    Renamed,           // a copy under the row's `name`
};

struct InputCase {
    std::string label;
    std::string file;  // in the fixture folder
    Stage failsAt = Stage::Never;
    std::string message;        // when it fails ("{path}": the file's path, "{page}": the page folder);
                                // with Stage::Never, the generation run alone fails with it
    int width = 0, height = 0;  // the size after loading (when loading succeeds)
    int thumbHeight = 0;        // when it never fails
    Compare compare = Compare::None;
    Setup setup = Setup::AsIs;
    std::string name;        // for Setup::Renamed
    std::string knownIssue;  // a fault of the code under test, reported; the row is skipped
    int orientation = 1;     // as the metadata reader gives it
    qv::LocationRemoval removal = qv::LocationRemoval::NoLocation;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.file; }

std::string Jpeg(int libjpegCode) { return "JPEG error #" + std::to_string(qv::JpegErrorNumber(libjpegCode)); }

// Mean difference per byte allowed between a decoding and the pixels it was encoded
// from. cjpeg at its default quality with 4x chroma subsampling, on a noisy picture
// with hard colour edges, comes to about 10; swapped channels or misread inks come
// to several times more.
constexpr double Tolerance = 12.0;

InputCase Fails(std::string label, std::string file, Stage stage, std::string message, int width = 0, int height = 0)
{
    InputCase c;
    c.label = std::move(label);
    c.file = std::move(file);
    c.failsAt = stage;
    c.message = std::move(message);
    c.width = width;
    c.height = height;
    return c;
}

InputCase Works(std::string label, std::string file, int width, int height, int thumbHeight,
                Compare compare = Compare::None)
{
    InputCase c;
    c.label = std::move(label);
    c.file = std::move(file);
    c.width = width;
    c.height = height;
    c.thumbHeight = thumbHeight;
    c.compare = compare;
    return c;
}

InputCase WithSetup(InputCase c, Setup setup, std::string name = "")
{
    c.setup = setup;
    c.name = std::move(name);
    return c;
}

InputCase WithMetadata(InputCase c, int orientation, qv::LocationRemoval removal = qv::LocationRemoval::NoLocation)
{
    c.orientation = orientation;
    c.removal = removal;
    return c;
}

[[maybe_unused]] InputCase Known(InputCase c, std::string issue)
{
    c.knownIssue = std::move(issue);
    return c;
}

// The fixtures' main size: 157 x 103, so the thumbnail is 100 x 65.
constexpr int W = 157, H = 103, TH = 65;

std::vector<InputCase> Cases()
{
    const std::string oom = "Out of memory";
    const qv::LocationRemoval removed = qv::LocationRemoval::Removed;
    const qv::LocationRemoval cannotRemove = qv::LocationRemoval::CannotRemove;
    std::vector<InputCase> cases = {
        // Not JPEG at all.
        Fails("GifNamedJpg", "not-jpeg-gif.jpg", Stage::Load, "JPEG error #52"),
        Fails("PngNamedJpg", "not-jpeg-png.jpg", Stage::Load, "JPEG error #52"),
        Fails("TextNamedJpg", "not-jpeg-text.jpg", Stage::Load, "JPEG error #52"),
        Fails("OneByte", "one-byte.jpg", Stage::Load, "JPEG error #52"),
        // Empty: loads with size 0, fails at every decoding.
        Fails("EmptyFile", "empty.jpg", Stage::Show, "JPEG error #41", 0, 0),
        Fails("StartOfImageOnly", "soi-only.jpg", Stage::Load, Jpeg(JERR_NO_IMAGE)),
        // Frames refused in the header.
        Fails("WiderThan65500", "too-wide.jpg", Stage::Load, "JPEG error #40"),
        Fails("HigherThan65500", "too-high.jpg", Stage::Load, "JPEG error #40"),
        Fails("ZeroWidthFrame", "zero-width.jpg", Stage::Load, Jpeg(JERR_EMPTY_IMAGE)),
        Fails("TwelveBitSamples", "twelve-bit.jpg", Stage::Load, "JPEG error #13"),
        Fails("ElevenComponents", "eleven-components.jpg", Stage::Load, "JPEG error #24"),
        Fails("SamplingFactorFive", "bad-sampling.jpg", Stage::Load, Jpeg(JERR_BAD_SAMPLING)),
        // Cut short.
        Fails("CutInHuffmanTable", "cut-in-header.jpg", Stage::Load, Jpeg(JERR_BAD_HUFF_TABLE)),
        // A frame header and then the end: libjpeg notices the scan header never came.
        Fails("CutAfterFrameHeader", "cut-after-frame.jpg", Stage::Load, Jpeg(JERR_SOF_NO_SOS)),
        Works("CutAfterScanHeader", "cut-after-scan-header.jpg", W, H, TH),
        Works("CutInScan", "cut-in-scan.jpg", W, H, TH),
        Works("DamagedScan", "damaged-scan.jpg", W, H, TH),
        // Layouts libjpeg reads but cannot turn into a colour bitmap.
        Fails("TwoComponents", "two-components.jpg", Stage::Show, Jpeg(JERR_CONVERSION_NOTIMPL), W, H),
        Fails("FractionalSampling", "sampling-fractional.jpg", Stage::Show, Jpeg(JERR_FRACT_SAMPLE_NOTIMPL), W, H),
        Fails("NoQuantisationTables", "no-quant-tables.jpg", Stage::Show, Jpeg(JERR_NO_QUANT_TABLE), W, H),
        // What cameras, scanners and editors write.
        Works("Baseline", "plain.jpg", W, H, TH, Compare::Colour),
        Works("Grayscale", "grayscale.jpg", W, H, TH, Compare::Gray),
        Works("ArithmeticCoding", "arithmetic.jpg", W, H, TH, Compare::Colour),
        Works("Progressive", "progressive.jpg", W, H, TH, Compare::Colour),
        Works("ProgressiveArithmetic", "progressive-arithmetic.jpg", W, H, TH, Compare::Colour),
        Works("OptimisedHuffman", "optimized.jpg", W, H, TH, Compare::Colour),
        Works("NoHuffmanTables", "no-huffman-tables.jpg", W, H, TH, Compare::Colour),
        Works("RestartEveryRow", "restart-rows.jpg", W, H, TH, Compare::Colour),
        Works("RestartEvery3Blocks", "restart-blocks.jpg", W, H, TH, Compare::Colour),
        Works("RestartOutOfOrder", "restart-out-of-order.jpg", W, H, TH),
        Works("Sampling444", "sampling-444.jpg", W, H, TH, Compare::Colour),
        Works("Sampling422", "sampling-422.jpg", W, H, TH, Compare::Colour),
        Works("Sampling440", "sampling-440.jpg", W, H, TH, Compare::Colour),
        Works("Sampling411", "sampling-411.jpg", W, H, TH, Compare::Colour),
        Works("Sampling4x2", "sampling-42.jpg", W, H, TH, Compare::Colour),
        Works("Sampling3x1", "sampling-31.jpg", W, H, TH, Compare::Colour),
        Works("SamplingMixedPerComponent", "sampling-mixed.jpg", W, H, TH, Compare::Colour),
        Works("RgbComponents", "rgb-components.jpg", W, H, TH, Compare::Colour),
        Works("Cmyk", "cmyk.jpg", W, H, TH, Compare::Colour),
        Works("CmykInvertedAdobe", "cmyk-inverted.jpg", W, H, TH, Compare::Colour),
        Works("Ycck", "ycck.jpg", W, H, TH),
        Works("ExifWithThumbnail", "exif-thumbnail.jpg", W, H, TH, Compare::Colour),
        // Camera metadata, sound and hostile: the pixels are untouched by it, and the reader
        // gives what it can trust.
        // Orientation 6: the thumbnail is of the picture turned upright, H wide and W high.
        WithMetadata(Works("ExifWithPosition", "exif-gps.jpg", W, H, 100 * W / H, Compare::Colour), 6, removed),
        WithMetadata(Works("XmpWithPosition", "exif-xmp-gps.jpg", W, H, TH, Compare::Colour), 1, removed),
        WithMetadata(Works("ExifDirectoriesInALoop", "exif-ifd-loop.jpg", W, H, TH, Compare::Colour), 3),
        Works("ExifOffsetOutOfRange", "exif-offset-out-of-range.jpg", W, H, TH, Compare::Colour),
        // The GPS pointer is among the entries that are there: a position, which cannot be
        // taken out of a directory that runs past its segment.
        WithMetadata(Works("ExifEntryCountOverflow", "exif-entry-count-overflow.jpg", W, H, TH, Compare::Colour), 1,
                     cannotRemove),
        WithMetadata(Works("ExifValueCountOverflow", "exif-value-count-overflow.jpg", W, H, TH, Compare::Colour), 1,
                     cannotRemove),
        Works("ExifWrongTypes", "exif-wrong-types.jpg", W, H, TH, Compare::Colour),
        Works("ExifCutShort", "exif-cut-short.jpg", W, H, TH, Compare::Colour),
        Fails("ExifSegmentPastEnd", "exif-segment-past-end.jpg", Stage::Load, Jpeg(JERR_NO_IMAGE)),
        Works("ExifSecondSegmentIgnored", "exif-second-segment.jpg", W, H, TH, Compare::Colour),
        WithMetadata(Works("ExifGpsSharesExifDirectory", "exif-gps-shared.jpg", W, H, 100 * W / H, Compare::Colour), 6,
                     cannotRemove),
        Works("App1NotExif", "exif-not-exif.jpg", W, H, TH, Compare::Colour),
        Works("IptcCaption", "iptc-caption.jpg", W, H, TH, Compare::Colour),
        Works("IptcResourcePastItsSegment", "iptc-resource-overflow.jpg", W, H, TH, Compare::Colour),
        Works("LongComment", "long-comment.jpg", W, H, TH, Compare::Colour),
        Works("BytesAfterEndOfImage", "trailing-bytes.jpg", W, H, TH, Compare::Colour),
        Works("TwoPicturesInOneFile", "two-pictures.jpg", W, H, TH, Compare::Colour),
        Works("Rotated", "rotated.jpg", H, W, 100 * W / H),
        // jpegtran moves a crop's corner to the 16-pixel block grid: 37x29+8+8 -> 45x37.
        Works("CroppedOffGrid", "cropped-odd.jpg", 45, 37, 100 * 37 / 45),
        // Tiny files declaring enormous frames: a clear error, no gigabyte bitmap.
        Fails("Declared60000x60000", "declared-60000x60000.jpg", Stage::Show, oom, 60000, 60000),
        Fails("Declared65500Progressive", "declared-65500x65500-progressive.jpg", Stage::Show, oom, 65500, 65500),
        // Its thumbnail would be 100 x 6550000 (1.9 GB): refused like a decoding that big.
        Fails("Declared1x65500ThumbnailTooBig", "declared-1x65500.jpg", Stage::Thumbnail, oom, 1, 65500),
        // Shapes at the thumbnail maker's limits.
        Works("OnePixel", "one-pixel.jpg", 1, 1, 100),
        Works("Exactly100Wide", "exactly-100-wide.jpg", 100, 37, 37),
        // One thumbnail row from many source rows is a zero vertical scale for the resampler.
        Fails("OneRowThumbnail", "flat-5100x100.jpg", Stage::Thumbnail, "Floating point division by zero", 5100, 100),
        Works("TallThumbnail", "tall-1x600.jpg", 1, 600, 60000),
        Fails("NoRowThumbnail", "flat-10100x2.jpg", Stage::Thumbnail, "Scan line index out of range", 10100, 2),
        Fails("NoRowThumbnailOfOneRow", "flat-10100x1.jpg", Stage::Thumbnail, "Floating point division by zero", 10100,
              1),
        // Things in a folder that are not picture files.
        Fails("FolderNamedJpg", "special/folder.jpg", Stage::Load, "Cannot open file {path}"),
        Fails("Fifo", "special/fifo.jpg", Stage::Load, "Cannot open file {path}"),
        Fails("DanglingLink", "special/dangling.jpg", Stage::Load, "Cannot open file {path}"),
        Fails("LinkToEndlessDevice", "special/endless.jpg", Stage::Load, "Cannot open file {path}"),
        Fails("Missing", "no-such-file.jpg", Stage::Load, "Cannot open file {path}"),
        Works("LinkToPicture", "special/link.jpg", W, H, TH, Compare::Colour),
        WithSetup(Fails("NoReadPermission", "plain.jpg", Stage::Load, "Cannot open file {path}"), Setup::Unreadable),
        WithSetup(Works("DeletedAfterAdding", "plain.jpg", W, H, TH, Compare::Colour), Setup::DeletedAfterLoad),
    };

    // Names that shells, pages and file systems trip over: the copy beside the page has
    // exactly this name and the thumbnail "Thumb" + this name.
    const std::vector<std::pair<std::string, std::string>> oddNames = {
        {"Spaces", "my holiday photo.jpg"},
        {"Unicode",
         "\xc3\xbcnic\xc3\xb8"
         "de \xe5\x86\x99\xe7\x9c\x9f.JPG"},
        {"HtmlAndUrlCharacters", "a\"b&c<d>e#f%g?h'i.jpg"},
        {"LeadingDash", "-rf.jpg"},
        {"Hidden", ".hidden.jpg"},
        {"Backslash", "back\\slash.jpg"},
        {"Newline", "line\nbreak.jpg"},
        {"InvalidUtf8",
         "bad\xff\xfe"
         "bytes.jpg"},
        {"NoExtension", "picture"},
        {"Name250Bytes", std::string(246, 'n') + ".jpg"},
    };
    for (const auto& [label, name] : oddNames) {
        InputCase c = WithSetup(Works("Named" + label, "plain.jpg", W, H, TH), Setup::Renamed, name);
        cases.push_back(c);
    }
    // "Thumb" + 251 bytes is longer than a file name may be: the thumbnail names the file.
    InputCase tooLong = WithSetup(Works("Name251BytesThumbnailTooLong", "plain.jpg", W, H, TH), Setup::Renamed,
                                  std::string(247, 'n') + ".jpg");
    tooLong.message = "Cannot create file {page}/Thumb" + tooLong.name;
    cases.push_back(tooLong);
    return cases;
}

// The picture the fixtures were made from, as our BGR bytes.
qv::TBitmap SourcePixels()
{
    const Bytes ppm = ReadBytes(Fixture("source.ppm"));
    std::istringstream header(std::string(ppm.begin(), ppm.begin() + 20));
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    header >> magic >> width >> height >> maxValue;
    const std::size_t start = ppm.size() - static_cast<std::size_t>(width) * height * 3;
    qv::TBitmap bitmap(width, height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        bitmap.Data()[3 * i] = ppm[start + 3 * i + 2];
        bitmap.Data()[3 * i + 1] = ppm[start + 3 * i + 1];
        bitmap.Data()[3 * i + 2] = ppm[start + 3 * i];
    }
    return bitmap;
}

double MeanDifference(const qv::TBitmap& decoded, const qv::TBitmap& source, Compare compare)
{
    double sum = 0;
    const std::size_t pixels = static_cast<std::size_t>(source.Width()) * source.Height();
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            // A grayscale fixture holds the green channel.
            const int want = compare == Compare::Gray ? source.Data()[3 * i + 1] : source.Data()[3 * i + c];
            sum += std::abs(decoded.Data()[3 * i + c] - want);
        }
    }
    return sum / (3.0 * static_cast<double>(pixels));
}

std::string Substitute(std::string text, const std::string& key, const std::string& value)
{
    const std::size_t at = text.find(key);
    if (at != std::string::npos)
        text.replace(at, key.size(), value);
    return text;
}

// Runs `action` and checks that it fails with exactly `message`, as a qv::Exception.
void ExpectFailure(const std::function<void()>& action, const std::string& message, const char* what)
{
    SCOPED_TRACE(what);
    try {
        action();
        ADD_FAILURE() << "no error; expected \"" << message << "\"";
    } catch (const qv::Exception& e) {
        EXPECT_EQ(e.Message(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a qv::Exception: " << e.what();
    }
}

class InputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTable, LoadShowThumbnailGenerate)
{
    const InputCase& row = GetParam();
    if (!row.knownIssue.empty())
        GTEST_SKIP() << "known fault, reported: " << row.knownIssue;
    if (row.setup == Setup::Unreadable && PermissionsIgnored())
        GTEST_SKIP() << "permission bits do not stop this user";

    TempDir pictures;
    TempDir pageFolder;
    std::string path = Fixture(row.file);
    if (row.setup != Setup::AsIs) {
        const std::string name = row.setup == Setup::Renamed ? row.name : "picture.jpg";
        const std::string copy = pictures.File(name);
        WriteBytes(copy, ReadBytes(path));
        if (row.setup == Setup::Unreadable) {
            ASSERT_EQ(::chmod(copy.c_str(), 0), 0);
        }
        path = copy;
    }
    std::string expected = Substitute(row.message, "{path}", path);
    expected = Substitute(expected, "{page}", pageFolder.Path());

    // The metadata, from every file there is to read, loadable or not.
    if (row.setup != Setup::Unreadable && std::filesystem::is_regular_file(path)) {
        const Bytes bytes = ReadBytes(path);
        EXPECT_EQ(qv::ReadPictureFacts(bytes).Orientation, row.orientation);
        const qv::WithoutLocationResult removal = qv::WithoutLocation(bytes);
        EXPECT_EQ(removal.Status, row.removal);
        if (removal.Status == qv::LocationRemoval::Removed) {
            EXPECT_FALSE(qv::ReadPictureFacts(removal.Bytes).HasLocation);
            EXPECT_TRUE(qv::DecodeJpeg(removal.Bytes.data(), removal.Bytes.size(), qv::JpegColourReduction::None) ==
                        qv::DecodeJpeg(bytes.data(), bytes.size(), qv::JpegColourReduction::None))
                << "the copy without location decodes to other pixels";
        }
    }
    const Bytes original = row.setup == Setup::Unreadable || row.failsAt == Stage::Load ? Bytes{} : ReadBytes(path);

    // Loading, as the window adds a file to the selection.
    qv::TJPEGPic picture;
    if (row.failsAt == Stage::Load) {
        ExpectFailure([&] { picture.LoadFromFile(path); }, expected, "load");
        return;
    }
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    EXPECT_EQ(picture.Width(), row.width);
    EXPECT_EQ(picture.Height(), row.height);
    if (row.setup == Setup::DeletedAfterLoad) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }

    // Showing: the first decoding, then again (a failed decoding leaves nothing behind
    // that a second showing would take for a picture).
    qv::TBitmap shown;
    if (row.failsAt == Stage::Show) {
        ExpectFailure([&] { picture.AssignTo(shown); }, expected, "show");
        ExpectFailure([&] { picture.AssignTo(shown); }, expected, "show again");
        qv::TBitmap decoded;
        ExpectFailure([&] { picture.DecodeTo(decoded); }, expected, "decode without keeping");
    } else {
        ASSERT_NO_THROW(picture.AssignTo(shown));
        EXPECT_EQ(shown.Width(), row.width);
        EXPECT_EQ(shown.Height(), row.height);
        qv::TBitmap again;
        picture.DecodeTo(again);
        EXPECT_TRUE(again == shown) << "a second decoding gives other pixels";
        if (row.compare != Compare::None) {
            const qv::TBitmap source = SourcePixels();
            ASSERT_EQ(shown.Width(), source.Width());
            EXPECT_LT(MeanDifference(shown, source, row.compare), Tolerance);
        }
    }

    // The settings dialog's thumbnail.
    qv::TBitmap sourceBitmap, thumbBitmap;
    qv::TJPEGPic thumbPicture;
    const bool thumbnailFails = row.failsAt == Stage::Show || row.failsAt == Stage::Thumbnail;
    if (thumbnailFails) {
        ExpectFailure([&] { qv::MakeThumbnail(picture, sourceBitmap, thumbBitmap, thumbPicture); }, expected,
                      "thumbnail");
    } else {
        ASSERT_NO_THROW(qv::MakeThumbnail(picture, sourceBitmap, thumbBitmap, thumbPicture));
        ASSERT_NO_THROW(qv::EncodeThumbnail(thumbPicture, 90));
        EXPECT_EQ(thumbPicture.Width(), qv::ThumbnailWidth);
        EXPECT_EQ(thumbPicture.Height(), row.thumbHeight);
        qv::TJPEGImage reloaded;
        reloaded.LoadFromBytes(thumbPicture.EncodedBytes());
        EXPECT_EQ(reloaded.Height(), row.thumbHeight);
    }

    // A generation run with this picture alone, from a record never shown (as when the
    // user generates without selecting it first).
    qv::TJPEGPic fresh;
    if (row.setup == Setup::DeletedAfterLoad)
        fresh.LoadFromBytes(original);
    else
        fresh.LoadFromFile(path);
    const std::string name = row.setup == Setup::Renamed ? row.name : "picture.jpg";
    const std::string pagePath = pageFolder.File("index.html");
    const std::vector<qv::PageEntry> entries = {{name, &fresh}};
    qv::TBitmap workBitmap;
    const auto generate = [&] {
        qv::GeneratePage(pagePath, entries, "<HTML>\r\n<BODY>\r\n", {"</BODY>", "</HTML>"}, qv::PageSettings{});
    };
    const std::vector<std::string> before = List(pageFolder.Path());
    if (thumbnailFails || (row.failsAt == Stage::Never && !row.message.empty())) {
        ExpectFailure(generate, expected, "generate");
        EXPECT_FALSE(Exists(pagePath)) << "a page was written for a failed run";
        EXPECT_EQ(List(pageFolder.Path()), before) << "a failed thumbnail left a file behind";
        return;
    }
    ASSERT_NO_THROW(generate());
    const std::string thumbName = "Thumb" + name;
    std::vector<std::string> want = {"index.html", name, thumbName};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(List(pageFolder.Path()), want) << "only the page, the copy and the thumbnail";
    EXPECT_EQ(ReadBytes(pageFolder.File(name)), original) << "the copy is the file byte for byte";
    qv::TJPEGImage thumbFile;
    ASSERT_NO_THROW(thumbFile.LoadFromFile(pageFolder.File(thumbName)));
    EXPECT_EQ(thumbFile.Width(), qv::ThumbnailWidth);
    EXPECT_EQ(thumbFile.Height(), row.thumbHeight);
}

std::string CaseName(const ::testing::TestParamInfo<InputCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(HostileInputs, InputTable, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
