// Orientation, location and date taken, as EXIF and XMP give them, on files laid out by
// hand (both byte orders, damaged and hostile layouts) and by exiftool; and copies of
// pictures without their location, checked with our decoder, djpeg and exiftool.

#include "Exif.h"
#include "ExifBuilder.h"
#include "JpegCodec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

// Lays out TIFF structures and XMP packets field by field, wraps them into JPEG segments and
// checks what ReadPictureFacts makes of them. The same builders feed the removal tests, where
// WithoutLocation must either overwrite the position in place, keeping the length and the rest of
// the metadata, or refuse and return no bytes. Reading, removing and LocationCanBeRemoved have to
// agree on each file, and several tests compare them. Expected offsets come from LayTiff, which
// reports where each directory landed; they count from the TIFF header and need its position in
// the file added. Where exiftool and djpeg are used, they check the fixtures and results
// independently.
Bytes Plain() { return OwnJpeg(MakePattern(64, 48, 3)); }

// Takes TIFF data that is already laid out, so a case can patch or cut the bytes first. JpegWith
// is the short way for a tree that needs no such damage.
Bytes JpegWithTiff(const Bytes& tiffData) { return WithSegments(Plain(), {ExifSegment(tiffData)}); }
Bytes JpegWith(const ExifTree& tree) { return JpegWithTiff(LayTiff(tree).Data); }

// The given fields form directory 0. Pointer fields refer to directories by index, so whatever
// WithDirectories appends to this tree starts at 1.
ExifTree Tree(std::vector<ExifField> ifd0, bool bigEndian = true)
{
    ExifTree tree;
    tree.BigEndian = bigEndian;
    tree.Directories = {Directory(std::move(ifd0))};
    return tree;
}

// Appending keeps the existing indexes valid, so pointer fields already in the tree still mean the
// same directories.
ExifTree WithDirectories(ExifTree tree, std::vector<ExifDirectory> more)
{
    tree.Directories.insert(tree.Directories.end(), more.begin(), more.end());
    return tree;
}

// The value is not limited to 1 to 8; cases pass 0, 9 and 0x0600 on purpose.
ExifField Orient(int value) { return ShortField(tiff::Orientation, static_cast<std::uint16_t>(value)); }

// Changes what the entry declares and leaves its data as it was, so type or count can contradict
// the bytes that are there.
ExifField With(ExifField field, std::uint16_t type, std::uint32_t count)
{
    field.Type = type;
    field.Count = count;
    return field;
}

// Sets the entry's value field directly, which lets a case aim an offset outside the data or at
// bytes that belong to another entry.
ExifField WithValueField(ExifField field, std::uint32_t value)
{
    field.ValueField = value;
    return field;
}

// Overwrites in place on its own copy, so offsets taken from the layout stay right. The patch must
// fit: at plus its length may not exceed the size, as nothing checks it.
Bytes Patched(Bytes bytes, std::size_t at, const Bytes& with)
{
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

// Meant for shortening; a size beyond the end would pad with zeros instead.
Bytes Cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// A file whose EXIF directory holds this date field.
Bytes WithDate(const ExifField& date)
{
    // The date sits in directory 1, reached through the EXIF pointer in IFD0. Orientation 1 equals
    // the default, so the date is the only fact such a file adds.
    return JpegWith(WithDirectories(Tree({Orient(1), PointerField(tiff::ExifIfd, 1)}), {Directory({date})}));
}

ExifDirectory GpsDirectory(std::vector<ExifField> fields) { return Directory(std::move(fields)); }

// 48 degrees, 51 minutes and 2914/100 = 29.14 seconds. Three rationals take 24 bytes, more than
// the four an entry can hold, so the entry stores an offset to them.
ExifField Latitude() { return RationalField(tiff::GpsLatitude, {{48, 1}, {51, 1}, {2914, 100}}); }

Bytes WithXmp(const std::string& attributes, const std::string& content)
{
    return WithSegments(Plain(), {XmpSegment(XmpPacket(attributes, content))});
}

// A main packet without a position, and an extended XMP document with these attributes
// and this content cut into parts of `partSize` bytes.
Bytes WithExtendedXmp(const std::string& attributes, const std::string& content, std::size_t partSize = 60000)
{
    // The main packet only announces the extended document through HasExtendedXMP and holds no
    // position. A location found in such a file must therefore come from the parts that follow.
    std::vector<Bytes> segments = {XmpSegment(XmpPacket(
        "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"2A0C21B8E42B6E1D1F5A1E3C8B9D7F60\"",
        ""))};
    // A JPEG segment's length field counts itself and ends at 65535, so the default part size of
    // 60000 leaves room for the header each part carries.
    for (Bytes& part : XmpExtensionSegments(XmpPacket(attributes, content), partSize))
        segments.push_back(std::move(part));
    return WithSegments(Plain(), segments);
}

// ---- Reading ------------------------------------------------------------------------

struct FactsCase {
    // The defaults are what a file without usable metadata reads as: orientation 1, no location,
    // no date. A row giving just a label and a stream thus says that its metadata must be ignored.
    FactsCase(std::string label_, Bytes stream_, int orientation_ = 1, bool location_ = false, std::string date_ = "")
        : label(std::move(label_)), stream(std::move(stream_)), orientation(orientation_), location(location_),
          date(std::move(date_))
    {}
    std::string label;
    Bytes stream;
    int orientation;
    bool location;
    std::string date;  // empty when there is none
};

void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.label; }

std::vector<FactsCase> OrientationCases()
{
    std::vector<FactsCase> cases;
    // The label's first word states the byte order, and the comparison with exiftool relies on it:
    // a label starting with "Motorola" expects MM, the rest II.
    for (bool bigEndian : {true, false}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            cases.push_back({std::string(bigEndian ? "Motorola" : "Intel") + std::to_string(orientation),
                             JpegWith(Tree({Orient(orientation)}, bigEndian)), orientation});
        }
    }
    return cases;
}

