#pragma once
// HEIC test pictures made with libheif's own encoder (x265), and libheif's reference
// decoding as its heif-convert program writes it.

#include "Bitmap.h"
#include "Files.h"

#include <cstdint>
#include <string>
#include <vector>

// The HEIC tests skip, with the reason, where libheif's programs are not installed.
#define QV_REQUIRE_HEIF_TOOLS()                                                                                        \
    do {                                                                                                               \
        if (!::qvtest::HaveTool("heif-convert") || !::qvtest::HaveTool("convert"))                                     \
            GTEST_SKIP() << "heif-convert or convert not on PATH (packages libheif-examples, imagemagick)";            \
    } while (false)

namespace qvtest {

struct HeicOptions {
    int BitDepth = 8;     // 8 or 10
    bool Alpha = false;   // the pattern's alpha falls from opaque at the left to clear at the right
    int Orientation = 1;  // 1..8 as in EXIF; written as HEIF's own irot/imir boxes
    int Quality = 90;
    Bytes Exif;             // a TIFF block ("II*\0..."), stored as the file's EXIF item
    Bytes Icc;              // an ICC profile for the colr box
    int NclxPrimaries = 0;  // with Icc empty: an nclx colr box with these primaries (12: Display P3)
};

// `pixels` (stored as they are; Orientation tells a reader how to turn them) as a HEIC.
Bytes MakeHeic(const qv::TBitmap& pixels, const HeicOptions& options = {});

// What a grid fixture gets wrong on purpose.
enum class GridFault {
    None,
    TileMissing,         // the grid refers to one tile fewer than its rows and columns need
    ReferenceToNothing,  // its last tile reference names an item the file does not have
};

// `pixels` as a HEIF grid image of rows x columns tiles of tileWidth x tileHeight, each
// coded by libheif's encoder on its own; the grid's output size is the picture's, so the
// right and bottom tiles may run past it and are cropped. The tile size must be one
// libheif codes without padding (64 x 64 is; 64 x 48 is padded to 64 rows).
Bytes MakeGridHeic(const qv::TBitmap& pixels, int rows, int columns, int tileWidth, int tileHeight,
                   GridFault fault = GridFault::None);

// libheif's decoding of a file: heif-convert writes a PNG, ImageMagick turns it into
// 8-bit RGB, laying any alpha on white.
qv::TBitmap DecodeWithHeifConvert(const TempDir& dir, const std::string& heicPath);

// Peak signal-to-noise ratio of b against a (same size), in dB over all three channels.
double Psnr(const qv::TBitmap& a, const qv::TBitmap& b);

}  // namespace qvtest
