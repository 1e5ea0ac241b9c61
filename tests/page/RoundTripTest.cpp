// A page made, read back and made again: the same bytes in every file and no file written
// when nothing changed; only what changed written when something did; pictures added to
// a reopened page as a fresh run would add them; and thumbnails from the cache that are
// the thumbnails made.

#include "FileIO.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "PageReader.h"
#include "Selection.h"
#include "TestSupport.h"
#include "ThumbnailCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::TempDir;
using Snapshot = std::map<std::string, std::string>;

#define EXPECT_SAME_FILES(actual, expected)                                                                            \
    EXPECT_EQ(qvtest::Differences((actual), (expected)), std::vector<std::string>{})

// What tells that a file was written again: a run replaces a file by renaming a new one
// over it, so its inode changes, and its times with it.
struct FileIdentity {
    ino_t Inode = 0;
    timespec Modified{};
    timespec Changed{};
    bool operator==(const FileIdentity& o) const
    {
        return Inode == o.Inode && Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
            Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

std::map<std::string, FileIdentity> Identities(const std::string& folder)
{
    std::map<std::string, FileIdentity> identities;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        identities[entry.path().filename().string()] = {st.st_ino, st.st_mtim, st.st_ctim};
    }
    return identities;
}

// The names whose file was written again (or is new, or gone) between two looks.
std::vector<std::string> Rewritten(const std::map<std::string, FileIdentity>& before,
                                   const std::map<std::string, FileIdentity>& after)
{
    std::vector<std::string> names;
    for (const auto& [name, identity] : after) {
        const auto it = before.find(name);
        if (it == before.end() || !(it->second == identity))
            names.push_back(name);
    }
    for (const auto& [name, identity] : before)
        if (!after.count(name))
            names.push_back(name);
    return names;
}

// Five picture files in a folder of their own.
class Album {
public:
    Album()
    {
        Add("p1.jpg", 320, 240, 1);
        Add("\xC3\xA9t\xC3\xA9 2.jpg", 200, 300, 2);
        Add("p3.jpg", 640, 480, 3);
        Add("p#4.jpg", 120, 90, 4);
        Add("x.jpg", 150, 150, 5);
    }
    std::string Path(const std::string& name) const { return folder_.File(name); }

private:
    void Add(const std::string& name, int width, int height, unsigned seed)
    {
        qvtest::WriteBytes(folder_.File(name), qvtest::MakeJpeg(width, height, seed));
    }

    TempDir folder_;
};

struct Entry {
    std::string name;
    std::string caption;
};

// A selection of the album's pictures with captions, as the window would hold it.
void Select(qv::Selection& selection, const Album& album, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries) {
        auto picture = std::make_unique<qv::TJPEGPic>();
        picture->LoadFromFile(album.Path(entry.name));
        picture->Caption = entry.caption;
        ASSERT_TRUE(selection.Append(entry.name, std::move(picture)));
    }
}

qv::GenerateOptions Options(qv::ThumbnailCache* cache, int jobs = 1)
{
    qv::GenerateOptions options;
    options.Cache = cache;
    options.SkipUnchanged = true;
    options.Jobs = jobs;
    return options;
}

const std::vector<Entry> FourPictures = {
    {"p1.jpg", "<B>Caf\xC3\xA9</B> &amp; friends"},
    {"\xC3\xA9t\xC3\xA9 2.jpg", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"p3.jpg", ""},
    {"p#4.jpg", "<I>four</I> \"quoted\""},
};

qv::PageSettings AlbumSettings()
{
    qv::PageSettings settings;
    settings.Columns = 3;
    settings.LineSize = 0;
    settings.CaptionAlign = "Right";
    settings.Quality = 60;
    return settings;
}

struct HeaderCase {
    const char* name;
    std::string header;
    // What the run puts into the page for UTF-8.
    std::string declaration;
    int jobs;
};

std::string HeaderCaseName(const ::testing::TestParamInfo<HeaderCase>& param) { return param.param.name; }

