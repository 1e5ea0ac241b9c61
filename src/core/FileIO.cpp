#include "FileIO.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace qv {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now and tells whether the kernel accepted everything (NFS reports late).
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Replacing a symbolic link should change the file it points to, as writing into it
// would, not turn the link into a plain file.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;  // a dangling link: the rename replaces the link itself
    return resolved;
}

// A hidden name beside the target, so that a folder listing filtered on "*.jpg" never
// shows a half-written file. O_EXCL makes it ours alone.
int CreateTemporaryBeside(const std::string& target, std::string& tempPath)
{
    static std::atomic<unsigned> counter{0};
    // Only the start of the name: the temporary name must stay within the 255 bytes a
    // file name may have even when the target's own name is close to that.
    const std::string prefix = FolderOf(target) + "." + NameOf(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // full disk, file size limit, I/O error
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// RENAME_NOREPLACE makes "does the target exist?" and the rename one step. File
// systems without it get a hard link (which also refuses an existing target) and the
// removal of the old name.
bool RenameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(from, to) != 0)
        return false;
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void DeleteFile(const std::string& path)
{
    if (path.empty() || ::unlink(path.c_str()) != 0)
        throw EFileError(FormatMessage("Cannot delete file %s", path));
}

void RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || !RenameNoReplace(from.c_str(), to.c_str()))
        throw EFileError("Cannot rename file " + from + " to " + to);
}

namespace {

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO from hanging the open.
int OpenRegular(const std::string& path, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

FileStamp StampOf(const struct stat& st)
{
    return FileStamp{static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec};
}

std::vector<std::uint8_t> ReadAll(int fd, std::size_t expected, const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(expected);
        std::size_t filled = 0;
        std::uint8_t probe[4096];
        for (;;) {
            // Read into the block sized by fstat; once it is full, look for bytes the
            // file gained since then through a small buffer instead of growing the
            // block (and copying a large picture) only to find the end.
            const bool full = filled == bytes.size();
            const ssize_t n =
                full ? ::read(fd, probe, sizeof probe) : ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw CannotOpenFile(path);
            if (n == 0)
                break;
            if (full)
                bytes.insert(bytes.end(), probe, probe + n);
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    }
    return bytes;
}

// Writes the new content of `path` through `write` into a temporary file beside it,
// which is then renamed over the target; on any failure the temporary file goes and an
// existing target keeps its old content.
void ReplaceFile(const std::string& path, const std::function<bool(int fd)>& write)
{
    const std::string target = ResolveTarget(path);

    // A file the user protected against writing stays protected, as it would be if
    // we wrote into it instead of renaming over it.
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || ::access(target.c_str(), W_OK) != 0))
        throw CannotCreateFile(path);

    std::string tempPath;
    FileDescriptor file(CreateTemporaryBeside(target, tempPath));
    if (file.Get() < 0)
        throw CannotCreateFile(path);

    bool written = false;
    try {
        written = write(file.Get());
    } catch (...) {
        file.Close();
        ::unlink(tempPath.c_str());
        throw;
    }
    if (written && exists)
        (void)::fchmod(file.Get(), old.st_mode & 07777);  // best effort: keep the old permissions
    written = file.Close() && written;
    if (!written) {
        ::unlink(tempPath.c_str());
        throw StreamWriteError();
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        throw CannotCreateFile(path);
    }
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
        a.ModifiedNanoseconds == b.ModifiedNanoseconds && a.ChangedSeconds == b.ChangedSeconds &&
        a.ChangedNanoseconds == b.ChangedNanoseconds;
}

std::optional<FileStamp> StampOfFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return StampOf(st);
}

std::optional<FileStamp> StampOfFolder(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return StampOf(st);
}

std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size) { return XXH3_64bits(data, size); }

std::optional<std::uint64_t> FileContentHash(const std::string& path)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0)
        return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr)
        throw OutOfMemory();
    XXH3_64bits_reset(state);
    std::vector<std::uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        XXH3_64bits_update(state, buffer.data(), static_cast<std::size_t>(n));
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (!ok)
        return std::nullopt;
    return hash;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) { return ReadWholeFileStamped(path).Bytes; }

StampedBytes ReadWholeFileStamped(const std::string& path)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0)
        throw CannotOpenFile(path);
    StampedBytes result;
    result.Bytes = ReadAll(file.Get(), static_cast<std::size_t>(st.st_size), path);
    // Taken after the read: a writer that was still at work shows in the stamp.
    if (::fstat(file.Get(), &st) != 0)
        throw CannotOpenFile(path);
    result.Stamp = StampOf(st);
    return result;
}

StampedBytes ReadFileStart(const std::string& path, std::size_t count)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0)
        throw CannotOpenFile(path);
    StampedBytes result;
    result.Stamp = StampOf(st);
    if (count >= static_cast<std::size_t>(st.st_size)) {
        result.Bytes = ReadAll(file.Get(), static_cast<std::size_t>(st.st_size), path);
        if (::fstat(file.Get(), &st) != 0)
            throw CannotOpenFile(path);
        result.Stamp = StampOf(st);
        return result;
    }
    try {
        result.Bytes.resize(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    }
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::read(file.Get(), result.Bytes.data() + filled, count - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CannotOpenFile(path);
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    result.Bytes.resize(filled);
    return result;
}

void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    ReplaceFile(path, [&](int fd) { return WriteAll(fd, data, size); });
}

bool CopyFileReplacing(const std::string& source, const FileStamp& expected, const std::string& target)
{
    struct stat st {};
    FileDescriptor from(OpenRegular(source, st));
    if (from.Get() < 0 || !(StampOf(st) == expected))
        return false;
    ReplaceFile(target, [&](int to) {
        // The kernel copies, and file systems that can share extents (Btrfs, XFS) do
        // not copy at all; where it cannot (old kernels, some file systems) the bytes
        // go through a small buffer instead.
        std::uint64_t left = expected.Size;
        while (left > 0) {
            const ssize_t n = ::copy_file_range(from.Get(), nullptr, to, nullptr, left, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            left -= static_cast<std::uint64_t>(n);
        }
        if (left == 0)
            return true;
        if (::lseek(from.Get(), static_cast<off_t>(expected.Size - left), SEEK_SET) < 0)
            return false;
        std::vector<std::uint8_t> buffer(1 << 16);
        while (left > 0) {
            const ssize_t n = ::read(from.Get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !WriteAll(to, buffer.data(), static_cast<std::size_t>(n)))
                return false;
            left -= static_cast<std::uint64_t>(n);
        }
        return true;
    });
    return true;
}

}  // namespace qv
