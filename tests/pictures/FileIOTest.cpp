// Reading whole files and replacing files without ever leaving a half-written one.

#include "FileIO.h"
#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace qv;
using namespace qvtest;

namespace fs = std::filesystem;

namespace {

Bytes Counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

void Replace(const std::string& path, const Bytes& bytes) { WriteFileReplacing(path, bytes.data(), bytes.size()); }

// Lowers this process's file size limit for the scope; writes beyond it fail with
// EFBIG instead of a signal, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered = {bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Changes the working folder for the scope.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : old_(fs::current_path()) { fs::current_path(path); }
    ~WorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

}  // namespace

TEST(FileIO, ReadsEveryByte)
{
    TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{3'000'001}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = Counting(size);
        WriteBytes(dir.File("f.bin"), bytes);
        EXPECT_EQ(ReadWholeFile(dir.File("f.bin")), bytes);
    }
}

// A file too large for the memory left: the address space is limited in a child
// process, and the file is sparse, so nothing large is ever written or read.
TEST(FileIO, FileLargerThanMemoryLeft)
{
#ifdef QV_SANITIZED_ADDRESS_SPACE
    GTEST_SKIP() << "sanitizers reserve more address space than the limit this test sets";
#else
    TempDir dir;
    const std::string path = dir.File("huge.jpg");
    WriteBytes(path, {0xFF, 0xD8});
    fs::resize_file(path, std::uintmax_t{4} << 30);
    auto child = [&path] {
        std::uint64_t inUse = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                inUse = std::stoull(line.substr(7)) * 1024;
        const rlim_t limit = inUse + (300ull << 20);
        const rlimit rl = {limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        try {
            ReadWholeFile(path);
        } catch (const EOutOfMemory& e) {
            std::fprintf(stderr, "[%s]", e.Message().c_str());
            std::_Exit(0);
        } catch (...) {
            std::_Exit(3);
        }
        std::_Exit(4);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "\\[Out of memory while expanding memory stream\\]");
#endif
}

TEST(FileIO, ReadingWhatIsNoFileFails)
{
    TempDir dir;
    fs::create_directory(dir.File("folder.jpg"));
    ::mkfifo(dir.File("pipe.jpg").c_str(), 0600);  // never opened for writing: must not hang
    const std::pair<std::string, std::string> cases[] = {
        {"missing.jpg", "No such file or directory"},
        {"folder.jpg", "Is a directory"},
        {"pipe.jpg", "Is a named pipe, not a regular file"},
    };
    for (const auto& [name, reason] : cases) {
        const std::string path = dir.File(name);
        EXPECT_EQ(ErrorOf<EFileError>([&] { ReadWholeFile(path); }), "Cannot open file " + path);
        try {
            ReadWholeFile(path);
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Reason(), reason) << name;
        }
    }
}

TEST(FileIO, ReplacingWritesExactlyTheNewBytes)
{
    TempDir dir;
    const std::string path = dir.File("pic.jpg");
    const Bytes sequence[] = {Counting(100000), Counting(10), {}, Counting(5000)};
    for (const Bytes& bytes : sequence) {
        Replace(path, bytes);
        EXPECT_EQ(ReadBytes(path), bytes);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"pic.jpg"});  // no temporary file left
    }
}

// A target is a name in its folder: a symbolic link there is replaced by the new file,
// never followed, so the file it led to (a photo in another folder, a system file)
// keeps its content; a dangling link is replaced the same way. A regular file keeps
// its permissions.
TEST(FileIO, ReplacingKeepsPermissionsAndReplacesLinks)
{
    TempDir dir;
    fs::create_directory(dir.File("elsewhere"));
    const std::string real = dir.File("elsewhere/real.jpg");
    WriteBytes(real, Counting(50));
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("elsewhere/real.jpg", dir.File("link.jpg"));
    fs::create_symlink("elsewhere/gone.jpg", dir.File("dangling.jpg"));

    Replace(dir.File("link.jpg"), Counting(70));
    Replace(dir.File("dangling.jpg"), Counting(20));
    EXPECT_FALSE(fs::is_symlink(dir.File("link.jpg")));
    EXPECT_FALSE(fs::is_symlink(dir.File("dangling.jpg")));
    EXPECT_EQ(ReadBytes(dir.File("link.jpg")), Counting(70));
    EXPECT_EQ(ReadBytes(dir.File("dangling.jpg")), Counting(20));
    EXPECT_EQ(ReadBytes(real), Counting(50));
    EXPECT_EQ(List(dir.File("elsewhere")), std::vector<std::string>{"real.jpg"});

    Replace(real, Counting(80));
    EXPECT_EQ(ReadBytes(real), Counting(80));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"dangling.jpg", "elsewhere", "link.jpg"}));
}