class RoundTrip : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RoundTrip, SameBytesNothingWrittenAndAddedAsAFreshRunWould)
{
    const HeaderCase& c = GetParam();
    const Album album;
    const std::vector<std::string> footer = {"<P>Made with care</P>", "", "</BODY>", "</HTML>"};
    TempDir cacheFolder;
    qv::ThumbnailCache cache(cacheFolder.Path(), 64 << 20);
    TempDir out;
    const std::string pagePath = out.File("index.html");
    {
        qv::Selection selection;
        Select(selection, album, FourPictures);
        qv::GeneratePage(pagePath, selection.PageEntries(), c.header, footer, AlbumSettings(), Options(&cache, c.jobs));
    }
    const Snapshot made = qvtest::Snapshot(out.Path());
    ASSERT_EQ(made.size(), 9u);
    if (!c.declaration.empty()) {
        EXPECT_NE(made.at("index.html").find(c.declaration), std::string::npos);
    }
    const auto madeIdentities = Identities(out.Path());

    // Read back: everything that made it.
    const qv::OpenedPage page = qv::ReadPage(pagePath);
    EXPECT_TRUE(page.Exact);
    EXPECT_EQ(page.HeaderText, c.header);
    EXPECT_EQ(page.FooterLines, footer);
    ASSERT_EQ(page.Pictures.size(), FourPictures.size());
    for (std::size_t i = 0; i < FourPictures.size(); ++i) {
        EXPECT_EQ(page.Pictures[i].Name, FourPictures[i].name);
        EXPECT_EQ(page.Pictures[i].Caption, FourPictures[i].caption);
    }
    EXPECT_TRUE(page.QualityFound);
    const qv::PageSettings settings = qv::SettingsOfPage(page, qv::PageSettings{});
    EXPECT_EQ(settings.Columns, 3);
    EXPECT_EQ(settings.LineSize, 0);
    EXPECT_EQ(settings.CaptionAlign, "Right");
    EXPECT_EQ(settings.Quality, 60);

    // Made again from what was read, into the same folder: the same bytes, nothing
    // written, every thumbnail from the cache.
    qv::Selection reopened;
    EXPECT_EQ(qv::AppendPagePictures(page, reopened), 4);
    const qv::ThumbnailCache::Counts before = cache.Statistics();
    qv::GeneratePage(pagePath, reopened.PageEntries(), page.HeaderText, page.FooterLines, settings,
                     Options(&cache, c.jobs));
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), made);
    EXPECT_EQ(Rewritten(madeIdentities, Identities(out.Path())), std::vector<std::string>{});
    EXPECT_EQ(cache.Statistics().Hits - before.Hits, 4u);
    EXPECT_EQ(cache.Statistics().Misses, before.Misses);

    // A picture added to the reopened page: the page a fresh run makes of all five.
    auto added = std::make_unique<qv::TJPEGPic>();
    added->LoadFromFile(album.Path("x.jpg"));
    added->Caption = "added <BR>later";
    reopened.Append("x.jpg", std::move(added));
    qv::GeneratePage(pagePath, reopened.PageEntries(), page.HeaderText, page.FooterLines, settings,
                     Options(&cache, c.jobs));
    EXPECT_EQ(Rewritten(madeIdentities, Identities(out.Path())),
              (std::vector<std::string>{"Thumbx.jpg", "index.html", "x.jpg"}));

    TempDir fresh;
    {
        qv::Selection selection;
        std::vector<Entry> five = FourPictures;
        five.push_back({"x.jpg", "added <BR>later"});
        Select(selection, album, five);
        qv::GeneratePage(fresh.File("index.html"), selection.PageEntries(), c.header, footer, AlbumSettings());
    }
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), qvtest::Snapshot(fresh.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RoundTrip,
    ::testing::Values(
        // A header that states its character set itself: the run adds nothing.
        HeaderCase{"OwnCharset",
                   "<HTML>\r\n<HEAD>\r\n<TITLE>Holiday</TITLE>\r\n<META HTTP-EQUIV=\"Content-Type\" "
                   "CONTENT=\"text/html; charset=utf-8\">\r\n</HEAD>\r\n<BODY>\r\n<H1>Holiday</H1>\r\n",
                   "", 1},
        // One that does not: the run puts <META CHARSET="UTF-8"> after <HEAD>.
        HeaderCase{"NeedsTheDeclaration",
                   "<HTML>\r\n<HEAD>\r\n<TITLE>\xC3\x89t\xC3\xA9</TITLE>\r\n</HEAD>\r\n<BODY>\r\n",
                   "<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n<TITLE>", 3},
        // One without <HEAD>: the run starts the page with a byte-order mark.
        HeaderCase{"NeedsTheByteOrderMark", "<H1>\xC3\x89t\xC3\xA9</H1>\r\n", "\xEF\xBB\xBF<H1>", 2}),
    HeaderCaseName);

