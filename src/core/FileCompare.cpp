/*
 * Compares a file with bytes in memory or with a second file. Both functions open through
 * ReadOnlyFile, which keeps only regular files open, and compare sizes before reading anything.
 * They then compare pieces of up to 64 KiB until a read comes back short.
 */
#include "FileCompare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr std::size_t PieceSize = std::size_t{1} << 16;

class ReadOnlyFile {
public:
    // O_NONBLOCK keeps a FIFO put where a file was expected from hanging the open.
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st {};
        // The type and size come from the open descriptor, not the path, so they describe the very
        // file that is read even if the path is replaced meanwhile.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
        else
            Close();
    }
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open() const { return fd_ >= 0; }
    std::uint64_t Size() const { return size_; }

    // Fills `count` bytes unless the file ends or fails first; returns how many it got.
    std::size_t Read(std::uint8_t* into, std::size_t count)
    {
        std::size_t got = 0;
        // read may deliver less than asked before the end, so it is repeated; a short total then
        // means the end or a failure.
        while (got < count) {
            const ssize_t n = ::read(fd_, into + got, count - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    std::uint64_t size_ = 0;
};

}  // namespace

bool FileHoldsBytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    ReadOnlyFile file(path);
    if (!file.Open() || file.Size() != size)
        return false;
    // The extra byte keeps the buffer from being empty when `size` is 0.
    std::vector<std::uint8_t> piece(std::min(PieceSize, size + 1));
    std::size_t offset = 0;
    for (;;) {
        // One byte more than is left: a file that grew since fstat does not pass.
        const std::size_t want = std::min(piece.size(), size - offset + 1);
        const std::size_t got = file.Read(piece.data(), want);
        // The length test comes first, so memcmp stays inside `data`. With `size` 3, `want` is 4:
        // three equal bytes give true, a fourth gives false.
        if (got > size - offset || (got > 0 && std::memcmp(piece.data(), data + offset, got) != 0))
            return false;
        offset += got;
        if (got < want)
            return offset == size;
    }
}

bool FilesHoldSameBytes(const std::string& a, const std::string& b)
{
    ReadOnlyFile first(a);
    ReadOnlyFile second(b);
    if (!first.Open() || !second.Open() || first.Size() != second.Size())
        return false;
    std::vector<std::uint8_t> pieceA(PieceSize);
    std::vector<std::uint8_t> pieceB(PieceSize);
    for (;;) {
        const std::size_t gotA = first.Read(pieceA.data(), pieceA.size());
        const std::size_t gotB = second.Read(pieceB.data(), pieceB.size());
        if (gotA != gotB || (gotA > 0 && std::memcmp(pieceA.data(), pieceB.data(), gotA) != 0))
            return false;
        // A full piece does not show the end: two equal files of exactly 64 KiB need a second
        // round, where both reads return 0.
        if (gotA < pieceA.size())
            return true;
    }
}

}  // namespace qv
