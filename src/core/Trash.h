#pragma once
// The desktop's trash: a file moved there can be restored from the file manager, so
// nothing a user asked to throw away is gone for good by mistake. GIO does the moving, as
// file managers do: the home trash ($XDG_DATA_HOME/Trash) for files on the home file
// system, and the file system's own $topdir/.Trash/$uid or $topdir/.Trash-$uid for files
// elsewhere, each with the record of where the file came from.

#include <string>

namespace qv {

struct TrashOutcome {
    bool Moved = false;
    // The file's file system offers no trash the user can write to (a removable or
    // system mount without one): deleting for good is all that remains, and only the
    // user may choose that.
    bool NoTrash = false;
    // Why the file was not moved, in the system's words ("No such file or directory").
    std::string Reason;
};

// Moves the file (a symbolic link itself, not what it leads to) at `path` to the trash,
// with the record the trash keeps of where it came from. The path is taken byte for
// byte, so names that are not UTF-8 go too. Never deletes anything. GIO reads
// $XDG_DATA_HOME once per process, at the first use of the trash.
TrashOutcome MoveToTrash(const std::string& path);

}  // namespace qv
