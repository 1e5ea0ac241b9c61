/*
 * Decides whether a file on disk still has the content a picture was loaded with, and reads or
 * copies it only then. The cheap test compares stamps; when they differ but the size is equal, the
 * content hash decides. That hash is either given at construction or taken from the picture's
 * bytes while they are still alive, so without one a changed stamp counts as a changed file.
 */
#include "PictureFile.h"

#include "Errors.h"

namespace qv {

namespace {

// Only the identity counts: a folder's times change whenever files in it come and go.
bool SameFolder(const FileStamp& a, const FileStamp& b) { return a.Device == b.Device && a.Inode == b.Inode; }

}  // namespace

EFileError PictureChanged(const std::string& path)
{
    return EFileError(FormatMessage("The picture %s has changed since it was added", path));
}

// The folder is looked up through path_, not the parameter, which has been moved from by then;
// path_ must therefore stay declared before folder_.
PictureFile::PictureFile(std::string path, const FileStamp& stamp, std::optional<std::uint64_t> hash)
    : path_(std::move(path)), stamp_(stamp), hash_(hash), folder_(StampOfFolder(FolderOf(path_)))
{}

PictureFile::PictureFile(std::string path, const FileStamp& stamp,
                         const std::shared_ptr<const std::vector<std::uint8_t>>& bytes)
    : path_(std::move(path)), stamp_(stamp), bytes_(bytes), folder_(StampOfFolder(FolderOf(path_)))
{}

std::optional<std::uint64_t> PictureFile::Hash() const
{
    const std::lock_guard lock(hashMutex_);
    // The bytes are held weakly, so once the picture has let them go without a hash taken, the
    // result stays empty.
    if (!hash_)
        if (const auto bytes = bytes_.lock())
            hash_ = ContentHash(bytes->data(), bytes->size());
    return hash_;
}

std::optional<FileStamp> PictureFile::StampIfUnchanged() const
{
    const std::optional<FileStamp> now = StampOfFile(path_);
    if (!now || now->Device != stamp_.Device || now->Inode != stamp_.Inode || now->Size != stamp_.Size)
        return std::nullopt;
    if (*now == stamp_)
        return now;
    // Something about the file changed; its content only when the hash says so.
    if (const std::optional<std::uint64_t> hash = Hash(); hash && FileContentHash(path_) == hash)
        return now;
    return std::nullopt;
}

bool PictureFile::Unchanged() const { return StampIfUnchanged().has_value(); }

std::vector<std::uint8_t> PictureFile::ReadAgain(std::vector<std::uint8_t> storage) const
{
    StampedBytes read;
    try {
        read = ReadWholeFileStamped(path_, std::move(storage));
    } catch (const EFileError&) {
        throw PictureChanged(path_);
    }
    // Device and inode are not compared by themselves here: a file replaced by one with equal
    // bytes still passes through the hash. A different size fails without hashing.
    const bool same = read.Stamp == stamp_ || [&] {
        const std::optional<std::uint64_t> hash = read.Stamp.Size == stamp_.Size ? Hash() : std::nullopt;
        return hash && ContentHash(read.Bytes.data(), read.Bytes.size()) == *hash;
    }();
    if (!same)
        throw PictureChanged(path_);
    // A member of a local is not moved implicitly; without std::move the whole file would be
    // copied.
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
    // The copy is held to the stamp the file was judged unchanged by: only its content
    // must be the same, and a write since then stops the copy.
    const std::optional<FileStamp> now = StampIfUnchanged();
    return now && CopyFileReplacing(path_, *now, target);
}

}  // namespace qv