std::vector<FactsCase> OddCases()
{
    // The two segments differ in orientation, 6 against 3, so a file holding both shows which one
    // was used.
    const Bytes tiff6 = LayTiff(Tree({AsciiField(tiff::Make, "Quiltphone"), Orient(6)})).Data;
    const Bytes exif6 = ExifSegment(tiff6);
    const Bytes exif3 = ExifSegment(LayTiff(Tree({Orient(3)})).Data);

    // IFD0 with orientation 6 first and four more entries.
    const ExifTree five = Tree({Orient(6), AsciiField(tiff::Make, "Quiltphone"), AsciiField(tiff::Model, "QP-7 Pro"),
                                AsciiField(tiff::Software, "QP camera 1.2"), LongField(0x9999, 7)});
    // The layout is kept for its directory offset. DirectoryCutShort keeps the count, two whole
    // entries and five bytes of the third, 2 + 24 + 5 = 31 bytes. Orientation is the first entry
    // and intact there, yet 1 is expected: an IFD0 that does not fit is not used at all.
    const LaidTiff fiveLaid = LayTiff(five);

    // Some rows would read correctly if a check were left out. A LONG 6 in Intel order begins with
    // the bytes 06 00, so reading it as a SHORT would also give 6; the type must be checked. With
    // ExifPointerToIfd0 the date lies in IFD0 itself, and since that directory is not read a
    // second time as the EXIF one, no date is expected.
    std::vector<FactsCase> cases = {
        {"NoMetadata", Plain()},
        {"XmpWithoutExif", WithXmp("", "   <dc:format>image/jpeg</dc:format>")},
        // "Exif" with another byte after it: not an EXIF segment at all.
        {"App1NotExif", WithSegments(Plain(), {Patched(exif6, 9, {'X'})})},
        {"NoOrientationTag", JpegWith(Tree({AsciiField(tiff::Make, "Quiltphone")}))},
        {"OrientationZero", JpegWith(Tree({Orient(0)}))},
        {"OrientationNine", JpegWith(Tree({Orient(9)}))},
        // 6 in the other byte order: 0x0600.
        {"OrientationBytesSwapped", JpegWith(Tree({Orient(0x0600)}))},
        {"OrientationAsLong", JpegWith(Tree({LongField(tiff::Orientation, 6)}, false))},
        {"OrientationCountTwo", JpegWith(Tree({With(Orient(6), tiff::Short, 2)}, false))},
        {"OrientationOnlyInIfd1", JpegWith([] {
             // IFD1 describes the thumbnail, so its orientation must not be taken for the
             // picture's.
             ExifTree t = WithDirectories(Tree({AsciiField(tiff::Make, "Q")}), {Directory({Orient(6)})});
             t.Directories[0].Next = 1;
             return t;
         }())},
        // The first directory's offset: far out, into the header, at the last byte.
        {"Ifd0OffsetOutOfRange", JpegWith([] {
             ExifTree t = Tree({Orient(6)});
             // So close to the 32-bit limit that a sum can wrap: adding 2 + 2 * 12 bytes gives 10,
             // which would look like a valid position.
             t.FirstIfdField = 0xFFFFFFF0u;
             return t;
         }())},
        {"Ifd0OffsetIntoHeader", JpegWith([] {
             ExifTree t = Tree({Orient(6)});
             // Offset 2 is the header's own 0x002A, which read as an entry count means 42 entries.
             t.FirstIfdField = 2;
             return t;
         }())},
        {"Ifd0AtLastByte", JpegWith([&] {
             ExifTree t = Tree({Orient(6)});
             // Laid out once just to learn the size, which the changed first offset does not
             // alter. One byte remains at that place, but the entry count needs two.
             t.FirstIfdField = static_cast<std::uint32_t>(LayTiff(t).Data.size() - 1);
             return t;
         }())},
        // 65535 entries declared, five there.
        {"EntryCountPastEnd", JpegWithTiff(Patched(fiveLaid.Data, fiveLaid.DirectoryAt[0], {0xFF, 0xFF}))},
        // Five declared, the data ends inside the third.
        {"DirectoryCutShort", JpegWithTiff(Cut(fiveLaid.Data, fiveLaid.DirectoryAt[0] + 2 + 12 * 2 + 5))},
        {"BigTiffHeader", JpegWithTiff(Patched(tiff6, 2, {0x00, 0x2B}))},
        {"MixedByteOrderMark", JpegWithTiff(Patched(tiff6, 0, {'M', 'I'}))},
        {"SignatureOnly", WithSegments(Plain(), {ExifSegment({})})},
        {"TiffHeaderCut", JpegWithTiff(Cut(tiff6, 7))},
        // The segment says it is longer than the file.
        {"SegmentPastEndOfFile", [&] {
             Bytes s = {0xFF, 0xD8};
             s.insert(s.end(), exif6.begin(), exif6.end());
             // Index 4 is the high byte of the segment length, after SOI at 0 and the APP1 marker
             // at 2.
             s[4] = 0x40;  // 16 KB more than there is
             return s;
         }()},
        {"SegmentLengthOne", [&] {
             Bytes s = WithSegments(Plain(), {exif6});
             const std::size_t at = static_cast<std::size_t>(FindMarker(s, 0xE1));
             // The length includes its own two bytes, so 1 is below the smallest possible value. A
             // reader that subtracts 2 unchecked would wrap to a huge size.
             return Patched(s, at + 2, {0x00, 0x01});
         }()},
        {"SecondExifIgnored", WithSegments(Plain(), {exif3, exif6}), 3},
        {"SecondExifIgnoredAfterOneWithout",
         WithSegments(Plain(), {ExifSegment(LayTiff(Tree({AsciiField(tiff::Make, "Q")})).Data), exif6})},
        {"SecondExifIgnoredAfterBrokenOne", WithSegments(Plain(), {ExifSegment(Patched(tiff6, 0, {'X'})), exif6})},
        // Metadata after the first scan is not looked at.
        {"ExifAfterScan", [&] {
             Bytes s = Plain();
             // The last two bytes are the EOI marker, so the segment lands after the compressed
             // data and before the end of the image.
             s.insert(s.end() - 2, exif6.begin(), exif6.end());
             return s;
         }()},
        {"FillBytesBeforeMarker", [&] {
             // JPEG allows extra 0xFF bytes ahead of a marker. They have to be skipped for the
             // segment to be found, hence the expected 6.
             Bytes fill = {0xFF, 0xFF};
             fill.insert(fill.end(), exif6.begin(), exif6.end());
             return WithSegments(Plain(), {fill});
         }(),
         6},
        {"ExifWithoutJfif", WithSegments(WithoutSegment(Plain(), 0xE0), {exif6}), 6},
        // Directories that point back: read once each, the loop not followed.
        {"Ifd0NextIsItself", JpegWith([] {
             ExifTree t = WithDirectories(Tree({Orient(6), PointerField(tiff::ExifIfd, 1)}),
                                          {Directory({AsciiField(tiff::DateTimeOriginal, "2020:01:02 03:04:05")})});
             // IFD0 names itself as the next directory. The expected facts show that both IFD0 and
             // the EXIF directory are still read, and the test would hang if the chain were
             // followed without end.
             t.Directories[0].Next = 0;
             return t;
         }()),
         6, false, "2020:01:02 03:04:05"},
        {"ExifPointerToIfd0",
         JpegWith(Tree({Orient(6), PointerField(tiff::ExifIfd, 0), AsciiField(tiff::DateTimeOriginal,
                                                                               "2020:01:02 03:04:05")})),
         6},
        {"GpsPointerToIfd0", JpegWith(Tree({Latitude(), Orient(6), PointerField(tiff::GpsIfd, 0)})), 6},
        {"ExifAndGpsShareADirectory",
         JpegWith(WithDirectories(
             Tree({PointerField(tiff::ExifIfd, 1), PointerField(tiff::GpsIfd, 1)}),
             {Directory({Latitude(), AsciiField(tiff::DateTimeOriginal, "2020:01:02 03:04:05")})})),
         1, true},
        {"GpsPointerOutOfRange",
         JpegWith(WithDirectories(Tree({WithValueField(PointerField(tiff::GpsIfd, 1), 0x7FFFFFF0u)}),
                                  {GpsDirectory({Latitude()})}))},
        // Read as a SHORT, the Intel value field would give the right offset.
        {"GpsPointerAsShort",
         JpegWith(WithDirectories(Tree({With(PointerField(tiff::GpsIfd, 1), tiff::Short, 1)}, false),
                                  {GpsDirectory({Latitude()})}))},
        {"GpsPointerCountTwo", JpegWith(WithDirectories(Tree({With(PointerField(tiff::GpsIfd, 1), tiff::Long, 2)}),
                                                        {GpsDirectory({Latitude()})}))},
        {"GpsWithoutLatitude",
         JpegWith(WithDirectories(Tree({PointerField(tiff::GpsIfd, 1)}),
                                  {GpsDirectory({BytesField(tiff::GpsVersion, tiff::Byte, {2, 3, 0, 0}),
                                                 AsciiField(tiff::GpsDateStamp, "2021:07:04")})}))},
        // A position that made it is a position, whatever is wrong around it.
        {"GpsCutAfterLatitude", [] {
             const LaidTiff laid = LayTiff(WithDirectories(
                 Tree({PointerField(tiff::GpsIfd, 1)}),
                 {GpsDirectory({AsciiField(tiff::GpsLatitudeRef, "N"), Latitude(), AsciiField(tiff::GpsLongitudeRef, "E"),
                                RationalField(tiff::GpsLongitude, {{2, 1}, {17, 1}, {4020, 100}})})}));
             // Keeps the entry count and the first two entries, the reference and the latitude,
             // and drops the rest. Unlike a cut IFD0, which is ignored, this still counts as a
             // location: a doubtful position is reported rather than passed over.
             return JpegWithTiff(Cut(laid.Data, laid.DirectoryAt[1] + 2 + 12 * 2));
         }(),
         1, true},
        {"GpsLatitudeAsText",
         JpegWith(WithDirectories(Tree({PointerField(tiff::GpsIfd, 1)}),
                                  {GpsDirectory({AsciiField(tiff::GpsLatitude, "48.8584")})})),
         1, true},
        {"GpsLittleEndian",
         JpegWith(WithDirectories(Tree({PointerField(tiff::GpsIfd, 1)}, false), {GpsDirectory({Latitude()})})), 1,
         true},
        {"GpsInSecondExifSegment",
         WithSegments(Plain(), {exif3, ExifSegment(LayTiff(WithDirectories(Tree({PointerField(tiff::GpsIfd, 1)}),
                                                                           {GpsDirectory({Latitude()})}))
                                                       .Data)}),
         3, true},
        {"Phone", JpegWith(PhoneExif(6, true)), 6, true, "2021:07:04 18:30:12"},
        {"PhoneIntel", JpegWith(PhoneExif(5, true, false)), 5, true, "2021:07:04 18:30:12"},
        {"PhoneWithoutGps", JpegWith(PhoneExif(8, false)), 8, false, "2021:07:04 18:30:12"},
    };
    return cases;
}