// ---- regenerating only what changed -------------------------------------------------

TEST(Regenerate, OnlyWhatChangedIsWritten)
{
    Album album;
    TempDir cacheFolder;
    qv::ThumbnailCache cache(cacheFolder.Path(), 64 << 20);
    TempDir out;
    const std::string pagePath = out.File("index.html");
    const std::string header = qv::DefaultHeaderText();
    const std::vector<std::string> footer = qv::SplitLines(qv::DefaultFooterText());
    qv::Selection selection;
    Select(selection, album, {{"p1.jpg", "one"}, {"p3.jpg", "three"}, {"x.jpg", "x"}});
    const auto generate = [&](const qv::GenerateOptions& options) {
        qv::GeneratePage(pagePath, selection.PageEntries(), header, footer, AlbumSettings(), options);
    };
    generate(Options(&cache));
    auto identities = Identities(out.Path());

    // One caption: only the page.
    selection.Picture(1).Caption = "three, changed";
    generate(Options(&cache));
    EXPECT_EQ(Rewritten(identities, Identities(out.Path())), std::vector<std::string>{"index.html"});
    identities = Identities(out.Path());

    // One picture's bytes: its thumbnail (the only one made) and its copy.
    const qv::ThumbnailCache::Counts before = cache.Statistics();
    qvtest::WriteBytes(album.Path("p3.jpg"), qvtest::MakeJpeg(500, 400, 33));
    auto replaced = std::make_unique<qv::TJPEGPic>();
    replaced->LoadFromFile(album.Path("p3.jpg"));
    replaced->Caption = selection.Picture(1).Caption;
    selection.Remove(1);
    selection.Append("p3.jpg", std::move(replaced));
    selection.Move(2, 1);
    generate(Options(&cache));
    EXPECT_EQ(Rewritten(identities, Identities(out.Path())), (std::vector<std::string>{"Thumbp3.jpg", "p3.jpg"}));
    EXPECT_EQ(cache.Statistics().Misses - before.Misses, 1u);
    EXPECT_EQ(cache.Statistics().Hits - before.Hits, 2u);
    identities = Identities(out.Path());

    // A copy someone changed beside the page is put right; nothing else is touched.
    Bytes copy = qvtest::ReadBytes(out.File("p1.jpg"));
    copy[copy.size() / 2] ^= 0xFF;
    qvtest::WriteBytes(out.File("p1.jpg"), copy);
    identities = Identities(out.Path());
    generate(Options(&cache));
    EXPECT_EQ(Rewritten(identities, Identities(out.Path())), std::vector<std::string>{"p1.jpg"});
    EXPECT_EQ(qvtest::ReadBytes(out.File("p1.jpg")), qvtest::ReadBytes(album.Path("p1.jpg")));

    // The files are a fresh run's.
    TempDir fresh;
    qv::GeneratePage(fresh.File("index.html"), selection.PageEntries(), header, footer, AlbumSettings());
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), qvtest::Snapshot(fresh.Path()));

    // Without the option every file is written, as always.
    identities = Identities(out.Path());
    qv::GenerateOptions always;
    always.Cache = &cache;
    generate(always);
    EXPECT_EQ(Rewritten(identities, Identities(out.Path())).size(), 7u);
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), qvtest::Snapshot(fresh.Path()));
}

