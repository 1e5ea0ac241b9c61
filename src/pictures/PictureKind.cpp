/*
 * Gives JPEG and HEIF pictures one interface for reading headers, decoding and making page copies,
 * and sorts file names by the same two formats. The content picks the kind, while the name tests
 * look at the extension alone, so the two can disagree about a misnamed file. A JPEG's page copy
 * is its own bytes; a HEIF picture is decoded and encoded anew, with the metadata segments that
 * its header reading put aside.
 */
#include "PictureKind.h"

#include "HeifCodec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace qv {

namespace {

class JpegKind final : public PictureKind {
public:
    PictureHeader ReadHeader(const std::uint8_t* data, std::size_t size) const override
    {
        PictureHeader header;
        header.Facts = ReadPictureFacts(data, size);
        // A picture without a location counts as removable, so false means only that there is a
        // location which cannot be taken out.
        header.LocationRemovable = !header.Facts.HasLocation || LocationCanBeRemoved(data, size);
        // Empty input gets a header without dimensions from the frame instead of going on to the
        // frame reader.
        if (size == 0)
            return header;
        const JpegHeader frame = ReadJpegHeader(data, size);
        header.Width = frame.Width;
        header.Height = frame.Height;
        return header;
    }

    TBitmap Decode(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction) const override
    {
        return DecodeJpeg(data, size, reduction);
    }

    void DecodeRows(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction,
                    JpegRowSink& sink) const override
    {
        DecodeJpegRows(data, size, reduction, sink);
    }

    TBitmap DecodeRegion(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, int x, int y,
                         int width, int height) const override
    {
        return DecodeJpegRegion(data, size, reduction, x, y, width, height);
    }

    bool CopiesFileBytes() const override { return true; }

    std::vector<std::uint8_t> PageCopy(const std::uint8_t* data, std::size_t size, const PictureHeader&) const override
    {
        return {data, data + size};
    }

    // A JPEG's copy is its file: pixels never make it.
    std::vector<std::uint8_t> PageCopyFromPixels(const TBitmap&, const PictureHeader&) const override { return {}; }
};

// libheif decodes whole pictures; the colour reduction for 8-bit screens is a JPEG
// decoder's feature that no screen we run on needs, so HEIF pictures always come in
// full colour.
class HeifKind final : public PictureKind {
public:
    PictureHeader ReadHeader(const std::uint8_t* data, std::size_t size) const override
    {
        HeifHeader heif = ReadHeifHeader(data, size);
        PictureHeader header;
        header.Width = heif.Width;
        header.Height = heif.Height;
        // The segments begin as a JPEG file's would, so the JPEG reader of metadata reads them.
        std::vector<std::uint8_t> asJpeg{0xFF, 0xD8};
        asJpeg.insert(asJpeg.end(), heif.Segments.begin(), heif.Segments.end());
        header.Facts = ReadPictureFacts(asJpeg.data(), asJpeg.size());
        // HEIF's own transformations are applied by libheif: the pixels come upright.
        header.Facts.Orientation = 1;
        header.LocationRemovable = !header.Facts.HasLocation || LocationCanBeRemoved(asJpeg.data(), asJpeg.size());
        // Moved last, since the metadata calls above work on a copy of these segments;
        // PageCopyFromPixels later passes them to the encoder.
        header.CopySegments = std::move(heif.Segments);
        return header;
    }

    TBitmap Decode(const std::uint8_t* data, std::size_t size, JpegColourReduction) const override
    {
        return DecodeHeif(data, size);
    }

    void DecodeRows(const std::uint8_t* data, std::size_t size, JpegColourReduction, JpegRowSink& sink) const override
    {
        DecodeHeifRows(data, size, sink);
    }

    TBitmap DecodeRegion(const std::uint8_t* data, std::size_t size, JpegColourReduction, int x, int y, int width,
                         int height) const override
    {
        // The whole picture is decoded even for a small region, so the cost does not shrink with
        // the region's size.
        return RegionOf(DecodeHeif(data, size), x, y, width, height);
    }

