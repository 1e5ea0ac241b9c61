// The responsive page: its text, its sharp thumbnails (the exact resampler at 200 pixels,
// upright pictures included), their names and collisions, the folder check, reading the
// page back and turning it classic again.

#include "ExifBuilder.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "PageReader.h"
#include "PageStyle.h"
#include "ReferenceResample.h"
#include "Targets.h"
#include "TestSupport.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace qvtest;

namespace {

Bytes WithOrientation(const Bytes& stream, int orientation)
{
    ExifTree tree;
    tree.Directories = {Directory({ShortField(tiff::Orientation, static_cast<std::uint16_t>(orientation))})};
    return WithSegments(stream, {ExifSegment(LayTiff(tree).Data)});
}

// The picture a tag of 6 (a quarter turn clockwise) or 8 (anticlockwise) shows, pixel
// by pixel from the tag's meaning.
qv::TBitmap QuarterTurned(const qv::TBitmap& stored, int orientation)
{
    qv::TBitmap turned(stored.Height(), stored.Width());
    for (int y = 0; y < turned.Height(); ++y) {
        for (int x = 0; x < turned.Width(); ++x) {
            const int sx = orientation == 6 ? y : stored.Width() - 1 - y;
            const int sy = orientation == 6 ? stored.Height() - 1 - x : x;
            for (int b = 0; b < 3; ++b)
                turned.ScanLine(y)[3 * x + b] = stored.ScanLine(sy)[3 * sx + b];
        }
    }
    return turned;
}

// Pictures held in memory, with their captions.
struct Pictures {
    std::vector<std::unique_ptr<qv::TJPEGPic>> records;
    std::vector<qv::PageEntry> entries;

    void Add(const std::string& name, const Bytes& jpeg, const std::string& caption = "")
    {
        records.push_back(std::make_unique<qv::TJPEGPic>());
        records.back()->LoadFromBytes(jpeg);
        records.back()->Caption = caption;
        entries.push_back({name, records.back().get()});
    }
};

qv::PageSettings Responsive(int columns = 5, const std::string& align = "Bottom", int quality = 90)
{
    qv::PageSettings settings;
    settings.Style = qv::PageStyle::Responsive;
    settings.Columns = columns;
    settings.CaptionAlign = align;
    settings.Quality = quality;
    return settings;
}

// The text between the page's grid line and its end.
std::vector<std::string> GridLines(const std::string& page)
{
    std::vector<std::string> lines = qv::SplitLines(page);
    std::vector<std::string> grid;
    bool inside = false;
    for (const std::string& line : lines) {
        inside = inside || line.rfind("<div class=\"quiltview", 0) == 0;
        if (inside)
            grid.push_back(line);
        if (inside && line == "</div>")
            break;
    }
    return grid;
}

}  // namespace

