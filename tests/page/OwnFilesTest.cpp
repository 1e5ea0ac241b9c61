// The pictures' own files: a run into the folder they came from leaves them exactly as
// they were, copies come from the file by the kernel or from the bytes held, and a file
// that changed after its picture was added is never taken for it.

#include "Errors.h"
#include "FileIO.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "Selection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvtest::Bytes;
using qvtest::TempDir;

struct Original {
    ino_t Inode;
    off_t Size;
    timespec Modified;
    Bytes Content;
};

Original Look(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_size, st.st_mtim, qvtest::ReadBytes(path)};
}

void ExpectSame(const Original& before, const std::string& path)
{
    const Original now = Look(path);
    EXPECT_EQ(now.Inode, before.Inode) << path;
    EXPECT_EQ(now.Size, before.Size) << path;
    EXPECT_EQ(now.Modified.tv_sec, before.Modified.tv_sec) << path;
    EXPECT_EQ(now.Modified.tv_nsec, before.Modified.tv_nsec) << path;
    EXPECT_TRUE(now.Content == before.Content) << path;
}

enum class Loading { Whole, HeaderOnly };

std::unique_ptr<qv::TJPEGPic> Load(const std::string& path, Loading loading)
{
    auto picture = std::make_unique<qv::TJPEGPic>();
    if (loading == Loading::Whole)
        picture->LoadFromFile(path);
    else
        picture->LoadHeaderFromFile(path);
    return picture;
}

void Generate(const std::string& page, const std::vector<qv::PageEntry>& entries, int jobs = 1)
{
    qv::GenerateOptions options;
    options.Jobs = jobs;
    qv::GeneratePage(page, entries, qv::DefaultHeaderText(), {}, qv::PageSettings{}, options);
}

// Generating into the folder the pictures come from: the thumbnails and the page appear,
// every original keeps its inode, size, time and bytes, read-only ones included, whether
// the picture was loaded whole (the window) or by its header (the batch tool).
TEST(OwnFiles, ARunBesideThePicturesLeavesThemAsTheyWere)
{
    for (const Loading loading : {Loading::Whole, Loading::HeaderOnly}) {
        for (const int jobs : {1, 2}) {
            TempDir dir;
            std::vector<std::string> names = {"a.jpg", "b.jpg", "locked.jpg"};
            std::vector<Original> before;
            std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
            std::vector<qv::PageEntry> entries;
            unsigned seed = 1;
            for (const std::string& name : names) {
                qvtest::WriteBytes(dir.File(name), qvtest::MakeJpeg(90, 60, seed++));
                if (name == "locked.jpg")
                    ::chmod(dir.File(name).c_str(), 0444);
                before.push_back(Look(dir.File(name)));
                pictures.push_back(Load(dir.File(name), loading));
                entries.push_back({name, pictures.back().get()});
            }
            ::chmod(dir.File("b.jpg").c_str(), 0600);  // a change of metadata only
            before[1] = Look(dir.File("b.jpg"));
            Generate(dir.File("index.html"), entries, jobs);
            for (std::size_t i = 0; i < names.size(); ++i)
                ExpectSame(before[i], dir.File(names[i]));
            EXPECT_EQ(dir.List(),
                      (std::vector<std::string>{"Thumba.jpg", "Thumbb.jpg", "Thumblocked.jpg", "a.jpg", "b.jpg",
                                                "index.html", "locked.jpg"}));
        }
    }
}

// A file changed or gone after its picture was added. With its bytes held, a copy
// elsewhere is the bytes it had; without them, and always for the file itself, the run
// stops with the error, and no copy of a changed file is written.
TEST(OwnFiles, AFileChangedSinceItWasAdded)
{
    enum class Change { Rewritten, Gone, Touched };
    struct Case {
        const char* name;
        Loading loading;
        bool dropBytes;
        Change change;
        bool ownFolder;
        bool succeeds;
    };
    const Case cases[] = {
        {"held bytes, rewritten, copied elsewhere", Loading::Whole, false, Change::Rewritten, false, true},
        {"held bytes, gone, copied elsewhere", Loading::Whole, false, Change::Gone, false, true},
        {"dropped bytes, rewritten", Loading::Whole, true, Change::Rewritten, false, false},
        {"dropped bytes, gone", Loading::Whole, true, Change::Gone, false, false},
        {"header only, rewritten", Loading::HeaderOnly, false, Change::Rewritten, false, false},
        {"held bytes, rewritten, the picture's own folder", Loading::Whole, false, Change::Rewritten, true, false},
        {"held bytes, gone, the picture's own folder", Loading::Whole, false, Change::Gone, true, false},
        // A new time on the same bytes (a backup tool's touch) changes nothing that counts,
        // whether the bytes were held or dropped when it came.
        {"held bytes, touched, copied elsewhere", Loading::Whole, false, Change::Touched, false, true},
        {"held bytes, touched, the picture's own folder", Loading::Whole, false, Change::Touched, true, true},
        {"dropped bytes, touched, copied elsewhere", Loading::Whole, true, Change::Touched, false, true},
        {"dropped bytes, touched, the picture's own folder", Loading::Whole, true, Change::Touched, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.File("p.jpg");
        const Bytes original = qvtest::MakeJpeg(80, 60, 1);
        qvtest::WriteBytes(source, original);
        auto picture = Load(source, c.loading);
        if (c.dropBytes) {
            EXPECT_EQ(picture->DropBytes(), original.size());
        }
        const Bytes edited = qvtest::MakeJpeg(80, 60, 2);
        if (c.change == Change::Rewritten) {
            qvtest::WriteBytes(source, edited);
        } else if (c.change == Change::Gone) {
            ::unlink(source.c_str());
        } else {
            const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        }

        const std::string page = c.ownFolder ? dir.File("index.html") : dir.File("out/index.html");
        ::mkdir(dir.File("out").c_str(), 0755);
        const std::string error = qvtest::ErrorOf([&] { Generate(page, {{"p.jpg", picture.get()}}); });
        const std::string copy = qv::FolderOf(page) + "p.jpg";
        if (c.succeeds) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(qvtest::ReadBytes(copy) == original) << "the copy is the bytes the picture had";
        } else {
            EXPECT_EQ(error, "The picture " + source + " has changed since it was added");
            EXPECT_FALSE(qvtest::Exists(qv::FolderOf(page) + "index.html"));
            if (c.change == Change::Rewritten) {
                EXPECT_TRUE(qvtest::ReadBytes(source) == edited) << "the user's edit stays";
            } else {
                EXPECT_FALSE(qvtest::Exists(source)) << "nothing re-created";
            }
            if (!c.ownFolder) {
                EXPECT_FALSE(qvtest::Exists(copy));
            }
        }
    }
}

