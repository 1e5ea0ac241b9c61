#pragma once
// The only place that talks to libjpeg. Everything here works on bytes in memory and
// reports libjpeg's failures as C++ exceptions (EJPEG, or EOutOfMemory when libjpeg
// ran out of memory), thrown only after control has left every libjpeg frame.

#include "Bitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

struct JpegHeader {
    int Width = 0;
    int Height = 0;
};

// Reads the markers up to the first scan and returns the frame size. The compressed
// data is not looked at.
JpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size);

enum class JpegColourReduction {
    None,            // colour files decode to 24-bit colour
    TwoPassPalette,  // colour files are reduced to at most 236 colours (8-bit screens)
};

// Decodes the whole stream with libjpeg's default decompression parameters into a
// new bitmap. Grayscale files always go through the one-pass quantiser (236 gray
// levels, Floyd-Steinberg) and come out as three equal bytes per pixel; CMYK and
// YCCK files are converted to colour. Fails with EOutOfMemory ("Out of memory")
// before allocating anything when the bitmap would exceed MaxDecodedBitmapBytes().
TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction);

// Takes the rows of a picture as DecodeJpegRows makes them.
class JpegRowSink {
public:
    virtual ~JpegRowSink() = default;
    // Once, with the picture's size, after everything up to the first row has been read
    // without failure. Returns how many rows it wants per call of Rows.
    virtual int Begin(int width, int height) = 0;
    // The next `count` rows, top down, each width * 3 bytes (blue, green, red). The rows
    // are valid during the call only.
    virtual void Rows(const std::uint8_t* const* rows, int count) = 0;
    // Once, after the last row, when libjpeg warned about the data (damaged or missing
    // compressed data, a file that ends early): how many warnings, and the first one's
    // text ("Premature end of JPEG file"). The rows were still all handed over.
    virtual void Warnings(int /*count*/, const char* /*first*/) {}
};

// Hands the rows of a bitmap to `sink` in the batches it asks for, as DecodeJpegRows
// hands a decoded picture's rows.
void PushBitmapRows(const TBitmap& bitmap, JpegRowSink& sink);

// DecodeJpeg without the bitmap: the same pixels, row for row, handed to `sink` in
// batches through a buffer of only a few rows, with the same failures at the same size
// check. A failure while rows are read comes after the rows before it were handed over.
// Whatever the sink throws comes out unchanged.
void DecodeJpegRows(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, JpegRowSink& sink);

// The pixels DecodeJpeg gives inside the rectangle x..x+width-1, y..y+height-1 (cut to
// the picture; an empty bitmap when nothing of it is inside), byte for byte, decoding as
// little as libjpeg allows: columns beyond a margin around the rectangle are left out,
// rows above it are skipped and decoding stops after its last row. Grayscale files and
// the 8-bit screen's palette are dithered, which carries each pixel's rounding along the
// whole row and down the picture, so there every row from the top down to the
// rectangle's last is decoded in full. Fails as DecodeJpeg does up to the first row,
// the size limit included (checked against the whole picture); damage that DecodeJpeg
// would only meet below the rectangle goes unnoticed.
TBitmap DecodeJpegRegion(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, int x, int y,
                         int width, int height);

// Encodes a 24-bit BGR bitmap of at least 1 x 1 pixels as baseline JFIF, 4:2:0, with
// the standard tables scaled to `quality` (clamped to 1..100 by libjpeg).
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality);

// The quantisation tables of a stream, in the four slots a frame can refer to; each table's
// 64 values in natural (row by row) order.
struct JpegQuantTables {
    using Table = std::array<std::uint16_t, 64>;
    std::array<bool, 4> Present{};
    std::array<Table, 4> Values{};
    // Equal when the same slots hold the same values; an empty slot's values do not count.
    friend bool operator==(const JpegQuantTables& a, const JpegQuantTables& b);
};

// The tables EncodeJpeg writes at `quality` (slot 0 for luminance, 1 for chrominance),
// made by the library exactly as the encoder makes them.
JpegQuantTables EncoderQuantTables(int quality);

// The tables a stream defines before its first scan, read by the library as
// ReadJpegHeader reads, with its failures.
JpegQuantTables ReadJpegQuantTables(const std::uint8_t* data, std::size_t size);

// The version of the JPEG library the program was built with; what it encodes and
// decodes can differ from one version to the next.
int JpegLibraryVersion();

// The number "JPEG error #%d" shows for a libjpeg message code. Five failures keep
// the numbers they had in libjpeg 6a whatever this library's numbering; any other
// library code that would clash with those five is moved past the library's last code.
int JpegErrorNumber(int libraryCode);

}  // namespace qv
