/*
 * Builds EXIF, XMP and IPTC metadata byte by byte for tests and splices it into JPEG streams. The
 * field factories fill ExifField records, which are grouped into the directories of an ExifTree;
 * LayTiff turns the tree into TIFF bytes, ExifSegment wraps those, and WithSegments puts finished
 * segments into a stream. Counts and raw offset overrides are written as given, so a test can lay
 * out broken metadata on purpose. A payload too long for a segment's 16-bit length throws.
 */
#include "ExifBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the enum's own
// namespace. The switch has no default, which lets the compiler warn about an enumerator without a
// case; a value outside the enum is printed as its number.
void PrintTo(LocationRemoval removal, std::ostream* out)
{
    switch (removal) {
    case LocationRemoval::NoLocation:
        *out << "NoLocation";
        return;
    case LocationRemoval::Removed:
        *out << "Removed";
        return;
    case LocationRemoval::CannotRemove:
        *out << "CannotRemove";
        return;
    }
    *out << "LocationRemoval(" << static_cast<int>(removal) << ")";
}

}  // namespace qv

namespace qvtest {

namespace {

// Gives a field's value bytes in the TIFF's byte order. Raw wins over Numbers and is copied
// unswapped; a field with neither, such as a pointer, gives no bytes. SHORT numbers take two bytes
// and all others four, so 0x0112 as a SHORT becomes 01 12 in big-endian order and 12 01 in
// little-endian.
Bytes Encoded(const ExifField& field, bool bigEndian)
{
    if (!field.Raw.empty() || field.Numbers.empty())
        return field.Raw;
    const std::size_t width = field.Type == tiff::Short ? 2 : 4;
    Bytes out;
    for (std::uint32_t n : field.Numbers) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            out.push_back(static_cast<std::uint8_t>(n >> shift));
        }
    }
    return out;
}

// Whether the value goes after the directory instead of into the entry.
bool OutOfLine(const ExifField& field, const Bytes& value)
{
    // Both passes of LayTiff ask this, so space is reserved exactly for the values written later.
    // An entry has four bytes for its value: four fit in place, five go out of line. A blob goes
    // out of line whatever its size, because its entry must hold an offset.
    return !field.ValueField && field.PointsTo < 0 && (field.RawAsBlob || value.size() > 4);
}

// Overwrites bytes already in the buffer; at() makes a position past the end throw instead of
// writing outside it.
void Put(Bytes& out, std::size_t at, std::uint32_t value, std::size_t width, bool bigEndian)
{
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        out.at(at + i) = static_cast<std::uint8_t>(value >> shift);
    }
}

Bytes MakeSegment(std::uint8_t marker, const Bytes& payload)
{
    // A JPEG segment's length counts its own two bytes but not the two marker bytes, so the
    // payload may hold at most 65533 bytes.
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF)
        throw std::runtime_error("segment too long");
    // Sized once and filled in place: g++ 12 at -O3 takes an insert after a
    // four-byte start for a write past that start's bounds (-Warray-bounds).
    Bytes out(payload.size() + 4);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

}  // namespace

ExifField ShortField(std::uint16_t tag, std::uint16_t value)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Short;
    f.Count = 1;
    f.Numbers = {value};
    return f;
}

ExifField LongField(std::uint16_t tag, std::uint32_t value)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Long;
    f.Count = 1;
    f.Numbers = {value};
    return f;
}

ExifField AsciiField(std::uint16_t tag, const std::string& text)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Ascii;
    f.Raw.assign(text.begin(), text.end());
    f.Raw.push_back(0);
    // The count includes the closing NUL: "N" gives 2 and stays inside the entry.
    f.Count = static_cast<std::uint32_t>(f.Raw.size());
    return f;
}

ExifField BytesField(std::uint16_t tag, std::uint16_t type, const Bytes& bytes)
{
    ExifField f;
    f.Tag = tag;
    f.Type = type;
    f.Raw = bytes;
    f.Count = static_cast<std::uint32_t>(bytes.size());
    return f;
}

ExifField RationalField(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Rational;
    // Counts whole fractions, while Numbers holds two entries for each: three fractions give a
    // count of 3, six numbers and 24 bytes.
    f.Count = static_cast<std::uint32_t>(values.size());
    for (const auto& [numerator, denominator] : values) {
        f.Numbers.push_back(numerator);
        f.Numbers.push_back(denominator);
    }
    return f;
}

