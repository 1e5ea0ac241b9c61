#pragma once
// The files a run would write over, looked at before anything is written. Quiltview
// replaces what it wrote for the page without asking; a file it did not write (another
// photo that happens to bear a picture's name, an unrelated "Thumbs.jpg") is someone's
// data, and replacing it needs the user's word.

#include "Errors.h"
#include "GeneratePage.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qv {

// The bare names a page's links lead to: every HREF and SRC value that names a file of
// the page's own folder, percent-decoded as a browser would (links to other folders and
// to other sites are left out).
// A srcset's candidates count as links too.
std::set<std::string> LinkedNames(const std::string& pageText);
// LinkedNames of the page file at `pagePath`; none when it is missing, cannot be read or
// is larger than any page of ours.
std::set<std::string> LinkedNamesOfPageFile(const std::string& pagePath);
// Only the names in its srcset attributes: the sharp thumbnails it shows.
std::set<std::string> SrcsetNamesOfPageFile(const std::string& pagePath);

// Whether a text is a page that Quiltview wrote: it holds the table line of a page
// ("<TABLE WIDTH = "100%" BORDER="n">" and a "</TABLE>" after it), or the default
// header's GENERATOR line.
bool IsQuiltviewPage(const std::string& pageText);

// What a look at the folder tells a waiting user while it makes thumbnails to compare,
// which takes as long as a run's thumbnails: Progress(k, n, name) before picture k of n
// has its thumbnail made, and Cancelled(), asked then, stops the look with EAbort. Both
// optional.
struct CheckProgress {
    std::function<void(int k, int n, const std::string& name)> Progress;
    std::function<bool()> Cancelled;
};

// The files in `pagePath`'s folder that a run of `entries` with `settings` would replace
// and that Quiltview did not write for this page, in the order the run would write them
// (each picture's files in the order of PictureFileNames), as full paths. Every thumbnail and copy
// target that exists is looked at (a symbolic link by what it leads to; it would be
// replaced, not followed) and counts as Quiltview's own when
//  - the page already at `pagePath` links to it (regenerating a page into its own folder),
//  - it already holds exactly the bytes the run would write (a thumbnail is made to see), or
//  - it is the picture's own file, which the run leaves alone (TJPEGImage::SaveCopy);
// every other existing target is foreign. Thumbnails are made turned upright by the
// pictures' EXIF orientation unless `upright` is false, as the run makes them, through
// `cache` when there is one (so that the run then takes them from there rather than
// decoding each picture again), reporting to `watch`. A target that is not a regular file
// or a link (a folder, a device, a named pipe, a socket), the page's own path included, is
// never written: "Cannot create file %s", naming it, with the reason. Nothing is written.
//
// The window calls it before a run and, when the list is not empty, asks whether to
// replace these files; GeneratePage checks the same unless told to replace them
// (GenerateOptions::ReplaceForeignFiles).
std::vector<std::string> ForeignTargets(const std::string& pagePath, const std::vector<PageEntry>& entries,
                                        const PageSettings& settings, bool upright = true,
                                        ThumbnailCache* cache = nullptr, const CheckProgress& watch = {});

// A run that would replace foreign files (see ForeignTargets) and was not told to:
// "These files in the folder would be replaced: NAME, NAME, ..." (bare names).
class EForeignFiles : public Exception {
public:
    explicit EForeignFiles(std::vector<std::string> files);
    // The files' full paths, in the order ForeignTargets gives them.
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::vector<std::string> files_;
};

// Before anything is written: every existing target, the page included, is a regular
// file or a link (else "Cannot create file %s"), and, unless `replaceForeign`, none is
// foreign (else EForeignFiles). GeneratePage's own check.
void CheckTargets(const std::string& pagePath, const std::vector<PageEntry>& entries, const PageSettings& settings,
                  bool replaceForeign, bool upright = true, ThumbnailCache* cache = nullptr,
                  const CheckProgress& watch = {});

}  // namespace qv
