// What quiltview-cli may write over, as a table: files it did not write for the page
// are refused (each named, nothing written) unless --force; its own files, a page it is
// regenerating and the pictures' own files never ask; links are replaced and never
// followed; folders, devices and pipes are never written; the page path is checked
// before anything is read. Run by the user running the tests and, when that is root, by
// an ordinary user as well: the outcome is the same, and nothing foreign changes.

#include "CliSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvclitest::Cli;
using qvclitest::TreeOf;
using qvtest::Bytes;
using qvtest::ProcessResult;

// In one folder: the photographs in "trip", a page folder "page", "elsewhere" outside it
// and "notes.txt". Commands run there, with relative paths, as the user would type them.
class Scene {
public:
    // trip/s.jpg and elsewhere/s.jpg share a name and dimensions but are made from different
    // seeds, 2 and 3. The rows with links to "another photo" need that: the name alone must not
    // make a file the run's own.
    Scene()
    {
        for (const char* sub : {"trip", "page", "elsewhere"})
            fs::create_directory(File(sub));
        qvtest::WriteBytes(File("trip/IMG_0001.jpg"), qvtest::MakeJpeg(120, 90, 1));
        qvtest::WriteBytes(File("trip/s.jpg"), qvtest::MakeJpeg(90, 120, 2));
        qvtest::WriteBytes(File("elsewhere/s.jpg"), qvtest::MakeJpeg(90, 120, 3));
        qvtest::WriteText(File("notes.txt"), "my notes");
    }

    // prepare and check functions run in the test process, whose working folder is never changed,
    // so they reach the scene through this path and not through the relative names used in the
    // arguments.
    std::string File(const std::string& relative) const { return root_.File(relative); }
    const std::string& Root() const { return root_.Path(); }

    // The child process starts in the scene's root, which is why the expected messages can spell
    // paths as "page/IMG_0001.jpg" without knowing where the temporary folder lies.
    ProcessResult Run(const std::vector<std::string>& args, bool asNobody) const
    {
        qvtest::RunOptions options;
        options.WorkingFolder = root_.Path();
        options.AsNobody = asNobody;
        return Cli(args, options);
    }

    // Everything below the scene becomes the ordinary user's, as if that user had made it.
    void GiveToNobody(const qvtest::UserIds& nobody) const
    {
        ::lchown(root_.Path().c_str(), nobody.Uid, nobody.Gid);
        // The iterator does not yield the root, hence the separate call before the loop. lchown
        // changes a link itself and not its target, and the iterator does not descend through
        // links to folders, so nothing outside the scene changes owner.
        for (const auto& entry : fs::recursive_directory_iterator(root_.Path()))
            ::lchown(entry.path().c_str(), nobody.Uid, nobody.Gid);
    }

private:
    qvtest::TempDir root_;
};

// A copy keeps the picture's file name and a thumbnail puts "Thumb" before it. For a page in
// page/, trip/s.jpg therefore gives page/s.jpg and page/Thumbs.jpg, and the rows put their
// obstacles at exactly these names.
const std::vector<std::string> Pictures = {"trip/IMG_0001.jpg", "trip/s.jpg"};

// Appends the pictures after the options: With({"-o", "page/index.html"}) yields -o,
// page/index.html, trip/IMG_0001.jpg, trip/s.jpg. The first list is taken by value, so it can be
// extended and returned without touching the caller's.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more = Pictures)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Looks only at the two bytes that start a JPEG, enough to tell a written thumbnail from the plain
// text the rows leave in its place. The size is tested first so that an empty or tiny file gives
// false and is not read past its end. A link to a JPEG is refused too, since reading would go
// through it.
bool IsThumbnail(const std::string& path)
{
    const Bytes bytes = qvtest::ReadBytes(path);
    return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 && !fs::is_symlink(path);
}

