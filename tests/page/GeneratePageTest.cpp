// The generation run: what it writes, in which order, and what stays on disk when it
// fails or is cancelled at a picture, with one worker or several.

#include "GeneratePage.h"
#include "Errors.h"
#include "PageFormat.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::ErrorOf;
using qvtest::TempDir;
using Snapshot = std::map<std::string, std::string>;

// One JPEG to generate. An aggregate, so that the tests can list pictures in braces.
struct PictureShape {
    std::string name;
    int width;
    int height;
    std::string caption;
};

// Picture files in a folder of their own, loaded as the window loads them.
class Pictures {
public:
    // Seeds count up from 1 in list order, so two objects built from the same shapes ask MakeJpeg
    // for the same pictures. Tests that compare a run on one object with a reference from another
    // depend on that.
    explicit Pictures(const std::vector<PictureShape>& shapes)
    {
        fs::create_directory(folder_.File("src"));
        unsigned seed = 1;
        for (const PictureShape& shape : shapes)
            Add(shape.name, qvtest::MakeJpeg(shape.width, shape.height, seed++), shape.caption);
    }

    void Add(const std::string& name, const Bytes& bytes, const std::string& caption = "")
    {
        const std::string path = folder_.File("src/" + name);
        qvtest::WriteBytes(path, bytes);
        // The record lives on the heap because entries_ keeps a raw pointer to it: growing the
        // vector moves the unique_ptr, not the record.
        pictures_.push_back(std::make_unique<qv::TJPEGPic>());
        pictures_.back()->LoadFromFile(path);
        pictures_.back()->Caption = caption;
        entries_.push_back({name, pictures_.back().get()});
    }

    // Replaces picture `k` (1-based) by a record loaded from other bytes.
    void Replace(int k, const Bytes& bytes)
    {
        auto& slot = pictures_[static_cast<std::size_t>(k - 1)];
        const std::string path = folder_.File("src/" + entries_[static_cast<std::size_t>(k - 1)].Name);
        qvtest::WriteBytes(path, bytes);
        auto replacement = std::make_unique<qv::TJPEGPic>();
        replacement->LoadFromFile(path);
        replacement->Caption = slot->Caption;
        // The entry is redirected before the assignment below destroys the old record. A copy of
        // Entries() made before Replace still points to that destroyed record, so copies have to
        // be made afterwards.
        entries_[static_cast<std::size_t>(k - 1)].Picture = replacement.get();
        slot = std::move(replacement);
    }

    // The entries borrow the records, so this object must outlive each run and each copy of the
    // list that uses them.
    const std::vector<qv::PageEntry>& Entries() const { return entries_; }
    std::string SourcePath(const std::string& name) const { return folder_.File("src/" + name); }

private:
    TempDir folder_;
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures_;
    std::vector<qv::PageEntry> entries_;
};

// Landscape, upright, square and small pictures, with one empty caption and one holding markup.
// Tests refer to them by position and name, so both are part of many expected results.
const std::vector<PictureShape> FivePictures = {
    {"p1.jpg", 320, 240, "one"}, {"p2.jpg", 200, 300, ""},     {"p3.jpg", 640, 480, "<B>three</B>"},
    {"p4.jpg", 50, 40, "four"},  {"p5.jpg", 100, 100, "five"},
};

qv::PageSettings SomeSettings(int columns = 2)
{
    qv::PageSettings settings;
    settings.Columns = columns;
    settings.LineSize = 3;
    settings.CaptionAlign = "Left";
    // WarnsOfDamagedData repeats this 75 as a literal when it encodes its expected thumbnail, so
    // the two must change together.
    settings.Quality = 75;
    return settings;
}

// Runs GeneratePage with the default header and footer. Errors pass through to the caller, which
// often wraps the call in ErrorOf. Without a callback, options.Cancelled stays an empty function.
void Generate(const std::string& pagePath, const Pictures& pictures, const qv::PageSettings& settings, int jobs,
              std::function<bool()> cancelled = {})
{
    qv::TBitmap work;
    qv::GenerateOptions options;
    options.Jobs = jobs;
    options.Cancelled = std::move(cancelled);
    qv::GeneratePage(pagePath, pictures.Entries(), qv::DefaultHeaderText(), qv::SplitLines(qv::DefaultFooterText()),
                     settings, options);
}

// What a complete run writes, made once per fixture by a plain one-worker run.
Snapshot ReferenceRun(const Pictures& pictures, const qv::PageSettings& settings)
{
    // The folder is local, but the returned snapshot holds the file contents themselves, so a test
    // can still compare with them after the folder object is gone.
    TempDir out;
    Generate(out.File("index.html"), pictures, settings, 1);
    return qvtest::Snapshot(out.Path());
}

// Compares the list of differences with an empty list, so a failure prints what differs instead of
// two whole folders. A macro reports the line of the calling test, and the open end lets that test
// append a message with <<.
#define EXPECT_SAME_FILES(actual, expected)                                                                            \
    EXPECT_EQ(qvtest::Differences((actual), (expected)), std::vector<std::string>{})