ExifField PointerField(std::uint16_t tag, int ifdIndex)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Long;
    f.Count = 1;
    // Numbers stays empty because the offset is known only once LayTiff has placed the
    // directories.
    f.PointsTo = ifdIndex;
    return f;
}

ExifField BlobOffsetField(std::uint16_t tag, const Bytes& bytes)
{
    ExifField f;
    f.Tag = tag;
    f.Type = tiff::Long;
    // The count describes the single offset in the entry, not the bytes it leads to; their length
    // needs a field of its own.
    f.Count = 1;
    f.Raw = bytes;
    f.RawAsBlob = true;
    return f;
}

ExifDirectory Directory(std::vector<ExifField> fields, int next)
{
    ExifDirectory dir;
    dir.Fields = std::move(fields);
    dir.Next = next;
    return dir;
}

// Works in two passes, since an entry may point to a directory that comes later: the first fixes
// each position, the second writes bytes at those positions. Offsets count from the byte-order
// mark.
LaidTiff LayTiff(const ExifTree& tree)
{
    const bool be = tree.BigEndian;
    LaidTiff laid;
    // First where everything goes, then the bytes.
    std::vector<std::vector<std::size_t>> valueAt(tree.Directories.size());
    // The header takes eight bytes: byte-order mark, the number 42 and the offset of IFD0.
    std::size_t pos = 8;
    for (std::size_t d = 0; d < tree.Directories.size(); ++d) {
        const ExifDirectory& dir = tree.Directories[d];
        laid.DirectoryAt.push_back(pos);
        // A table is a two-byte entry count, twelve bytes per entry and a four-byte next offset.
        // Five fields take 66 bytes, so for a first directory at 8 the values start at 74.
        pos += 2 + 12 * dir.Fields.size() + 4;
        for (const ExifField& field : dir.Fields) {
            const Bytes value = Encoded(field, be);
            // Recorded for values kept in the entry too, so that the index matches the field's
            // index in the second pass.
            valueAt[d].push_back(pos);
            if (OutOfLine(field, value))
                pos += value.size() + value.size() % 2;  // values start on even offsets
        }
        laid.DirectoryEnd.push_back(pos);
    }

    Bytes& out = laid.Data;
    // The zero fill supplies the padding after odd-sized values and the unused bytes of short
    // values in entries.
    out.assign(pos, 0);
    out[0] = out[1] = be ? 'M' : 'I';
    Put(out, 2, 42, 2, be);
    // An explicit offset wins over the real one; a tree without directories gets 0.
    Put(out, 4, tree.FirstIfdField.value_or(laid.DirectoryAt.empty() ? 0 : laid.DirectoryAt[0]), 4, be);
    for (std::size_t d = 0; d < tree.Directories.size(); ++d) {
        const ExifDirectory& dir = tree.Directories[d];
        std::size_t at = laid.DirectoryAt[d];
        Put(out, at, static_cast<std::uint32_t>(dir.Fields.size()), 2, be);
        at += 2;
        for (std::size_t i = 0; i < dir.Fields.size(); ++i, at += 12) {
            const ExifField& field = dir.Fields[i];
            const Bytes value = Encoded(field, be);
            Put(out, at, field.Tag, 2, be);
            Put(out, at + 2, field.Type, 2, be);
            Put(out, at + 4, field.Count, 4, be);
            // The order matters: an explicit value field overrides a directory pointer, and both
            // override the field's own bytes.
            if (field.ValueField) {
                Put(out, at + 8, *field.ValueField, 4, be);
            } else if (field.PointsTo >= 0) {
                // An index with no directory throws here rather than giving a stray offset.
                Put(out, at + 8, static_cast<std::uint32_t>(laid.DirectoryAt.at(field.PointsTo)), 4, be);
            } else if (OutOfLine(field, value)) {
                Put(out, at + 8, static_cast<std::uint32_t>(valueAt[d][i]), 4, be);
                std::copy(value.begin(), value.end(), out.begin() + static_cast<long>(valueAt[d][i]));
            } else {
                // Short values sit at the start of the four bytes in either byte order: a
                // big-endian SHORT 6 becomes 00 06 00 00.
                std::copy(value.begin(), value.end(), out.begin() + static_cast<long>(at + 8));
            }
        }
        // The loop has left `at` just past the last entry, where the next offset belongs. An
        // explicit NextField wins, then the directory named by Next; 0 ends the chain.
        const std::uint32_t next =
            dir.NextField.value_or(dir.Next >= 0 ? static_cast<std::uint32_t>(laid.DirectoryAt.at(dir.Next)) : 0);
        Put(out, at, next, 4, be);
    }
    return laid;
}

