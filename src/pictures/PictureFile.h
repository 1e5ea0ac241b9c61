#pragma once
// The file a picture was loaded from. While the file stays as it was, the picture need
// not hold its bytes: it reads them again when they are needed, and a copy of it can be
// made by the kernel. Once the file has changed or gone, every such use fails rather
// than take bytes the picture never had.

#include "Errors.h"
#include "FileIO.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class PictureFile {
public:
    // `hash` is the content hash of the bytes the picture was loaded with, when they were
    // all read (a picture loaded header first has none).
    PictureFile(std::string path, const FileStamp& stamp, std::optional<std::uint64_t> hash);
    // The same for a picture that holds every byte of the file in `bytes`: their hash is
    // taken only when something asks for it (most pictures never change their stamp
    // while they are in use), or when the picture lets them go (KeepHash).
    PictureFile(std::string path, const FileStamp& stamp,
                const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // Takes the hash of the held bytes now, before they are let go.
    void KeepHash() const { Hash(); }

    const std::string& Path() const { return path_; }
    std::uint64_t Size() const { return stamp_.Size; }
    // The file's modification time when the picture was loaded, which its copies keep.
    FileTime Modified() const { return ModifiedTimeOf(stamp_); }

    // Whether the file still holds the bytes it had: its stamp is the same, or (after a
    // change of its metadata only, a chmod for instance) its content hash is.
    bool Unchanged() const;

    // The file's bytes, read again (into `storage`'s memory when it has room). "The
    // picture %s has changed since it was added" when they are not the bytes it had, or
    // the file is gone.
    std::vector<std::uint8_t> ReadAgain(std::vector<std::uint8_t> storage = {}) const;

    // Whether `path` names this very file: the same folder (by its identity, whatever
    // the spelling) and the same name.
    bool IsAt(const std::string& path) const;

    // Copies the file to `target` by the kernel (temporary file and rename, as every
    // save); false, with nothing written, when the file is no longer as it was.
    bool CopyTo(const std::string& target) const;

private:
    // The file's current stamp when it still holds the bytes it had; nullopt otherwise.
    std::optional<FileStamp> StampIfUnchanged() const;

    // The content hash, taken from the held bytes the first time it is needed.
    std::optional<std::uint64_t> Hash() const;

    std::string path_;
    FileStamp stamp_;
    mutable std::mutex hashMutex_;  // the picture's threads may ask at once
    mutable std::optional<std::uint64_t> hash_;
    std::weak_ptr<const std::vector<std::uint8_t>> bytes_;
    std::optional<FileStamp> folder_;
};

// The error of a picture whose file changed or went after it was added.
EFileError PictureChanged(const std::string& path);

}  // namespace qv