std::vector<FactsCase> DateCases()
{
    const ExifField good = AsciiField(tiff::DateTimeOriginal, "2019:11:30 23:59:58");
    const auto date = [](const std::string& text) { return AsciiField(tiff::DateTimeOriginal, text); };
    ExifField noNul = good;
    // Drops the terminating NUL and lowers the count from 20 to the 19 characters of the date, so
    // count and data still agree.
    noNul.Raw.pop_back();
    noNul.Count = 19;
    // A date counts only as 19 characters of ASCII in the fixed form, with month and hour in
    // range, inside the EXIF directory. DateUndefinedType keeps the right count of 20, so its type
    // alone is at fault. With the count 0xFFFFFFFF, offset plus count passes the 32-bit limit and
    // could wrap to a position inside the data.
    return {
        {"Date", WithDate(good), 1, false, "2019:11:30 23:59:58"},
        {"DateWithoutNul", WithDate(noNul), 1, false, "2019:11:30 23:59:58"},
        {"DateIntel", JpegWith(WithDirectories(Tree({PointerField(tiff::ExifIfd, 1)}, false), {Directory({good})})), 1,
         false, "2019:11:30 23:59:58"},
        {"DateUnknownZeros", WithDate(date("0000:00:00 00:00:00"))},
        {"DateUnknownBlanks", WithDate(date("    :  :     :  :  "))},
        {"DateWithDashes", WithDate(date("2019-11-30 23:59:58"))},
        {"DateMonth13", WithDate(date("2019:13:30 23:59:58"))},
        {"DateHour24", WithDate(date("2019:11:30 24:00:00"))},
        {"DateWithZone", WithDate(date("2019:11:30 23:59:58Z"))},
        {"DateShort", WithDate(date("2019:11:30 23:59"))},
        {"DateUndefinedType", WithDate(With(good, tiff::Undefined, 20))},
        {"DateCountOverflow", WithDate(With(good, tiff::Ascii, 0xFFFFFFFFu))},
        {"DateOffsetOutOfRange", WithDate(WithValueField(good, 0xFFFFFF00u))},
        {"DateInIfd0", JpegWith(Tree({good}))},
    };
}

