#pragma once
// Whether a file already holds given content, so that a run can leave a file whose
// content would not change as it is: same inode, same modification time, nothing for
// backups or synchronisation tools to pick up.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Whether `path` is a regular file (links followed) holding exactly these bytes. False
// when it is missing or cannot be read. Reads at most the file's first `size` + 1 bytes.
bool FileHoldsBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// Whether two regular files hold the same bytes, compared piece by piece, never more
// than a small buffer of each in memory. False when either cannot be read.
bool FilesHoldSameBytes(const std::string& a, const std::string& b);

}  // namespace qv
