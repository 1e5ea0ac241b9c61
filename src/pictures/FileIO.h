#pragma once
// Whole-file reading and safe replacing of files.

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

}  // namespace qv
