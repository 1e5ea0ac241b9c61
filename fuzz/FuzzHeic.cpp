// libFuzzer target: arbitrary bytes read as a HEIC/HEIF picture (a seed from libheif's
// encoder keeps the search inside the boxes): the header and its metadata, the full
// decoding, a run's thumbnail and the JPEG a page links, which must load again with the
// picture's size, upright.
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
        std::fprintf(stderr, "quiltview-fuzz-heic: broken invariant: %s\n", what);
        std::abort();
    }
}

// Larger pictures are refused by the decoding limit before libheif decodes them.
constexpr const char* MegapixelLimit = "0.25";
constexpr int ThumbnailHeightLimit = 1000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QUILTVIEW_MAX_MEGAPIXELS", MegapixelLimit, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    qv::TJPEGPic picture;
    try {
        picture.LoadFromBytes(bytes);
    } catch (const qv::Exception&) {
        return 0;
    }
    if (picture.CopiesFileBytes())
        return 0;  // not taken as a HEIF file: the JPEG target covers the rest
    Require(picture.Facts().Orientation == 1, "a HEIF picture comes upright");
    try {
        qv::TBitmap decoded;
        picture.DecodeTo(decoded);
        Require(decoded.Width() == picture.Width() && decoded.Height() == picture.Height(), "decoded size");
        if (decoded.Width() > 0 &&
            static_cast<long>(decoded.Height()) * 100 / decoded.Width() <= ThumbnailHeightLimit) {
            const std::vector<std::uint8_t> thumb = qv::Thumbnailer().Encoded(picture, 75);
            qv::TJPEGImage reread;
            reread.LoadFromBytes(thumb);
            Require(reread.Width() == 100, "thumbnail width");
        }
        const auto copy = picture.PageCopyBytes();
        Require(copy != nullptr, "a page copy");
        qv::TJPEGImage jpeg;
        jpeg.LoadFromBytes(*copy);
        Require(jpeg.Width() == decoded.Width() && jpeg.Height() == decoded.Height(), "page copy size");
        Require(jpeg.Facts().Orientation == 1, "page copy upright");
        Require(jpeg.Facts().HasLocation == picture.Facts().HasLocation, "page copy keeps the location facts");
    } catch (const qv::Exception&) {}
    return 0;
}