// The files of pictures 1..k-1 of a complete run, plus the thumbnail of k when asked.
Snapshot FilesBefore(const Snapshot& complete, const std::vector<qv::PageEntry>& entries, int k, bool thumbnailOfK)
{
    // For k = 3 without the thumbnail the result is p1.jpg, Thumbp1.jpg, p2.jpg and Thumbp2.jpg;
    // for k = 1 it is empty. index.html is left out, because a run that stops early writes no
    // page.
    Snapshot files;
    for (int i = 1; i < k; ++i) {
        const std::string& name = entries[static_cast<std::size_t>(i - 1)].Name;
        files[name] = complete.at(name);
        files["Thumb" + name] = complete.at("Thumb" + name);
    }
    // A thumbnail is written before the copy of the same picture, so a failure during the copy
    // leaves the thumbnail of k on its own.
    if (thumbnailOfK) {
        const std::string thumb = "Thumb" + entries[static_cast<std::size_t>(k - 1)].Name;
        files[thumb] = complete.at(thumb);
    }
    return files;
}

TEST(GeneratePage, WritesThumbnailsCopiesAndPage)
{
    Pictures pictures(FivePictures);
    TempDir out;
    const std::string pagePath = out.File("index.html");
    const std::string header = qv::DefaultHeaderText();
    const std::vector<std::string> footer = {"<P>bye</P>", "", "</BODY>", "</HTML>"};
    const qv::PageSettings settings = SomeSettings();

    qv::TBitmap work;
    qv::GeneratePage(pagePath, pictures.Entries(), header, footer, settings);

    EXPECT_EQ(header, qv::DefaultHeaderText());
    const Snapshot files = qvtest::Snapshot(out.Path());
    // Five pictures give 2 * 5 + 1 = 11 files: a thumbnail and a copy for each, and the page.
    ASSERT_EQ(files.size(), 2 * FivePictures.size() + 1);  // no temporary file left behind
    EXPECT_EQ(files.at("index.html"), qv::BuildPageText(pictures.Entries(), header, footer, settings));

    for (const qv::PageEntry& entry : pictures.Entries()) {
        // The copy is the file's own bytes, not a re-encoding.
        EXPECT_EQ(files.at(entry.Name), qvtest::ReadText(pictures.SourcePath(entry.Name))) << entry.Name;
        // The thumbnail is exactly what the thumbnail maker and encoder give.
        qv::TJPEGPic again;
        // A separate record is loaded for the comparison, so that decoding it cannot change the
        // state of the run's own record, whose HasBitmap is checked at the end of the loop.
        again.LoadFromFile(pictures.SourcePath(entry.Name));
        qv::TBitmap source, thumb;
        qv::TJPEGImage thumbPicture;
        qv::MakeThumbnail(again, source, thumb, thumbPicture);
        qv::EncodeThumbnail(thumbPicture, settings.Quality);
        const Bytes& expected = thumbPicture.EncodedBytes();
        EXPECT_EQ(files.at("Thumb" + entry.Name), std::string(expected.begin(), expected.end())) << entry.Name;
        // The run does not leave the full-size picture decoded in the record.
        EXPECT_FALSE(entry.Picture->HasBitmap()) << entry.Name;
    }
}

// The second run finds its own earlier output in the folder and has to replace it, not refuse it
// or add to it.
TEST(GeneratePage, SecondRunWritesTheSamePage)
{
    Pictures pictures(FivePictures);
    TempDir out;
    const std::string pagePath = out.File("index.html");
    Generate(pagePath, pictures, SomeSettings(), 1);
    const Snapshot first = qvtest::Snapshot(out.Path());
    Generate(pagePath, pictures, SomeSettings(), 1);
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), first);
    // find and rfind meet at one position when the tag occurs once; a page appended to an older
    // one would hold it twice. The first snapshot stands for both, having just been compared with
    // the second.
    EXPECT_EQ(first.at("index.html").find("<HTML>"), first.at("index.html").rfind("<HTML>"));
}

TEST(GeneratePage, SameFilesForAnyNumberOfWorkers)
{
    std::vector<PictureShape> shapes;
    // Widths run from 90 to 460 and heights cycle through 60, 83, 106 and 129, so the workers get
    // unequal amounts of work and can finish out of order.
    for (int i = 0; i < 11; ++i)
        shapes.push_back({"pic" + std::to_string(i) + ".jpg", 90 + 37 * i, 60 + 23 * (i % 4), "c" + std::to_string(i)});
    shapes.push_back({"tiny.jpg", 1, 1, ""});
    Pictures pictures(shapes);
    const Snapshot reference = ReferenceRun(pictures, SomeSettings(3));
    // 16 is more workers than there are pictures (12), and 0 must be accepted too; both have to
    // give the files of the one-worker run.
    for (int jobs : {2, 3, 0, 16}) {
        TempDir out;
        Generate(out.File("index.html"), pictures, SomeSettings(3), jobs);
        EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), reference) << "jobs " << jobs;
        for (const qv::PageEntry& entry : pictures.Entries())
            EXPECT_FALSE(entry.Picture->HasBitmap()) << entry.Name;
    }
}

