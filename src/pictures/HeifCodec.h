#pragma once
// The only place that talks to libheif. HEIC/HEIF photos (what phones save) are read
// here: the primary image, with the file's own rotation, mirroring and cropping applied
// (HEIF's transformations are binding; an EXIF orientation inside the file is not), as
// 8-bit colour. Alpha is laid on white, as browsers show such a picture on a page.
// Failures are EHEIF errors with libheif's own text; nothing of libheif outlives a call.

#include "Bitmap.h"
#include "JpegCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Whether the bytes begin as a HEIF file whose primary image libheif could decode
// (an 'ftyp' box naming a HEIC, HEIX, MIF1 or MSF1 brand). Looks at the first bytes only.
bool LooksLikeHeif(const std::uint8_t* data, std::size_t size);

struct HeifHeader {
    // The upright size: what decoding gives.
    int Width = 0;
    int Height = 0;
    // The picture's metadata as JPEG segments, in the order a JPEG file carries them: the
    // EXIF (its orientation set to 1, since the pixels come upright), the XMP packet, and
    // the colour profile as ICC_PROFILE segments (an nclx description turned into the
    // matching ICC profile; none for plain sRGB). Empty when the file has none.
    std::vector<std::uint8_t> Segments;
};

// Reads the boxes (not the coded image). Fails with EHEIF for a file libheif cannot read.
HeifHeader ReadHeifHeader(const std::uint8_t* data, std::size_t size);

// Decodes the primary image and hands it to `sink` as DecodeJpegRows does: blue, green,
// red rows, top down, in the batches the sink asks for. Refuses a picture larger than
// MaxDecodedBitmapBytes() with "Out of memory" before decoding anything.
void DecodeHeifRows(const std::uint8_t* data, std::size_t size, JpegRowSink& sink);
TBitmap DecodeHeif(const std::uint8_t* data, std::size_t size);

// The JPEG that stands for a HEIF picture on a page: its pixels encoded at
// HeifCopyQuality, with the header's segments right after the JFIF marker.
std::vector<std::uint8_t> EncodeHeifPageCopy(const TBitmap& pixels, const std::vector<std::uint8_t>& segments);

// High enough that the copy cannot be told from the HEIC by eye (above 40 dB PSNR on
// photographs), low enough that it stays a few times the HEIC's size, not twenty.
constexpr int HeifCopyQuality = 92;

// How many threads libheif may use for the pictures this thread decodes: 0 (the start)
// lets it use one per core, which suits a window decoding one picture at a time; a run
// whose workers already keep every core busy sets 1 on each worker.
void SetHeifDecodingThreadsForThisThread(int threads);

// The version of libheif in use ("1.15.1").
std::string HeifLibraryVersion();

}  // namespace qv
