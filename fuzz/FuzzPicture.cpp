// libFuzzer target: arbitrary bytes through everything a picture file goes through in
// Quiltview: loading (header), showing (full decoding, in colour and with the 8-bit
// screen palette), the thumbnail of the settings dialog and of a generation run, and
// encoding, whose output must load again as a 100-pixel-wide JPEG.
//
// Only qv::Exception may leave the picture code: anything else (std::bad_alloc, a
// sanitizer report, an inconsistent result) is a finding.

#include "Errors.h"
#include "JPEGImage.h"
#include "Thumbnail.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
        Run(data, size);
    } catch (const qv::Exception&) {
        // A clear error is the right answer to a bad picture.
    }
    ShowWithPalette(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
