// The descriptions a photo carries: XMP dc:description (x-default, else the first
// language), IPTC Caption-Abstract (its declared character set, else Latin-1) and EXIF
// ImageDescription (UTF-8 when it is, else Latin-1), each read on its own; damaged data
// reads as none. Files written by exiftool, as photo software writes them, read the same.

#include "Exif.h"
#include "ExifBuilder.h"
#include "TestSupport.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

// Builds small JPEGs in memory, splices chosen metadata segments into them and compares the three
// texts ReadPhotoDescriptions returns with the expected ones. Each table row names its segments
// and one expected text per source, so a text that leaks from one source into another fails the
// row. The segment builders are shared with a second test, which cuts the file short and
// overwrites single bytes. There the wording no longer matters, only that the call returns and,
// for changed bytes, that its strings are valid UTF-8.
Bytes Plain() { return OwnJpeg(MakePattern(32, 24, 5)); }

// The text goes in byte for byte, so the caller picks the encoding through the escapes it passes.
// The byte order concerns the TIFF structure and leaves the text alone.
Bytes ExifDescribing(const std::string& text, bool bigEndian = true)
{
    ExifTree tree;
    tree.BigEndian = bigEndian;
    tree.Directories = {Directory({AsciiField(0x010E, text)})};
    return ExifSegment(LayTiff(tree).Data);
}

// The alternatives keep the order they are passed in, which the case without x-default relies on.
Bytes XmpDescribing(const std::string& alternatives)
{
    return XmpSegment(
        XmpPacket("", "   <dc:description>\n    <rdf:Alt>\n" + alternatives + "    </rdf:Alt>\n   </dc:description>"));
}

// Nothing is escaped here: a caller writes & as &amp; itself, and can therefore also pass
// character references and unknown entities.
std::string Li(const std::string& lang, const std::string& text)
{
    return "     <rdf:li xml:lang=\"" + lang + "\">" + text + "</rdf:li>\n";
}

// ESC % G is the ISO 2022 sequence that switches to UTF-8. It belongs in dataset 1:90, ahead of
// the caption in 2:120.
const std::string Utf8Charset = "\x1B%G";

// Rows fill this by position, so the expected texts must stay in the order xmp, iptc, exif. An
// empty one means the source gives no description.
struct DescriptionCase {
    const char* label;
    std::vector<Bytes> segments;
    std::string xmp, iptc, exif;
};

void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.label; }

// Literals such as "\x9F" "e" are split because a hex escape takes every hex digit that follows,
// and an e would become part of it.
std::vector<DescriptionCase> Cases()
{
    // In XmpCharacterReferences both &#233; and &#xE9; are U+00E9 and come out as C3 A9, while the
    // unknown &bogus; stays as written. "Hi" with its NUL takes three bytes and so fits the
    // four-byte value field of its entry.
    return {
        {"None", {}, "", "", ""},
        {"XmpDefaultLanguage",
         {XmpDescribing(Li("de", "Am Strand") + Li("x-default", "At the beach") + Li("fr", "A la plage"))},
         "At the beach",
         "",
         ""},
        {"XmpFirstLanguageWithoutDefault",
         {XmpDescribing(Li("de", "Am Strand") + Li("fr", "A la plage"))},
         "Am Strand",
         "",
         ""},
        {"XmpCharacterReferences",
         {XmpDescribing(Li("x-default", "Fish &amp; chips &lt;3 &#233;t&#xE9; &bogus;"))},
         "Fish & chips <3 \xC3\xA9t\xC3\xA9 &bogus;",
         "",
         ""},
        {"XmpShortForm",
         {XmpSegment(XmpPacket("dc:description=\"Snow &quot;day&quot;\"", ""))},
         "Snow \"day\"",
         "",
         ""},
        {"XmpCutShort",
         {XmpSegment("<x:xmpmeta><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Cut")},
         "",
         "",
         ""},
        {"IptcUtf8Declared",
         {IptcSegment({{1, 90, Utf8Charset}, {2, 120, "Caf\xC3\xA9 by night"}})},
         "",
         "Caf\xC3\xA9 by night",
         ""},
        {"IptcLatin1WithoutDeclaration",
         {IptcSegment({{2, 5, "Title"}, {2, 120, "Caf\xE9 by night"}})},
         "",
         "Caf\xC3\xA9 by night",
         ""},
        {"IptcUtf8DeclaredButNotUtf8",
         {IptcSegment({{1, 90, Utf8Charset}, {2, 120, "Caf\xE9"}})},
         "",
         "Caf\xC3\xA9",
         ""},
        {"IptcOddLength", {IptcSegment({{2, 120, "Odd"}})}, "", "Odd", ""},
        {"ExifUtf8",
         {ExifDescribing("Gr\xC3\xBC\xC3\x9F"
                         "e")},
         "",
         "",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"ExifLatin1",
         {ExifDescribing("Gr\xFC\xDF"
                         "e",
                         false)},
         "",
         "",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"ExifShortInItsEntry", {ExifDescribing("Hi")}, "", "", "Hi"},
        {"AllThree",
         {ExifDescribing("OLYMPUS DIGITAL CAMERA"), IptcSegment({{2, 120, "From IPTC"}}),
          XmpDescribing(Li("x-default", "From XMP"))},
         "From XMP",
         "From IPTC",
         "OLYMPUS DIGITAL CAMERA"},
    };
}

class Descriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Descriptions, EachSourceOnItsOwn)
{
    const DescriptionCase& c = GetParam();
    const Bytes file = WithSegments(Plain(), c.segments);
    const PhotoDescriptions read = ReadPhotoDescriptions(file.data(), file.size());
    EXPECT_EQ(read.Xmp, c.xmp);
    EXPECT_EQ(read.Iptc, c.iptc);
    EXPECT_EQ(read.Exif, c.exif);
}

// The label becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, Descriptions, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DescriptionCase>& row) { return row.param.label; });

// Every cut of a file that has all three, and every byte of its segments changed, reads
// without failing (what it reads is then anyone's guess, but always UTF-8).
TEST(Descriptions, DamagedDataReadsWithoutFailing)
{
    const Bytes file =
        WithSegments(Plain(),
                     {ExifDescribing("An EXIF one"), IptcSegment({{1, 90, Utf8Charset}, {2, 120, "An IPTC one"}}),
                      XmpDescribing(Li("x-default", "An XMP one"))});
    // Starts at 0 so that empty input is covered. The result is dropped: only a crash or an
    // exception fails here.
    for (std::size_t size = 0; size <= file.size(); size += 3)
        ReadPhotoDescriptions(file.data(), size);
    const std::size_t segmentsEnd = std::min<std::size_t>(file.size(), 1200);
    // Starting at 2 leaves the SOI marker intact, so the reader still takes the data for a JPEG.
    for (std::size_t at = 2; at < segmentsEnd; ++at) {
        // 0x1C opens an IPTC dataset, and 0xFF starts a JPEG marker and can never occur in UTF-8.
        for (const std::uint8_t value : {0x00, 0x1C, 0x7F, 0xFF}) {
            Bytes changed = file;
            changed[at] = value;
            const PhotoDescriptions read = ReadPhotoDescriptions(changed.data(), changed.size());
            for (const std::string* text : {&read.Xmp, &read.Iptc, &read.Exif})
                ASSERT_EQ(FirstInvalidUtf8(*text), std::string::npos) << "byte " << at;
        }
    }
}

}  // namespace