// The whole page for three pictures: one wide enough for a sharp thumbnail (its name
// needing encoding in every link), one too narrow, one turned upright by its tag.
TEST(ResponsivePage, ThePageLineByLine)
{
    Pictures p;
    p.Add("a b,c.jpg", MakeJpeg(640, 480, 1), "One <b>bold</b> &amp; more");
    p.Add("small.jpg", MakeJpeg(150, 100, 2));
    p.Add("phone.jpg", WithOrientation(MakeJpeg(400, 300, 3), 6), "Up");

    const std::string page =
        qv::BuildPageText(p.entries, qv::DefaultHeaderText(), {"</BODY>", "</HTML>"}, Responsive(2));
    const std::vector<std::string> expected = {
        "<HTML>",
        "<HEAD>",
        "<META CHARSET=\"UTF-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    };
    const std::vector<std::string> lines = qv::SplitLines(page);
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    EXPECT_EQ(lines[4], "<style>");
    EXPECT_EQ(GridLines(page),
              (std::vector<std::string>{
                  "<div class=\"quiltview caption-bottom\" style=\"--columns: 2; --border: 1px\">",
                  "<figure>",
                  "  <a href=\"a b,c.jpg\"><img src=\"Thumba b,c.jpg\" srcset=\"Thumb2xa%20b%2Cc.jpg 2x\" "
                  "width=\"100\" height=\"75\" alt=\"One bold &amp; more\"></a>",
                  "  <figcaption>One <b>bold</b> &amp; more</figcaption>",
                  "</figure>",
                  "<figure>",
                  "  <a href=\"small.jpg\"><img src=\"Thumbsmall.jpg\" width=\"100\" height=\"66\" "
                  "alt=\"small\"></a>",
                  "</figure>",
                  "<figure>",
                  "  <a href=\"phone.jpg\"><img src=\"Thumbphone.jpg\" srcset=\"Thumb2xphone.jpg 2x\" "
                  "width=\"100\" height=\"133\" alt=\"Up\"></a>",
                  "  <figcaption>Up</figcaption>",
                  "</figure>",
                  "</div>",
              }));
    const std::string end = "</div>\r\n</BODY>\r\n</HTML>\r\n";
    EXPECT_EQ(page.substr(page.size() - end.size()), end);
    EXPECT_TRUE(qv::IsQuiltviewPage(page));
}

// Where the caption stands, the border, and which pictures wait until they are scrolled to.
TEST(ResponsivePage, CaptionPositionsBorderAndLazyLoading)
{
    Pictures p;
    for (int i = 1; i <= 25; ++i)
        p.Add("p" + std::to_string(i) + ".jpg", MakeJpeg(64, 48, 7), "C" + std::to_string(i));
    struct Case {
        const char* align;
        bool captionFirst;
    };
    for (const Case c : {Case{"Top", true}, Case{"Left", true}, Case{"Right", false}, Case{"Bottom", false}}) {
        SCOPED_TRACE(c.align);
        qv::PageSettings settings = Responsive(3, c.align);
        settings.LineSize = 0;
        const std::vector<std::string> grid = GridLines(qv::BuildPageText(p.entries, "", {}, settings));
        EXPECT_EQ(grid[0],
                  "<div class=\"quiltview caption-" + qv::AsciiLower(c.align) +
                      "\" style=\"--columns: 3; --border: 0px\">");
        EXPECT_EQ(grid[c.captionFirst ? 2 : 3], "  <figcaption>C1</figcaption>");
        // Three columns: the first twelve pictures are a screenful and load at once.
        int lazy = 0;
        for (const std::string& line : grid)
            lazy += line.find(" loading=\"lazy\"") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lazy, 25 - qv::EagerPictures(3));
        // Picture k's four lines start at 1 + 4 (k - 1); its image is the second or third.
        const int image = c.captionFirst ? 2 : 1;
        EXPECT_NE(grid[1 + 4 * 11 + image].find("alt=\"C12\"></a>"), std::string::npos);
        EXPECT_NE(grid[1 + 4 * 12 + image].find("alt=\"C13\" loading=\"lazy\"></a>"), std::string::npos);
    }
}

TEST(ResponsivePage, AltTextIsTheCaptionAsPlainTextElseTheName)
{
    struct Case {
        const char* caption;
        const char* name;
        const char* alt;
    };
    const Case cases[] = {
        {"Sunset", "a.jpg", "Sunset"},
        {"<i>Sun</i>set<br>over  the\r\nsea", "a.jpg", "Sunset over the sea"},
        {"Fish &amp; chips &lt;3 &#233;t&#xE9; &eacute; &nbsp;x", "a.jpg",
         "Fish & chips <3 \xC3\xA9t\xC3\xA9 \xC3\xA9 x"},
        {"&unknown; & ;", "a.jpg", "&unknown; & ;"},
        {"2 < 3 <!-- note -->", "a.jpg", "2 < 3"},
        {"", "IMG_0001.JPG", "IMG_0001"},
        {"<img src=x>", "holiday.photo.jpeg", "holiday.photo"},
        {"", ".hidden", ".hidden"},
        {"", "M\xFCller.jpg", "M\xC3\xBCller"},  // a Latin-1 name, as the window shows it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(qv::AltText(c.caption, c.name), c.alt);
    }
    EXPECT_EQ(qv::EscapeAttribute("a \"b\" & <c>"), "a &quot;b&quot; &amp; &lt;c&gt;");
}

