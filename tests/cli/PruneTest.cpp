// Pictures taken off a page: --from PAGE --remove NAME writes the page without them and
// keeps the rest of it; the files they had stay and are named, or go to the desktop's
// trash with --prune; an original, a file changed since it was written, and anything
// Quiltview did not write for the page are never taken. Also the rough edges around a
// reopened page: a copy gone missing, a picture of a name an earlier state of the page
// had, copies keeping their original's time, a full disk naming the file.

#include "CliSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using qvtest::ProcessResult;
using qvtest::TempDir;
using Tree = qvclitest::Tree;

// Each test has a state folder (the pages' records) and a trash of its own.
class Prune : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(File("src"));
        fs::create_directory(File("out"));
        for (const auto& [name, seed] : {std::pair{"a.jpg", 1u}, {"b.jpg", 2u}, {"c.jpg", 3u}})
            qvtest::WriteBytes(File(std::string("src/") + name), qvtest::MakeJpeg(80, 60, seed));
    }

    std::string File(const std::string& name) const { return dir_.File(name); }
    std::string Trash() const { return data_.File("Trash"); }

    ProcessResult Run(std::vector<std::string> args)
    {
        qvtest::RunOptions options;
        options.Environment["XDG_STATE_HOME"] = state_.Path();
        options.Environment["XDG_DATA_HOME"] = data_.Path();
        return qvclitest::Cli(std::move(args), options);
    }

    // A page of a, b and c with captions and settings of its own, in `folder`.
    void MakePage(const std::string& folder)
    {
        const std::string picturesFrom = "src";
        qvtest::WriteText(File("captions.txt"), "a.jpg\tFirst\nb.jpg\tSecond\nc.jpg\tThird\n");
        const ProcessResult r =
            Run({"--title", "Our trip", "--columns", "2", "--border", "0", "--captions", File("captions.txt"), "-o",
                 File(folder + "/index.html"), File(picturesFrom + "/a.jpg"), File(picturesFrom + "/b.jpg"),
                 File(picturesFrom + "/c.jpg")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The trash's files, and the places its records say they came from.
    Tree TrashedFiles() const { return fs::exists(Trash()) ? qvclitest::TreeOf(Trash() + "/files") : Tree{}; }
    std::vector<std::string> TrashedFrom() const
    {
        std::vector<std::string> from;
        if (!fs::exists(Trash() + "/info"))
            return from;
        for (const auto& entry : fs::directory_iterator(Trash() + "/info")) {
            const std::string info = qvtest::ReadText(entry.path().string());
            const std::size_t at = info.find("Path=");
            from.push_back(info.substr(at + 5, info.find('\n', at) - at - 5));
        }
        std::sort(from.begin(), from.end());
        return from;
    }

    TempDir dir_;
    TempDir state_;
    TempDir data_;
};

TEST_F(Prune, RemoveKeepsTheRestOfThePageAndNamesTheFilesLeft)
{
    MakePage("out");
    const std::string page = qvtest::ReadText(File("out/index.html"));
    const Tree before = qvclitest::TreeOf(File("out"));

    const ProcessResult r = Run({"--from", File("out/index.html"), "--remove", "B.JPG"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "quiltview-cli: 2 files of pictures no longer on the page stay in " + File("out/") +
                  ": Thumbb.jpg, b.jpg (--prune moves them to the trash)\n");
    const std::string after = qvtest::ReadText(File("out/index.html"));
    EXPECT_EQ(qvclitest::LinkedPictures(after), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    // The header, the settings and the other captions are the page's own.
    EXPECT_EQ(after.substr(0, after.find("<TABLE")), page.substr(0, page.find("<TABLE")));
    EXPECT_NE(after.find("<TABLE WIDTH = \"100%\" BORDER=\"0\">"), std::string::npos);
    EXPECT_NE(after.find("ALIGN=Bottom></A>First"), std::string::npos);
    EXPECT_NE(after.find("ALIGN=Bottom></A>Third\r\n     </TD>\r\n</TR>"), std::string::npos) << "two columns";
    EXPECT_EQ(after.find("Second"), std::string::npos);
    // Nothing left the folder.
    Tree expected = before;
    expected["index.html"] = after;
    EXPECT_EQ(qvclitest::TreeOf(File("out")), expected);
    EXPECT_EQ(TrashedFiles(), Tree{});

    // A later run still knows them; --prune takes them then.
    const ProcessResult pruned = Run({"--from", File("out/index.html"), "--prune"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_EQ(pruned.err,
              "quiltview-cli: moved 2 files of pictures no longer on the page to the trash: Thumbb.jpg, "
              "b.jpg\n");
    expected.erase("Thumbb.jpg");
    expected.erase("b.jpg");
    EXPECT_EQ(qvclitest::TreeOf(File("out")), expected);
    EXPECT_EQ(TrashedFiles(), (Tree{{"Thumbb.jpg", before.at("Thumbb.jpg")}, {"b.jpg", before.at("b.jpg")}}));
    EXPECT_EQ(TrashedFrom(), (std::vector<std::string>{File("out/Thumbb.jpg"), File("out/b.jpg")}));
}

// What --prune takes, by where the page is and what happened to its files since.
struct PruneCase {
    const char* label;
    bool besidePictures;        // the page in the pictures' own folder
    const char* changedBefore;  // a file of b rewritten by someone after the first run
    Tree trashed;               // names only: contents are checked against the folder before
    std::vector<std::string> stay;
    const char* warning;
};

class PruneTable : public Prune, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTable, TakesOnlyWhatItWroteUnchanged)
{
    const PruneCase& c = GetParam();
    const std::string folder = c.besidePictures ? "src" : "out";
    MakePage(folder);
    if (*c.changedBefore)
        qvtest::WriteText(File(folder + "/" + c.changedBefore), "edited by hand");
    const Tree before = qvclitest::TreeOf(File(folder));
    const Tree originals = qvclitest::TreeOf(File("src"));
    struct stat original {};
    ::stat(File("src/b.jpg").c_str(), &original);

    const ProcessResult r = Run({"--from", File(folder + "/index.html"), "--remove", "b.jpg", "--prune"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*c.warning) {
        EXPECT_NE(r.err.find(std::string("quiltview-cli: warning: ") + File(folder + "/") + c.warning),
                  std::string::npos)
            << r.err;
    }
    Tree trashed;
    for (const auto& [name, content] : c.trashed)
        trashed[name] = before.at(name);
    EXPECT_EQ(TrashedFiles(), trashed);
    for (const std::string& name : c.stay)
        EXPECT_EQ(qvtest::ReadText(File(folder + "/" + name)), before.at(name)) << name;
    if (c.besidePictures) {
        struct stat now {};
        ASSERT_EQ(::stat(File("src/b.jpg").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, original.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    }
    for (const std::string name : {"a.jpg", "c.jpg"})
        EXPECT_EQ(qvtest::ReadText(File("src/" + name)), originals.at(name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTable,
    ::testing::Values(PruneCase{"InItsOwnFolder", false, "", {{"Thumbb.jpg", ""}, {"b.jpg", ""}}, {}, ""},
                      // The copy of b is b itself: never the page's to take.
                      PruneCase{"BesideThePictures", true, "", {{"Thumbb.jpg", ""}}, {"b.jpg"}, ""},
                      PruneCase{"CopyChangedSince",
                                false,
                                "b.jpg",
                                {{"Thumbb.jpg", ""}},
                                {"b.jpg"},
                                "b.jpg was changed since Quiltview wrote it for this page; it stays where it is"},
                      PruneCase{"ThumbnailChangedSince",
                                false,
                                "Thumbb.jpg",
                                {{"b.jpg", ""}},
                                {"Thumbb.jpg"},
                                "Thumbb.jpg was changed since Quiltview wrote it for this page; it stays where it "
                                "is"}),
    [](const ::testing::TestParamInfo<PruneCase>& row) { return std::string(row.param.label); });

// A responsive page gives its pictures a second, sharp thumbnail: it goes with the rest.
TEST_F(Prune, AResponsivePagesSharpThumbnailsGoToo)
{
    for (const auto& [name, seed] : {std::pair{"a.jpg", 1u}, {"b.jpg", 2u}})
        qvtest::WriteBytes(File(std::string("src/") + name), qvtest::MakeJpeg(400, 300, seed));
    ASSERT_EQ(Run({"--responsive", "-o", File("out/index.html"), File("src/a.jpg"), File("src/b.jpg")}).exitCode, 0);
    const Tree before = qvclitest::TreeOf(File("out"));
    ASSERT_EQ(before.count("Thumb2xb.jpg"), 1u);

    const ProcessResult r = Run({"--from", File("out/index.html"), "--remove", "b.jpg"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "quiltview-cli: 3 files of pictures no longer on the page stay in " + File("out/") +
                  ": Thumbb.jpg, Thumb2xb.jpg, b.jpg (--prune moves them to the trash)\n");
    ASSERT_EQ(Run({"--from", File("out/index.html"), "--prune"}).exitCode, 0);
    EXPECT_EQ(TrashedFiles(),
              (Tree{{"Thumbb.jpg", before.at("Thumbb.jpg")},
                    {"Thumb2xb.jpg", before.at("Thumb2xb.jpg")},
                    {"b.jpg", before.at("b.jpg")}}));
    for (const char* name : {"Thumba.jpg", "Thumb2xa.jpg", "a.jpg"})
        EXPECT_EQ(qvclitest::TreeOf(File("out")).count(name), 1u) << name;
}

// A file that an earlier state of this page had is the page's own: a new picture of
// that name replaces it without --force. A file Quiltview never wrote stays foreign.
TEST_F(Prune, AFileTheOldPageHadIsNotForeign)
{
    MakePage("out");
    ASSERT_EQ(Run({"--from", File("out/index.html"), "--remove", "b.jpg"}).exitCode, 0);
    fs::create_directory(File("other"));
    qvtest::WriteBytes(File("other/b.jpg"), qvtest::MakeJpeg(70, 50, 9));
    const ProcessResult r = Run({"--from", File("out/index.html"), File("other/b.jpg")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(qvtest::ReadText(File("out/b.jpg")), qvtest::ReadText(File("other/b.jpg")));

    qvtest::WriteText(File("out/Thumbd.jpg"), "someone's own file");
    qvtest::WriteBytes(File("other/d.jpg"), qvtest::MakeJpeg(70, 50, 10));
    const ProcessResult foreign = Run({"--from", File("out/index.html"), File("other/d.jpg")});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_NE(foreign.err.find("Thumbd.jpg: in the way; Quiltview did not write it for this page"), std::string::npos)
        << foreign.err;
}

TEST_F(Prune, RemovingANameThePageHasNotStopsBeforeWriting)
{
    MakePage("out");
    const Tree before = qvclitest::TreeOf(File("out"));
    const ProcessResult r = Run({"--from", File("out/index.html"), "--remove", "b.jpg", "--remove", "x.jpg"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quiltview-cli: --remove x.jpg: " + File("out/index.html") + " has no picture of that name\n");
    EXPECT_EQ(qvclitest::TreeOf(File("out")), before);
    EXPECT_EQ(Run({"--remove", "b.jpg", "-o", File("out/index.html"), File("src/a.jpg")}).exitCode, 2);
}

// A reopened page whose copy is gone: --keep-going leaves the picture out and says so.
TEST_F(Prune, KeepGoingLeavesOutAMissingCopy)
{
    MakePage("out");
    fs::remove(File("out/b.jpg"));
    EXPECT_EQ(Run({"--from", File("out/index.html")}).exitCode, 1);
    const ProcessResult r = Run({"--from", File("out/index.html"), "--keep-going"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("quiltview-cli: warning: leaving out " + File("out/b.jpg") + ": Cannot open file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(qvclitest::LinkedPictures(qvtest::ReadText(File("out/index.html"))),
              (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

// Copies keep their original's modification time, as "cp -p" does; thumbnails and the
// page get the time they were written.
TEST_F(Prune, CopiesKeepTheirOriginalsTime)
{
    const timespec taken[2] = {{0, UTIME_OMIT}, {1262304000, 5000}};  // 2010-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, File("src/b.jpg").c_str(), taken, 0), 0);
    MakePage("out");
    struct stat copy {
    }, thumbnail{};
    ASSERT_EQ(::stat(File("out/b.jpg").c_str(), &copy), 0);
    ASSERT_EQ(::stat(File("out/Thumbb.jpg").c_str(), &thumbnail), 0);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1262304000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 5000);
    EXPECT_GT(thumbnail.st_mtim.tv_sec, 1262304000);
}

// A write that stops short (here a file size limit; a full disk or a quota alike) names
// the file it was writing.
TEST_F(Prune, AFailedWriteNamesItsFile)
{
    qvtest::WriteBytes(File("src/big.jpg"), qvtest::MakeJpeg(900, 700, 4, 100));
    qvtest::RunOptions options;
    options.Environment["XDG_STATE_HOME"] = state_.Path();
    const ProcessResult r =
        qvtest::RunProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", QV_CLI_PATH,
                            "--no-cache", "-o", File("out/index.html"), File("src/a.jpg"), File("src/big.jpg")},
                           options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quiltview-cli: " + File("out/big.jpg") + ": Stream write error: File too large\n");
}

}  // namespace
