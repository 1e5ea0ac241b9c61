// libFuzzer target: arbitrary bytes through everything a picture file goes through in
// Quiltview: loading (header), showing (full decoding, in colour and with the 8-bit
// screen palette), the thumbnail of the settings dialog and of a generation run, and
// encoding, whose output must load again as a 100-pixel-wide JPEG; colour decoded by our
// own upsampling and conversion against libjpeg's own; and the metadata
// reader and the location remover, whose copy must say the same except the location;
// and the quality a page's thumbnail is read back with.
//
// Only qv::Exception may leave the picture code: anything else (std::bad_alloc, a
// sanitizer report, an inconsistent result) is a finding.

#include "Errors.h"
#include "Exif.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "PageReader.h"
#include "Thumbnail.h"
#include "Utf8.h"
#include "YccRows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "quiltview-fuzz: broken invariant: %s\n", what);
        std::abort();
    }
}

// Pictures larger than this are refused by the decoding limit; a tiny file can declare
// 65500 x 65500, and decoding such frames would only measure the machine's speed.
constexpr const char* MegapixelLimit = "0.25";
constexpr int PalettePixelLimit = 256 * 256;
// A picture 1 pixel wide and 65500 high makes a thumbnail 6550000 rows high: the
// robustness tests cover that case; here it would only slow the search down.
constexpr int ThumbnailHeightLimit = 1000;

void ShowWithPalette(const std::vector<std::uint8_t>& bytes)
{
    qv::DefaultJPEGSettings().PixelFormat8Bit = true;
    qv::TJPEGPic pic;
    qv::DefaultJPEGSettings().PixelFormat8Bit = false;
    try {
        pic.LoadFromBytes(bytes);
        if (static_cast<long>(pic.Width()) * pic.Height() > PalettePixelLimit)
            return;
        qv::TBitmap shown;
        pic.AssignTo(shown);
        Require(shown.Width() == pic.Width() && shown.Height() == pic.Height(), "palette bitmap size");
    } catch (const qv::Exception&) {}
}

// Whether every byte in which `a` and `b` differ lies inside the payload of an APP1
// segment of `a` before its first scan (the segments EXIF and XMP live in). Walks the
// markers on its own, so as not to share a fault with the code under test.
bool DifferOnlyInApp1(const std::uint8_t* a, const std::vector<std::uint8_t>& b)
{
    std::size_t pos = 2, checked = 0;
    const std::size_t size = b.size();
    while (pos + 4 <= size && a[pos] == 0xFF) {
        const std::uint8_t marker = a[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || marker == 0xD8 || marker == 0x00)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = (std::size_t{a[pos + 2]} << 8) | a[pos + 3];
        if (length < 2 || length > size - pos - 2)
            break;
        if (marker == 0xE1) {
            if (!std::equal(a + checked, a + pos + 4, b.begin() + static_cast<long>(checked)))
                return false;
            checked = pos + 2 + length;
        }
        pos += 2 + length;
    }
    return std::equal(a + checked, a + size, b.begin() + static_cast<long>(checked));
}

void Metadata(const std::uint8_t* data, std::size_t size)
{
    // The descriptions (XMP, IPTC in APP13, EXIF) read from any bytes, always as UTF-8.
    const qv::PhotoDescriptions descriptions = qv::ReadPhotoDescriptions(data, size);
    for (const std::string* text : {&descriptions.Xmp, &descriptions.Iptc, &descriptions.Exif})
        Require(qv::IsUtf8(*text), "descriptions are UTF-8");
    const qv::PictureFacts facts = qv::ReadPictureFacts(data, size);
    Require(facts.Orientation >= 1 && facts.Orientation <= 8, "orientation 1..8");
    const qv::WithoutLocationResult removal = qv::WithoutLocation(data, size);
    Require((removal.Status == qv::LocationRemoval::NoLocation) == !facts.HasLocation,
            "nothing to remove exactly when no location was found");
    Require(qv::LocationCanBeRemoved(data, size) == (removal.Status != qv::LocationRemoval::CannotRemove),
            "judged before a run as the removal finds it");
    if (removal.Status != qv::LocationRemoval::Removed) {
        Require(removal.Bytes.empty(), "no bytes unless removed");
        return;
    }
    Require(removal.Bytes.size() == size, "the copy has the file's length");
    Require(DifferOnlyInApp1(data, removal.Bytes), "the copy differs only inside EXIF and XMP segments");
    const qv::PictureFacts after = qv::ReadPictureFacts(removal.Bytes);
    Require(!after.HasLocation, "the copy has no location");
    const qv::PhotoDescriptions described = qv::ReadPhotoDescriptions(removal.Bytes.data(), removal.Bytes.size());
    Require(described.Iptc == qv::ReadPhotoDescriptions(data, size).Iptc, "the copy keeps the IPTC caption");
    Require(after.Orientation == facts.Orientation, "the copy keeps the orientation");
    Require(after.DateTimeOriginal == facts.DateTimeOriginal, "the copy keeps the date taken");
    Require(qv::WithoutLocation(removal.Bytes).Status == qv::LocationRemoval::NoLocation,
            "a second removal finds nothing");
}