// The sharp thumbnail is the exact resampler's output at 200 pixels wide, encoded by the
// same encoder at the same quality: the reference resampler over the decoded (and, by its
// tag, turned) picture, encoded by ours, must give the file's very bytes.
TEST(ResponsivePage, SharpThumbnailsAreTheReferenceResamplerAt200)
{
    TempDir dir;
    struct Case {
        int width, height, orientation;
    };
    const Case cases[] = {{640, 480, 1}, {333, 500, 1}, {200, 37, 1}, {400, 263, 6}, {300, 1000, 8}, {199, 300, 1}};
    Pictures p;
    for (const Case& c : cases)
        p.Add(std::to_string(c.width) + "x" + std::to_string(c.height) + "o" + std::to_string(c.orientation) + ".jpg",
              WithOrientation(MakeJpeg(c.width, c.height, static_cast<unsigned>(c.height)), c.orientation));
    qv::GenerateOptions options;
    options.Jobs = 2;
    qv::GeneratePage(dir.File("index.html"), p.entries, qv::DefaultHeaderText(), {}, Responsive(5, "Bottom", 83),
                     options);
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const Case& c = cases[i];
        const std::string& name = p.entries[i].Name;
        SCOPED_TRACE(name);
        const bool swaps = c.orientation >= 5;
        const int uprightWidth = swaps ? c.height : c.width, uprightHeight = swaps ? c.width : c.height;
        const std::string sharpPath = dir.File(qv::SharpThumbnailName(name));
        if (uprightWidth < 200) {
            EXPECT_FALSE(Exists(sharpPath)) << "too narrow for a sharp thumbnail";
            continue;
        }
        qv::TBitmap stored;
        p.records[i]->AssignTo(stored);
        const qv::TBitmap reference = ReferenceResample(swaps ? QuarterTurned(stored, c.orientation) : stored, 200,
                                                        uprightHeight * 200 / uprightWidth, ReferenceHermite, 3.0f);
        EXPECT_EQ(ReadBytes(sharpPath), OwnJpeg(reference, 83));
        qv::TJPEGImage written;
        written.LoadFromBytes(ReadBytes(sharpPath));
        EXPECT_EQ(written.Width(), 200);
    }
}

// A sharp thumbnail's name is refused when it would land on a picture or on another
// picture's thumbnail, as a thumbnail's is; a classic page of the same pictures has none.
TEST(ResponsivePage, SharpThumbnailNamesNeverLandOnOtherFiles)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> names;
        std::string refusal;  // empty: written
    };
    const Case cases[] = {
        {{"a.jpg", "Thumb2xa.jpg"},
         "Cannot generate: the sharp thumbnail of a.jpg would overwrite the picture Thumb2xa.jpg"},
        {{"a.jpg", "2xa.jpg"},
         "Cannot generate: the sharp thumbnail of a.jpg would overwrite the thumbnail of 2xa.jpg"},
        {{"A.JPG", "2xa.jpg"},
         "Cannot generate: the sharp thumbnail of A.JPG would overwrite the thumbnail of 2xa.jpg"},
        {{"a.jpg", "b.jpg", "Thumb2xB.jpg"},
         "Cannot generate: the sharp thumbnail of b.jpg would overwrite the picture Thumb2xB.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.back());
        Pictures p;
        for (const std::string& name : c.names)
            p.Add(name, MakeJpeg(240, 160, 4));
        EXPECT_EQ(ErrorOf([&] { qv::GeneratePage(dir.File("x.html"), p.entries, "", {}, Responsive()); }), c.refusal);
        EXPECT_EQ(dir.List(), std::vector<std::string>{}) << "nothing written";
        qv::PageSettings classic = Responsive();
        classic.Style = qv::PageStyle::Classic;
        EXPECT_EQ(ErrorOf([&] { qv::GeneratePage(dir.File("x.html"), p.entries, "", {}, classic); }), "");
        for (const std::string& name : dir.List())
            ::unlink(dir.File(name).c_str());
    }
    // Narrower than 200 pixels: no sharp thumbnail, so nothing to collide.
    Pictures narrow;
    narrow.Add("a.jpg", MakeJpeg(120, 90, 4));
    narrow.Add("Thumb2xa.jpg", MakeJpeg(120, 90, 5));
    EXPECT_EQ(ErrorOf([&] { qv::GeneratePage(dir.File("x.html"), narrow.entries, "", {}, Responsive()); }), "");
    // Nor may the page itself take a sharp thumbnail's name.
    Pictures one;
    one.Add("a.html", MakeJpeg(240, 160, 4));
    EXPECT_EQ(ErrorOf([&] { qv::GeneratePage(dir.File("Thumb2xa.html"), one.entries, "", {}, Responsive()); }),
              "Cannot generate: the page would overwrite the sharp thumbnail of a.html");
}

