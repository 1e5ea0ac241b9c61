#pragma once
// The kinds of picture files Quiltview takes, and the one place that tells them apart:
// JPEG files, shown and copied byte for byte, and HEIC/HEIF files (what phones save),
// decoded with libheif and linked from a page through a full-size JPEG made from them,
// since only one browser shows HEIC. A picture asks its kind for everything that
// depends on the format: its size and metadata, its pixels and the file a page links.

#include "Bitmap.h"
#include "Exif.h"
#include "JpegCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// What a kind reads from the start of a file, without decoding its pixels.
struct PictureHeader {
    int Width = 0;  // the size decoding gives
    int Height = 0;
    PictureFacts Facts;
    // False when the location is kept where a copy cannot be cleared of it.
    bool LocationRemovable = true;
    // The metadata the page's copy carries, as JPEG segments (kinds whose copy is made).
    std::vector<std::uint8_t> CopySegments;
};

class PictureKind {
public:
    virtual ~PictureKind() = default;

    // Fails as the kind's library fails on a file it cannot read; an empty file reads as
    // a picture of size 0 (its first decoding fails instead).
    virtual PictureHeader ReadHeader(const std::uint8_t* data, std::size_t size) const = 0;
    virtual TBitmap Decode(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction) const = 0;
    virtual void DecodeRows(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction,
                            JpegRowSink& sink) const = 0;
    virtual TBitmap DecodeRegion(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, int x,
                                 int y, int width, int height) const = 0;

    // Whether the file that goes beside a page is the picture's own file, byte for byte.
    virtual bool CopiesFileBytes() const = 0;
    // Otherwise this makes it from the file's bytes (and what its header read),
    virtual std::vector<std::uint8_t> PageCopy(const std::uint8_t* data, std::size_t size,
                                               const PictureHeader& header) const = 0;
    // or from the pixels decoding gave.
    virtual std::vector<std::uint8_t> PageCopyFromPixels(const TBitmap& pixels, const PictureHeader& header) const = 0;
};

// The pixels of `bitmap` inside the rectangle x..x+width-1, y..y+height-1, cut to the
// bitmap; an empty bitmap when nothing of it is inside.
TBitmap RegionOf(const TBitmap& bitmap, int x, int y, int width, int height);

// The kind of a file by its first bytes: HEIF when it says so, JPEG for everything else
// (which then fails as a JPEG file does: "JPEG error #52" for a file of no known kind).
const PictureKind& PictureKindOf(const std::uint8_t* data, std::size_t size);

// Whether a file of this name is one Quiltview takes from a folder: .jpg, .jpeg, .heic,
// .heif, in any case.
bool IsPictureFileName(const std::string& name);
// The same endings as wildcards for a file list, "*.jpg", "*.jpeg", ...
std::vector<std::string> PictureFilePatterns();

// The name of the file a page links for the picture file `name`: the name itself,
// except that a HEIC or HEIF name ends in ".jpg" instead ("IMG_0002.HEIC" ->
// "IMG_0002.jpg"), the name of the JPEG made from it.
std::string PageFileName(const std::string& name);

}  // namespace qv