TEST(GeneratePage, ProgressReportsEachPictureInOrder)
{
    Pictures pictures(FivePictures);
    for (int jobs : {1, 3}) {
        TempDir out;
        std::vector<std::string> calls;
        qv::GenerateOptions options;
        options.Jobs = jobs;
        // The list is filled without a lock, so the test counts on Progress calls not overlapping,
        // even with three workers.
        options.Progress = [&](int k, int n, const std::string& name) {
            // Picture k's files are not there yet when it is announced.
            EXPECT_FALSE(qvtest::Exists(out.File("Thumb" + name)));
            // k - 2 is the 0-based index of the picture before k: at k = 3 it is entry 1, p2.jpg.
            // Its copy is the later of its two files, so finding it means that picture is
            // finished.
            if (k > 1) {
                EXPECT_TRUE(qvtest::Exists(out.File(pictures.Entries()[static_cast<std::size_t>(k - 2)].Name)));
            }
            calls.push_back(std::to_string(k) + "/" + std::to_string(n) + " " + name);
        };
        qv::TBitmap work;
        qv::GeneratePage(out.File("index.html"), pictures.Entries(), "", {}, SomeSettings(), options);
        EXPECT_EQ(calls,
                  (std::vector<std::string>{"1/5 p1.jpg", "2/5 p2.jpg", "3/5 p3.jpg", "4/5 p4.jpg", "5/5 p5.jpg"}));
    }
}

// The page folder is also the source folder, so the target of each copy is the picture itself. The
// originals have to keep their bytes while three thumbnails and the page appear beside them, 7
// files in all.
TEST(GeneratePage, IntoThePicturesOwnFolder)
{
    TempDir folder;
    std::vector<std::unique_ptr<qv::TJPEGPic>> records;
    std::vector<qv::PageEntry> entries;
    Snapshot originals;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "own" + std::to_string(i) + ".JPG";
        const Bytes bytes = qvtest::MakeJpeg(150 + i, 100, static_cast<unsigned>(i));
        qvtest::WriteBytes(folder.File(name), bytes);
        originals[name] = std::string(bytes.begin(), bytes.end());
        records.push_back(std::make_unique<qv::TJPEGPic>());
        records.back()->LoadFromFile(folder.File(name));
        entries.push_back({name, records.back().get()});
    }
    qv::TBitmap work;
    qv::GeneratePage(folder.File("page.htm"), entries, "", {}, qv::PageSettings{});
    const Snapshot after = qvtest::Snapshot(folder.Path());
    EXPECT_EQ(after.size(), 7u);
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(after.at(name), bytes);
        EXPECT_TRUE(after.count("Thumb" + name));
    }
}

// On disk a name keeps its characters, while links are percent-encoded: otherwise a browser would
// take # as the start of a fragment and ? as the start of a query.
TEST(GeneratePage, NamesWithUrlCharactersAreWrittenAsTheyAre)
{
    Pictures pictures({{"photo #1.jpg", 120, 80, ""}, {"50% & \"more\".jpg", 80, 120, ""}, {"été?.jpg", 64, 64, ""}});
    TempDir out;
    Generate(out.File("index.html"), pictures, SomeSettings(), 1);
    const Snapshot files = qvtest::Snapshot(out.Path());
    for (const qv::PageEntry& entry : pictures.Entries()) {
        EXPECT_TRUE(files.count(entry.Name)) << entry.Name;
        EXPECT_TRUE(files.count("Thumb" + entry.Name)) << entry.Name;
        EXPECT_NE(files.at("index.html").find("<A HREF=\"" + qv::EncodeNameForLink(entry.Name) + "\">"),
                  std::string::npos);
    }
    // Literal results back up the check above, which calls EncodeNameForLink itself. In photo
    // #1.jpg the # becomes %23 and the 1 follows it, giving %231; the space stays.
    EXPECT_NE(files.at("index.html").find("HREF=\"photo %231.jpg\""), std::string::npos);
    EXPECT_NE(files.at("index.html").find("SRC=\"Thumb50%25 %26 %22more%22.jpg\""), std::string::npos);
}

// A thumbnail is named "Thumb" plus the picture's name, which can be the name of another selected
// picture. The run has to notice this before it writes and name both pictures.
TEST(GeneratePage, RefusesAThumbnailThatWouldReplaceAPicture)
{
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    // The comparison ignores case: the thumbnail of b.jpg, Thumbb.jpg, meets THUMBB.JPG, and
    // accented letters fold as well. In the last case both x.jpg and Thumbx.jpg clash with a later
    // name, and the message reports the first.
    const std::vector<Case> cases = {
        {{"a.jpg", "b.jpg", "Thumba.jpg"},
         "Cannot generate: the thumbnail of a.jpg would overwrite the picture Thumba.jpg"},
        {{"THUMBB.JPG", "c.jpg", "b.jpg"},
         "Cannot generate: the thumbnail of b.jpg would overwrite the picture THUMBB.JPG"},
        {{"été.jpg", "ThumbÉTÉ.jpg"},
         "Cannot generate: the thumbnail of été.jpg would overwrite the picture ThumbÉTÉ.jpg"},
        {{"x.jpg", "Thumbx.jpg", "ThumbThumbx.jpg"},
         "Cannot generate: the thumbnail of x.jpg would overwrite the picture Thumbx.jpg"},
    };
    for (const Case& c : cases) {
        std::vector<PictureShape> shapes;
        for (const std::string& name : c.names)
            shapes.push_back({name, 40, 30, ""});
        Pictures pictures(shapes);
        TempDir out;
        qvtest::WriteText(out.File("index.html"), "old page");
        EXPECT_EQ(ErrorOf([&] { Generate(out.File("index.html"), pictures, qv::PageSettings{}, 2); }), c.message);
        EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), (Snapshot{{"index.html", "old page"}}));
    }
    // "Thumb" alone or inside a name is harmless.
    Pictures harmless({{"Thumb.jpg", 40, 30, ""}, {"myThumba.jpg", 40, 30, ""}, {"a.jpg", 40, 30, ""}});
    TempDir out;
    // The thumbnails here are ThumbThumb.jpg, ThumbmyThumba.jpg and Thumba.jpg. None equals a
    // whole picture name, so no error is expected.
    EXPECT_EQ(ErrorOf([&] { Generate(out.File("index.html"), harmless, qv::PageSettings{}, 1); }), "");
}