std::vector<FactsCase> XmpCases()
{
    // The latitude alone decides. GPSLatitudeRef begins with the same letters, so the name must be
    // matched to its end, and the name inside running text must not count. XmpNameInTextAfterTag
    // places it directly behind a closing bracket, where a search for the preceding character
    // could mistake it for markup.
    return {
        {"XmpAttribute", WithXmp("exif:GPSLatitude=\"48,51.4857N\" exif:GPSLongitude=\"2,17.67E\"", ""), 1, true},
        {"XmpAttributeSingleQuotes", WithXmp("exif:GPSLatitude = '48,51.4857N'", ""), 1, true},
        {"XmpElement", WithXmp("", "   <exif:GPSLatitude>48,51.4857N</exif:GPSLatitude>"), 1, true},
        {"XmpElementWithAttribute",
         WithXmp("", "   <exif:GPSLatitude rdf:datatype=\"x\">48,51.4857N</exif:GPSLatitude>"), 1, true},
        {"XmpLatitudeRefOnly", WithXmp("exif:GPSLatitudeRef=\"N\"", "")},
        {"XmpLongitudeOnly", WithXmp("", "   <exif:GPSLongitude>2,17.67E</exif:GPSLongitude>")},
        {"XmpNameInText", WithXmp("", "   <dc:description>no exif:GPSLatitude here</dc:description>")},
        {"XmpNameInTextAfterTag", WithXmp("", "   <dc:description>exif:GPSLatitude</dc:description>")},
        {"ExtendedXmpElement", WithExtendedXmp("", "   <exif:GPSLatitude>48,51.4857N</exif:GPSLatitude>"), 1, true},
        {"ExtendedXmpAttribute", WithExtendedXmp("exif:GPSLatitude=\"48,51.4857N\"", ""), 1, true},
        {"ExtendedXmpLatitudeRefOnly", WithExtendedXmp("exif:GPSLatitudeRef=\"N\"", "")},
        {"ExtendedXmpNameInText", WithExtendedXmp("", "   <dc:description>no exif:GPSLatitude here</dc:description>")},
    };
}

// Readers put the parts of extended XMP together, so a latitude counts wherever the
// parts are cut, even inside its name; its removal is refused rather than attempted.
TEST(Facts, ExtendedXmpLatitudeCutAnywhere)
{
    struct Form {
        const char* label;
        std::string attributes, content;
        bool located;
    };
    const Form forms[] = {
        {"element", "", "<exif:GPSLatitude>48,51.4857N</exif:GPSLatitude>", true},
        {"attribute", "exif:GPSLatitude=\"48,51.4857N\"", "", true},
        {"attribute with a space", "exif:GPSLatitude =\"48,51.4857N\"", "", true},
        {"reference only", "exif:GPSLatitudeRef=\"N\"", "", false},
        {"in text", "", "<dc:description>no exif:GPSLatitude here</dc:description>", false},
    };
    for (const Form& form : forms) {
        // Cuts fall at multiples of the part size, so size 1 splits between all bytes and larger
        // sizes move the cut through the 16 characters of exif:GPSLatitude and what surrounds
        // them. A search within single parts would fail here.
        for (std::size_t partSize = 1; partSize <= 48; ++partSize) {
            SCOPED_TRACE(std::string(form.label) + ", parts of " + std::to_string(partSize));
            const Bytes stream = WithExtendedXmp(form.attributes, form.content, partSize);
            ASSERT_EQ(ReadPictureFacts(stream).HasLocation, form.located);
            ASSERT_EQ(WithoutLocation(stream).Status,
                      form.located ? LocationRemoval::CannotRemove : LocationRemoval::NoLocation);
        }
    }
}

class Facts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(Facts, AsRead)
{
    const FactsCase& c = GetParam();
    const PictureFacts facts = ReadPictureFacts(c.stream);
    EXPECT_EQ(facts.Orientation, c.orientation);
    EXPECT_EQ(facts.HasLocation, c.location);
    // The date is optional; its absence is compared as an empty string, the same way the rows
    // express it.
    EXPECT_EQ(facts.DateTimeOriginal ? facts.DateTimeOriginal->Text() : "", c.date);
}

// The labels must be unique within each table and consist of letters, digits and underscores, as
// gtest builds the test names from them.
std::string Label(const ::testing::TestParamInfo<FactsCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Orientation, Facts, ::testing::ValuesIn(OrientationCases()), Label);
INSTANTIATE_TEST_SUITE_P(OddAndHostile, Facts, ::testing::ValuesIn(OddCases()), Label);
INSTANTIATE_TEST_SUITE_P(DateTaken, Facts, ::testing::ValuesIn(DateCases()), Label);
INSTANTIATE_TEST_SUITE_P(Xmp, Facts, ::testing::ValuesIn(XmpCases()), Label);

// Every prefix of a camera file, and the file with each byte of its metadata changed:
// no crash, an orientation in range (for a prefix, the right one or 1), and a removal
// that agrees with the reading and leaves everything else as it was read.
TEST(Facts, EveryPrefixAndEveryByteChange)
{
    const Bytes phone = JpegWith(PhoneExif(7, true));
    // The first quantisation table follows the metadata, so stopping there covers the inserted
    // segments without spending time on the picture data.
    const std::size_t metadataEnd = static_cast<std::size_t>(FindMarker(phone, 0xDB));
    for (std::size_t size = 0; size <= metadataEnd; ++size) {
        const PictureFacts facts = ReadPictureFacts(phone.data(), size);
        // A prefix may lose the orientation but may not invent one: either the 7 was read whole or
        // the default 1 stands.
        ASSERT_TRUE(facts.Orientation == 1 || facts.Orientation == 7) << "prefix of " << size;
        const WithoutLocationResult stripped = WithoutLocation(phone.data(), size);
        // Ties the removal to the reading: NoLocation is reported exactly when no location was
        // read. If the two looked at different things, a file could still show a position after
        // being reported as having none.
        ASSERT_EQ(stripped.Status == LocationRemoval::NoLocation, !facts.HasLocation) << "prefix of " << size;
        // Also true when there is nothing to remove. Only a position that has to stay makes it
        // false.
        ASSERT_EQ(LocationCanBeRemoved(phone.data(), size), stripped.Status != LocationRemoval::CannotRemove)
            << "prefix of " << size;
        if (stripped.Status == LocationRemoval::Removed) {
            // The removal overwrites bytes and never takes them out, so the length is kept even
            // for a file that is cut short.
            ASSERT_EQ(stripped.Bytes.size(), size);
            ASSERT_FALSE(ReadPictureFacts(stripped.Bytes).HasLocation) << "prefix of " << size;
        }
    }
    // Begins after the SOI marker, so the changed file still starts as a JPEG.
    for (std::size_t at = 2; at < metadataEnd; ++at) {
        // Flipping the top bit is certain to change the byte, while 0x00 or 0xFF may equal what is
        // already there. The casts give the list one element type, because the exclusive or yields
        // an int.
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t(phone[at] ^ 0x80)}) {
            Bytes changed = phone;
            changed[at] = value;
            const PictureFacts facts = ReadPictureFacts(changed);
            // A changed byte can turn the orientation into another valid value, so only the range
            // is checked.
            ASSERT_GE(facts.Orientation, 1);
            ASSERT_LE(facts.Orientation, 8);
            const WithoutLocationResult stripped = WithoutLocation(changed);
            ASSERT_EQ(stripped.Status == LocationRemoval::NoLocation, !facts.HasLocation) << "byte " << at;
            ASSERT_EQ(LocationCanBeRemoved(changed.data(), changed.size()),
                      stripped.Status != LocationRemoval::CannotRemove)
                << "byte " << at;
            if (stripped.Status == LocationRemoval::Removed) {
                ASSERT_EQ(stripped.Bytes.size(), changed.size());
                // Compared with the facts of the changed file and not of the undamaged one: the
                // removal has to preserve whatever the damage made readable.
                const PictureFacts after = ReadPictureFacts(stripped.Bytes);
                ASSERT_FALSE(after.HasLocation) << "byte " << at;
                ASSERT_EQ(after.Orientation, facts.Orientation) << "byte " << at;
                ASSERT_EQ(after.DateTimeOriginal, facts.DateTimeOriginal) << "byte " << at;
            }
        }
    }
}