Bytes ExifSegment(const Bytes& tiffData)
{
    // TIFF offsets do not count this six-byte signature, so LayTiff's output can be appended
    // unchanged.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiffData.begin(), tiffData.end());
    return MakeSegment(0xE1, payload);
}

Bytes XmpSegment(const std::string& packet)
{
    const std::string ns = "http://ns.adobe.com/xap/1.0/";
    Bytes payload(ns.begin(), ns.end());
    // The NUL ends the namespace signature and separates it from the packet.
    payload.push_back(0);
    payload.insert(payload.end(), packet.begin(), packet.end());
    return MakeSegment(0xE1, payload);
}

Bytes IptcSegment(const std::vector<IptcDataset>& datasets)
{
    Bytes records;
    for (const IptcDataset& d : datasets) {
        // Each dataset has a five-byte header: the 0x1C tag marker, record, dataset and a
        // big-endian 16-bit value length.
        records.insert(records.end(),
                       {0x1C, static_cast<std::uint8_t>(d.Record), static_cast<std::uint8_t>(d.Dataset),
                        static_cast<std::uint8_t>(d.Value.size() >> 8), static_cast<std::uint8_t>(d.Value.size())});
        records.insert(records.end(), d.Value.begin(), d.Value.end());
    }
    // The explicit length keeps the NUL at the end, which a plain C string conversion would drop.
    const std::string signature("Photoshop 3.0\0", 14);
    Bytes payload(signature.begin(), signature.end());
    // 8BIM, the resource's number, an empty name (a length byte and a pad), its size.
    payload.insert(payload.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
    const std::size_t size = records.size();
    payload.insert(payload.end(),
                   {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                    static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    payload.insert(payload.end(), records.begin(), records.end());
    // Resource data is padded to an even length, but the size written above leaves the pad out:
    // seven bytes of records are stored as eight with a size of 7.
    if (size % 2 == 1)
        payload.push_back(0);
    return MakeSegment(0xED, payload);
}

// Needs a `partSize` above 0, as the offset advances by it, and at most 65458, since 75 bytes of
// each payload go to the signature, GUID, length and offset. An empty document gives no segments.
std::vector<Bytes> XmpExtensionSegments(const std::string& document, std::size_t partSize)
{
    const std::string ns = "http://ns.adobe.com/xmp/extension/";
    const std::string guid = "2A0C21B8E42B6E1D1F5A1E3C8B9D7F60";
    // These numbers are big-endian whatever byte order the EXIF data uses.
    const auto put32 = [](Bytes& b, std::size_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    std::vector<Bytes> segments;
    for (std::size_t offset = 0; offset < document.size(); offset += partSize) {
        Bytes payload(ns.begin(), ns.end());
        payload.push_back(0);
        payload.insert(payload.end(), guid.begin(), guid.end());
        put32(payload, document.size());
        put32(payload, offset);
        // The last part takes what is left: 250 bytes in parts of 100 give offsets 0, 100 and 200,
        // with 50 bytes in the last.
        const std::size_t n = std::min(partSize, document.size() - offset);
        payload.insert(payload.end(), document.begin() + static_cast<std::ptrdiff_t>(offset),
                       document.begin() + static_cast<std::ptrdiff_t>(offset + n));
        segments.push_back(MakeSegment(0xE1, payload));
    }
    return segments;
}

// Both arguments are pasted in unescaped, so they must be well-formed XML already and bind any
// prefix other than x, rdf, exif and dc themselves.
std::string XmpPacket(const std::string& attributes, const std::string& content)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
        (attributes.empty() ? "" : "\n    " + attributes) + ">\n" + content +
        "\n  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
}

Bytes WithSegments(const Bytes& stream, const std::vector<Bytes>& segments)
{
    if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8)
        throw std::runtime_error("not a JPEG stream");
    std::size_t at = 2;
    // A JFIF segment has to directly follow the start marker, so insertion moves past it. Its
    // length leaves out the marker: a length of 16 puts the insertion point at 2 + 2 + 16 = 20.
    if (stream[2] == 0xFF && stream[3] == 0xE0)
        at += 2 + ((std::size_t{stream[4]} << 8) | stream[5]);
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(at));
    for (const Bytes& segment : segments)
        out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), stream.begin() + static_cast<long>(at), stream.end());
    return out;
}

