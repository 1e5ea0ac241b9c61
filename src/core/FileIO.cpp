#include "FileIO.h"

#include "Errors.h"
#include "TemporaryFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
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

// A hidden name beside the target, so that a folder listing filtered on "*.jpg" never
// shows a half-written file. O_EXCL makes it ours alone. `registration` keeps the path
// where a signal handler can remove it, from before the file exists.
int CreateTemporaryBeside(const std::string& target, std::string& tempPath,
                          std::optional<TemporaryFileRegistration>& registration)
{
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryPathFor(target, static_cast<long>(::getpid()), counter++);
        registration.reset();
        registration.emplace(tempPath);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        const int error = errno;
        registration.reset();
        errno = error;
        if (error != EEXIST)
            return -1;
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
    if (path.empty() || ::unlink(path.c_str()) != 0) {
        const int error = path.empty() ? ENOENT : errno;
        EFileError e(FormatMessage("Cannot delete file %s", path));
        e.SetExplanation(ErrorText(error));
        throw e;
    }
}

void RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (!from.empty() && !to.empty() && RenameNoReplace(from.c_str(), to.c_str()))
        return;
    const int error = from.empty() || to.empty() ? ENOENT : errno;
    EFileError e("Cannot rename file " + from + " to " + to);
    // The system's words for "exists" name neither file; a person asks which.
    e.SetExplanation(error == EEXIST ? std::string("a file of that name exists") : ErrorText(error));
    throw e;
}

namespace {

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO from hanging the open.
// -1 with errno set when it cannot be opened; -1 with errno 0 and the file's type in
// `st` when it is no regular file.
int OpenRegular(const std::string& path, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// "Cannot open file %s" for a failed OpenRegular, with its reason.
EFileError CannotOpen(const std::string& path, const struct stat& st)
{
    const int error = errno;
    if (error != 0)
        return CannotOpenFile(path, error);
    EFileError e = CannotOpenFile(path);
    e.SetReason(NotRegularFileReason(st.st_mode));
    return e;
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

std::vector<std::uint8_t> ReadAll(int fd, std::size_t expected, const std::string& path,
                                  std::vector<std::uint8_t> bytes = {})
{
    try {
        bytes.clear();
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
                throw CannotOpenFile(path, errno);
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
// existing target keeps its old content. The target is a name in its folder: a symbolic
// link there is replaced by the new file, never followed to write somewhere else, and
// anything else that is not a regular file (a folder, a device, a named pipe, a socket)
// is refused, even for root.
void ReplaceFile(const std::string& path, const std::function<bool(int fd)>& write, const FileTime* modified = nullptr)
{
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    const bool regular = exists && S_ISREG(old.st_mode);
    if (exists && !regular && !S_ISLNK(old.st_mode))
        throw CannotReplaceNonRegular(path, old.st_mode);
    // A file the user protected against writing stays protected, as it would be if
    // we wrote into it instead of renaming over it.
    if (regular && ::access(path.c_str(), W_OK) != 0)
        throw CannotCreateFile(path, errno);

    std::string tempPath;
    std::optional<TemporaryFileRegistration> registration;
    FileDescriptor file(CreateTemporaryBeside(path, tempPath, registration));
    if (file.Get() < 0)
        throw CannotCreateFile(path, errno);

    bool written = false;
    try {
        written = write(file.Get());
    } catch (...) {
        file.Close();
        ::unlink(tempPath.c_str());
        throw;
    }
    int error = written ? 0 : errno;
    if (written && regular)
        (void)::fchmod(file.Get(), old.st_mode & 07777);  // best effort: keep the old permissions
    if (written && modified) {
        // As "cp -p" does: a copy sorted by its file's time sorts as its original.
        const timespec times[2] = {{0, UTIME_OMIT}, {modified->Seconds, modified->Nanoseconds}};
        (void)::futimens(file.Get(), times);  // best effort: a file system without times still gets the bytes
    }
    if (!file.Close() && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(tempPath.c_str());
        throw StreamWriteError(path, error);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(tempPath.c_str());
        throw CannotCreateFile(path, error);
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

std::optional<FileStamp> StampInFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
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

StampedBytes ReadWholeFileStamped(const std::string& path, std::vector<std::uint8_t> storage)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0)
        throw CannotOpen(path, st);
    StampedBytes result;
    result.Bytes = ReadAll(file.Get(), static_cast<std::size_t>(st.st_size), path, std::move(storage));
    // Taken after the read: a writer that was still at work shows in the stamp.
    if (::fstat(file.Get(), &st) != 0)
        throw CannotOpenFile(path, errno);
    result.Stamp = StampOf(st);
    return result;
}

namespace {

// Reads up to `size` bytes, as many as the file has; -1 when reading fails.
ssize_t ReadFull(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

StampedBytes ReadFileStart(const std::string& path, std::size_t count, std::vector<std::uint8_t> storage)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0)
        throw CannotOpen(path, st);
    StampedBytes result;
    result.Stamp = StampOf(st);
    if (count >= static_cast<std::size_t>(st.st_size)) {
        result.Bytes = ReadAll(file.Get(), static_cast<std::size_t>(st.st_size), path, std::move(storage));
        if (::fstat(file.Get(), &st) != 0)
            throw CannotOpenFile(path, errno);
        result.Stamp = StampOf(st);
        return result;
    }
    try {
        result.Bytes = std::move(storage);
        result.Bytes.clear();
        result.Bytes.resize(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    }
    const ssize_t filled = ReadFull(file.Get(), result.Bytes.data(), count);
    if (filled < 0)
        throw CannotOpenFile(path, errno);
    result.Bytes.resize(static_cast<std::size_t>(filled));
    return result;
}

void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size, const FileTime* modified)
{
    ReplaceFile(
        path, [&](int fd) { return WriteAll(fd, data, size); }, modified);
}

bool FileHoldsBytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    struct stat st {};
    FileDescriptor file(OpenRegular(path, st));
    if (file.Get() < 0 || static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(size + 1, 1 << 16));
    std::size_t offset = 0;
    for (;;) {
        const ssize_t n = ReadFull(file.Get(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) > size - offset)
            return false;
        if (n == 0)
            return offset == size;
        if (std::memcmp(buffer.data(), data + offset, static_cast<std::size_t>(n)) != 0)
            return false;
        offset += static_cast<std::size_t>(n);
    }
}

bool FilesHoldSameBytes(const std::string& a, const std::string& b)
{
    struct stat stA {
    }, stB{};
    FileDescriptor fileA(OpenRegular(a, stA));
    FileDescriptor fileB(OpenRegular(b, stB));
    if (fileA.Get() < 0 || fileB.Get() < 0 || stA.st_size != stB.st_size)
        return false;
    if (stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino)
        return true;
    std::vector<std::uint8_t> bufferA(1 << 16), bufferB(1 << 16);
    for (;;) {
        const ssize_t nA = ReadFull(fileA.Get(), bufferA.data(), bufferA.size());
        const ssize_t nB = ReadFull(fileB.Get(), bufferB.data(), bufferB.size());
        if (nA < 0 || nA != nB)
            return false;
        if (nA == 0)
            return true;
        if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(nA)) != 0)
            return false;
    }
}

bool CopyFileReplacing(const std::string& source, const FileStamp& expected, const std::string& target)
{
    struct stat st {};
    FileDescriptor from(OpenRegular(source, st));
    if (from.Get() < 0 || !(StampOf(st) == expected))
        return false;
    const FileTime modified = ModifiedTimeOf(expected);
    ReplaceFile(
        target,
        [&](int to) {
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
        },
        &modified);
    return true;
}

}  // namespace qv