// The dates are read from files, then sorted with DateTaken's own ordering. Two of them differ
// only in the last second, and two fall on either side of a new year. Each text must be a valid
// date, as the optional is dereferenced unchecked.
TEST(Facts, DatesSortInTimeOrder)
{
    std::vector<DateTaken> dates;
    for (const char* text :
         {"2021:07:04 18:30:12", "2020:12:31 23:59:59", "2021:07:04 18:30:11", "2021:01:01 00:00:00"})
        dates.push_back(*ReadPictureFacts(WithDate(AsciiField(tiff::DateTimeOriginal, text))).DateTimeOriginal);
    std::sort(dates.begin(), dates.end());
    std::vector<std::string> texts;
    for (const DateTaken& d : dates)
        texts.push_back(d.Text());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"2020:12:31 23:59:59", "2021:01:01 00:00:00", "2021:07:04 18:30:11",
                                        "2021:07:04 18:30:12"}));
}

// exiftool reads the hand-laid files as we do: the fixtures are what they claim to be.
TEST(Facts, OrientationAsExiftoolReadsIt)
{
    QV_REQUIRE_EXIFTOOL();
    TempDir dir;
    // With -T exiftool prints one tab-separated line per file and with -n the orientation as a
    // number. All files go into a single run, so the wanted lines must be collected in the order
    // of the paths, for example 6, a tab and MM.
    std::vector<std::string> args = {"exiftool", "-T", "-n", "-Orientation", "-ExifByteOrder"};
    std::string want;
    for (const FactsCase& c : OrientationCases()) {
        const std::string path = dir.File(c.label + ".jpg");
        WriteBytes(path, c.stream);
        args.push_back(path);
        want += std::to_string(c.orientation) + "\t" + (c.label.rfind("Motorola", 0) == 0 ? "MM" : "II") + "\n";
        EXPECT_EQ(ReadPictureFacts(c.stream).Orientation, c.orientation);
    }
    EXPECT_EQ(ToolOutput(dir, args), want);
}

// ---- Removing the location ----------------------------------------------------------

struct Range {
    // Half open: Begin belongs to the range, End does not.
    std::size_t Begin, End;
};

// The GPS bounds mean something only when exifGps is set. They give the bytes that must be zero
// afterwards, while mayChange merely gives those that may differ.
struct Located {
    std::string label;
    Bytes stream;
    std::vector<Range> mayChange;  // where the removal may write, in the stream
    bool exifGps = false;          // the EXIF GPS directory (directory 4 of PhoneExif) is cleared
    std::size_t gpsBegin = 0, gpsEnd = 0;
};

void PrintTo(const Located& c, std::ostream* out) { *out << c.label; }

// One character per byte, so a position found in the string is also the offset in the stream.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Walks the segments from behind SOI and returns the first that ends past the given offset. The
// length counts its own two bytes but not the marker, so a segment at 2 with length 16 ends at 2 +
// 2 + 16 = 20. It works for segments ahead of the scan, since compressed data carries no lengths.
// A failed search passes npos, which no segment end exceeds, and ends in the exception.
Range SegmentAround(const Bytes& stream, std::size_t inside)
{
    std::size_t at = 2;
    while (at + 4 <= stream.size()) {
        const std::size_t end = at + 2 + ((std::size_t{stream[at + 2]} << 8) | stream[at + 3]);
        if (inside < end)
            return {at, end};
        at = end;
    }
    throw std::runtime_error("no segment there");
}

// Finds the first standard XMP packet by its signature, so a stream with several would yield only
// the first.
Range XmpRange(const Bytes& stream) { return SegmentAround(stream, Text(stream).find("http://ns.adobe.com/xap/1.0/")); }

// Mixes double and single quotes and line breaks between attributes. The date at the end is no
// position and has to survive on the same element.
const std::string GpsAttributes = "exif:GPSLatitude=\"48,51.4857N\"\n    exif:GPSLongitude='2,17.67E'\n"
                                  "    exif:GPSAltitude=\"3512/100\" exif:DateTimeOriginal=\"2021-07-04T18:30:12\"";
// Uses spellings XML permits but a plain text search would miss: a space in the end tag, a line
// break inside the start tag and an empty element. The title and the exposure time stand between
// and after them to show that neighbours are left alone.
const std::string GpsElements =
    "   <exif:GPSVersionID>2.3.0.0</exif:GPSVersionID>\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Tower</rdf:li></rdf:Alt></dc:title>\n"
    "   <exif:GPSLatitude>48,51.4857N</exif:GPSLatitude >\n"
    "   <exif:GPSLongitude\n      >2,17.67E</exif:GPSLongitude>\n"
    "   <exif:GPSMapDatum/>\n"
    "   <exif:ExposureTime>1/120</exif:ExposureTime>";

// Layout offsets count from the TIFF header, so each is shifted by its position in the finished
// stream. That position is looked up only after all segments are in.
Located PhoneCase(const std::string& label, bool bigEndian, const std::vector<Bytes>& xmp = {})
{
    const LaidTiff laid = LayTiff(PhoneExif(6, true, bigEndian));
    Located c;
    c.label = label;
    c.stream = WithSegments(Plain(), [&] {
        std::vector<Bytes> segments = {ExifSegment(laid.Data)};
        segments.insert(segments.end(), xmp.begin(), xmp.end());
        return segments;
    }());
    const std::size_t tiff0 = TiffStart(c.stream);
    const std::size_t ifd0 = tiff0 + laid.DirectoryAt[0];
    // The first range is the whole of IFD0: the count, six entries and the next offset, 2 + 72 + 4
    // = 78 bytes. All of it may change because taking out the GPS pointer moves the entries behind
    // it. The second range is the GPS directory with its values.
    c.mayChange = {{ifd0, ifd0 + 2 + 12 * 6 + 4}, {tiff0 + laid.DirectoryAt[4], tiff0 + laid.DirectoryEnd[4]}};
    c.exifGps = true;
    c.gpsBegin = tiff0 + laid.DirectoryAt[4];
    c.gpsEnd = tiff0 + laid.DirectoryEnd[4];
    if (!xmp.empty())
        c.mayChange.push_back(XmpRange(c.stream));
    return c;
}

