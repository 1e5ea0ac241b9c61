#pragma once
// Hand-laid EXIF and XMP segments for tests: TIFF directories in either byte order
// with any tags, values and offsets (hostile ones included), and a way to put the
// segments into a JPEG stream made from our own pixels.

#include "Exif.h"
#include "TestSupport.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qv {
// Names the outcome in test failures.
void PrintTo(LocationRemoval removal, std::ostream* out);
}  // namespace qv

namespace qvtest {

namespace tiff {
// Field types.
constexpr std::uint16_t Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7;
// Tags of IFD0, the EXIF directory, IFD1 and the GPS directory.
constexpr std::uint16_t Make = 0x010F, Model = 0x0110, Orientation = 0x0112, Software = 0x0131;
constexpr std::uint16_t ExifIfd = 0x8769, GpsIfd = 0x8825, InteropIfd = 0xA005;
constexpr std::uint16_t DateTimeOriginal = 0x9003, ExifVersion = 0x9000, MakerNote = 0x927C;
constexpr std::uint16_t Compression = 0x0103, ThumbnailOffset = 0x0201, ThumbnailLength = 0x0202;
constexpr std::uint16_t GpsVersion = 0x0000, GpsLatitudeRef = 0x0001, GpsLatitude = 0x0002, GpsLongitudeRef = 0x0003,
                        GpsLongitude = 0x0004, GpsAltitude = 0x0006, GpsTimeStamp = 0x0007,
                        GpsProcessingMethod = 0x001B, GpsDateStamp = 0x001D;
}  // namespace tiff

struct ExifField {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;  // as written; the factories set it from the value
    // SHORT values (2 bytes each) or LONG values and RATIONAL halves (4 bytes each),
    // written in the TIFF's byte order.
    std::vector<std::uint32_t> Numbers;
    Bytes Raw;               // ASCII, BYTE and UNDEFINED values, written as they are
    int PointsTo = -1;       // >= 0: the value is the offset of the directory of this index
    bool RawAsBlob = false;  // the value is the offset of Raw, laid out after the directory
    // The four-byte value field written as it is; the value itself is not laid out.
    std::optional<std::uint32_t> ValueField;
};

ExifField ShortField(std::uint16_t tag, std::uint16_t value);
ExifField LongField(std::uint16_t tag, std::uint32_t value);
ExifField AsciiField(std::uint16_t tag, const std::string& text);  // with its closing NUL
ExifField BytesField(std::uint16_t tag, std::uint16_t type, const Bytes& bytes);
ExifField RationalField(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values);
ExifField PointerField(std::uint16_t tag, int ifdIndex);
// A LONG offset to `bytes`, laid out after the directory (a thumbnail's data).
ExifField BlobOffsetField(std::uint16_t tag, const Bytes& bytes);

struct ExifDirectory {
    std::vector<ExifField> Fields;
    int Next = -1;                           // the index of the next directory in the chain (IFD0 -> IFD1)
    std::optional<std::uint32_t> NextField;  // the next-directory offset written as it is
};

ExifDirectory Directory(std::vector<ExifField> fields, int next = -1);

struct ExifTree {
    bool BigEndian = true;  // "MM" or "II"
    // Laid out in this order after the header, each directory followed by the values
    // that do not fit in their entries. Directory 0 is IFD0.
    std::vector<ExifDirectory> Directories;
    std::optional<std::uint32_t> FirstIfdField;  // IFD0's offset written as it is
};

struct LaidTiff {
    Bytes Data;                             // from the byte-order mark on
    std::vector<std::size_t> DirectoryAt;   // where each directory's table starts
    std::vector<std::size_t> DirectoryEnd;  // one past its values
};
LaidTiff LayTiff(const ExifTree& tree);

// Whole segments, marker and length included.
Bytes ExifSegment(const Bytes& tiff);
Bytes XmpSegment(const std::string& packet);
// An APP13 segment as Photoshop writes it ("Photoshop 3.0", resource 8BIM 0x0404) holding
// these IPTC datasets (record, dataset, value), in order.
struct IptcDataset {
    int Record;
    int Dataset;
    std::string Value;
};
Bytes IptcSegment(const std::vector<IptcDataset>& datasets);
// Extended XMP: `document` cut into parts of `partSize` bytes, each in a segment of its
// own after the signature, a GUID, the document's length and the part's offset.
std::vector<Bytes> XmpExtensionSegments(const std::string& document, std::size_t partSize);
// An XMP packet with one rdf:Description that binds the exif prefix and carries these
// attributes and this content.
std::string XmpPacket(const std::string& attributes, const std::string& content);
// A main XMP packet without a position, then extended XMP whose document holds a latitude
// (an exif:GPSLatitude element), cut into parts of `partSize` bytes: a position that
// cannot be cleared safely.
std::vector<Bytes> ExtendedXmpLatitude(std::size_t partSize);

// The stream with the segments put right after its start (after a JFIF segment there).
Bytes WithSegments(const Bytes& stream, const std::vector<Bytes>& segments);

// A phone-style EXIF: IFD0 with make, model and orientation, an EXIF directory with the
// date taken and a maker note, its interoperability directory, IFD1 with a small
// thumbnail, and a GPS directory with a full position when `withGps`. Directory
// indexes: 0 IFD0, 1 EXIF, 2 IFD1, 3 interoperability, 4 GPS.
ExifTree PhoneExif(int orientation, bool withGps, bool bigEndian = true);

// Where the TIFF data of the first EXIF segment starts in a stream, or npos.
std::size_t TiffStart(const Bytes& stream);

}  // namespace qvtest