ExifTree PhoneExif(int orientation, bool withGps, bool bigEndian)
{
    ExifTree tree;
    tree.BigEndian = bigEndian;
    ExifDirectory ifd0;
    ifd0.Fields = {AsciiField(tiff::Make, "Quiltphone"), AsciiField(tiff::Model, "QP-7 Pro"),
                   ShortField(tiff::Orientation, static_cast<std::uint16_t>(orientation)),
                   AsciiField(tiff::Software, "QP camera 1.2"), PointerField(tiff::ExifIfd, 1)};
    // Appending keeps the entries in ascending tag order, as TIFF asks, because the GPS tag is the
    // highest here.
    if (withGps)
        ifd0.Fields.push_back(PointerField(tiff::GpsIfd, 4));
    ifd0.Next = 2;

    ExifDirectory exif;
    exif.Fields = {BytesField(tiff::ExifVersion, tiff::Undefined, {'0', '2', '3', '2'}),
                   AsciiField(tiff::DateTimeOriginal, "2021:07:04 18:30:12"),
                   BytesField(tiff::MakerNote, tiff::Undefined, Bytes(40, 0x5A)), PointerField(tiff::InteropIfd, 3)};
    // "R98" with its NUL is exactly four bytes, so both values stay inside their entries.
    const ExifDirectory interop =
        Directory({AsciiField(0x0001, "R98"), BytesField(0x0002, tiff::Undefined, {'0', '1', '0', '0'})});

    ExifDirectory ifd1;
    const Bytes thumbnail = OwnJpeg(MakePattern(16, 12, 9), 60);
    ifd1.Fields = {ShortField(tiff::Compression, 6), BlobOffsetField(tiff::ThumbnailOffset, thumbnail),
                   LongField(tiff::ThumbnailLength, static_cast<std::uint32_t>(thumbnail.size()))};

    // The order must match the indexes used by the pointer fields and Next above. GPS comes last,
    // so leaving it out shifts no other index.
    tree.Directories = {ifd0, exif, ifd1, interop};
    if (withGps) {
        ExifDirectory gps;
        gps.Fields = {
            BytesField(tiff::GpsVersion, tiff::Byte, {2, 3, 0, 0}),
            AsciiField(tiff::GpsLatitudeRef, "N"),
            RationalField(tiff::GpsLatitude, {{48, 1}, {51, 1}, {2914, 100}}),
            AsciiField(tiff::GpsLongitudeRef, "E"),
            RationalField(tiff::GpsLongitude, {{2, 1}, {17, 1}, {4020, 100}}),
            RationalField(tiff::GpsAltitude, {{3512, 100}}),
            RationalField(tiff::GpsTimeStamp, {{16, 1}, {30, 1}, {12, 1}}),
            BytesField(tiff::GpsProcessingMethod, tiff::Undefined, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G', 'P', 'S'}),
            AsciiField(tiff::GpsDateStamp, "2021:07:04"),
        };
        tree.Directories.push_back(gps);
    }
    return tree;
}

std::size_t TiffStart(const Bytes& stream)
{
    const long at = FindMarker(stream, 0xE1);
    if (at < 0)
        return std::string::npos;
    // Skips the marker and length (four bytes) and the EXIF signature (six).
    return static_cast<std::size_t>(at) + 4 + 6;
}

std::vector<Bytes> ExtendedXmpLatitude(std::size_t partSize)
{
    std::vector<Bytes> segments = {XmpSegment(XmpPacket("", ""))};
    // The parts come from a temporary vector that lives until the loop ends, so they can be moved
    // out. A small `partSize` can split the latitude element between segments.
    for (Bytes& part :
         XmpExtensionSegments(XmpPacket("", "   <exif:GPSLatitude>48,51.4857N</exif:GPSLatitude>"), partSize))
        segments.push_back(std::move(part));
    return segments;
}

}  // namespace qvtest