// The EXIF part has no GPS and lies outside mayChange, so a single byte altered there fails the
// test. It still supplies the make and date that the exiftool check looks for.
Located XmpCase(const std::string& label, const std::string& attributes, const std::string& content)
{
    Located c;
    c.label = label;
    c.stream = JpegWith(PhoneExif(3, false));
    c.stream = WithSegments(c.stream, {XmpSegment(XmpPacket(attributes, content))});
    c.mayChange = {XmpRange(c.stream)};
    return c;
}

std::vector<Located> LocatedCases()
{
    std::vector<Located> cases = {
        PhoneCase("ExifMotorola", true),
        PhoneCase("ExifIntel", false),
        XmpCase("XmpAttributes", GpsAttributes, "   <dc:format>image/jpeg</dc:format>"),
        XmpCase("XmpElements", "", GpsElements),
        PhoneCase("ExifAndXmp", true, {XmpSegment(XmpPacket(GpsAttributes, GpsElements))}),
    };
    // The position in a second EXIF segment, after one without.
    Located second;
    second.label = "ExifSecondSegment";
    const LaidTiff laid = LayTiff(PhoneExif(2, true));
    // The first segment sets the orientation to 4 and the second holds the position and a 2. The
    // removal must therefore look beyond the segment that orientation comes from.
    second.stream = WithSegments(Plain(), {ExifSegment(LayTiff(Tree({Orient(4)})).Data), ExifSegment(laid.Data)});
    // Searches from the end because the first segment contains "Exif" as well. The six bytes
    // skipped are those letters and two zeros, after which the TIFF header begins.
    const std::size_t tiff0 = static_cast<std::size_t>(Text(second.stream).rfind("Exif")) + 6;
    second.mayChange = {{tiff0 + laid.DirectoryAt[0], tiff0 + laid.DirectoryAt[1]},
                        {tiff0 + laid.DirectoryAt[4], tiff0 + laid.DirectoryEnd[4]}};
    second.exifGps = true;
    second.gpsBegin = tiff0 + laid.DirectoryAt[4];
    second.gpsEnd = tiff0 + laid.DirectoryEnd[4];
    cases.push_back(second);
    return cases;
}

class Removal : public ::testing::TestWithParam<Located> {};

// Compares the stripped file with the original at several levels: the facts read, the raw bytes,
// the segment structure, the decoded pixels and the text of the XMP.
TEST_P(Removal, OnlyThePositionGoes)
{
    const Located& c = GetParam();
    const PictureFacts before = ReadPictureFacts(c.stream);
    ASSERT_TRUE(before.HasLocation);

    const WithoutLocationResult result = WithoutLocation(c.stream);
    ASSERT_EQ(result.Status, LocationRemoval::Removed);
    EXPECT_TRUE(LocationCanBeRemoved(c.stream.data(), c.stream.size()));
    const Bytes& stripped = result.Bytes;
    ASSERT_EQ(stripped.size(), c.stream.size());

    const PictureFacts after = ReadPictureFacts(stripped);
    EXPECT_FALSE(after.HasLocation);
    EXPECT_EQ(after.Orientation, before.Orientation);
    EXPECT_EQ(after.DateTimeOriginal, before.DateTimeOriginal);
    // A second removal must find nothing left, so running it on a stripped file does no harm.
    EXPECT_EQ(WithoutLocation(stripped).Status, LocationRemoval::NoLocation);

    std::size_t changed = 0;
    // Bytes are compared over the whole file, including the scan. A change outside the allowed
    // ranges fails with its offset.
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        if (stripped[i] == c.stream[i])
            continue;
        ++changed;
        const bool allowed =
            std::any_of(c.mayChange.begin(), c.mayChange.end(), [&](Range r) { return i >= r.Begin && i < r.End; });
        ASSERT_TRUE(allowed) << "byte " << i << " changed";
    }
    // Guards against a removal that reports success without having written anything.
    EXPECT_GT(changed, 0u);

    // The same segments with the same lengths, so the same scan.
    const std::vector<Segment> was = Segments(c.stream), is = Segments(stripped);
    ASSERT_EQ(was.size(), is.size());
    for (std::size_t i = 0; i < was.size(); ++i) {
        EXPECT_EQ(is[i].Marker, was[i].Marker);
        EXPECT_EQ(is[i].Payload.size(), was[i].Payload.size());
    }
    EXPECT_TRUE(DecodeJpeg(stripped.data(), stripped.size(), JpegColourReduction::None) ==
                DecodeJpeg(c.stream.data(), c.stream.size(), JpegColourReduction::None));

    if (c.exifGps) {
        // Clearing the pointer alone would hide the position from readers but leave the
        // coordinates in the file, so the directory and its values must all be zero.
        EXPECT_TRUE(std::all_of(stripped.begin() + static_cast<long>(c.gpsBegin),
                                stripped.begin() + static_cast<long>(c.gpsEnd), [](std::uint8_t b) { return b == 0; }))
            << "the GPS directory and its values are overwritten";
    }
    const std::string text = Text(stripped);
    // Covers the altitude, version and map datum too, not just the latitude that decides whether
    // there is a location.
    EXPECT_EQ(text.find("exif:GPS"), std::string::npos);
    EXPECT_EQ(text.find("48,51"), std::string::npos);
    // The cases differ in what they contain, so each neighbour is looked for only if the original
    // had it.
    if (Text(c.stream).find("exif:DateTimeOriginal") != std::string::npos) {
        EXPECT_NE(text.find("exif:DateTimeOriginal=\"2021-07-04T18:30:12\""), std::string::npos);
    }
    if (Text(c.stream).find("exif:ExposureTime") != std::string::npos) {
        EXPECT_NE(text.find("<exif:ExposureTime>1/120</exif:ExposureTime>"), std::string::npos);
        EXPECT_NE(text.find("<rdf:li xml:lang=\"x-default\">Tower</rdf:li>"), std::string::npos);
    }
}

TEST_P(Removal, DjpegDecodesTheSamePixels)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    const Located& c = GetParam();
    TempDir dir;
    WriteBytes(dir.File("original.jpg"), c.stream);
    WriteBytes(dir.File("stripped.jpg"), WithoutLocation(c.stream).Bytes);
    // An independent decoder has to accept the stripped file and give the same pixels, which would
    // catch damage our own decoder tolerates.
    EXPECT_TRUE(DecodeWithDjpeg(dir, dir.File("stripped.jpg")) == DecodeWithDjpeg(dir, dir.File("original.jpg")));
}