// ---- failures at picture k ---------------------------------------------------------

enum class Fault {
    UndecodablePicture,        // picture 3 loads but cannot be decoded
    CopyTargetIsAFolder,       // picture 3's copy target is a folder: refused before anything is written
    ThumbnailTargetIsAFolder,  // picture 2's thumbnail target is a folder: the same
    CancelledAtThird,          // the caller stops the run before picture 3
    PageTargetIsAFolder,       // the page's path is a folder: refused before anything is written
    PageFolderIsAFile,         // nothing can be created at all
};

struct FaultCase {
    Fault fault;
    int jobs;
};

// Builds a suffix such as Cancelled_jobs3. GoogleTest needs these names to be unique and made of
// letters, digits and underscores; the worker count keeps the two cases of one fault apart.
std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info)
{
    // Indexed by the enum's value, so the names must keep the order of Fault, and a new fault
    // needs its name at the same place.
    static const char* names[] = {"Undecodable", "CopyTargetIsAFolder", "ThumbnailTargetIsAFolder",
                                  "Cancelled",   "PageTargetIsAFolder", "PageFolderIsAFile"};
    return std::string(names[static_cast<int>(info.param.fault)]) + "_jobs" + std::to_string(info.param.jobs);
}

class GenerateFailure : public ::testing::TestWithParam<FaultCase> {};

// Each case of the switch sets up its fault and fills in what the folder already holds, what the
// run may add and which error it must give. One run and one comparison at the end serve them all.
TEST_P(GenerateFailure, LeavesTheFilesOfEarlierPicturesAndTheOldPage)
{
    const FaultCase c = GetParam();
    Pictures pictures(FivePictures);
    const qv::PageSettings settings = SomeSettings();
    // The reference has to be made while the pictures are intact, since the picture replaced below
    // would make this run fail too.
    const Snapshot complete = ReferenceRun(pictures, settings);
    const auto& entries = pictures.Entries();

    TempDir out;
    std::string pagePath = out.File("index.html");
    Snapshot before;  // what is in the folder before the run
    Snapshot expected;
    std::string message;
    std::function<bool()> cancelled;

    switch (c.fault) {
    case Fault::UndecodablePicture: {
        const Bytes bad = qvtest::MakeUndecodableJpeg(640, 480, 3);
        pictures.Replace(3, bad);
        qv::TBitmap scratch;
        // The expected message comes from decoding the same record directly, so the test needs no
        // fixed decoder text. The check below makes sure that decoding really fails.
        message = ErrorOf([&] { entries[2].Picture->DecodeTo(scratch); });
        ASSERT_NE(message, "");
        expected = FilesBefore(complete, entries, 3, false);
        break;
    }
    // expected stays empty here and in the next case: pictures 1 and 2 could be written, but the
    // run has to refuse before it gets to them.
    case Fault::CopyTargetIsAFolder:
        fs::create_directory(out.File("p3.jpg"));
        before["p3.jpg"] = "<dir>";
        message = "Cannot create file " + out.File("p3.jpg");
        break;
    case Fault::ThumbnailTargetIsAFolder:
        fs::create_directory(out.File("Thumbp2.jpg"));
        before["Thumbp2.jpg"] = "<dir>";
        message = "Cannot create file " + out.File("Thumbp2.jpg");
        break;
    case Fault::CancelledAtThird: {
        // The count is shared because the function object is copied on its way to the run and
        // outlives this block. Calls 1 and 2 return false and call 3 true, so the case depends on
        // the run asking once for each picture, before writing its files.
        auto calls = std::make_shared<int>(0);
        cancelled = [calls] { return ++*calls == 3; };
        message = qv::EAbort().Message();
        expected = FilesBefore(complete, entries, 3, false);
        break;
    }
    case Fault::PageTargetIsAFolder:
        pagePath = out.File("index.html");
        fs::create_directory(pagePath);
        before["index.html"] = "<dir>";
        message = "Cannot create file " + pagePath;
        break;
    case Fault::PageFolderIsAFile:
        qvtest::WriteText(out.File("notafolder"), "x");
        before["notafolder"] = "x";
        pagePath = out.File("notafolder/index.html");
        // The error names the thumbnail of the first picture, the first file the run tries to
        // create, and not the page.
        message = "Cannot create file " + out.File("notafolder/Thumbp1.jpg");
        break;
    }
    // In the two page faults index.html is itself a folder or lies below a file, so no old page
    // can be put there.
    if (c.fault != Fault::PageTargetIsAFolder && c.fault != Fault::PageFolderIsAFile) {
        qvtest::WriteText(pagePath, "old page");
        before["index.html"] = "old page";
    }
    expected.insert(before.begin(), before.end());

    EXPECT_EQ(ErrorOf([&] { Generate(pagePath, pictures, settings, c.jobs, cancelled); }), message);
    // Exactly these files: nothing of later pictures, no page, no temporary file.
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GenerateFailure,
    ::testing::Values(FaultCase{Fault::UndecodablePicture, 1}, FaultCase{Fault::UndecodablePicture, 3},
                      FaultCase{Fault::CopyTargetIsAFolder, 1}, FaultCase{Fault::CopyTargetIsAFolder, 3},
                      FaultCase{Fault::ThumbnailTargetIsAFolder, 1}, FaultCase{Fault::ThumbnailTargetIsAFolder, 3},
                      FaultCase{Fault::CancelledAtThird, 1}, FaultCase{Fault::CancelledAtThird, 3},
                      FaultCase{Fault::PageTargetIsAFolder, 1}, FaultCase{Fault::PageTargetIsAFolder, 3},
                      FaultCase{Fault::PageFolderIsAFile, 1}, FaultCase{Fault::PageFolderIsAFile, 2}),
    FaultName);

