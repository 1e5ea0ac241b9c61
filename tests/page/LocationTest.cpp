// Where a picture was taken: counted for the user, and removed from the copies when
// asked, never from the originals.

#include "Copies.h"
#include "ExifBuilder.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace qvtest;

namespace {

// Returns the error message, or "" when the run succeeds, so that callers compare one string for
// both outcomes.
std::string Generate(const std::string& page, const std::vector<qv::PageEntry>& entries, bool removeLocation)
{
    qv::GenerateOptions options;
    options.RemoveLocation = removeLocation;
    return ErrorOf([&] { qv::GeneratePage(page, entries, qv::DefaultHeaderText(), {}, qv::PageSettings{}, options); });
}

}  // namespace

// One picture with a location and one without go through three runs: location kept, location
// removed, and removal asked for in the pictures' own folder.
TEST(Location, RemovedFromTheCopiesOnlyWhenAskedAndNeverFromTheOriginals)
{
    TempDir dir;
    // PhoneExif gets the orientation and whether to add a location; the 6 is read back from the
    // stripped copy further down.
    const Bytes located = WithSegments(MakeJpeg(90, 60, 1), {ExifSegment(LayTiff(PhoneExif(6, true)).Data)});
    const Bytes elsewhere = WithSegments(MakeJpeg(90, 60, 2), {ExifSegment(LayTiff(PhoneExif(1, false)).Data)});
    WriteBytes(dir.File("here.jpg"), located);
    WriteBytes(dir.File("plain.jpg"), elsewhere);
    qv::TJPEGPic here, plain;
    here.LoadFromFile(dir.File("here.jpg"));
    plain.LoadFromFile(dir.File("plain.jpg"));
    const std::vector<qv::PageEntry> entries = {{"here.jpg", &here}, {"plain.jpg", &plain}};
    EXPECT_EQ(qv::CountWithLocation(entries), 1);
    ::mkdir(dir.File("kept").c_str(), 0755);
    ::mkdir(dir.File("removed").c_str(), 0755);

    EXPECT_EQ(Generate(dir.File("kept/index.html"), entries, false), "");
    EXPECT_TRUE(ReadBytes(dir.File("kept/here.jpg")) == located);

    EXPECT_EQ(Generate(dir.File("removed/index.html"), entries, true), "");
    const Bytes stripped = ReadBytes(dir.File("removed/here.jpg"));
    // Removal must neither shorten nor lengthen the file, although its bytes change.
    ASSERT_EQ(stripped.size(), located.size());
    EXPECT_FALSE(stripped == located);
    EXPECT_FALSE(qv::ReadPictureFacts(stripped).HasLocation);
    EXPECT_EQ(qv::ReadPictureFacts(stripped).Orientation, 6) << "the other tags stay";
    // Both versions are decoded and compared as pixels, since removing metadata must not touch the
    // image data.
    qv::TJPEGImage a, b;
    a.LoadFromBytes(located);
    b.LoadFromBytes(stripped);
    qv::TBitmap pa, pb;
    a.DecodeTo(pa);
    b.DecodeTo(pb);
    EXPECT_TRUE(pa == pb) << "the same pixels";
    EXPECT_TRUE(ReadBytes(dir.File("removed/plain.jpg")) == elsewhere) << "no location: byte for byte";
    // The thumbnail does not depend on whether the location is removed.
    EXPECT_TRUE(ReadBytes(dir.File("removed/Thumbhere.jpg")) == ReadBytes(dir.File("kept/Thumbhere.jpg")));
    EXPECT_TRUE(ReadBytes(dir.File("here.jpg")) == located) << "the original keeps it";

    // Into the pictures' own folder the copy is the original itself: nothing is removed
    // there, and nothing is written.
    EXPECT_EQ(Generate(dir.File("index.html"), entries, true),
              "Cannot remove the location from " + dir.File("here.jpg"));
    EXPECT_TRUE(ReadBytes(dir.File("here.jpg")) == located);
    // Two originals and the two folders made above: no page, no thumbnail and no temporary file
    // from the refused run.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"here.jpg", "kept", "plain.jpg", "removed"})) << "nothing written";
}