// What exiftool shows of the metadata besides the position, warnings included.
std::string Exiftool(const TempDir& dir, const std::string& path, const std::vector<std::string>& tags)
{
    // -a shows repeated tags, so a second copy of a position cannot hide behind the first. -s
    // prints tag names, -G1 the exact group and -n unformatted values.
    std::vector<std::string> args = {"exiftool", "-a", "-s", "-G1", "-n"};
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back(path);
    return ToolOutput(dir, args, {0, 1});
}

// Composite tags are computed by exiftool from the others, so they appear as long as any usable
// position remains.
const std::vector<std::string> PositionTags = {"-gps:all", "-xmp-exif:gps*", "-composite:gps*"};
const std::vector<std::string> OtherTags = {"-ifd0:all", "-exififd:all",  "-interopifd:all",
                                            "-ifd1:all", "-xmp-exif:all", "-xmp-dc:all",
                                            "-warning",  "-error",        "-validate"};

// Leaves out the lines of tags that name GPS, which are gone on purpose, and the count of
// validation warnings, which counts the warnings about them too.
std::string WithoutGpsLines(const std::string& text)
{
    // Works line by line, as exiftool prints one tag per line. Both outputs pass through it, so a
    // GPS warning present in just one of them does not make them differ.
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.find("GPS") == std::string::npos && line.find("Validate") == std::string::npos)
            out += line + "\n";
    }
    return out;
}

TEST_P(Removal, ExiftoolFindsNoPositionAndEverythingElse)
{
    QV_REQUIRE_EXIFTOOL();
    const Located& c = GetParam();
    TempDir dir;
    const std::string original = dir.File("original.jpg"), stripped = dir.File("stripped.jpg");
    WriteBytes(original, c.stream);
    WriteBytes(stripped, WithoutLocation(c.stream).Bytes);

    // A control: if the query could not find the position in the original, an empty answer for the
    // stripped file would prove nothing.
    EXPECT_NE(Exiftool(dir, original, PositionTags).find("GPSLatitude"), std::string::npos);
    EXPECT_EQ(Exiftool(dir, stripped, PositionTags), "");

    const std::string before = Exiftool(dir, original, OtherTags);
    const std::string after = Exiftool(dir, stripped, OtherTags);
    EXPECT_EQ(WithoutGpsLines(after), WithoutGpsLines(before));
    EXPECT_EQ(after.find("Error"), std::string::npos) << after;
    // These three lines guard against two equal but empty outputs. They come from IFD0, the EXIF
    // directory and the interoperability directory, so each of those must still be reachable. The
    // spacing is exiftool's column layout and has to match exactly.
    EXPECT_NE(after.find("[IFD0]          Make                            : Quiltphone"), std::string::npos) << after;
    EXPECT_NE(after.find("DateTimeOriginal                : 2021:07:04 18:30:12"), std::string::npos) << after;
    EXPECT_NE(after.find("InteropIndex                    : R98"), std::string::npos) << after;
}

std::string LocatedLabel(const ::testing::TestParamInfo<Located>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Located, Removal, ::testing::ValuesIn(LocatedCases()), LocatedLabel);

// Holds two kinds of outcome: NoLocation, where nothing needs doing, and CannotRemove, where a
// position is found but has to stay.
struct RefusedCase {
    std::string label;
    Bytes stream;
    LocationRemoval status;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }

std::vector<RefusedCase> NotRemovedCases()
{
    // The GPS directory becomes directory 1, which is where gpsPointer refers to.
    const auto gpsAfter = [](std::vector<ExifField> ifd0, std::vector<ExifField> gps, bool bigEndian = true) {
        return WithDirectories(Tree(std::move(ifd0), bigEndian), {GpsDirectory(std::move(gps))});
    };
    const ExifField make = AsciiField(tiff::Make, "Quiltphone");
    const ExifField gpsPointer = PointerField(tiff::GpsIfd, 1);
    const ExifField latitude = Latitude();

    std::vector<RefusedCase> cases = {
        {"NoMetadata", Plain(), LocationRemoval::NoLocation},
        {"ExifWithoutGps", JpegWith(PhoneExif(6, false)), LocationRemoval::NoLocation},
        {"GpsWithoutPosition",
         JpegWith(gpsAfter({gpsPointer}, {BytesField(tiff::GpsVersion, tiff::Byte, {2, 3, 0, 0})})),
         LocationRemoval::NoLocation},
        {"XmpWithoutPosition", WithXmp("exif:ExposureTime=\"1/120\"", ""), LocationRemoval::NoLocation},
        // The latitude's value is the make's text: clearing one would clear the other.
        {"GpsValueSharedWithMake",
         [&] {
             // First laid out with the latitude's own values, to learn where the make's text lies,
             // then redirected there. With IFD0 at 8 that is 8 + 2 + 24 + 4 = 38. Changing an
             // offset does not move anything, so the place still holds in the final layout.
             ExifTree t = gpsAfter({make, gpsPointer}, {latitude});
             // The make's text lies right after IFD0's two entries.
             t.Directories[1].Fields[0].ValueField =
                 static_cast<std::uint32_t>(LayTiff(t).DirectoryAt[0] + 2 + 2 * 12 + 4);
             return JpegWith(t);
         }(),
         LocationRemoval::CannotRemove},
        {"GpsDirectoryIsExifDirectory",
         JpegWith(WithDirectories(Tree({PointerField(tiff::ExifIfd, 1), PointerField(tiff::GpsIfd, 1)}),
                                  {Directory({latitude, AsciiField(tiff::DateTimeOriginal, "2020:01:02 03:04:05")})})),
         LocationRemoval::CannotRemove},
        {"GpsDirectoryInsideIfd1Thumbnail",
         [&] {
             ExifTree t = WithDirectories(Tree({make, gpsPointer}), {GpsDirectory({latitude})});
             // Index 2 is the thumbnail directory appended next, so the order of the directories
             // matters.
             t.Directories[0].Next = 2;
             t.Directories.push_back(
                 Directory({LongField(tiff::ThumbnailOffset, 0), LongField(tiff::ThumbnailLength, 0)}));
             // The thumbnail's fields are zero at first and filled in once the GPS directory's
             // place is known. They are single LONG values held in their entries, so filling them
             // shifts nothing. Clearing the directory would now overwrite bytes that also belong
             // to the thumbnail.
             const LaidTiff laid = LayTiff(t);
             // The thumbnail said to cover the whole GPS directory.
             t.Directories[2].Fields[0].Numbers = {static_cast<std::uint32_t>(laid.DirectoryAt[1])};
             t.Directories[2].Fields[1].Numbers = {
                 static_cast<std::uint32_t>(laid.DirectoryEnd[1] - laid.DirectoryAt[1])};
             return JpegWith(t);
         }(),
         LocationRemoval::CannotRemove},
        {"TwoGpsPointers", JpegWith(gpsAfter({gpsPointer, make, gpsPointer}, {latitude})),
         LocationRemoval::CannotRemove},
        {"GpsDirectoryCutShort",
         [&] {
             const LaidTiff laid = LayTiff(gpsAfter({gpsPointer}, {latitude, AsciiField(tiff::GpsLatitudeRef, "N")}));
             // Keeps the count, the latitude entry and half of the second entry, 2 + 12 + 6 bytes.
             // The latitude is enough to report a location, but the directory cannot be cleared as
             // a whole.
             return JpegWithTiff(Cut(laid.Data, laid.DirectoryAt[1] + 2 + 12 + 6));
         }(),
         LocationRemoval::CannotRemove},
        {"GpsValueOutOfRange", JpegWith(gpsAfter({gpsPointer}, {WithValueField(latitude, 0xFFFFFF00u)})),
         LocationRemoval::CannotRemove},
        // IFD0 laid last and cut before its next-directory offset: nothing to move its
        // entries into.
        {"Ifd0WithoutNextOffset",
         [&] {
             // The GPS directory comes first here, so the header has to be pointed at the second
             // one to make it IFD0. Lying last, it can be cut right behind its two entries, 2 + 24
             // bytes, without touching the GPS data.
             ExifTree t;
             t.Directories = {GpsDirectory({latitude}), Directory({make, PointerField(tiff::GpsIfd, 0)})};
             t.FirstIfdField = static_cast<std::uint32_t>(LayTiff(t).DirectoryAt[1]);
             const LaidTiff laid = LayTiff(t);
             return JpegWithTiff(Cut(laid.Data, laid.DirectoryAt[1] + 2 + 2 * 12));
         }(),
         LocationRemoval::CannotRemove},
        {"XmpElementNeverClosed", WithXmp("", "   <exif:GPSLatitude>48,51.4857N"), LocationRemoval::CannotRemove},
        {"XmpAttributeWithoutQuotes", WithXmp("exif:GPSLatitude=48", ""), LocationRemoval::CannotRemove},
        {"XmpStartTagNeverEnds", WithXmp("", "   <exif:GPSLatitude"), LocationRemoval::CannotRemove},
        {"XmpStrayEndTag",
         WithXmp("exif:GPSLatitude=\"48,51.4857N\"", "   <exif:GPSLongitude/>2,17.67E</exif:GPSLongitude>"),
         LocationRemoval::CannotRemove},
        {"ExtendedXmpLatitude", WithExtendedXmp("", "   <exif:GPSLatitude>48,51.4857N</exif:GPSLatitude>", 100),
         LocationRemoval::CannotRemove},
        // One part that cannot be cleared keeps the whole file from being called clean.
        {"ExifRemovableXmpNot",
         WithSegments(JpegWith(PhoneExif(6, true)), {XmpSegment(XmpPacket("", "   <exif:GPSLatitude>48,51.4857N"))}),
         LocationRemoval::CannotRemove},
    };
    return cases;
}