TEST(FileIO, RelativePathsAreTakenFromTheWorkingFolder)
{
    TempDir dir;
    WorkingFolder here(dir.Path());
    Replace("Preview.JPG", Counting(30));
    EXPECT_EQ(ReadBytes(dir.File("Preview.JPG")), Counting(30));
    EXPECT_EQ(ReadWholeFile("Preview.JPG"), Counting(30));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Preview.JPG"});
}

// The message names the file; the reason (what a command line adds) says why. Targets
// that are there but are no regular file are never replaced, whoever runs the program.
TEST(FileIO, FilesThatCannotBeCreated)
{
    TempDir dir;
    fs::create_directory(dir.File("folder.jpg"));
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0644), 0);
    std::vector<std::string> before = {"folder.jpg", "pipe.jpg"};
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {dir.File("no such folder/pic.jpg"), "No such file or directory"},
        {dir.File("folder.jpg"), "Is a directory"},
        {dir.File("pipe.jpg"), "Is a named pipe, not a regular file"},
    };
    // Only root makes device nodes: it is also the one whom permissions would not stop.
    if (::mknod(dir.File("device.jpg").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        cases.push_back({dir.File("device.jpg"), "Is a device, not a regular file"});
        before.insert(before.begin(), "device.jpg");
    }
    for (const Case& c : cases) {
        std::string reason = "<no error>";
        EXPECT_EQ(ErrorOf<EFileError>([&] {
                      try {
                          Replace(c.path, Counting(10));
                      } catch (const EFileError& e) {
                          reason = e.Reason();
                          throw;
                      }
                  }),
                  "Cannot create file " + c.path);
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    EXPECT_EQ(dir.List(), before);
    EXPECT_TRUE(fs::is_empty(dir.File("folder.jpg")));
    EXPECT_TRUE(fs::is_fifo(dir.File("pipe.jpg")));
}

// A full disk: the write stops short. The error is reported naming the file and the
// system's reason, the old file keeps its content and the temporary file is gone.
TEST(FileIO, ShortWriteIsAStreamWriteError)
{
    TempDir dir;
    const std::string path = dir.File("pic.jpg");
    WriteBytes(path, Counting(1000));
    {
        FileSizeLimit limit(64 * 1024);
        for (const std::string& target : {path, dir.File("new.jpg")}) {
            try {
                Replace(target, Counting(200000));
                ADD_FAILURE() << target << " was written";
            } catch (const EFileError& e) {
                EXPECT_EQ(e.Message(), "Stream write error");
                EXPECT_EQ(e.Subject(), target);
                EXPECT_EQ(e.Reason(), ErrorText(EFBIG));
            }
        }
    }
    EXPECT_EQ(ReadBytes(path), Counting(1000));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"pic.jpg"});
}

// A copy keeps its source's modification time, as "cp -p" does, so that sorting copies
// by time sorts them as their originals; other files get the time they were written.
TEST(FileIO, CopiesKeepTheModificationTime)
{
    TempDir dir;
    const std::string source = dir.File("source.jpg");
    WriteBytes(source, Counting(300000));
    const timespec taken[2] = {{0, UTIME_OMIT}, {1262304000, 123456789}};  // 2010-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), taken, 0), 0);
    const std::optional<FileStamp> stamp = StampOfFile(source);
    ASSERT_TRUE(stamp);

    struct stat st {};
    ASSERT_TRUE(CopyFileReplacing(source, *stamp, dir.File("copy.jpg")));
    ASSERT_EQ(::stat(dir.File("copy.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    const Bytes bytes = Counting(100);
    const FileTime modified = ModifiedTimeOf(*stamp);
    WriteFileReplacing(dir.File("held.jpg"), bytes.data(), bytes.size(), &modified);
    ASSERT_EQ(::stat(dir.File("held.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);

    Replace(dir.File("thumb.jpg"), bytes);
    ASSERT_EQ(::stat(dir.File("thumb.jpg").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1262304000);
}
