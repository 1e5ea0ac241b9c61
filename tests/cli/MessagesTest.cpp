// What quiltview-cli says: errors and warnings that name the picture and say why, the
// progress line on a terminal with names shown safely, --quiet, signals, the lock on the
// page folder and the temporary files of runs that were killed.

#include "CliSupport.h"
#include "HeifFixtures.h"
#include "JPEGImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvclitest::Cli;
using qvclitest::Occurrences;
using qvtest::Bytes;
using qvtest::ProcessResult;
using qvtest::TempDir;

ProcessResult CliIn(const TempDir& dir, const std::vector<std::string>& args, bool terminal = false)
{
    qvtest::RunOptions options;
    options.WorkingFolder = dir.Path();
    options.StderrOnTerminal = terminal;
    return Cli(args, options);
}

// The message the window shows for a picture that fails to read or decode.
std::string DecodingError(const Bytes& stream)
{
    return qvtest::ErrorOf([&] {
        qv::TJPEGPic picture;
        picture.LoadFromBytes(stream);
        qv::TBitmap bitmap;
        picture.DecodeTo(bitmap);
    });
}

// Each message with the file it concerns, as the user typed it, and the system's reason.
TEST(Messages, NameTheFileAndSayWhy)
{
    TempDir dir;
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(60, 40, 1));
    qvtest::WriteText(dir.File("b.jpg"), "not a picture");
    qvtest::WriteBytes(dir.File("pano.jpg"), qvtest::MakeJpeg(2560, 40, 4));  // a thumbnail of a single row
    const Bytes undecodable = qvtest::MakeUndecodableJpeg(60, 40, 2);
    qvtest::WriteBytes(dir.File("c.jpg"), undecodable);
    const Bytes brokenGrid =
        qvtest::MakeGridHeic(qvtest::MakePattern(120, 100, 5), 2, 2, 64, 64, qvtest::GridFault::TileMissing);
    qvtest::WriteBytes(dir.File("IMG_0003.HEIC"), brokenGrid);
    const std::string longName = std::string(250, 'l') + ".jpg";  // fits; its thumbnail's name does not
    qvtest::WriteBytes(dir.File(longName), qvtest::MakeJpeg(60, 40, 3));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-o", "out/p.html", "a.jpg", "b.jpg"}, 1, "quiltview-cli: b.jpg: not a JPEG file (JPEG error #52)\n"},
        {{"-o", "out/p.html", "a.jpg", "pano.jpg"},
         1,
         "quiltview-cli: pano.jpg: too wide for a 100-pixel thumbnail (2560 x 40; Floating point division by zero)\n"},
        {{"-o", "out/p.html", "a.jpg", "c.jpg"}, 1, "quiltview-cli: c.jpg: " + DecodingError(undecodable) + "\n"},
        {{"-o", "out/p.html", "a.jpg", "IMG_0003.HEIC"},
         1,
         "quiltview-cli: IMG_0003.HEIC: " + DecodingError(brokenGrid) + "\n"},
        {{"-o", "out/p.html", "a.jpg", "gone.jpg"},
         1,
         "quiltview-cli: Cannot open file gone.jpg: No such file or directory\n"},
        {{"-o", "out/p.html", "a.jpg", longName},
         1,
         "quiltview-cli: Cannot create file out/Thumb" + longName + ": File name too long\n"},
        {{"-o", "missing/p.html", "a.jpg"},
         2,
         "quiltview-cli: cannot write the page into missing/: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.File("out"));
        fs::create_directory(dir.File("out"));
        const ProcessResult r = CliIn(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(qvtest::Exists(dir.File("out/p.html")));
    }
}

// A file that ends early: one warning line naming it; its thumbnail is made all the
// same. --quiet keeps warnings back, not the thumbnail.
TEST(Messages, DamagedDataIsOneWarning)
{
    TempDir dir;
    const Bytes whole = qvtest::MakeJpeg(400, 300, 4);
    qvtest::WriteBytes(dir.File("cut.jpg"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(60, 40, 1));
    fs::create_directory(dir.File("out"));
    ProcessResult r = CliIn(dir, {"-o", "out/index.html", "a.jpg", "cut.jpg"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "quiltview-cli: warning: cut.jpg: Premature end of JPEG file\n");
    EXPECT_TRUE(qvtest::Exists(dir.File("out/Thumbcut.jpg")));
    r = CliIn(dir, {"--quiet", "-o", "out/index.html", "a.jpg", "cut.jpg"}, true);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "no warning, no progress, no summary";
}

// Names that would steer the terminal are shown escaped; a long one is cut to the
// terminal's width (80 columns when it does not tell) so that the line never wraps.
TEST(Messages, TheProgressLineShowsNamesSafely)
{
    TempDir dir;
    const std::string bell = "bell\x07.jpg";
    const std::string colour = "esc\x1b[31mred.jpg";
    const std::string c1 = "c1\xC2\x9B.jpg";
    const std::string latin1 = "M\xFCller.jpg";
    const std::string longName = std::string(60, 'n') + "\xE6\x9D\xB1\xE4\xBA\xAC" + std::string(40, 'n') + ".jpg";
    unsigned seed = 1;
    std::vector<std::string> args = {"-o", "out/index.html"};
    for (const std::string& name : {bell, colour, c1, latin1, longName}) {
        qvtest::WriteBytes(dir.File(name), qvtest::MakeJpeg(40, 30, seed++));
        args.push_back(name);
    }
    fs::create_directory(dir.File("out"));
    const ProcessResult r = CliIn(dir, args, true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* shown : {"[1/5] bell\\x07.jpg\x1b[K", "[2/5] esc\\x1B[31mred.jpg\x1b[K",
                              "[3/5] c1\\u009B.jpg\x1b[K", "[4/5] M\\xFCller.jpg\x1b[K"})
        EXPECT_EQ(Occurrences(r.err, shown), 1) << shown << "\n" << r.err;
    for (const std::string& raw :
         {std::string("\x07"), std::string("\x1b[31m"), std::string("\xC2\x9B"), std::string("\xFC")})
        EXPECT_EQ(r.err.find(raw), std::string::npos);
    // 79 columns: 6 for "[5/5] ", the name cut so that "..." fits; the two CJK
    // characters take two columns each.
    const std::string cut =
        "[5/5] " + std::string(60, 'n') + "\xE6\x9D\xB1\xE4\xBA\xAC" + std::string(6, 'n') + "...\x1b[K";
    EXPECT_EQ(Occurrences(r.err, cut), 1) << r.err;
}

// SIGINT, SIGTERM and SIGHUP stop the run between pictures (status 130); a second signal
// ends it at once. Either way no temporary file is left.
TEST(Messages, SignalsStopTheRunAndLeaveNoTemporaryFile)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    std::vector<std::string> args = {QV_CLI_PATH, "--jobs", "1", "-o", "out/index.html"};
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "big" + std::to_string(i) + ".jpg";
        qvtest::WriteBytes(dir.File(name), qvtest::MakeJpeg(1600, 1200, static_cast<unsigned>(i)));
        args.push_back(name);
    }
    struct Case {
        int signal;
        int count;
    };
    for (const Case& c : {Case{SIGINT, 1}, Case{SIGTERM, 1}, Case{SIGHUP, 1}, Case{SIGINT, 2}, Case{SIGTERM, 2}}) {
        fs::remove_all(dir.File("out"));
        fs::create_directory(dir.File("out"));
        qvtest::RunOptions options;
        options.WorkingFolder = dir.Path();
        options.StderrOnTerminal = true;
        options.InterruptSignal = c.signal;
        options.InterruptCount = c.count;
        options.InterruptWhen = [](const std::string& err) { return err.find("[3/12]") != std::string::npos; };
        const ProcessResult r = qvtest::RunProgram(args, options);
        const std::string shown = std::string(strsignal(c.signal)) + " x" + std::to_string(c.count);
        if (c.count == 1) {
            EXPECT_EQ(r.exitCode, 130) << shown << "\n" << r.err;
            EXPECT_NE(r.err.find("quiltview-cli: interrupted; the page was not written\n"), std::string::npos) << shown;
        } else {
            // Ended by the second signal, unless the run reached the next picture first.
            EXPECT_TRUE(r.exitCode == -1 || r.exitCode == 130) << shown << ": " << r.exitCode;
        }
        for (const std::string& name : qvtest::List(dir.File("out")))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << shown << ": " << name;
        EXPECT_FALSE(qvtest::Exists(dir.File("out/index.html"))) << shown;
    }
}

// A second run into the same folder waits until the first is done: its files come after
// the lock is given up.
TEST(Messages, ASecondRunIntoTheFolderWaits)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(60, 40, 1));
    const int folder = ::open(dir.File("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);  // as the first run holds it
    std::thread first([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The last thing the first run writes: stamped by the same file system's clock,
        // at its own resolution, as the page will be.
        qvtest::WriteText(dir.File("released"), "");
        ::close(folder);
    });
    const ProcessResult r = CliIn(dir, {"-o", "out/index.html", "a.jpg"});
    first.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "quiltview-cli: waiting for another run writing into out/\n");
    struct stat page {
    }, released{};
    ASSERT_EQ(::stat(dir.File("out/index.html").c_str(), &page), 0);
    ASSERT_EQ(::stat(dir.File("released").c_str(), &released), 0);
    EXPECT_TRUE(page.st_mtim.tv_sec > released.st_mtim.tv_sec ||
                (page.st_mtim.tv_sec == released.st_mtim.tv_sec && page.st_mtim.tv_nsec >= released.st_mtim.tv_nsec))
        << "the page was written while the lock was held";
    EXPECT_EQ(CliIn(dir, {"--quiet", "-o", "out/index.html", "a.jpg"}).err, "") << "no one waits now";
}

// The temporary files of a run that was killed go at the next run into the folder;
// those of a running process, and whatever only looks like them, stay.
TEST(Messages, TemporaryFilesOfKilledRunsGo)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(60, 40, 1));
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::vector<std::string> stale = {".Thumba.jpg." + dead + "-0.tmp", ".index.html." + dead + "-3.tmp"};
    const std::vector<std::string> others = {".a.jpg." + std::to_string(::getpid()) + "-0.tmp",
                                             "a.jpg." + dead + "-0.tmp", ".a.jpg." + dead + "-0.swp", ".notes.txt"};
    for (const std::string& name : stale)
        qvtest::WriteText(dir.File("out/" + name), "half");
    for (const std::string& name : others)
        qvtest::WriteText(dir.File("out/" + name), "someone's");
    const ProcessResult r = CliIn(dir, {"-o", "out/index.html", "a.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = others;
    for (const char* written : {"Thumba.jpg", "a.jpg", "index.html"})
        expected.push_back(written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qvtest::List(dir.File("out")), expected);
    for (const std::string& name : others)
        EXPECT_EQ(qvtest::ReadText(dir.File("out/" + name)), "someone's") << name;
}

}  // namespace
