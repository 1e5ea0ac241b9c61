#include "PictureFile.h"

#include "Errors.h"

namespace qv {

namespace {

bool SameFolder(const FileStamp& a, const FileStamp& b) { return a.Device == b.Device && a.Inode == b.Inode; }

}  // namespace

EFileError PictureChanged(const std::string& path)
{
    return EFileError(FormatMessage("The picture %s has changed since it was added", path));
}

PictureFile::PictureFile(std::string path, const FileStamp& stamp, std::optional<std::uint64_t> hash)
    : path_(std::move(path)), stamp_(stamp), hash_(hash), folder_(StampOfFolder(FolderOf(path_)))
{}

bool PictureFile::Unchanged() const
{
    const std::optional<FileStamp> now = StampOfFile(path_);
    if (!now || now->Device != stamp_.Device || now->Inode != stamp_.Inode || now->Size != stamp_.Size)
        return false;
    if (*now == stamp_)
        return true;
    // Something about the file changed; its content only when the hash says so.
    return hash_ && FileContentHash(path_) == hash_;
}

std::vector<std::uint8_t> PictureFile::ReadAgain(std::vector<std::uint8_t> storage) const
{
    StampedBytes read;
    try {
        read = ReadWholeFileStamped(path_, std::move(storage));
    } catch (const EFileError&) {
        throw PictureChanged(path_);
    }
    const bool same = read.Stamp == stamp_ ||
        (read.Stamp.Size == stamp_.Size && hash_ && ContentHash(read.Bytes.data(), read.Bytes.size()) == *hash_);
    if (!same)
        throw PictureChanged(path_);
    return std::move(read.Bytes);
}

bool PictureFile::IsAt(const std::string& path) const
{
    if (NameOf(path) != NameOf(path_) || !folder_)
        return false;
    const std::optional<FileStamp> folder = StampOfFolder(FolderOf(path));
    return folder && SameFolder(*folder, *folder_);
}

bool PictureFile::CopyTo(const std::string& target) const
{
    if (!Unchanged())
        return false;
    // The stamp to hold the copy to is the file's current one: only its content must be
    // the same, and Unchanged() has just said so.
    const std::optional<FileStamp> now = StampOfFile(path_);
    return now && CopyFileReplacing(path_, *now, target);
}

}  // namespace qv