// A picture whose metadata keeps its location out of reach stops the run before its first
// file, wherever it stands in the list and however it was read.
TEST(Location, APictureWhoseLocationCannotBeRemovedStopsTheRunBeforeItsFirstFile)
{
    // Two GPS pointers in IFD0: not something to remove safely.
    ExifTree tree = PhoneExif(1, true);
    // PhoneExif(1, true) already brings one such pointer; this adds the second to the same
    // directory.
    tree.Directories[0].Fields.push_back(PointerField(tiff::GpsIfd, 4));
    struct Case {
        const char* label;
        Bytes odd;
    };
    const Case cases[] = {
        {"two GPS pointers", WithSegments(MakeJpeg(40, 30, 3), {ExifSegment(LayTiff(tree).Data)})},
        {"latitude in extended XMP", WithSegments(MakeJpeg(40, 30, 3), ExtendedXmpLatitude(100))},
    };
    // The neighbours' location can be removed, so a refusal can come from odd.jpg alone.
    const Bytes located = WithSegments(MakeJpeg(90, 60, 1), {ExifSegment(LayTiff(PhoneExif(6, true)).Data)});
    for (const Case& c : cases) {
        for (const bool headerFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (headerFirst ? ", read header first" : ""));
            // Checks the test data first: if this location could be removed, the refusals expected
            // below would prove nothing.
            ASSERT_EQ(qv::WithoutLocation(c.odd).Status, qv::LocationRemoval::CannotRemove);
            TempDir dir;
            WriteBytes(dir.File("a.jpg"), located);
            WriteBytes(dir.File("odd.jpg"), c.odd);
            WriteBytes(dir.File("z.jpg"), located);
            qv::TJPEGPic a, odd, z;
            // The pairs hold pointers, so loading through picture fills a, odd and z themselves.
            // The first pair spells out its type to fix the element type of the list, which the
            // plain braces after it then follow.
            for (auto [picture, name] : {std::pair{&a, "a.jpg"}, {&odd, "odd.jpg"}, {&z, "z.jpg"}}) {
                if (headerFirst)
                    picture->LoadHeaderFromFile(dir.File(name));
                else
                    picture->LoadFromFile(dir.File(name));
            }
            EXPECT_TRUE(a.LocationRemovable());
            EXPECT_FALSE(odd.LocationRemovable());
            ::mkdir(dir.File("page").c_str(), 0755);
            // The odd picture stands alone, then between two others. In the second list a.jpg
            // comes first and could be written, so an empty folder shows that the whole list is
            // checked before any writing.
            for (const std::vector<qv::PageEntry>& entries :
                 {std::vector<qv::PageEntry>{{"odd.jpg", &odd}},
                  std::vector<qv::PageEntry>{{"a.jpg", &a}, {"odd.jpg", &odd}, {"z.jpg", &z}}}) {
                EXPECT_EQ(Generate(dir.File("page/index.html"), entries, true),
                          "Cannot remove the location from " + dir.File("odd.jpg"));
                EXPECT_EQ(List(dir.File("page")), std::vector<std::string>{}) << "nothing written";
            }
            // Kept, the location is no obstacle.
            EXPECT_EQ(Generate(dir.File("page/index.html"), {{"a.jpg", &a}, {"odd.jpg", &odd}}, false), "");
            EXPECT_TRUE(ReadBytes(dir.File("page/odd.jpg")) == c.odd);
        }
    }
}

TEST(Location, TheNoticeAtTheEndOfARun)
{
    struct Case {
        std::vector<std::string> located;
        int total;
        bool removed;
        const char* text;
    };
    // The notice lists three names at most, so five pictures end in "and 2 more" (5 - 3), while
    // exactly three are listed in full.
    const std::vector<std::string> five = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    // No located picture gives an empty text. The verb follows the number of located pictures and
    // the noun follows the total, hence "1 of 40 pictures carries" but "1 of 1 picture carries".
    const Case cases[] = {
        {{}, 40, false, ""},
        {{"a.jpg", "b.jpg", "c.jpg"},
         40,
         false,
         "3 of 40 pictures carry the place where they were taken (GPS): a.jpg, b.jpg, c.jpg; their copies keep it "
         "(--strip-location removes it)"},
        {five, 40, false,
         "5 of 40 pictures carry the place where they were taken (GPS): a.jpg, b.jpg, c.jpg and 2 more; their "
         "copies keep it (--strip-location removes it)"},
        {{"b.jpg"},
         40,
         false,
         "1 of 40 pictures carries the place where it was taken (GPS): b.jpg; its copy keeps it (--strip-location "
         "removes it)"},
        {{"a.jpg"},
         1,
         false,
         "1 of 1 picture carries the place where it was taken (GPS): a.jpg; its copy keeps it (--strip-location "
         "removes it)"},
        {five, 40, true,
         "5 of 40 pictures carried the place where they were taken (GPS): a.jpg, b.jpg, c.jpg and 2 more; it was "
         "removed from their copies"},
        {{"b.jpg"},
         2,
         true,
         "1 of 2 pictures carried the place where it was taken (GPS): b.jpg; it was removed from its copy"},
    };
    // The option's name is passed in, and shows up in the text just when the location was kept.
    for (const Case& c : cases)
        EXPECT_EQ(qv::LocationNotice(c.located, c.total, c.removed, "--strip-location"), c.text);
}