// With the cache or without it, empty, full or damaged: the very same files.
TEST(Regenerate, TheCacheNeverChangesWhatARunWrites)
{
    const Album album;
    std::vector<Entry> entries = FourPictures;
    entries.push_back({"x.jpg", ""});
    qv::Selection selection;
    Select(selection, album, entries);
    const auto run = [&](qv::ThumbnailCache* cache, int jobs) {
        TempDir out;
        qv::GenerateOptions options;
        options.Cache = cache;
        options.Jobs = jobs;
        qv::GeneratePage(out.File("index.html"), selection.PageEntries(), qv::DefaultHeaderText(), {}, AlbumSettings(),
                         options);
        return qvtest::Snapshot(out.Path());
    };
    const Snapshot reference = run(nullptr, 1);
    for (int jobs : {1, 3}) {
        TempDir cacheFolder;
        qv::ThumbnailCache cache(cacheFolder.Path(), 64 << 20);
        EXPECT_SAME_FILES(run(&cache, jobs), reference) << "empty cache, jobs " << jobs;
        EXPECT_EQ(cache.Statistics().Stored, 5u);
        EXPECT_SAME_FILES(run(&cache, jobs), reference) << "full cache, jobs " << jobs;
        EXPECT_EQ(cache.Statistics().Hits, 5u);
        for (const auto& entry : fs::recursive_directory_iterator(cacheFolder.Path())) {
            if (!entry.is_regular_file())
                continue;
            Bytes bytes = qvtest::ReadBytes(entry.path());
            bytes[bytes.size() - 7] ^= 0x01;
            qvtest::WriteBytes(entry.path(), bytes);
        }
        EXPECT_SAME_FILES(run(&cache, jobs), reference) << "damaged cache, jobs " << jobs;
        EXPECT_EQ(cache.Statistics().Rejected, 5u);
    }
}

// A symbolic link in the page folder is replaced by the file, even one that leads to
// exactly what would be written: never kept, never written through.
TEST(Regenerate, LinksAreReplacedEvenWhenTheyHoldTheFile)
{
    Album album;
    qv::Selection selection;
    Select(selection, album, {{"p1.jpg", "one"}, {"x.jpg", ""}});
    TempDir made;
    qv::GeneratePage(made.File("index.html"), selection.PageEntries(), qv::DefaultHeaderText(), {}, AlbumSettings());
    const Snapshot expected = qvtest::Snapshot(made.Path());

    TempDir out;
    for (const auto& [name, content] : expected)
        fs::create_symlink(made.File(name), out.File(name));
    qv::GeneratePage(out.File("index.html"), selection.PageEntries(), qv::DefaultHeaderText(), {}, AlbumSettings(),
                     Options(nullptr));
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), expected);
    for (const auto& [name, content] : expected) {
        EXPECT_FALSE(fs::is_symlink(out.File(name))) << name;
        EXPECT_EQ(qvtest::ReadText(made.File(name)), content) << name << " was written through its link";
    }
}

TEST(Regenerate, FileComparisons)
{
    TempDir dir;
    Bytes bytes(200000);  // more than one piece of the comparison
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    Bytes lastDiffers = bytes;
    lastDiffers.back() ^= 1;
    qvtest::WriteBytes(dir.File("a"), bytes);
    qvtest::WriteBytes(dir.File("same"), bytes);
    qvtest::WriteBytes(dir.File("last"), lastDiffers);
    qvtest::WriteBytes(dir.File("shorter"), Bytes(bytes.begin(), bytes.end() - 1));
    qvtest::WriteBytes(dir.File("empty"), {});
    fs::create_directory(dir.File("folder"));
    fs::create_symlink(dir.File("a"), dir.File("link"));

    struct Case {
        const char* other;
        bool same;
    };
    for (const Case& c : std::vector<Case>{{"same", true},
                                           {"link", true},
                                           {"last", false},
                                           {"shorter", false},
                                           {"empty", false},
                                           {"folder", false},
                                           {"missing", false}}) {
        EXPECT_EQ(qv::FilesHoldSameBytes(dir.File("a"), dir.File(c.other)), c.same) << c.other;
        EXPECT_EQ(qv::FileHoldsBytes(dir.File(c.other), bytes.data(), bytes.size()), c.same) << c.other;
    }
    EXPECT_TRUE(qv::FileHoldsBytes(dir.File("empty"), nullptr, 0));
    EXPECT_TRUE(qv::FilesHoldSameBytes(dir.File("empty"), dir.File("empty")));
    EXPECT_FALSE(qv::FileHoldsBytes(dir.File("missing"), nullptr, 0));
}

}  // namespace
