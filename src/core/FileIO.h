#pragma once
// The engine's file operations: whole-file reading, safe replacing, deleting and renaming
// without replacing, and the two halves of a path. Paths are the file system's own bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What tells that a file still holds what it held: any write changes the modification
// time (which a program can set back) and the change time (which it cannot).
struct FileStamp {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;
    std::int64_t ChangedSeconds = 0;
    std::int64_t ChangedNanoseconds = 0;
};
bool operator==(const FileStamp& a, const FileStamp& b);

// A file's modification time.
struct FileTime {
    std::int64_t Seconds = 0;
    std::int64_t Nanoseconds = 0;
};
inline FileTime ModifiedTimeOf(const FileStamp& stamp) { return {stamp.ModifiedSeconds, stamp.ModifiedNanoseconds}; }

// The stamp of a regular file (links followed), or of a folder; nullopt when there is none.
std::optional<FileStamp> StampOfFile(const std::string& path);
std::optional<FileStamp> StampOfFolder(const std::string& folder);
// The stamp of the regular file that `path` names in its folder (a symbolic link is not
// followed: nullopt, as for anything else that is not a regular file).
std::optional<FileStamp> StampInFolder(const std::string& path);

// A 64-bit hash of bytes (xxHash's XXH3), and of a file's content read through a small
// buffer (nullopt when it cannot be read).
std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size);
std::optional<std::uint64_t> FileContentHash(const std::string& path);

struct StampedBytes {
    std::vector<std::uint8_t> Bytes;
    FileStamp Stamp;
};

// Every byte of the file. "Cannot open file %s" when it cannot be opened or read;
// EOutOfMemory ("Out of memory while expanding memory stream") when it does not fit.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// The same, with the file's stamp as it was when the last byte was read. The bytes go
// into `storage`'s memory when it has room, so that a caller reading file after file
// can hand back the block it used last.
StampedBytes ReadWholeFileStamped(const std::string& path, std::vector<std::uint8_t> storage = {});
// The first `count` bytes of a file (all of it when shorter), with its stamp. The same
// failures as ReadWholeFile. The bytes go into `storage` when its capacity is enough.
StampedBytes ReadFileStart(const std::string& path, std::size_t count, std::vector<std::uint8_t> storage = {});

// Writes `size` bytes as the new content of `path` without ever leaving a half-written
// file in its place: the bytes go to a temporary file in the same folder
// (TemporaryPathFor), which is then renamed over the target. On any failure the
// temporary file is removed and an existing target keeps its old content. `path` is
// written as a file of its folder: a symbolic link there is replaced by the new file,
// never followed. "Cannot create file %s" (the target's path) when the file cannot be
// created, when the target is read-only, or when it is there but is no regular file or
// link (a folder, a device, a named pipe, a socket: refused even for root); "Stream write
// error" when the bytes cannot all be written (a full disk, a quota, a file size limit,
// an I/O error), with the target as its subject. The system's reason goes with the error
// (Exception::Reason). With `modified`, the new file gets that modification time.
void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        const FileTime* modified = nullptr);

// Copies the file `source`, which must still have the stamp `expected`, as the new content
// of `target`, the way WriteFileReplacing writes (temporary file, rename, same failures),
// by the kernel's copy_file_range rather than through this process's memory, with the
// source's modification time (as "cp -p" keeps it). False, and nothing written, when the
// source no longer has that stamp.
bool CopyFileReplacing(const std::string& source, const FileStamp& expected, const std::string& target);

// Whether the regular file at `path` (a link followed) holds exactly these bytes, or
// exactly the bytes of the regular file `other`. False when either cannot be read.
bool FileHoldsBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
bool FilesHoldSameBytes(const std::string& path, const std::string& other);

// "Cannot delete file %s" when the file cannot be deleted (or the path is empty), with
// the system's reason, which the window shows too.
void DeleteFile(const std::string& path);

// Renames (moves) `from` to `to`, a relative `to` meaning a name in the working folder.
// Never replaces an existing file, even one created at the same moment by another
// program: "Cannot rename file %s to %s" when `to` exists or the rename fails, with
// the reason ("a file of that name exists", or the system's), which the window shows too.
void RenameWithoutReplacing(const std::string& from, const std::string& to);

// The folder part of a path: up to and including its last '/', or "" for a bare name.
std::string FolderOf(const std::string& path);

// The bare file name of a path: everything after its last '/'.
std::string NameOf(const std::string& path);

}  // namespace qv
