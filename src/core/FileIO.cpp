#include "FileIO.h"

#include "Errors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; only regular files are read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        throw CannotOpenFile(path);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CannotOpenFile(path);

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t filled = 0;
        std::uint8_t probe[4096];
        for (;;) {
            // Read into the block sized by fstat; once it is full, look for bytes the
            // file gained since then through a small buffer instead of growing the
            // block (and copying a large picture) only to find the end.
            const bool full = filled == bytes.size();
            const ssize_t n = full ? ::read(file.Get(), probe, sizeof probe)
                                   : ::read(file.Get(), bytes.data() + filled, bytes.size() - filled);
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

void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size)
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

    bool written = WriteAll(file.Get(), data, size);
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

}  // namespace qv