// The decoding and the copy of a picture whose bytes were dropped read the file again
// and give what the held bytes gave.
TEST(OwnFiles, DroppedBytesAreReadAgainWithTheSameResult)
{
    TempDir dir;
    const std::string source = dir.File("p.jpg");
    qvtest::WriteBytes(source, qvtest::MakeJpeg(120, 80, 3));
    qv::TJPEGPic held, dropped;
    held.LoadFromFile(source);
    dropped.LoadFromFile(source);
    EXPECT_EQ(dropped.HeldBytes(), held.HeldBytes());
    EXPECT_EQ(dropped.DropBytes(), held.HeldBytes());
    EXPECT_EQ(dropped.HeldBytes(), 0u);
    EXPECT_EQ(dropped.DropBytes(), 0u);
    qv::TBitmap a, b;
    held.DecodeTo(a);
    dropped.DecodeTo(b);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(dropped.HeldBytes(), 0u) << "decoding does not hold the bytes again";
    ::mkdir(dir.File("out").c_str(), 0755);
    Generate(dir.File("out/index.html"), {{"p.jpg", &dropped}});
    EXPECT_TRUE(qvtest::ReadBytes(dir.File("out/p.jpg")) == qvtest::ReadBytes(source));
    // A picture that never came from a file has nothing to read again.
    qv::TJPEGPic fromBytes;
    fromBytes.LoadFromBytes(qvtest::ReadBytes(source));
    EXPECT_EQ(fromBytes.DropBytes(), 0u);
}

// Bytes read again go into blocks used before: pictures read in turn, larger and smaller,
// each get exactly their own file's bytes, however the blocks go round, also while an
// earlier picture's bytes are still in use.
TEST(OwnFiles, BytesReadAgainAreEachPicturesOwn)
{
    TempDir dir;
    const std::vector<std::pair<int, int>> sizes{{200, 150}, {16, 16}, {90, 60}, {200, 150}, {8, 8}};
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = dir.File("p" + std::to_string(i) + ".jpg");
        qvtest::WriteBytes(path, qvtest::MakeJpeg(sizes[i].first, sizes[i].second, static_cast<int>(i)));
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(path);
        pictures.back()->DropBytes();
    }
    const std::vector<std::uint8_t>* kept = &pictures[0]->EncodedBytes();  // held again
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            const Bytes expected = qvtest::ReadBytes(dir.File("p" + std::to_string(i) + ".jpg"));
            ASSERT_TRUE(pictures[i]->EncodedBytes() == expected) << "picture " << i << ", round " << round;
            pictures[i]->DropBytes();
        }
    }
    EXPECT_TRUE(*kept == qvtest::ReadBytes(dir.File("p0.jpg")));
}

// The selection keeps the bytes of its pictures under a budget: the entries added
// longest ago let theirs go first, and any of them still decodes and copies.
TEST(OwnFiles, TheSelectionHoldsBytesUnderItsBudget)
{
    TempDir dir;
    qv::Selection selection;
    const Bytes one = qvtest::MakeJpeg(64, 48, 1);
    selection.SetBytesBudget(10 * one.size() + one.size() / 2);
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        qvtest::WriteBytes(dir.File(name), one);
        auto picture = std::make_unique<qv::TJPEGPic>();
        picture->LoadFromFile(dir.File(name));
        ASSERT_TRUE(selection.Append(name, std::move(picture)));
        ASSERT_LE(selection.HeldBytes(), selection.BytesBudget()) << i;
    }
    std::size_t held = 0;
    for (int i = 0; i < selection.Count(); ++i)
        held += selection.Picture(i).HeldBytes();
    EXPECT_EQ(held, selection.HeldBytes());
    EXPECT_EQ(held, 10 * one.size()) << "the newest ten keep theirs";
    EXPECT_EQ(selection.Picture(1999).HeldBytes(), one.size());
    EXPECT_EQ(selection.Picture(0).HeldBytes(), 0u);
    qv::TBitmap decoded;
    selection.Picture(0).DecodeTo(decoded);
    EXPECT_EQ(decoded.Width(), 64);
}

}  // namespace