    bool CopiesFileBytes() const override { return false; }

    std::vector<std::uint8_t> PageCopy(const std::uint8_t* data, std::size_t size,
                                       const PictureHeader& header) const override
    {
        // The header must come from ReadHeader for the same picture, as its segments end up in the
        // copy.
        return PageCopyFromPixels(DecodeHeif(data, size), header);
    }

    std::vector<std::uint8_t> PageCopyFromPixels(const TBitmap& pixels, const PictureHeader& header) const override
    {
        return EncodeHeifPageCopy(pixels, header.CopySegments);
    }
};

std::string LowerExtension(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    // No extension for "photo" (no dot), ".jpg" (the dot comes first) or "album.jpg/photo" (the
    // last dot belongs to a folder).
    if (dot == std::string::npos || dot == 0 || name.find('/', dot) != std::string::npos)
        return {};
    std::string extension = name.substr(dot + 1);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // non-ASCII names can be where char is signed.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

constexpr std::array<std::string_view, 2> JpegEndings{"jpg", "jpeg"};
constexpr std::array<std::string_view, 2> HeifEndings{"heic", "heif"};

bool HasHeifEnding(const std::string& name)
{
    const std::string extension = LowerExtension(name);
    return std::find(HeifEndings.begin(), HeifEndings.end(), extension) != HeifEndings.end();
}

}  // namespace

TBitmap RegionOf(const TBitmap& bitmap, int x, int y, int width, int height)
{
    // The region is cut to the bitmap. In a bitmap 100 wide, x = -10 and width = 30 give left 0
    // and right 20, so 20 columns remain; x = 90 and width = 30 give 90 to 100. Wholly outside,
    // both edges meet and the result is an empty bitmap.
    const int left = std::clamp(x, 0, bitmap.Width());
    const int top = std::clamp(y, 0, bitmap.Height());
    // The sum is made in 64 bits because x + width can exceed int; clamping from left upwards
    // keeps right from falling below it.
    const int right =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{x} + std::max(width, 0), left, bitmap.Width()));
    const int bottom =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{y} + std::max(height, 0), top, bitmap.Height()));
    if (right == left || bottom == top)
        return TBitmap();
    TBitmap region(right - left, bottom - top);
    // Three bytes make a pixel, so column `left` starts 3 * left bytes into the row.
    for (int row = top; row < bottom; ++row)
        std::copy_n(bitmap.ScanLine(row) + 3 * left, 3 * (right - left), region.ScanLine(row - top));
    return region;
}

const PictureKind& PictureKindOf(const std::uint8_t* data, std::size_t size)
{
    static const JpegKind jpeg;
    static const HeifKind heif;
    // Whatever does not look like HEIF is treated as JPEG, damaged or foreign data included. The
    // kinds have no state, so one static object of each serves all callers, and the references
    // last until the program ends.
    if (LooksLikeHeif(data, size))
        return heif;
    return jpeg;
}

bool IsPictureFileName(const std::string& name)
{
    const std::string extension = LowerExtension(name);
    return std::find(JpegEndings.begin(), JpegEndings.end(), extension) != JpegEndings.end() || HasHeifEnding(name);
}

std::vector<std::string> PictureFilePatterns()
{
    std::vector<std::string> patterns;
    // The braced list needs both arrays to be of one type, so they must keep equal lengths; giving
    // one format a third ending alone would not compile. The patterns come out as *.jpg, *.jpeg,
    // *.heic, *.heif.
    for (const auto& endings : {JpegEndings, HeifEndings})
        for (const std::string_view ending : endings)
            patterns.push_back("*." + std::string(ending));
    return patterns;
}

std::string PageFileName(const std::string& name)
{
    if (!HasHeifEnding(name))
        return name;
    // A HEIF ending guarantees a dot to cut at: "Sea.view.HEIC" becomes "Sea.view.jpg". Other
    // names are returned as they are, whatever their ending.
    return name.substr(0, name.find_last_of('.')) + ".jpg";
}

}  // namespace qv
