#pragma once
// The engine's file operations: whole-file reading, safe replacing, deleting and renaming
// without replacing, and the two halves of a path. Paths are the file system's own bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Every byte of the file. "Cannot open file %s" when it cannot be opened or read;
// EOutOfMemory ("Out of memory while expanding memory stream") when it does not fit.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Writes `size` bytes as the new content of `path` without ever leaving a half-written
// file in its place: the bytes go to a temporary file in the same folder, which is
// then renamed over the target. On any failure the temporary file is removed and an
// existing target keeps its old content. "Cannot create file %s" (the target's path)
// when the file cannot be created, "Stream write error" when the bytes cannot all be
// written (a full disk, a file size limit).
void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size);

// "Cannot delete file %s" when the file cannot be deleted (or the path is empty).
void DeleteFile(const std::string& path);

// Renames (moves) `from` to `to`, a relative `to` meaning a name in the working folder.
// Never replaces an existing file, even one created at the same moment by another
// program: "Cannot rename file %s to %s" when `to` exists or the rename fails.
void RenameWithoutReplacing(const std::string& from, const std::string& to);

// The folder part of a path: up to and including its last '/', or "" for a bare name.
std::string FolderOf(const std::string& path);

// The bare file name of a path: everything after its last '/'.
std::string NameOf(const std::string& path);

}  // namespace qv