TEST(GeneratePage, AnErrorOfALaterPictureDoesNotShowBeforeItsTurn)
{
    // With workers ahead of the writer, picture 5's failure is found first; the run
    // must still fail at picture 2, the first one that fails in selection order.
    Pictures pictures(FivePictures);
    pictures.Replace(5, qvtest::MakeUndecodableJpeg(100, 100, 5));
    // At 1800 x 1200 against 100 x 100, picture 2 takes far longer than picture 5, so a worker is
    // likely to meet the failure of picture 5 first.
    pictures.Replace(2, qvtest::MakeUndecodableJpeg(1800, 1200, 2));
    // The reference needs intact pictures and so comes from a separate object. Picture 1, whose
    // files are the ones expected, has the same content in both.
    const Snapshot complete = ReferenceRun(Pictures(FivePictures), SomeSettings());
    for (int jobs : {1, 2, 4}) {
        TempDir out;
        EXPECT_NE(ErrorOf([&] { Generate(out.File("index.html"), pictures, SomeSettings(), jobs); }), "");
        EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), FilesBefore(complete, pictures.Entries(), 2, false)) << jobs;
    }
}

// At k = 1 the folder must stay empty; at k = 6 the files of five pictures remain and there is
// still no page.
TEST(GeneratePage, FailureOrCancelAtEachPosition)
{
    // The first, a middle and the last picture, with the workers far enough ahead to
    // have made every later thumbnail already.
    const std::vector<PictureShape> six = {{"s1.jpg", 60, 40, ""}, {"s2.jpg", 40, 60, ""},  {"s3.jpg", 80, 80, ""},
                                           {"s4.jpg", 33, 20, ""}, {"s5.jpg", 120, 90, ""}, {"s6.jpg", 70, 50, ""}};
    const Snapshot complete = ReferenceRun(Pictures(six), SomeSettings());
    for (int k = 1; k <= 6; ++k) {
        for (int jobs : {1, 2, 6}) {
            // A new set for each round, because Replace changes the object for good.
            Pictures broken(six);
            broken.Replace(k, qvtest::MakeUndecodableJpeg(50, 50, 9));
            TempDir failed;
            EXPECT_NE(ErrorOf([&] { Generate(failed.File("index.html"), broken, SomeSettings(), jobs); }), "");
            EXPECT_SAME_FILES(qvtest::Snapshot(failed.Path()), FilesBefore(complete, broken.Entries(), k, false))
                << "undecodable " << k << ", jobs " << jobs;

            Pictures fine(six);
            TempDir cancelled;
            int calls = 0;
            EXPECT_EQ(ErrorOf([&] {
                          // Answers true on the k-th call, the one made before the files of
                          // picture k.
                          Generate(cancelled.File("index.html"), fine, SomeSettings(), jobs,
                                   [&] { return ++calls == k; });
                      }),
                      qv::EAbort().Message());
            EXPECT_SAME_FILES(qvtest::Snapshot(cancelled.Path()), FilesBefore(complete, fine.Entries(), k, false))
                << "cancelled " << k << ", jobs " << jobs;
        }
    }
}

TEST(GeneratePage, ReadOnlyFolder)
{
    // Permission bits do not hold root back, so the run would succeed and the expected error would
    // not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    Pictures pictures(FivePictures);
    TempDir out;
    qvtest::WriteText(out.File("index.html"), "old page");
    ASSERT_EQ(::chmod(out.Path().c_str(), 0555), 0);
    // The message is kept and checked later, so that the folder gets its write permission back
    // before a check looks at it.
    const std::string message = ErrorOf([&] { Generate(out.File("index.html"), pictures, SomeSettings(), 1); });
    ::chmod(out.Path().c_str(), 0755);
    EXPECT_EQ(message, "Cannot create file " + out.File("Thumbp1.jpg"));
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), (Snapshot{{"index.html", "old page"}}));
}