void Quality(const std::uint8_t* data, std::size_t size)
{
    const std::optional<int> quality = qv::ThumbnailQuality(data, size);
    if (!quality)
        return;
    Require(*quality >= 1 && *quality <= 100, "quality 1..100");
    Require(qv::ReadJpegQuantTables(data, size) == qv::EncoderQuantTables(*quality),
            "the tables are the encoder's at that quality");
}

// The outcome of decoding: the bitmap, or the error's text.
std::pair<qv::TBitmap, std::string> Decoded(const std::uint8_t* data, std::size_t size)
{
    try {
        return {qv::DecodeJpeg(data, size, qv::JpegColourReduction::None), ""};
    } catch (const qv::Exception& e) {
        return {qv::TBitmap(), e.what()};
    }
}

void ColourAgrees(const std::uint8_t* data, std::size_t size)
{
    const auto own = Decoded(data, size);
    qv::detail::SetYccRowsLevel(qv::detail::YccRowsLevel::Library);
    const auto library = Decoded(data, size);
    qv::detail::SetYccRowsLevel(qv::detail::YccRowsLevel::Auto);
    Require(own.second == library.second, "our colour pass fails as libjpeg's does");
    Require(own.first == library.first, "our colour pass gives libjpeg's bytes");
}

void Run(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    // The quality comes from the data too, so that the encoder sees every setting.
    const int quality = size ? 1 + data[size / 2] % 100 : 90;

    qv::TJPEGPic pic;
    pic.LoadFromBytes(bytes);
    const int width = pic.Width();
    const int height = pic.Height();
    Require(width >= 0 && height >= 0, "header size not negative");

    qv::TBitmap shown;
    pic.AssignTo(shown);
    Require(shown.Width() == width && shown.Height() == height, "decoded size is the header size");
    Require(pic.EncodedBytes() == bytes, "a loaded picture keeps its file's bytes");

    if (width > 0 && qv::ThumbnailHeight(width, height) > ThumbnailHeightLimit)
        return;

    // The page settings dialog's preview.
    qv::TBitmap source, thumbBitmap;
    qv::TJPEGImage thumbPicture;
    qv::MakeThumbnail(pic, source, thumbBitmap, thumbPicture);
    Require(thumbBitmap.Width() == qv::ThumbnailWidth, "thumbnail width");
    qv::EncodeThumbnail(thumbPicture, quality);
    const std::vector<std::uint8_t> preview = thumbPicture.EncodedBytes();

    // A generation run's thumbnail: the same bytes.
    const std::vector<std::uint8_t> thumbnail = qv::Thumbnailer().Encoded(pic, quality);
    Require(thumbnail == preview, "preview and generated thumbnail agree");

    qv::TJPEGImage reloaded;
    reloaded.LoadFromBytes(thumbnail);
    Require(reloaded.Width() == qv::ThumbnailWidth && reloaded.Height() == thumbBitmap.Height(),
            "the thumbnail file loads with its size");
    qv::TBitmap back;
    reloaded.AssignTo(back);
    Require(back.Width() == qv::ThumbnailWidth, "the thumbnail file decodes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUILTVIEW_MAX_MEGAPIXELS", MegapixelLimit, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        Metadata(data, size);
    } catch (const qv::Exception&) {
        // Only running out of memory for the copy may end up here.
    }
    ColourAgrees(data, size);
    try {
        Quality(data, size);
    } catch (const qv::Exception&) {
        Require(false, "reading a thumbnail's quality never fails");
    }
    try {
        Run(data, size);
    } catch (const qv::Exception&) {
        // A clear error is the right answer to a bad picture.
    }
    ShowWithPalette(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
