#include "Exif.h"

#include "Errors.h"
#include "Utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace qv {

namespace {

constexpr std::uint8_t MarkerSOS = 0xDA;
constexpr std::uint8_t MarkerEOI = 0xD9;
constexpr std::uint8_t MarkerApp1 = 0xE1;
constexpr std::uint8_t MarkerApp13 = 0xED;

constexpr std::string_view ExifSignature{"Exif\0\0", 6};
constexpr std::string_view XmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

constexpr std::string_view PhotoshopSignature{"Photoshop 3.0\0", 14};

constexpr std::uint16_t TagImageDescription = 0x010E;
constexpr std::uint16_t TagOrientation = 0x0112;
constexpr std::uint16_t TagExifIfd = 0x8769;
constexpr std::uint16_t TagGpsIfd = 0x8825;
constexpr std::uint16_t TagInteropIfd = 0xA005;
constexpr std::uint16_t TagDateTimeOriginal = 0x9003;
constexpr std::uint16_t TagGpsLatitude = 0x0002;
constexpr std::uint16_t TagThumbnailOffset = 0x0201;
constexpr std::uint16_t TagThumbnailLength = 0x0202;

constexpr std::uint16_t TypeAscii = 2;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;
constexpr std::uint16_t TypeIfd = 13;

constexpr std::size_t TiffHeaderSize = 8;
constexpr std::size_t EntrySize = 12;
constexpr std::size_t NextIfdFieldSize = 4;

// Directories read per EXIF segment, IFD0 included. A camera writes three or four;
// the limit keeps a file full of GPS pointers from making the reading long.
constexpr std::size_t MaxIfdsPerSegment = 8;

bool StartsWith(const std::uint8_t* data, std::size_t size, std::string_view prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// Calls visit(marker, payloadOffset, payloadSize) for each segment that has a length,
// in file order, up to the first scan; visit returns false to stop. The walk also
// stops at the first thing that is not a whole segment inside the file: after a
// broken length, what follows cannot be told apart from noise.
template <class Visit>
void ForEachSegment(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return;
    std::size_t pos = 2;
    while (pos < size && data[pos] == 0xFF) {
        while (pos + 1 < size && data[pos + 1] == 0xFF)  // fill bytes before a marker
            ++pos;
        if (pos + 1 >= size)
            return;
        const std::uint8_t marker = data[pos + 1];
        if (marker == MarkerSOS || marker == MarkerEOI || marker == 0x00 || marker == 0xD8)
            return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (size - pos < 4)
            return;
        const std::size_t length = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
        if (length < 2 || length > size - pos - 2)
            return;
        if (!visit(marker, pos + 4, length - 2))
            return;
        pos += 2 + length;
    }
}

// The TIFF structure inside an EXIF segment: the bytes after "Exif\0\0", in which
// every offset counts from the byte-order mark.
class Tiff {
public:
    Tiff(const std::uint8_t* data, std::size_t size) : data_(data), size_(size)
    {
        if (size < TiffHeaderSize)
            return;
        if (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) {
            valid_ = true;
        } else if (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42) {
            valid_ = true;
            bigEndian_ = true;
        }
    }

    bool Valid() const { return valid_; }
    std::size_t Size() const { return size_; }
    bool BigEndian() const { return bigEndian_; }

    // Whether [offset, offset + length) lies inside the data; never overflows.
    bool Fits(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

    // Callers make sure the bytes are there.
    std::uint16_t U16(std::size_t at) const
    {
        const std::uint8_t* p = data_ + at;
        return static_cast<std::uint16_t>(bigEndian_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    std::uint32_t U32(std::size_t at) const
    {
        const std::uint8_t* p = data_ + at;
        if (bigEndian_)
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    const std::uint8_t* At(std::size_t at) const { return data_ + at; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool valid_ = false;
    bool bigEndian_ = false;
};

struct Entry {
    std::size_t At = 0;  // offset of the 12-byte entry
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
};

struct Ifd {
    std::size_t Offset = 0;
    std::uint32_t Declared = 0;  // entries, as the count says
    std::uint32_t Present = 0;   // of those, the ones that lie wholly inside the data

    bool Complete() const { return Present == Declared; }
    std::size_t EntryOffset(std::uint32_t index) const { return Offset + 2 + EntrySize * index; }
    // The count, the entries and the next-directory offset.
    std::uint64_t TableEnd() const { return EntryOffset(Declared) + NextIfdFieldSize; }
};

std::optional<Ifd> ReadIfd(const Tiff& tiff, std::uint64_t offset)
{
    // A directory on top of the header is no directory.
    if (offset < TiffHeaderSize || !tiff.Fits(offset, 2))
        return std::nullopt;
    Ifd ifd;
    ifd.Offset = static_cast<std::size_t>(offset);
    ifd.Declared = tiff.U16(ifd.Offset);
    const std::size_t room = (tiff.Size() - ifd.Offset - 2) / EntrySize;
    ifd.Present = static_cast<std::uint32_t>(std::min<std::size_t>(ifd.Declared, room));
    return ifd;
}

Entry EntryAt(const Tiff& tiff, const Ifd& ifd, std::uint32_t index)
{
    const std::size_t at = ifd.EntryOffset(index);
    return {at, tiff.U16(at), tiff.U16(at + 2), tiff.U32(at + 4)};
}

std::uint64_t TypeSize(std::uint16_t type)
{
    switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
        return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// A byte range [Begin, End) of the TIFF data; may reach past its end.
struct Region {
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
};

// Where the value of an entry lies: in the entry's last four bytes when it fits there,
// elsewhere at the offset those bytes hold. Nothing for a type of unknown size.
std::optional<Region> ValueRegion(const Tiff& tiff, const Entry& entry)
{
    const std::uint64_t length = std::uint64_t{entry.Count} * TypeSize(entry.Type);
    if (TypeSize(entry.Type) == 0)
        return std::nullopt;
    if (length <= 4)
        return Region{entry.At + 8, entry.At + 8 + length};
    const std::uint64_t offset = tiff.U32(entry.At + 8);
    return Region{offset, offset + length};
}

// The directory a pointer entry names, when it has a pointer's shape.
std::optional<std::uint32_t> PointerTarget(const Tiff& tiff, const Entry& entry)
{
    if ((entry.Type != TypeLong && entry.Type != TypeIfd) || entry.Count != 1)
        return std::nullopt;
    return tiff.U32(entry.At + 8);
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "YYYY:MM:DD HH:MM:SS" with every field in range. Cameras that do not know the date
// write zeros or spaces, which are refused with the rest.
std::optional<DateTaken> ParseDate(const std::uint8_t* text)
{
    static constexpr char Shape[] = "dddd:dd:dd dd:dd:dd";
    for (std::size_t i = 0; i + 1 < sizeof Shape; ++i) {
        if (Shape[i] == 'd' ? !IsDigit(text[i]) : text[i] != static_cast<std::uint8_t>(Shape[i]))
            return std::nullopt;
    }
    const auto number = [text](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    DateTaken date;
    date.Year = number(0, 4);
    date.Month = number(5, 2);
    date.Day = number(8, 2);
    date.Hour = number(11, 2);
    date.Minute = number(14, 2);
    date.Second = number(17, 2);
    if (date.Year < 1 || date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Day > 31 || date.Hour > 23 ||
        date.Minute > 59 || date.Second > 59)
        return std::nullopt;
    return date;
}

constexpr std::size_t DateLength = 19;

std::optional<DateTaken> ReadDate(const Tiff& tiff, const Ifd& exifIfd)
{
    for (std::uint32_t i = 0; i < exifIfd.Present; ++i) {
        const Entry entry = EntryAt(tiff, exifIfd, i);
        if (entry.Tag != TagDateTimeOriginal)
            continue;
        // The first one counts, well formed or not. The 20th byte, when counted, ends the text.
        if (entry.Type != TypeAscii || entry.Count < DateLength)
            return std::nullopt;
        const std::optional<Region> value = ValueRegion(tiff, entry);
        if (!value || !tiff.Fits(value->Begin, value->End - value->Begin))
            return std::nullopt;
        const std::uint8_t* text = tiff.At(static_cast<std::size_t>(value->Begin));
        if (entry.Count > DateLength && text[DateLength] != 0)
            return std::nullopt;
        return ParseDate(text);
    }
    return std::nullopt;
}

bool HoldsLatitude(const Tiff& tiff, const Ifd& gpsIfd)
{
    // A directory cut short still shows whatever entries made it: a position that other
    // readers can find counts, whatever else is broken.
    for (std::uint32_t i = 0; i < gpsIfd.Present; ++i) {
        if (EntryAt(tiff, gpsIfd, i).Tag == TagGpsLatitude)
            return true;
    }
    return false;
}

// Orientation and date come from the first EXIF segment only and only from directories
// that are whole: they are hints, and a damaged one is better not taken. A position counts
// in any EXIF segment and in whatever entries of a damaged directory made it, since some
// reader may still find it there: reporting a location too often costs the user a click,
// missing one publishes it.
void ReadExif(const Tiff& tiff, bool first, PictureFacts& facts)
{
    if (!tiff.Valid())
        return;
    const std::optional<Ifd> ifd0 = ReadIfd(tiff, tiff.U32(4));
    if (!ifd0)
        return;

    std::array<std::size_t, MaxIfdsPerSegment> visited{};
    std::size_t visitedCount = 0;
    visited[visitedCount++] = ifd0->Offset;
    const auto seen = [&](std::size_t offset) {
        return std::find(visited.begin(), visited.begin() + visitedCount, offset) != visited.begin() + visitedCount;
    };

    bool orientationSeen = false;
    std::optional<std::uint32_t> exifAt;
    for (std::uint32_t i = 0; i < ifd0->Present; ++i) {
        const Entry entry = EntryAt(tiff, *ifd0, i);
        if (entry.Tag == TagGpsIfd) {
            const std::optional<std::uint32_t> target = PointerTarget(tiff, entry);
            if (!target || seen(*target) || visitedCount == visited.size())
                continue;
            if (const std::optional<Ifd> gps = ReadIfd(tiff, *target)) {
                visited[visitedCount++] = gps->Offset;
                facts.HasLocation = facts.HasLocation || HoldsLatitude(tiff, *gps);
            }
        } else if (entry.Tag == TagOrientation && !orientationSeen) {
            orientationSeen = true;
            if (first && ifd0->Complete() && entry.Type == TypeShort && entry.Count == 1) {
                const int value = tiff.U16(entry.At + 8);
                if (value >= 1 && value <= 8)
                    facts.Orientation = value;
            }
        } else if (entry.Tag == TagExifIfd && !exifAt) {
            exifAt = PointerTarget(tiff, entry);
        }
    }

    if (!first || !ifd0->Complete() || !exifAt || seen(*exifAt))
        return;
    const std::optional<Ifd> exifIfd = ReadIfd(tiff, *exifAt);
    if (exifIfd && exifIfd->Complete())
        facts.DateTimeOriginal = ReadDate(tiff, *exifIfd);
}

// ---- XMP ----------------------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.';
}

enum class Form { Element, Attribute, ClosingTag };

// One appearance of an exif:GPS... property name in an XMP packet.
struct GpsProperty {
    Form Kind = Form::Element;
    std::size_t Start = 0;  // the '<' of an element, the name of an attribute
    std::size_t NameBegin = 0;
    std::size_t NameEnd = 0;
};

constexpr std::string_view GpsPrefix = "exif:GPS";

// The next exif:GPS... name at or after `from` that stands where a property does: as an
// element's start or end tag, or as an attribute followed by '='. The same words in
// text are passed over.
std::optional<GpsProperty> NextGpsProperty(std::string_view xml, std::size_t from)
{
    for (std::size_t at = xml.find(GpsPrefix, from); at != std::string_view::npos; at = xml.find(GpsPrefix, at + 1)) {
        std::size_t end = at + GpsPrefix.size();
        while (end < xml.size() && IsNameChar(xml[end]))
            ++end;
        if (at == 0)
            continue;
        const char before = xml[at - 1];
        if (before == '<') {
            if (end == xml.size() || IsSpace(xml[end]) || xml[end] == '>' || xml[end] == '/')
                return GpsProperty{Form::Element, at - 1, at, end};
        } else if (before == '/' && at >= 2 && xml[at - 2] == '<') {
            return GpsProperty{Form::ClosingTag, at - 2, at, end};
        } else if (IsSpace(before)) {
            std::size_t next = end;
            while (next < xml.size() && IsSpace(xml[next]))
                ++next;
            if (next < xml.size() && xml[next] == '=')
                return GpsProperty{Form::Attribute, at, at, end};
        }
    }
    return std::nullopt;
}

std::string_view XmpText(const std::uint8_t* payload, std::size_t size)
{
    return {reinterpret_cast<const char*>(payload) + XmpSignature.size(), size - XmpSignature.size()};
}

bool XmpHasLatitude(std::string_view xml)
{
    constexpr std::string_view Latitude = "exif:GPSLatitude";
    std::size_t from = 0;
    while (const std::optional<GpsProperty> property = NextGpsProperty(xml, from)) {
        if (property->Kind != Form::ClosingTag &&
            xml.substr(property->NameBegin, property->NameEnd - property->NameBegin) == Latitude)
            return true;
        from = property->NameEnd;
    }
    return false;
}

// One past the '>' that ends the tag whose name ends at `from`; quoted attribute
// values may hold '>'. npos when the tag never ends.
std::size_t TagEnd(std::string_view xml, std::size_t from)
{
    char quote = 0;
    for (std::size_t i = from; i < xml.size(); ++i) {
        if (quote) {
            if (xml[i] == quote)
                quote = 0;
        } else if (xml[i] == '"' || xml[i] == '\'') {
            quote = xml[i];
        } else if (xml[i] == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// One past the end of the element that starts with `property`: its end tag, or its
// own '>' when it closes itself. npos when it never ends.
std::size_t ElementEnd(std::string_view xml, const GpsProperty& property)
{
    const std::size_t startTagEnd = TagEnd(xml, property.NameEnd);
    if (startTagEnd == std::string_view::npos)
        return std::string_view::npos;
    if (xml[startTagEnd - 2] == '/')
        return startTagEnd;
    const std::string_view name = xml.substr(property.NameBegin, property.NameEnd - property.NameBegin);
    for (std::size_t at = xml.find(name, startTagEnd); at != std::string_view::npos; at = xml.find(name, at + 1)) {
        if (at < startTagEnd + 2 || xml[at - 1] != '/' || xml[at - 2] != '<')
            continue;
        std::size_t next = at + name.size();
        while (next < xml.size() && IsSpace(xml[next]))
            ++next;
        if (next < xml.size() && xml[next] == '>')
            return next + 1;
    }
    return std::string_view::npos;
}

// One past the closing quote of the attribute's value; npos when it has none.
std::size_t AttributeEnd(std::string_view xml, const GpsProperty& property)
{
    std::size_t at = property.NameEnd;
    while (at < xml.size() && IsSpace(xml[at]))
        ++at;
    ++at;  // the '=' that NextGpsProperty found
    while (at < xml.size() && IsSpace(xml[at]))
        ++at;
    if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\''))
        return std::string_view::npos;
    const std::size_t close = xml.find(xml[at], at + 1);
    return close == std::string_view::npos ? close : close + 1;
}

// Extended XMP: a document too large for the main packet goes on in APP1 segments of its
// own, each the signature, the document's GUID (32 hex digits), its whole length and this
// part's offset (4 bytes each), then the part. Readers put the parts together, so a
// position there counts wherever the parts are cut.
constexpr std::string_view XmpExtensionSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t XmpExtensionHeader = XmpExtensionSignature.size() + 32 + 4 + 4;

// Looks for an exif:GPSLatitude property name in a text that comes in parts: an element
// ('<' before it, anything that cannot go on with the name after it) or an attribute (a
// space before it, '=' after it, perhaps after one space), as the main packet's search
// takes them; the same words in text are passed over. The name may be cut between two
// parts; nothing is allocated.
class LatitudeInParts {
public:
    void Part(const char* text, std::size_t size)
    {
        if (found_ || size == 0)
            return;
        // Across the cut: the end of what came before, then the start of this part.
        char joined[2 * Keep];
        const std::size_t head = std::min(size, Keep);
        std::memcpy(joined, tail_, tailSize_);
        std::memcpy(joined + tailSize_, text, head);
        found_ = Holds({joined, tailSize_ + head}) || Holds({text, size});
        // The new end: the last Keep characters of what has come so far.
        if (size >= Keep) {
            std::memcpy(tail_, text + size - Keep, Keep);
            tailSize_ = Keep;
        } else {
            const std::size_t all = tailSize_ + head;
            const std::size_t kept = std::min(all, Keep);
            std::memmove(tail_, joined + all - kept, kept);
            tailSize_ = kept;
        }
    }
    // After the last part. A name cut off by the end of the text counts: what it would
    // have been cannot be told.
    bool Found() const
    {
        if (found_)
            return true;
        const std::string_view tail(tail_, tailSize_);
        for (const std::size_t after : {std::size_t{0}, std::size_t{1}}) {
            if (tail.size() < Name.size() + 1 + after)
                continue;
            const std::size_t at = tail.size() - after - Name.size();
            if (tail.substr(at, Name.size()) == Name && (tail[at - 1] == '<' || IsSpace(tail[at - 1])) &&
                (after == 0 || IsSpace(tail.back())))
                return true;
        }
        return false;
    }

private:
    static constexpr std::string_view Name = "exif:GPSLatitude";
    // What decides about a name: one character before it and two after it.
    static constexpr std::size_t Keep = Name.size() + 3;

    static bool Holds(std::string_view text)
    {
        for (std::size_t at = text.find(Name, 1); at != std::string_view::npos; at = text.find(Name, at + 1)) {
            const std::size_t end = at + Name.size();
            if (end >= text.size())
                continue;
            if (text[at - 1] == '<' && !IsNameChar(text[end]))
                return true;
            if (IsSpace(text[at - 1]) &&
                (text[end] == '=' || (IsSpace(text[end]) && end + 1 < text.size() && text[end + 1] == '=')))
                return true;
        }
        return false;
    }

    char tail_[Keep] = {};
    std::size_t tailSize_ = 0;
    bool found_ = false;
};

// Overwrites every exif:GPS... property with spaces: an element from its '<' to the end
// of its end tag, an attribute from its name to its closing quote. The packet keeps its
// length and stays well-formed XML. False, with the packet partly blanked, when a
// property's end cannot be found.
bool BlankXmpGps(std::uint8_t* payload, std::size_t size)
{
    char* text = reinterpret_cast<char*>(payload) + XmpSignature.size();
    const std::string_view xml(text, size - XmpSignature.size());
    std::size_t from = 0;
    // The search looks at the packet as blanked so far, so that what it finds after a
    // blanked property is read as any later reader will read it.
    while (const std::optional<GpsProperty> property = NextGpsProperty(xml, from)) {
        std::size_t end = std::string_view::npos;
        if (property->Kind == Form::Element)
            end = ElementEnd(xml, *property);
        else if (property->Kind == Form::Attribute)
            end = AttributeEnd(xml, *property);
        if (end == std::string_view::npos)  // never ends, or an end tag without its start
            return false;
        std::fill(text + property->Start, text + end, ' ');
        from = end;
    }
    return true;
}

// ---- Removing the EXIF GPS directory -------------------------------------------------

// Which bytes of the TIFF data are in use, to make sure that clearing one structure
// cannot touch another.
class Coverage {
public:
    explicit Coverage(std::size_t size) : depth_(size + 1, 0) {}

    // The part of the region inside the data.
    void Add(Region region)
    {
        const std::size_t size = depth_.size() - 1;
        const std::uint64_t begin = std::min<std::uint64_t>(region.Begin, size);
        const std::uint64_t end = std::min<std::uint64_t>(region.End, size);
        if (begin >= end)
            return;
        ++depth_[static_cast<std::size_t>(begin)];
        --depth_[static_cast<std::size_t>(end)];
    }

    // Call once after the last Add.
    void Finish()
    {
        usedBefore_.assign(depth_.size(), 0);
        std::int64_t depth = 0;
        for (std::size_t i = 0; i + 1 < depth_.size(); ++i) {
            depth += depth_[i];
            usedBefore_[i + 1] = usedBefore_[i] + (depth > 0 ? 1 : 0);
        }
    }

    bool Touches(Region region) const
    {
        const std::size_t size = usedBefore_.size() - 1;
        const std::uint64_t begin = std::min<std::uint64_t>(region.Begin, size);
        const std::uint64_t end = std::min<std::uint64_t>(region.End, size);
        return begin < end && usedBefore_[end] != usedBefore_[begin];
    }

private:
    std::vector<std::int32_t> depth_;
    std::vector<std::uint32_t> usedBefore_;
};

bool Overlap(Region a, Region b) { return a.Begin < b.End && b.Begin < a.End; }

// A directory's table and the values of its entries that lie wholly inside the data.
void AddDirectory(const Tiff& tiff, const Ifd& ifd, Coverage& used)
{
    used.Add({ifd.Offset, ifd.TableEnd()});
    for (std::uint32_t i = 0; i < ifd.Present; ++i) {
        const Entry entry = EntryAt(tiff, ifd, i);
        const std::optional<Region> value = ValueRegion(tiff, entry);
        if (value && value->End - value->Begin > 4 && tiff.Fits(value->Begin, value->End - value->Begin))
            used.Add(*value);
    }
}

void AddPointedDirectory(const Tiff& tiff, const Entry& pointer, Coverage& used)
{
    if (const std::optional<std::uint32_t> target = PointerTarget(tiff, pointer)) {
        if (const std::optional<Ifd> ifd = ReadIfd(tiff, *target))
            AddDirectory(tiff, *ifd, used);
    }
}

enum class Outcome { Unchanged, Changed, Refused };

// Unlinks the GPS directory from IFD0 and overwrites it and its values with zeros, in
// place. Refused, with nothing changed, when the layout is not sound enough to be sure
// that only GPS bytes are cleared and every other tag stays readable.
Outcome RemoveExifGps(std::uint8_t* data, std::size_t size)
{
    const Tiff tiff(data, size);
    if (!tiff.Valid())
        return Outcome::Unchanged;
    const std::optional<Ifd> ifd0 = ReadIfd(tiff, tiff.U32(4));
    if (!ifd0)
        return Outcome::Unchanged;

    std::optional<Entry> gpsPointer;
    for (std::uint32_t i = 0; i < ifd0->Present; ++i) {
        const Entry entry = EntryAt(tiff, *ifd0, i);
        if (entry.Tag != TagGpsIfd)
            continue;
        if (gpsPointer)
            return Outcome::Refused;  // two GPS directories: not a layout any camera writes
        gpsPointer = entry;
    }
    if (!gpsPointer)
        return Outcome::Unchanged;
    // Taking the entry out moves the ones after it and the next-directory offset.
    if (!ifd0->Complete() || !tiff.Fits(ifd0->Offset, ifd0->TableEnd() - ifd0->Offset))
        return Outcome::Refused;
    const Region ifd0Table{ifd0->Offset, ifd0->TableEnd()};

    // What the GPS directory owns: its table and its values.
    std::vector<Region> gpsBytes;
    const std::optional<std::uint32_t> gpsAt = PointerTarget(tiff, *gpsPointer);
    const std::optional<Ifd> gps = gpsAt && *gpsAt != ifd0->Offset ? ReadIfd(tiff, *gpsAt) : std::nullopt;
    if (gps) {
        if (!gps->Complete())
            return Outcome::Refused;
        gpsBytes.push_back({gps->Offset, std::min<std::uint64_t>(gps->TableEnd(), size)});
        for (std::uint32_t i = 0; i < gps->Present; ++i) {
            const Entry entry = EntryAt(tiff, *gps, i);
            const std::optional<Region> value = ValueRegion(tiff, entry);
            if (!value || value->End - value->Begin <= 4)
                continue;
            if (!tiff.Fits(value->Begin, value->End - value->Begin))
                return Outcome::Refused;
            gpsBytes.push_back(*value);
        }
    }

    // What everything else owns, as far as it can be known: the header, IFD0's values,
    // the EXIF and interoperability directories, IFD1 and its thumbnail.
    Coverage others(size);
    others.Add({0, TiffHeaderSize});
    for (std::uint32_t i = 0; i < ifd0->Present; ++i) {
        const Entry entry = EntryAt(tiff, *ifd0, i);
        if (entry.Tag == TagGpsIfd)
            continue;
        const std::optional<Region> value = ValueRegion(tiff, entry);
        if (value && value->End - value->Begin > 4 && tiff.Fits(value->Begin, value->End - value->Begin))
            others.Add(*value);
        if (entry.Tag == TagExifIfd) {
            AddPointedDirectory(tiff, entry, others);
            const std::optional<std::uint32_t> exifAt = PointerTarget(tiff, entry);
            if (const std::optional<Ifd> exifIfd = exifAt ? ReadIfd(tiff, *exifAt) : std::nullopt) {
                for (std::uint32_t k = 0; k < exifIfd->Present; ++k) {
                    const Entry inner = EntryAt(tiff, *exifIfd, k);
                    if (inner.Tag == TagInteropIfd)
                        AddPointedDirectory(tiff, inner, others);
                }
            }
        }
    }
    const std::uint32_t ifd1At = tiff.U32(ifd0->EntryOffset(ifd0->Declared));
    if (const std::optional<Ifd> ifd1 = ifd1At ? ReadIfd(tiff, ifd1At) : std::nullopt) {
        AddDirectory(tiff, *ifd1, others);
        std::optional<std::uint32_t> thumbnailAt, thumbnailLength;
        for (std::uint32_t i = 0; i < ifd1->Present; ++i) {
            const Entry entry = EntryAt(tiff, *ifd1, i);
            if (entry.Tag == TagThumbnailOffset)
                thumbnailAt = PointerTarget(tiff, entry);
            else if (entry.Tag == TagThumbnailLength)
                thumbnailLength = PointerTarget(tiff, entry);
        }
        if (thumbnailAt && thumbnailLength)
            others.Add({*thumbnailAt, std::uint64_t{*thumbnailAt} + *thumbnailLength});
    }
    others.Finish();

    if (others.Touches(ifd0Table))
        return Outcome::Refused;
    for (const Region& region : gpsBytes) {
        if (others.Touches(region) || Overlap(region, ifd0Table))
            return Outcome::Refused;
    }

    // Sound: take the pointer out of IFD0, then clear the directory and its values.
    std::uint8_t* entry = data + gpsPointer->At;
    std::uint8_t* tableEnd = data + ifd0Table.End;
    std::memmove(entry, entry + EntrySize, static_cast<std::size_t>(tableEnd - entry - EntrySize));
    std::memset(tableEnd - EntrySize, 0, EntrySize);
    const std::uint16_t count = static_cast<std::uint16_t>(ifd0->Declared - 1);
    data[ifd0->Offset] = static_cast<std::uint8_t>(tiff.BigEndian() ? count >> 8 : count);
    data[ifd0->Offset + 1] = static_cast<std::uint8_t>(tiff.BigEndian() ? count : count >> 8);
    for (const Region& region : gpsBytes)
        std::memset(data + region.Begin, 0, static_cast<std::size_t>(region.End - region.Begin));
    return Outcome::Changed;
}

}  // namespace

std::string DateTaken::Text() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
    return text;
}

namespace {

// ReadPictureFacts, one walk over the segments; `inExtendedXmp` says whether a latitude is
// in the extended XMP (its parts taken in file order).
PictureFacts ReadFacts(const std::uint8_t* data, std::size_t size, bool& inExtendedXmp) noexcept
{
    PictureFacts facts;
    inExtendedXmp = false;
    if (!data)
        return facts;
    bool exifSeen = false;
    LatitudeInParts extended;
    ForEachSegment(data, size, [&](std::uint8_t marker, std::size_t at, std::size_t length) {
        if (marker != MarkerApp1)
            return true;
        const std::uint8_t* payload = data + at;
        if (StartsWith(payload, length, ExifSignature)) {
            ReadExif(Tiff(payload + ExifSignature.size(), length - ExifSignature.size()), !exifSeen, facts);
            exifSeen = true;
        } else if (StartsWith(payload, length, XmpSignature)) {
            facts.HasLocation = facts.HasLocation || XmpHasLatitude(XmpText(payload, length));
        } else if (length > XmpExtensionHeader && StartsWith(payload, length, XmpExtensionSignature)) {
            extended.Part(reinterpret_cast<const char*>(payload + XmpExtensionHeader), length - XmpExtensionHeader);
        }
        return true;
    });
    inExtendedXmp = extended.Found();
    facts.HasLocation = facts.HasLocation || inExtendedXmp;
    return facts;
}

}  // namespace

PictureFacts ReadPictureFacts(const std::uint8_t* data, std::size_t size) noexcept
{
    bool inExtendedXmp = false;
    return ReadFacts(data, size, inExtendedXmp);
}

namespace {

// Text in an unknown 8-bit form as UTF-8: itself when it is UTF-8, else each byte as the
// Latin-1 character of that number.
std::string Utf8OrLatin1(std::string_view bytes)
{
    if (IsUtf8(bytes))
        return std::string(bytes);
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// XML character data with its five named entities and its character references decoded;
// anything else that starts with '&' stays as it is.
std::string XmlText(std::string_view xml)
{
    std::string text;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const std::size_t semicolon = xml[i] == '&' ? xml.find(';', i) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            text += xml[i];
            continue;
        }
        const std::string_view name = xml.substr(i + 1, semicolon - i - 1);
        static constexpr std::pair<std::string_view, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto& [entity, c] : named) {
            if (name == entity) {
                text += c;
                done = true;
            }
        }
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            char32_t value = 0;
            bool valid = name.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; valid && k < name.size(); ++k) {
                const char d = name[k];
                const int digit = d >= '0' && d <= '9' ? d - '0'
                    : hex && d >= 'a' && d <= 'f'      ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F'      ? d - 'A' + 10
                                                       : -1;
                valid = digit >= 0 && value < 0x110000;
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit < 0 ? 0 : digit);
            }
            if (valid && value > 0 && value < 0x110000 && (value < 0xD800 || value > 0xDFFF)) {
                AppendUtf8(text, value);
                done = true;
            }
        }
        if (!done) {
            text += xml[i];
            continue;
        }
        i = semicolon;
    }
    return text;
}

// The text of the XMP dc:description: the rdf:li of language x-default, else the first.
std::string XmpDescription(std::string_view xml)
{
    const std::size_t open = xml.find("<dc:description");
    if (open == std::string_view::npos) {
        // The short form, an attribute of the rdf:Description: dc:description="text".
        const std::size_t attribute = xml.find("dc:description=");
        if (attribute == std::string_view::npos || attribute + 16 > xml.size())
            return "";
        const char quote = xml[attribute + 15];
        const std::size_t end =
            quote == '"' || quote == '\'' ? xml.find(quote, attribute + 16) : std::string_view::npos;
        return end == std::string_view::npos ? "" : XmlText(xml.substr(attribute + 16, end - attribute - 16));
    }
    const std::size_t close = xml.find("</dc:description>", open);
    const std::string_view property =
        xml.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
    std::optional<std::string_view> first;
    for (std::size_t at = property.find("<rdf:li"); at != std::string_view::npos;
         at = property.find("<rdf:li", at + 1)) {
        const std::size_t tagEnd = property.find('>', at);
        if (tagEnd == std::string_view::npos)
            break;
        const std::size_t end = property.find("</rdf:li>", tagEnd);
        if (end == std::string_view::npos)
            break;
        const std::string_view tag = property.substr(at, tagEnd - at);
        const std::string_view value = property.substr(tagEnd + 1, end - tagEnd - 1);
        if (tag.back() == '/')
            continue;  // <rdf:li/>: empty
        if (tag.find("xml:lang=\"x-default\"") != std::string_view::npos ||
            tag.find("xml:lang='x-default'") != std::string_view::npos)
            return XmlText(value);
        if (!first)
            first = value;
    }
    return first ? XmlText(*first) : "";
}

// The IPTC records inside the Photoshop resources of an APP13 payload (after its
// signature): resource 0x0404, IPTC-NAA.
std::string_view IptcRecords(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    while (size - pos >= 12 && std::memcmp(data + pos, "8BIM", 4) == 0) {
        const unsigned id = (unsigned{data[pos + 4]} << 8) | data[pos + 5];
        // A Pascal string of a name, padded to an even length with its length byte.
        const std::size_t nameLength = data[pos + 6];
        const std::size_t nameField = (nameLength + 2) & ~std::size_t{1};
        const std::size_t sizeAt = pos + 6 + nameField;
        if (sizeAt > size || size - sizeAt < 4)
            break;
        const std::size_t length = (std::size_t{data[sizeAt]} << 24) | (std::size_t{data[sizeAt + 1]} << 16) |
            (std::size_t{data[sizeAt + 2]} << 8) | data[sizeAt + 3];
        const std::size_t valueAt = sizeAt + 4;
        if (length > size - valueAt)
            break;
        if (id == 0x0404)
            return {reinterpret_cast<const char*>(data + valueAt), length};
        pos = valueAt + length + (length & 1);
        if (pos > size)
            break;
    }
    return {};
}

// The caption (2:120) of IPTC records, as UTF-8: the coded character set (1:90) ESC % G
// declares UTF-8; any other, or none, is taken as Latin-1, which is what most writers
// without a declaration used.
std::string IptcCaption(std::string_view records)
{
    bool utf8 = false;
    std::optional<std::string_view> caption;
    std::size_t pos = 0;
    while (records.size() - pos >= 5 && records[pos] == 0x1C) {
        const auto record = static_cast<unsigned char>(records[pos + 1]);
        const auto dataset = static_cast<unsigned char>(records[pos + 2]);
        const std::size_t length = (std::size_t{static_cast<unsigned char>(records[pos + 3])} << 8) |
            static_cast<unsigned char>(records[pos + 4]);
        if (length & 0x8000)
            break;  // an extended length: only image data is ever that long, and none comes before a caption
        if (length > records.size() - pos - 5)
            break;
        const std::string_view value = records.substr(pos + 5, length);
        if (record == 1 && dataset == 90)
            utf8 = value == "\x1B%G";
        else if (record == 2 && dataset == 120 && !caption)
            caption = value;
        pos += 5 + length;
    }
    if (!caption)
        return "";
    if (utf8 && IsUtf8(*caption))
        return std::string(*caption);
    std::string latin1;
    for (const char c : *caption)
        AppendUtf8(latin1, static_cast<unsigned char>(c));
    return latin1;
}

std::string ExifDescription(const Tiff& tiff)
{
    if (!tiff.Valid())
        return "";
    const std::optional<Ifd> ifd0 = ReadIfd(tiff, tiff.U32(4));
    if (!ifd0)
        return "";
    for (std::uint32_t i = 0; i < ifd0->Present; ++i) {
        const Entry entry = EntryAt(tiff, *ifd0, i);
        if (entry.Tag != TagImageDescription || entry.Type != TypeAscii)
            continue;
        const std::optional<Region> region = ValueRegion(tiff, entry);
        if (!region || !tiff.Fits(region->Begin, region->End - region->Begin))
            return "";
        std::string_view text(reinterpret_cast<const char*>(tiff.At(static_cast<std::size_t>(region->Begin))),
                              static_cast<std::size_t>(region->End - region->Begin));
        text = text.substr(0, text.find('\0'));  // ASCII values end with a NUL
        return Utf8OrLatin1(text);
    }
    return "";
}

}  // namespace

PhotoDescriptions ReadPhotoDescriptions(const std::uint8_t* data, std::size_t size)
{
    PhotoDescriptions found;
    if (!data)
        return found;
    bool exifSeen = false;
    bool iptcSeen = false;
    try {
        ForEachSegment(data, size, [&](std::uint8_t marker, std::size_t at, std::size_t length) {
            const std::uint8_t* payload = data + at;
            if (marker == MarkerApp1 && StartsWith(payload, length, ExifSignature) && !exifSeen) {
                exifSeen = true;
                found.Exif = ExifDescription(Tiff(payload + ExifSignature.size(), length - ExifSignature.size()));
            } else if (marker == MarkerApp1 && StartsWith(payload, length, XmpSignature) && found.Xmp.empty()) {
                found.Xmp = Utf8OrLatin1(XmpDescription(XmpText(payload, length)));
            } else if (marker == MarkerApp13 && StartsWith(payload, length, PhotoshopSignature) && !iptcSeen) {
                const std::string_view records =
                    IptcRecords(payload + PhotoshopSignature.size(), length - PhotoshopSignature.size());
                iptcSeen = !records.empty();
                found.Iptc = IptcCaption(records);
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
    return found;
}

WithoutLocationResult WithoutLocation(const std::uint8_t* data, std::size_t size)
{
    WithoutLocationResult result;
    bool inExtendedXmp = false;
    if (!ReadFacts(data, size, inExtendedXmp).HasLocation)
        return result;
    // Blanking a property whose text may be cut anywhere between segments is not worth the
    // risk to the document around it: such a file is not called clean.
    if (inExtendedXmp) {
        result.Status = LocationRemoval::CannotRemove;
        return result;
    }
    try {
        // Edits go into a copy, which is dropped whole when any part cannot be done.
        std::vector<std::uint8_t> copy(data, data + size);
        bool refused = false;
        ForEachSegment(copy.data(), copy.size(), [&](std::uint8_t marker, std::size_t at, std::size_t length) {
            if (marker != MarkerApp1)
                return true;
            std::uint8_t* payload = copy.data() + at;
            if (StartsWith(payload, length, ExifSignature))
                refused =
                    RemoveExifGps(payload + ExifSignature.size(), length - ExifSignature.size()) == Outcome::Refused;
            else if (StartsWith(payload, length, XmpSignature))
                refused = !BlankXmpGps(payload, length);
            return !refused;
        });
        if (refused) {
            result.Status = LocationRemoval::CannotRemove;
            return result;
        }
        result.Status = LocationRemoval::Removed;
        result.Bytes = std::move(copy);
        return result;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

bool LocationCanBeRemoved(const std::uint8_t* data, std::size_t size)
{
    // A position lives only in the segments before the scan, so a copy of them is judged
    // instead of the whole file.
    std::size_t segments = 0;
    ForEachSegment(data, size, [&](std::uint8_t, std::size_t at, std::size_t length) {
        segments = at + length;
        return true;
    });
    return WithoutLocation(data, segments).Status != LocationRemoval::CannotRemove;
}

void SetOrientationUpright(std::uint8_t* tiff, std::size_t size) noexcept
{
    const Tiff reader(tiff, size);
    if (!reader.Valid())
        return;
    const std::optional<Ifd> ifd0 = ReadIfd(reader, reader.U32(4));
    if (!ifd0)
        return;
    for (std::uint32_t i = 0; i < ifd0->Present; ++i) {
        const Entry entry = EntryAt(reader, *ifd0, i);
        if (entry.Tag != TagOrientation || entry.Type != TypeShort || entry.Count != 1)
            continue;
        std::uint8_t* value = tiff + entry.At + 8;
        value[0] = reader.BigEndian() ? 0 : 1;
        value[1] = reader.BigEndian() ? 1 : 0;
    }
}

}  // namespace qv