// ---- a full disk ---------------------------------------------------------------------

// Runs `body` in a child process whose files may not grow beyond `limit` bytes, with
// SIGXFSZ ignored so that a write past the limit fails instead of killing it. Returns
// the message of the error `body` threw ("" for none).
std::string ErrorWithFileSizeLimit(rlim_t limit, const std::function<void()>& body)
{
    // The child works on its own copy of the memory, so what body changes there is lost to the
    // parent; the message comes back through a file.
    TempDir channel;
    const std::string messageFile = channel.File("message");
    const pid_t child = ::fork();
    // The child ends through _exit, which runs no destructors or exit handlers on its copies of
    // the test's objects and keeps it from returning into the test runner.
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            ::_exit(3);
        const std::string message = ErrorOf(body);
        // Raise the limit again so that the message itself can be written.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        (void)::setrlimit(RLIMIT_FSIZE, &none);
        // An exception escaping here would unwind into the test inside the child, so it becomes
        // exit status 4. Status 3 stands for a limit that could not be set.
        try {
            qvtest::WriteText(messageFile, message);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // "<no message>" tells a child that wrote nothing from one whose body threw nothing, which
    // yields "".
    return qvtest::Exists(messageFile) ? qvtest::ReadText(messageFile) : "<no message>";
}

TEST(GeneratePage, FullDiskWhileWritingACopy)
{
    // 120 * 1024 = 122880 bytes. The limit holds in the child alone, so the sources, the old page
    // and the reference are written here without it.
    constexpr rlim_t limit = 120 * 1024;
    Pictures pictures(FivePictures);
    // Picture 3 becomes a file larger than the limit; every other file stays below it.
    const Bytes big = qvtest::MakeJpeg(900, 700, 33, 100);
    ASSERT_GT(big.size(), limit);
    pictures.Replace(3, big);
    const Snapshot complete = ReferenceRun(pictures, SomeSettings());
    // Makes sure that p3.jpg is the one file that can fail; another large file would stop the run
    // at a different point.
    for (const auto& [name, content] : complete)
        ASSERT_TRUE(name == "p3.jpg" || content.size() < limit) << name;

    for (int jobs : {1, 3}) {
        TempDir out;
        qvtest::WriteText(out.File("index.html"), "old page");
        const std::string message =
            ErrorWithFileSizeLimit(limit, [&] { Generate(out.File("index.html"), pictures, SomeSettings(), jobs); });
        EXPECT_EQ(message, "Stream write error");
        // The thumbnail of picture 3 is complete by the time its copy fails, hence the true; the
        // half-written copy must be gone.
        Snapshot expected = FilesBefore(complete, pictures.Entries(), 3, true);
        expected["index.html"] = "old page";
        EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), expected) << "jobs " << jobs;
    }
}

TEST(GeneratePage, FullDiskWhileWritingThePage)
{
    Pictures pictures(FivePictures);
    const Snapshot complete = ReferenceRun(pictures, SomeSettings());
    // Every picture's files fit; only the page does not.
    std::size_t largest = 0;
    for (const auto& [name, content] : complete)
        largest = std::max(largest, content.size());
    const rlim_t limit = largest + 4096;
    TempDir out;
    const std::string oldPage(limit + 1000, 'o');  // an old page larger than the limit survives whole
    qvtest::WriteText(out.File("index.html"), oldPage);
    // The added part alone is as long as the limit, so with the default header in front the page
    // is too long whatever the pictures add.
    const std::string longHeader = qv::DefaultHeaderText() + std::string(limit, 'h');
    const std::string message = ErrorWithFileSizeLimit(limit, [&] {
        qv::TBitmap work;
        qv::GeneratePage(out.File("index.html"), pictures.Entries(), longHeader, {}, SomeSettings());
    });
    EXPECT_EQ(message, "Stream write error");
    // The page is written last, so the thumbnails and copies are in place when it fails, and
    // index.html alone differs from a complete run.
    Snapshot expected = complete;
    expected["index.html"] = oldPage;
    EXPECT_SAME_FILES(qvtest::Snapshot(out.Path()), expected);
}

// ---- the thumbnail bytes a run writes --------------------------------------------

