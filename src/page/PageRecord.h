#pragma once
// What Quiltview wrote for one page, remembered outside the page's folder, so that the
// files of pictures taken off the page can be found again and only those.
//
// A page's record lists each thumbnail (the sharp one of a responsive page too) and copy
// a run wrote (or found already holding
// what it would write) with the file's stamp as the run left it: device, inode, size,
// modification and change time (FileStamp). A file counts as the page's own only while
// it has exactly that stamp; a file edited, replaced or put there by anyone since has
// another inode or change time, which no program can set back. A copy that is the
// picture's own file (the page in the pictures' folder) is never recorded: the run did
// not write it, so nothing can take it for a file of the page.
//
// The record lives in $XDG_STATE_HOME/quiltview/pages (by default
// ~/.local/state/quiltview/pages), one file per page, named by a hash of the page's
// absolute path: a file in the page's folder would be published with it, and the page's
// own bytes stay those of a page without it.

#include "FileIO.h"
#include "GeneratePage.h"
#include "Trash.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RecordedFile {
    std::string Name;  // a bare name in the page's folder
    FileStamp Stamp;
};

// The record of the page at `pagePath`: its path (absent when there is no state folder
// or the page's folder cannot be resolved), and the files it lists.
struct PageRecord {
    std::optional<std::string> Path;
    std::vector<RecordedFile> Files;
};

// Reads the record of the page at `pagePath`. A missing or unreadable record lists
// nothing (nothing is then known to be the page's own).
PageRecord ReadPageRecord(const std::string& pagePath);

// Whether the file `name` of the page's folder is one the record lists and still has
// the recorded stamp.
bool RecordedUnchanged(const PageRecord& record, const std::string& folder, const std::string& name);

// What a run left in the page's folder of the pictures no longer on it, as full paths
// in the record's order.
struct Leftovers {
    // Files Quiltview wrote for this page, unchanged since: the page uses them no more.
    std::vector<std::string> Unused;
    // Files of those names that changed since they were written (or are no regular file
    // now): someone's data, never taken.
    std::vector<std::string> Changed;
};

// A picture of a page as a run wrote it: with a sharp thumbnail or without.
struct PictureOnPage {
    PageEntry Entry;
    bool SharpThumbnail = false;
};

// After a run has written the page at `pagePath` with `pictures`: records each one's
// files (PictureFileNames) as the run left them, and the Unused leftovers of
// `before` (the record as it was before the run) so that a later run can still take
// them; returns the leftovers. A record that cannot be written is left as it was (the
// page is written all the same).
Leftovers RecordRun(const std::string& pagePath, const std::vector<PictureOnPage>& pictures, const PageRecord& before);

// What moving leftovers to the trash did.
struct PruneOutcome {
    std::vector<std::string> Moved;  // full paths
    // Files left where they are, each with why (changed since, no trash, ...).
    std::vector<std::pair<std::string, std::string>> Kept;
};

// Moves each of `unused` (Leftovers::Unused of the page at `pagePath`) to the desktop's
// trash (MoveToTrash), after checking again that the record lists it with its current
// stamp, and takes the moved ones off the record. Never deletes anything.
PruneOutcome MoveLeftoversToTrash(const std::string& pagePath, const std::vector<std::string>& unused);

}  // namespace qv