// One case of the table, filled by position, so a new field belongs at the end with a default.
// RunRow applies the fields in order: prepare, run with args, compare exit code and standard
// error, compare the tree, then check. In the table, exit code 2 belongs to a page path that is
// refused and 1 to an obstacle where a copy or thumbnail goes.
struct Row {
    const char* label;
    // Runs as the user running the tests, before any change of owner and before the snapshots, so
    // it may create files or even run the tool itself.
    std::function<void(const Scene&)> prepare;
    std::vector<std::string> args;
    int exitCode;
    // Each non-empty piece must occur somewhere in standard error, in any order. The single piece
    // "" demands that standard error is empty; an empty list would check nothing.
    std::vector<std::string> named;  // pieces of standard error, "" for none
    // True only lifts the comparison of the whole tree; it does not demand that something changed.
    // What must have changed is left to check.
    bool changes;                    // false: nothing in the scene may change
    // Called after the common comparisons, and only when set; an empty function counts as false in
    // that test.
    std::function<void(const Scene&)> check = {};
    // Read by AsThisUser alone, because AsAnOrdinaryUser already skips unless the tests run as
    // root.
    bool needsRoot = false;  // to prepare (a device node)
};

// GoogleTest finds this by its name and argument type and shows the label in its messages, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid. Pictures must be initialised by then, as With reads it for its default argument.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        // ---- files in the page folder --------------------------------------------
        {"AnotherPhotoOfTheSameNameAndAnUnrelatedThumbsJpg",
         [](const Scene& s) {
             // Both obstacles are expected in the same standard error, so a run that stopped at
             // the first one would fail this row.
             qvtest::WriteText(s.File("page/IMG_0001.jpg"), "another photo");
             qvtest::WriteText(s.File("page/Thumbs.jpg"), "a thumbnail cache");
         },
         With({"-o", "page/index.html"}),
         1,
         {"quiltview-cli: page/IMG_0001.jpg: in the way", "quiltview-cli: page/Thumbs.jpg: in the way", "--force"},
         false},
        {"ForeignFilesWithForce",
         [](const Scene& s) {
             qvtest::WriteText(s.File("page/IMG_0001.jpg"), "another photo");
             qvtest::WriteText(s.File("page/Thumbs.jpg"), "a thumbnail cache");
         },
         With({"--force", "-o", "page/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             // Equal bytes prove that the foreign text gave way to the picture's copy. The
             // thumbnail has no source file to compare with, so only its form is tested.
             EXPECT_EQ(qvtest::ReadBytes(s.File("page/IMG_0001.jpg")), qvtest::ReadBytes(s.File("trip/IMG_0001.jpg")));
             EXPECT_TRUE(IsThumbnail(s.File("page/Thumbs.jpg")));
         }},
        {"RegeneratingAPage",
         [](const Scene& s) {
             // This first run is made by the user running the tests even when the row is for the
             // ordinary user; GiveToNobody hands its output over afterwards.
             ASSERT_EQ(s.Run(With({"-o", "page/index.html"}), false).exitCode, 0);
             // The thumbnail no longer holds anything the tool would write, yet the page beside it
             // makes this a regeneration, so no --force is needed and the edit is overwritten.
             qvtest::WriteText(s.File("page/ThumbIMG_0001.jpg"), "edited by hand");
         },
         With({"-o", "page/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) { EXPECT_TRUE(IsThumbnail(s.File("page/ThumbIMG_0001.jpg"))); }},
        {"ThePicturesOwnFolderTwice",
         [](const Scene& s) {
             // With the page in trip/, each copy's path is the picture's own path. The second run
             // must accept those files, and RunRow's comparison of trip/s.jpg shows that they are
             // not rewritten.
             ASSERT_EQ(s.Run(With({"-o", "trip/index.html"}), false).exitCode, 0);
         },
         With({"-o", "trip/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             // The exact list also rules out leftovers: a thumbnail made from a thumbnail, such as
             // ThumbThumbs.jpg, would be a sixth name.
             EXPECT_EQ(
                 qvtest::List(s.File("trip")),
                 (std::vector<std::string>{"IMG_0001.jpg", "ThumbIMG_0001.jpg", "Thumbs.jpg", "index.html", "s.jpg"}));
         }},
        {"ThePicturesOwnFolderByItsNameTwice",
         [](const Scene& s) {
             // The folder itself is the argument, so With is not used and the tool has to pick the
             // pictures out of trip/. By the second run that folder also holds ThumbIMG_0001.jpg
             // and Thumbs.jpg.
             ASSERT_EQ(s.Run({"-o", "trip/index.html", "trip"}, false).exitCode, 0);
         },
         {"-o", "trip/index.html", "trip"},
         0,
         {""},
         true,
         [](const Scene& s) {
             const std::string page = qvtest::ReadText(s.File("trip/index.html"));
             EXPECT_EQ(qvclitest::LinkedPictures(page), (std::vector<std::string>{"IMG_0001.jpg", "s.jpg"}))
                 << "the thumbnails of the first run are not pictures of the second";
         }},
        {"ALinkInsideToAnotherPhoto",
         [](const Scene& s) {
             qvtest::WriteText(s.File("page/other.jpg"), "another photo");
             // A relative target is resolved from the link's own folder, so "other.jpg" means
             // page/other.jpg and not a file in the scene's root.
             fs::create_symlink("other.jpg", s.File("page/IMG_0001.jpg"));
         },
         With({"-o", "page/index.html"}),
         1,
         {"page/IMG_0001.jpg: in the way"},
         false},
        {"ALinkInsideToAnotherPhotoWithForce",
         [](const Scene& s) {
             qvtest::WriteText(s.File("page/other.jpg"), "another photo");
             fs::create_symlink("other.jpg", s.File("page/IMG_0001.jpg"));
         },
         With({"--force", "-o", "page/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             EXPECT_FALSE(fs::is_symlink(s.File("page/IMG_0001.jpg")));
             EXPECT_EQ(qvtest::ReadBytes(s.File("page/IMG_0001.jpg")), qvtest::ReadBytes(s.File("trip/IMG_0001.jpg")));
             // Had the run written through the link, this file would now hold the picture.
             EXPECT_EQ(qvtest::ReadText(s.File("page/other.jpg")), "another photo");
         }},
        {"ALinkOutsideToTheSamePhoto",
         [](const Scene& s) { fs::create_symlink("../trip/s.jpg", s.File("page/s.jpg")); },
         With({"-o", "page/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             // The link's target has the same bytes as the picture, so the comparison below would
             // also pass with the link still in place. Only this line tells a real copy from a
             // link.
             EXPECT_FALSE(fs::is_symlink(s.File("page/s.jpg"))) << "replaced by a copy, not followed";
             EXPECT_EQ(qvtest::ReadBytes(s.File("page/s.jpg")), qvtest::ReadBytes(s.File("trip/s.jpg")));
         }},
        {"ALinkOutsideToAnotherPhoto",
         [](const Scene& s) { fs::create_symlink("../elsewhere/s.jpg", s.File("page/s.jpg")); },
         With({"-o", "page/index.html"}),
         1,
         {"page/s.jpg: in the way"},
         false},
        {"ALinkOutsideToAnotherPhotoWithForce",
         [](const Scene& s) { fs::create_symlink("../elsewhere/s.jpg", s.File("page/s.jpg")); },
         With({"--force", "-o", "page/index.html"}),
         0,
         {""},
         true,
         [](const Scene& s) { EXPECT_FALSE(fs::is_symlink(s.File("page/s.jpg"))); }},
        {"AFolderWhereAThumbnailGoes",
         [](const Scene& s) { fs::create_directory(s.File("page/Thumbs.jpg")); },
         With({"--force", "-o", "page/index.html"}),
         1,
         {"quiltview-cli: Cannot create file page/Thumbs.jpg: Is a directory\n"},
         false},
        {"AFifoWhereACopyGoes",
         [](const Scene& s) { ASSERT_EQ(::mkfifo(s.File("page/IMG_0001.jpg").c_str(), 0666), 0); },
         With({"--force", "-o", "page/index.html"}),
         1,
         {"quiltview-cli: Cannot create file page/IMG_0001.jpg: Is a named pipe, not a regular file\n"},
         false},
        {"ADeviceWhereACopyGoes",
         [](const Scene& s) { ASSERT_EQ(::mknod(s.File("page/s.jpg").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); },
         With({"--force", "-o", "page/index.html"}),
         1,
         {"quiltview-cli: Cannot create file page/s.jpg: Is a device, not a regular file\n"},
         false,
         {},
         true},
        // ---- the page path (-o) ---------------------------------------------------
        {"PageIsAFolder",
         [](const Scene&) {},
         With({"-o", "page"}),
         2,
         {"quiltview-cli: page is a folder; -o takes the page's file name, as in page/index.html\n"},
         false},
        {"PageNamesNoFile",
         [](const Scene&) {},
         With({"-o", "missing/"}),
         2,
         {"quiltview-cli: missing/ names no file; -o takes the page's file name, as in missing/index.html\n"},
         false},
        {"PageInAMissingFolder",
         [](const Scene&) {},
         With({"-o", "missing/index.html"}),
         2,
         {"quiltview-cli: cannot write the page into missing/: No such file or directory\n"},
         false},
        {"PageInAFile",
         [](const Scene&) {},
         With({"-o", "notes.txt/index.html"}),
         2,
         {"quiltview-cli: cannot write the page into notes.txt/: Not a directory\n"},
         false},
        {"PageIsAPicture",
         [](const Scene&) {},
         With({"-o", "trip/IMG_0001.jpg"}),
         2,
         {"quiltview-cli: the page trip/IMG_0001.jpg is the picture trip/IMG_0001.jpg itself\n"},
         false},
        {"PageWhereACopyGoes",
         [](const Scene&) {},
         With({"-o", "page/S.JPG"}),
         2,
         {"quiltview-cli: the page page/S.JPG would be written over the copy of the picture trip/s.jpg\n"},
         false},
        {"PageWhereAThumbnailGoes",
         [](const Scene&) {},
         With({"-o", "page/Thumbs.jpg"}),
         2,
         {"quiltview-cli: the page page/Thumbs.jpg would be written over the thumbnail of the picture trip/s.jpg\n"},
         false},
        {"PageIsAnotherHtmlFile",
         [](const Scene& s) { qvtest::WriteText(s.File("page/notes.html"), "<P>my notes</P>"); },
         With({"-o", "page/notes.html"}),
         2,
         {"quiltview-cli: page/notes.html exists and is not a page Quiltview wrote; --force replaces it\n"},
         false},
        {"PageIsAnotherHtmlFileWithForce",
         [](const Scene& s) { qvtest::WriteText(s.File("page/notes.html"), "<P>my notes</P>"); },
         With({"--force", "-o", "page/notes.html"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             // The page's own content is not examined; it is enough that the old text is gone and
             // not merely added to.
             EXPECT_EQ(qvtest::ReadText(s.File("page/notes.html")).find("my notes"), std::string::npos);
         }},
        {"PageIsAnOldQuiltviewPage",
         [](const Scene& s) { qvtest::WriteText(s.File("page/old.html"), qvclitest::OldQuiltviewPage()); },
         With({"-o", "page/old.html"}),
         0,
         {""},
         true},
        {"PageIsAFifo",
         [](const Scene& s) { ASSERT_EQ(::mkfifo(s.File("page/index.html").c_str(), 0666), 0); },
         With({"--force", "-o", "page/index.html"}),
         2,
         {"quiltview-cli: page/index.html: Is a named pipe, not a regular file; the page cannot be written there\n"},
         false},
        {"PageWithoutAnExtension",
         [](const Scene&) {},
         With({"-o", "page/album"}),
         0,
         {""},
         true,
         [](const Scene& s) {
             // A page name without an extension gets .html: page/album becomes page/album.html,
             // and nothing may be left under the name as typed.
             EXPECT_TRUE(qvtest::Exists(s.File("page/album.html")));
             EXPECT_FALSE(qvtest::Exists(s.File("page/album")));
         }},
    };
    return rows;
}

class Overwrite : public ::testing::TestWithParam<Row> {
protected:
    // Plays one row in a fresh scene. The order matters: prepare, change of owner, snapshots, run,
    // comparisons. A snapshot taken any earlier would report the preparation as a change made by
    // the tool.
    void RunRow(bool asNobody)
    {
        const Row& row = GetParam();
        Scene scene;
        row.prepare(scene);
        // Holds a value only when asNobody is set, and both places that dereference it are under
        // the same condition.
        const std::optional<qvtest::UserIds> nobody = asNobody ? qvtest::NobodyIds() : std::nullopt;
        if (asNobody) {
            ASSERT_TRUE(nobody.has_value());
            scene.GiveToNobody(*nobody);
            // The scratch folders lie where the ordinary user cannot go (TMPDIR inside a
            // folder only its owner may enter): there is no scene that user could work in.
            if (!qvtest::NobodyCanReach(scene.Root()))
                GTEST_SKIP() << "the user nobody cannot reach the scratch folder " << scene.Root();
        }
        const qvclitest::Tree before = TreeOf(scene.Root());
        // Kept apart from the snapshot of the whole scene because rows that allow changes skip
        // that comparison, while this folder must stay the same in every row.
        const qvclitest::Tree elsewhere = TreeOf(scene.File("elsewhere"));
        // The inode is remembered along with the bytes: a picture replaced by an identical new
        // file would pass a comparison of bytes but show another inode number.
        struct stat original {};
        ASSERT_EQ(::stat(scene.File("trip/s.jpg").c_str(), &original), 0);
        const Bytes originalBytes = qvtest::ReadBytes(scene.File("trip/s.jpg"));

        const ProcessResult r = scene.Run(row.args, asNobody);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        for (const std::string& piece : row.named) {
            if (piece.empty()) {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_NE(r.err.find(piece), std::string::npos) << "missing: " << piece << "\nin: " << r.err;
            }
        }
        if (!row.changes) {
            EXPECT_EQ(qvtest::Differences(TreeOf(scene.Root()), before), std::vector<std::string>{});
        }
        // Whatever happened, nothing outside the page's folder changed, and a picture
        // is the same file with the same bytes.
        EXPECT_EQ(qvtest::Differences(TreeOf(scene.File("elsewhere")), elsewhere), std::vector<std::string>{});
        struct stat now {};
        ASSERT_EQ(::stat(scene.File("trip/s.jpg").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, original.st_ino);
        EXPECT_EQ(qvtest::ReadBytes(scene.File("trip/s.jpg")), originalBytes);
        if (row.check)
            row.check(scene);
        // The ownership check shows that the run really worked as the other user: a file written
        // with root's rights would carry user id 0.
        if (asNobody) {
            // Everything there is the ordinary user's: what the run wrote too.
            for (const auto& entry : fs::recursive_directory_iterator(scene.Root())) {
                // Zeroed first, so that a failing lstat leaves user id 0 and not leftover bytes.
                // lstat looks at a link itself, matching the lchown in GiveToNobody.
                struct stat st {};
                ::lstat(entry.path().c_str(), &st);
                EXPECT_EQ(st.st_uid, nobody->Uid) << entry.path();
            }
        }
    }
};

TEST_P(Overwrite, AsThisUser)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root makes device nodes";
    RunRow(false);
}

// Only root can hand files to another user and start a process as that user, so this half of the
// table needs root, while AsThisUser runs under either.
TEST_P(Overwrite, AsAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tests run as an ordinary user already (AsThisUser)";
    if (!qvtest::CanRunAsNobody())
        GTEST_SKIP() << "no user nobody to run as";
    RunRow(true);
}

// GoogleTest puts the label into the test's name, as in Cases/Overwrite.AsThisUser/PageIsAFifo.
// Labels must therefore be unique and made of letters, digits and underscores.
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Cases, Overwrite, ::testing::ValuesIn(Rows()), RowName);

// A second -o is a usage error; nothing is read or written.
TEST(OverwriteUsage, OneRunWritesOnePage)
{
    Scene scene;
    const qvclitest::Tree before = TreeOf(scene.Root());
    const ProcessResult r = scene.Run(With({"-o", "page/a.html", "-o", "page/b.html"}), false);
    EXPECT_EQ(r.exitCode, 2);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(r.err.rfind("quiltview-cli: -o is given twice", 0), 0u) << r.err;
    EXPECT_EQ(TreeOf(scene.Root()), before);
}

}  // namespace