// A sharp thumbnail already in the folder is the page's own when the page there shows it
// or it holds what would be written; anything else of that name is someone's file.
TEST(ResponsivePage, TheFolderCheckKnowsSharpThumbnails)
{
    TempDir dir;
    Pictures p;
    p.Add("a.jpg", MakeJpeg(300, 200, 1));
    const qv::PageSettings settings = Responsive();
    WriteBytes(dir.File("Thumb2xa.jpg"), MakeJpeg(200, 133, 9));
    EXPECT_EQ(qv::ForeignTargets(dir.File("index.html"), p.entries, settings),
              std::vector<std::string>{dir.File("Thumb2xa.jpg")});
    EXPECT_THROW(qv::GeneratePage(dir.File("index.html"), p.entries, "", {}, settings), qv::EForeignFiles);
    // The same file under a classic page is none of its business.
    qv::PageSettings classic = settings;
    classic.Style = qv::PageStyle::Classic;
    EXPECT_EQ(qv::ForeignTargets(dir.File("index.html"), p.entries, classic), std::vector<std::string>{});

    qv::GenerateOptions replace;
    replace.ReplaceForeignFiles = true;
    qv::GeneratePage(dir.File("index.html"), p.entries, "", {}, settings, replace);
    EXPECT_EQ(qv::ForeignTargets(dir.File("index.html"), p.entries, settings), std::vector<std::string>{});
    // Held bytes count without the page: the page gone, the files are still the run's.
    ::unlink(dir.File("index.html").c_str());
    EXPECT_EQ(qv::ForeignTargets(dir.File("index.html"), p.entries, settings), std::vector<std::string>{});
    EXPECT_TRUE(qv::LinkedNames("<img src=\"x.jpg\" srcset=\"Thumb2xa%20b.jpg 2x, big.jpg 3x,http://e/x.jpg 4x\">") ==
                (std::set<std::string>{"x.jpg", "Thumb2xa b.jpg", "big.jpg"}));
}

// The page's record (of the files it wrote) in a state folder of the test's own.
class StateHome {
public:
    StateHome() { ::setenv("XDG_STATE_HOME", folder_.Path().c_str(), 1); }
    ~StateHome() { ::unsetenv("XDG_STATE_HOME"); }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;
    const std::string& Path() const { return folder_.Path(); }

private:
    TempDir folder_;
};

// Options of a run that keeps the page's record, as both programs' runs do.
qv::GenerateOptions RecordingRun()
{
    qv::GenerateOptions options;
    options.SkipUnchanged = true;
    options.LeftBehind = [](const qv::Leftovers&) {};
    return options;
}

// Read back and made again with nothing changed: the very bytes, no file written again.
// Turned classic and responsive again: the sharp thumbnails go and come back, nothing
// else is left behind.
TEST(ResponsivePage, RoundTripAndSwitchingStyleLeaveNoStrayFiles)
{
    TempDir dir;
    const std::vector<std::pair<std::string, Bytes>> files = {{"wide.jpg", MakeJpeg(480, 320, 1)},
                                                              {"n\xC3\xA4rrow.jpg", MakeJpeg(120, 200, 2)},
                                                              {"t b.jpg", MakeJpeg(250, 250, 3)}};
    Pictures p;
    for (const auto& [name, bytes] : files)
        p.Add(name, bytes, name == "wide.jpg" ? "<i>Wide</i> &amp; far" : "");
    const std::string header = "<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY>\r\n";
    const StateHome state;
    const qv::GenerateOptions options = RecordingRun();
    qv::GeneratePage(dir.File("index.html"), p.entries, header, {"</BODY></HTML>"}, Responsive(4, "Left", 70), options);
    const std::vector<std::string> responsiveFiles = {"Thumb2xt b.jpg",    "Thumb2xwide.jpg", "Thumbn\xC3\xA4rrow.jpg",
                                                      "Thumbt b.jpg",      "Thumbwide.jpg",   "index.html",
                                                      "n\xC3\xA4rrow.jpg", "t b.jpg",         "wide.jpg"};
    EXPECT_EQ(dir.List(), responsiveFiles);
    const auto first = Snapshot(dir.Path());

    const qv::OpenedPage read = qv::ReadPage(dir.File("index.html"));
    EXPECT_TRUE(read.Exact);
    EXPECT_EQ(read.Style, qv::PageStyle::Responsive);
    EXPECT_EQ(read.HeaderText, header);
    EXPECT_EQ(read.Quality, 70);
    ASSERT_EQ(read.Pictures.size(), 3u);
    EXPECT_EQ(read.Pictures[0].Caption, "<i>Wide</i> &amp; far");
    const qv::PageSettings again = qv::SettingsOfPage(read, qv::PageSettings{});
    EXPECT_EQ(again.Columns, 4);
    EXPECT_EQ(again.CaptionAlign, "Left");
    EXPECT_EQ(again.Style, qv::PageStyle::Responsive);
    Pictures reopened;
    for (const qv::PagePicture& picture : read.Pictures)
        reopened.Add(picture.Name, ReadBytes(dir.File(picture.Name)), picture.Caption);
    struct stat before {};
    ::stat(dir.File("index.html").c_str(), &before);
    qv::GeneratePage(dir.File("index.html"), reopened.entries, read.HeaderText, read.FooterLines, again, options);
    EXPECT_EQ(Differences(Snapshot(dir.Path()), first), std::vector<std::string>{});
    struct stat after {};
    ::stat(dir.File("index.html").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged page is not written again";

    qv::PageSettings classic = again;
    classic.Style = qv::PageStyle::Classic;
    qv::GeneratePage(dir.File("index.html"), reopened.entries, read.HeaderText, read.FooterLines, classic, options);
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"Thumbn\xC3\xA4rrow.jpg", "Thumbt b.jpg", "Thumbwide.jpg", "index.html",
                                        "n\xC3\xA4rrow.jpg", "t b.jpg", "wide.jpg"}));
    EXPECT_EQ(qv::ReadPage(dir.File("index.html")).Style, qv::PageStyle::Classic);
    qv::GeneratePage(dir.File("index.html"), reopened.entries, read.HeaderText, read.FooterLines, again, options);
    EXPECT_EQ(Differences(Snapshot(dir.Path()), first), std::vector<std::string>{});
}