class NotRemoved : public ::testing::TestWithParam<RefusedCase> {};

// Despite the different reasons, the result has the same form: the status says what happened and
// the bytes are empty, so a caller must check the status before writing a file.
TEST_P(NotRemoved, SaysWhy)
{
    const RefusedCase& c = GetParam();
    EXPECT_EQ(ReadPictureFacts(c.stream).HasLocation, c.status != LocationRemoval::NoLocation);
    const WithoutLocationResult result = WithoutLocation(c.stream);
    EXPECT_EQ(result.Status, c.status);
    EXPECT_TRUE(result.Bytes.empty());
    // Judged before the run from the file's start, as far as its scan, as from the whole.
    const bool removable = c.status != LocationRemoval::CannotRemove;
    EXPECT_EQ(LocationCanBeRemoved(c.stream.data(), c.stream.size()), removable);
    // Adding 2 keeps the SOS marker itself, the point where reading of metadata ends. A caller can
    // therefore decide from the beginning of a large file.
    const std::size_t scan = static_cast<std::size_t>(FindMarker(c.stream, 0xDA)) + 2;
    EXPECT_EQ(LocationCanBeRemoved(c.stream.data(), scan), removable);
}

std::string RefusedLabel(const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Unusual, NotRemoved, ::testing::ValuesIn(NotRemovedCases()), RefusedLabel);

// A position as photo software writes it, into both EXIF and XMP, rearranging the
// metadata its own way.
TEST(Removal, PositionWrittenByExiftool)
{
    QV_REQUIRE_EXIFTOOL();
    TempDir dir;
    const std::string located = dir.File("located.jpg"), stripped = dir.File("stripped.jpg");
    // Starts from an Intel-order file without GPS, so both positions are exiftool's work and the
    // layout no longer matches any offsets known here. That is why this test checks facts and tool
    // output instead of byte ranges.
    WriteBytes(located, JpegWith(PhoneExif(8, false, false)));
    ASSERT_FALSE(ReadPictureFacts(ReadBytes(located)).HasLocation);
    // Without -overwrite_original exiftool would keep a backup copy beside the file. The position
    // goes into EXIF and XMP, so clearing only one of them fails the check below.
    RunTool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.858370", "-GPSLatitudeRef=N",
             "-GPSLongitude=2.294481", "-GPSLongitudeRef=E", "-GPSAltitude=35.1", "-GPSAltitudeRef=0",
             "-XMP-exif:GPSLatitude=48.858370 N", "-XMP-exif:GPSLongitude=2.294481 E", located});
    const Bytes bytes = ReadBytes(located);
    const PictureFacts facts = ReadPictureFacts(bytes);
    EXPECT_TRUE(facts.HasLocation);
    EXPECT_EQ(facts.Orientation, 8);
    // Has to stop the test when there is no date, because the next line dereferences it.
    ASSERT_TRUE(facts.DateTimeOriginal);
    EXPECT_EQ(facts.DateTimeOriginal->Text(), "2021:07:04 18:30:12");

    const WithoutLocationResult result = WithoutLocation(bytes);
    ASSERT_EQ(result.Status, LocationRemoval::Removed);
    WriteBytes(stripped, result.Bytes);
    EXPECT_NE(Exiftool(dir, located, PositionTags).find("GPSLatitude"), std::string::npos);
    EXPECT_EQ(Exiftool(dir, stripped, PositionTags), "");
    // Compared with the file exiftool wrote, not the one before it, since writing the position may
    // also have changed other tags.
    EXPECT_EQ(WithoutGpsLines(Exiftool(dir, stripped, OtherTags)), WithoutGpsLines(Exiftool(dir, located, OtherTags)));
    const PictureFacts after = ReadPictureFacts(result.Bytes);
    EXPECT_FALSE(after.HasLocation);
    EXPECT_EQ(after.Orientation, 8);
    EXPECT_EQ(after.DateTimeOriginal, facts.DateTimeOriginal);
}

}  // namespace
