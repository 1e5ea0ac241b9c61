#pragma once
// What the batch tool reads besides the pictures: the pictures' paths from arguments,
// folders and lists, and the text files (header, footer, captions), all read and
// checked before the first picture is.

#include "Arguments.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvcli {

// A folder by its identity, whatever the spelling of its path.
struct FolderId {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const FolderId& other) const { return Device == other.Device && Inode == other.Inode; }
};
std::optional<FolderId> FolderIdOf(const std::string& folder);

// A folder's JPEG files as the window's file list shows them: regular files (links
// followed) named *.jpg or *.jpeg in any case, hidden ones left out, sorted by name
// ignoring case (Unicode's simple case folding) and then by the name itself. With
// `leaveOutThumbnails` (the page's own folder) a file "Thumb"+N or "Thumb2x"+N is left
// out when N is among them: it is a thumbnail an earlier run wrote. "Cannot open folder %s" with the
// reason when the folder cannot be read.
std::vector<std::string> JpegFilesOf(const std::string& folder, bool leaveOutThumbnails);

// The picture paths of the inputs, in order: a path as given, a folder's JPEG files, a
// list's entries (one per line, or ending with NUL bytes when `nulSeparated`; empty
// entries skipped; "-" is standard input), each taken the same way. `pageFolder` is the
// page's own folder, whose earlier thumbnails a folder input leaves out.
std::vector<std::string> PicturePaths(const std::vector<Input>& inputs, bool nulSeparated,
                                      const std::optional<FolderId>& pageFolder);

// A text file that must be UTF-8, as read: a UTF-8 byte-order mark is allowed and kept.
// Fails with a message naming the file: UTF-16 and UTF-32 are recognised by their
// byte-order mark or their zero bytes and named; otherwise the first line that is not
// UTF-8 is named, with the offending byte.
std::string ReadUtf8File(const std::string& path);

// NAME<TAB>CAPTION lines of a captions file (a byte-order mark dropped, empty lines
// skipped). "FILE:LINE: no TAB between name and caption" for a line without one.
struct CaptionLine {
    std::string Name;
    std::string Caption;
};
std::vector<CaptionLine> ReadCaptions(const std::string& path);

// The key a caption's name and a picture's name are matched by: the same key means the
// same name ignoring case and Unicode normal form (a name in decomposed form, as a Mac
// writes it, matches the composed one). Names that are not UTF-8 are taken byte for byte.
std::u32string CaptionKey(const std::string& name);

}  // namespace qvcli