// Turned classic, a page takes away the sharp thumbnails it wrote, and only while they
// are what it wrote: a file of that name edited or replaced since, or one the page's
// record does not know, is someone's and stays.
TEST(ResponsivePage, TurnedClassicItTakesOnlyTheSharpThumbnailsItWrote)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& sharp, const StateHome& state)> meddle;
        bool stays;
    };
    const Bytes mine = MakeJpeg(200, 120, 4);
    const std::vector<Case> cases = {
        {"untouched", [](const std::string&, const StateHome&) {}, false},
        {"replaced by another file",
         [&](const std::string& sharp, const StateHome&) {
             WriteBytes(sharp + ".new", mine);
             ASSERT_EQ(::rename((sharp + ".new").c_str(), sharp.c_str()), 0);
         },
         true},
        {"edited in place, same size",
         [](const std::string& sharp, const StateHome&) {
             Bytes bytes = ReadBytes(sharp);
             bytes[bytes.size() / 2] ^= 0x55;
             WriteBytes(sharp, bytes);
         },
         true},
        {"the page's record gone",
         [](const std::string&, const StateHome& state) { std::filesystem::remove_all(state.Path() + "/quiltview"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const StateHome state;
        Pictures p;
        p.Add("wide.jpg", MakeJpeg(480, 320, 1));
        const qv::GenerateOptions options = RecordingRun();
        qv::GeneratePage(dir.File("index.html"), p.entries, "", {}, Responsive(), options);
        const std::string sharp = dir.File("Thumb2xwide.jpg");
        ASSERT_TRUE(std::filesystem::exists(sharp));
        c.meddle(sharp, state);
        const Bytes held = ReadBytes(sharp);

        qv::PageSettings classic = Responsive();
        classic.Style = qv::PageStyle::Classic;
        qv::GeneratePage(dir.File("index.html"), p.entries, "", {}, classic, options);
        EXPECT_EQ(std::filesystem::exists(sharp), c.stays);
        if (c.stays) {
            EXPECT_EQ(ReadBytes(sharp), held);
        }
        EXPECT_EQ(qv::ReadPage(dir.File("index.html")).Style, qv::PageStyle::Classic);
    }
}

// Thumbnails from the cache are the ones made, the sharp ones too, and a second run
// makes none.
TEST(ResponsivePage, TheCacheHoldsSharpThumbnailsToo)
{
    TempDir cacheDir;
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), MakeJpeg(500, 300, 1));
    qv::TJPEGPic picture;
    picture.LoadFromFile(dir.File("a.jpg"));
    qv::ThumbnailCache cache(cacheDir.Path(), qv::ThumbnailCache::DefaultBudgetBytes);
    qv::Thumbnailer thumbnailer;
    const qv::EncodedThumbnails made = qv::Thumbnailer().EncodedWithSharp(picture, 77);
    ASSERT_FALSE(made.Sharp.empty());
    for (int run = 0; run < 2; ++run) {
        const qv::EncodedThumbnails cached = qv::CachedThumbnails(thumbnailer, picture, 77, true, true, &cache);
        EXPECT_EQ(cached.Thumbnail, made.Thumbnail);
        EXPECT_EQ(cached.Sharp, made.Sharp);
    }
    EXPECT_EQ(cache.Statistics().Stored, 2u);
    EXPECT_EQ(cache.Statistics().Hits, 2u);
    // The 100-pixel entry is the one a classic run uses.
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 77, true, &cache), made.Thumbnail);
    EXPECT_EQ(cache.Statistics().Hits, 3u);
}