TEST(Thumbnailer, EqualsMakeThumbnailThenEncode)
{
    struct Case {
        int width, height, quality;
    };
    for (const Case& c : std::vector<Case>{{640, 480, 100}, {300, 400, 75}, {50, 40, 1}, {1, 1, 90}, {100, 37, 50}}) {
        qv::TJPEGPic picture;
        picture.LoadFromBytes(qvtest::MakeJpeg(c.width, c.height, 7));
        qv::TBitmap thumb;
        qv::Thumbnailer thumbnailer;
        thumbnailer.Scale(picture, thumb);
        const Bytes bytes = thumbnailer.Encode(thumb, c.quality);
        // Asked before MakeThumbnail gets the same record below, so that the answer is about
        // Thumbnailer alone.
        EXPECT_FALSE(picture.HasBitmap());
        EXPECT_TRUE(bytes == qv::Thumbnailer().Encoded(picture, c.quality));

        qv::TBitmap source2, thumb2;
        qv::TJPEGImage thumbPicture2;
        qv::MakeThumbnail(picture, source2, thumb2, thumbPicture2);
        qv::EncodeThumbnail(thumbPicture2, c.quality);
        EXPECT_TRUE(bytes == thumbPicture2.EncodedBytes()) << c.width << "x" << c.height;
        // The bitmaps are compared too, as lossy encoding can turn slightly different pixels into
        // the same bytes.
        EXPECT_TRUE(thumb == thumb2) << c.width << "x" << c.height;
    }
}

TEST(Thumbnailer, FailsAsMakeThumbnailFails)
{
    // A stream that cannot be decoded, a thumbnail 1 pixel high (a reduction with a
    // vertical scale of 0), and one 0 pixels high.
    for (const Bytes& stream :
         {qvtest::MakeUndecodableJpeg(64, 48, 1), qvtest::MakeJpeg(5100, 100, 2), qvtest::MakeJpeg(10100, 100, 3)}) {
        qv::TJPEGPic picture;
        picture.LoadFromBytes(stream);
        qv::TBitmap source, thumb;
        qv::TJPEGImage thumbPicture;
        const std::string ours = ErrorOf([&] { qv::Thumbnailer().Encoded(picture, 90); });
        const std::string theirs = ErrorOf([&] {
            qv::MakeThumbnail(picture, source, thumb, thumbPicture);
            qv::EncodeThumbnail(thumbPicture, 90);
        });
        // Without this check, two sides that both succeed would pass as equal empty messages.
        EXPECT_NE(ours, "");
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace

namespace {

// ---- leaving pictures out, warnings, the picture an error concerns -------------------

// A picture that cannot be decoded and one whose declared size is beyond the decoding
// limit are left out, each reported once with its error; the others make the page,
// their rows broken by their own count.
TEST(GeneratePage, LeavesOutPicturesWhoseThumbnailFails)
{
    // Declares 60000 x 60000, high byte first: 60000 >> 8 is 234, 60000 & 0xFF is 96, and 234 *
    // 256 + 96 = 60000. The compressed data stays that of the 64 x 48 picture.
    const Bytes huge = qvtest::WithFrame(qvtest::MakeJpeg(64, 48, 4), [](Bytes& frame) {
        // precision, height (2 bytes), width (2 bytes), ...
        frame[1] = 60000 >> 8, frame[2] = 60000 & 0xFF, frame[3] = 60000 >> 8, frame[4] = 60000 & 0xFF;
    });
    for (const int jobs : {1, 3}) {
        Pictures pictures(FivePictures);
        pictures.Replace(2, qvtest::MakeUndecodableJpeg(200, 300, 2));
        pictures.Replace(4, huge);
        const auto& entries = pictures.Entries();
        std::string undecodable;
        {
            qv::TBitmap scratch;
            undecodable = ErrorOf([&] { entries[1].Picture->DecodeTo(scratch); });
        }
        TempDir out;
        std::vector<std::string> leftOut;
        qv::GenerateOptions options;
        options.Jobs = jobs;
        // With LeftOut set, a failed thumbnail goes to this callback instead of ending the run. k
        // is the position in the whole selection, so the second picture reported is 4.
        options.LeftOut = [&](int k, const std::string& name, const std::exception& error) {
            leftOut.push_back(std::to_string(k) + " " + name + ": " + error.what());
        };
        qv::GeneratePage(out.File("index.html"), entries, qv::DefaultHeaderText(), {}, SomeSettings(), options);
        EXPECT_EQ(leftOut, (std::vector<std::string>{"2 p2.jpg: " + undecodable, "4 p4.jpg: Out of memory"}));

        // The page has to be the one for a selection of just pictures 1, 3 and 5: in two columns
        // they break as 2 + 1, with no gaps for 2 and 4.
        const std::vector<qv::PageEntry> good = {entries[0], entries[2], entries[4]};
        EXPECT_EQ(qvtest::ReadText(out.File("index.html")),
                  qv::BuildPageText(good, qv::DefaultHeaderText(), {}, SomeSettings()));
        EXPECT_EQ(out.List(),
                  (std::vector<std::string>{"Thumbp1.jpg", "Thumbp3.jpg", "Thumbp5.jpg", "index.html", "p1.jpg",
                                            "p3.jpg", "p5.jpg"}))
            << "jobs " << jobs;
    }
}

// Without leaving out, the failure names the picture it concerns (the message itself
// stays the window's).
TEST(GeneratePage, AThumbnailFailureNamesItsPicture)
{
    Pictures pictures(FivePictures);
    pictures.Replace(3, qvtest::MakeUndecodableJpeg(100, 100, 3));
    TempDir out;
    // Stays empty if nothing is thrown, so the last check also fails for a run that succeeds.
    std::string subject;
    try {
        Generate(out.File("index.html"), pictures, SomeSettings(), 2);
    } catch (const qv::Exception& e) {
        subject = e.Subject();
        EXPECT_EQ(e.Message().find("p3.jpg"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(subject, "p3.jpg");
}

// A picture the page links under another name (a HEIC's JPEG): progress, warnings,
// pictures left out and failures name the user's own file; its files take the page's name.
TEST(GeneratePage, MessagesNameTheUsersOwnFile)
{
    Pictures pictures(FivePictures);
    pictures.Replace(2, qvtest::MakeUndecodableJpeg(100, 100, 2));
    Bytes cut = qvtest::MakeJpeg(400, 300, 5);
    // Half the data still holds the header, so the picture loads and decodes with a warning.
    // Picture 4 is therefore written, while picture 2 fails.
    cut.resize(cut.size() / 2);
    pictures.Replace(4, cut);
    // Copied after both Replace calls, so that the pointers are current.
    std::vector<qv::PageEntry> entries = pictures.Entries();
    for (qv::PageEntry& entry : entries)
        entry.Source = entry.Name.substr(0, entry.Name.size() - 4) + ".HEIC";

    TempDir out;
    std::vector<std::string> said;
    qv::GenerateOptions options;
    // The three callbacks write to one list, so the order between them is checked too: a picture
    // is announced before its warning or its leaving out.
    options.Progress = [&](int k, int, const std::string& name) { said.push_back(std::to_string(k) + " " + name); };
    options.Warning = [&](int k, const std::string& name, const std::string&) {
        said.push_back(std::to_string(k) + " warns " + name);
    };
    options.LeftOut = [&](int k, const std::string& name, const std::exception&) {
        said.push_back(std::to_string(k) + " leaves out " + name);
    };
    qv::GeneratePage(out.File("index.html"), entries, "", {}, SomeSettings(), options);
    EXPECT_EQ(said,
              (std::vector<std::string>{"1 p1.HEIC", "2 p2.HEIC", "2 leaves out p2.HEIC", "3 p3.HEIC", "4 p4.HEIC",
                                        "4 warns p4.HEIC", "5 p5.HEIC"}));
    EXPECT_TRUE(qvtest::Exists(out.File("Thumbp4.jpg")));
    EXPECT_TRUE(qvtest::Exists(out.File("p4.jpg")));

    // With the callback cleared, the failure of picture 2 ends the run and arrives as an
    // exception.
    options.LeftOut = nullptr;
    TempDir again;
    std::string subject;
    try {
        qv::GeneratePage(again.File("index.html"), entries, "", {}, SomeSettings(), options);
    } catch (const qv::Exception& e) {
        subject = e.Subject();
    }
    EXPECT_EQ(subject, "p2.HEIC");
}

// A file that ends inside its data: libjpeg's warning comes once, as one line, before
// the picture's files are written; the thumbnail is what the thumbnail maker makes.
TEST(GeneratePage, WarnsOfDamagedData)
{
    Pictures pictures(FivePictures);
    Bytes cut = qvtest::MakeJpeg(400, 300, 5);
    cut.resize(cut.size() / 2);
    pictures.Replace(2, cut);
    TempDir out;
    std::vector<std::string> warnings;
    qv::GenerateOptions options;
    options.Warning = [&](int k, const std::string& name, const std::string& warning) {
        EXPECT_FALSE(qvtest::Exists(out.File("Thumb" + name)));
        warnings.push_back(std::to_string(k) + " " + name + ": " + warning);
    };
    qv::GeneratePage(out.File("index.html"), pictures.Entries(), "", {}, SomeSettings(), options);
    EXPECT_EQ(warnings, std::vector<std::string>{"2 p2.jpg: Premature end of JPEG file"});
    qv::Thumbnailer thumbnailer;
    // LastWarning, checked next, belongs to this call, so the same damage must be reported outside
    // a run too.
    EXPECT_EQ(qvtest::ReadBytes(out.File("Thumbp2.jpg")), thumbnailer.Encoded(*pictures.Entries()[1].Picture, 75));
    EXPECT_EQ(thumbnailer.LastWarning(), "Premature end of JPEG file");
}

// Temporary files that a killed run left in the page folder go; those of running
// processes and everything else stay.
TEST(GeneratePage, RemovesStaleTemporaryFilesOfItsFolder)
{
    Pictures pictures(FivePictures);
    TempDir out;
    // The child exits at once and is waited for, so its process id no longer belongs to a running
    // process when the stale name is built from it.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The process id in the name tells whose file it is: a child 4321 would give
    // .Thumbp1.jpg.4321-0.tmp.
    const std::string stale = ".Thumbp1.jpg." + std::to_string(child) + "-0.tmp";
    // This process is alive, so the file has to stay, although the run writes a p2.jpg itself.
    const std::string running = ".p2.jpg." + std::to_string(::getpid()) + "-0.tmp";
    qvtest::WriteText(out.File(stale), "half");
    qvtest::WriteText(out.File(running), "being written");
    qvtest::WriteText(out.File(".hidden"), "x");
    Generate(out.File("index.html"), pictures, SomeSettings(), 1);
    const std::vector<std::string> listed = out.List();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), stale), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), running), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ".hidden"), 1);
}

}  // namespace
