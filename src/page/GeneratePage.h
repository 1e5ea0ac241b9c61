#pragma once
// A generation run: thumbnails, copies and the page, written in selection order.

#include "JPEGImage.h"
#include "PageFormat.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class ThumbnailCache;
struct Leftovers;

struct PageSettings {
    int Columns = 5;                      // 1..1000
    int LineSize = 1;                     // 0..999
    std::string CaptionAlign = "Bottom";  // where captions stand: "Top", "Left", "Right" or "Bottom"
    int Quality = 100;                    // 1..100
    // The classic table, or the responsive page with a sharp thumbnail beside each one.
    PageStyle Style = PageStyle::Classic;
};

struct PageEntry {
    std::string Name;   // bare file name as listed
    TJPEGPic* Picture;  // not owned; read, never changed in what it shows
    // The user's own file when the page links a file made from it under another name (a
    // HEIC's JPEG): progress and failures name it, the file the user knows. Empty: Name.
    std::string Source = {};
};

// The name a run's progress and messages give an entry.
inline const std::string& ShownName(const PageEntry& entry) { return entry.Source.empty() ? entry.Name : entry.Source; }

// What a caller may learn of and do to a run while it works. All optional.
struct GenerateOptions {
    // Called before picture k (1-based) of n is written.
    std::function<void(int k, int n, const std::string& name)> Progress;
    // Checked before each picture; true stops the run with EAbort, leaving what an
    // error at that picture would leave.
    std::function<bool()> Cancelled;
    // Threads that make thumbnails; 0 means one per core. With more than one, worker
    // threads decode the pictures while the run lasts, so nothing else may change or
    // decode them meanwhile (Progress and Cancelled included). Files, their order and
    // their bytes are the same for any number.
    int Jobs = 1;
    // Thumbnails of pictures turned upright by their EXIF orientation (false: as stored).
    bool TurnUpright = true;
    // Copies of pictures that carry the place they were taken made without it (see
    // WriteCopy in Copies.h); all other copies stay byte for byte.
    bool RemoveLocation = false;
    // Files in the page folder that Quiltview did not write for this page (see
    // ForeignTargets in Targets.h) are replaced only when this is true, which the user
    // must have agreed to; otherwise the run fails with EForeignFiles before writing
    // anything.
    bool ReplaceForeignFiles = false;
    // With it, a picture whose thumbnail cannot be made (it cannot be read or decoded,
    // it is empty, too large or too flat) is left out of the page: no files for it, no
    // cell; this is called with its error and the run goes on. Without it the run stops
    // at such a picture.
    std::function<void(int k, const std::string& name, const std::exception& error)> LeftOut;
    // libjpeg's warnings about picture k's data (damaged or missing data: the thumbnail
    // shows what could be read) as one line (Thumbnailer::LastWarning), before its files
    // are written.
    std::function<void(int k, const std::string& name, const std::string& warning)> Warning;
    // Thumbnails made before from the same picture bytes at the same settings come from
    // here, and new ones are kept in it; the files are the same with it or without it.
    // Not owned; null: every thumbnail is made.
    ThumbnailCache* Cache = nullptr;
    // Files that already hold exactly what the run would write into them (thumbnails,
    // copies, the page) are left as they are instead of being written again.
    bool SkipUnchanged = false;
    // With it, the run keeps the page's record of the files it wrote (PageRecord.h) and,
    // once the page is written, tells which files of pictures no longer on the page it
    // left in the folder. Nothing is taken away: that is the caller's to ask.
    std::function<void(const Leftovers&)> LeftBehind;
};

// Writes, into the page's folder, for each entry in order the thumbnail "Thumb"+N, on a
// responsive page the sharp thumbnail "Thumb2x"+N (pictures at least 200 pixels wide),
// and the copy N, then the page file; then removes the sharp thumbnails that the page it
// replaced linked and this one no longer has (a page turned classic again). `headerText` is not changed: the page is built from
// a copy. Fails before writing anything when a thumbnail name would land on another
// selected picture's name or another picture's thumbnail, when the page's own name is one of the pictures' or their
// thumbnails' names, when a target is not a regular file, and when a target is foreign
// (see GenerateOptions::ReplaceForeignFiles). Then removes the temporary files that
// killed runs left in the page folder (RemoveStaleTemporaryFiles). On an error at
// picture k, the files of pictures 1..k-1 (and the thumbnail of k when its copy failed)
// stay, and no page file is written; an error in making k's thumbnail names the picture
// (Exception::Subject). Thumbnails are decoded straight into the resampler.
void GeneratePage(const std::string& pagePath, const std::vector<PageEntry>& entries, const std::string& headerText,
                  const std::vector<std::string>& footerLines, const PageSettings& settings,
                  const GenerateOptions& options = {});

// The page text the run writes for these inputs (no files touched). A responsive page
// reads each picture's size (turned upright unless `upright` is false) from its header.
std::string BuildPageText(const std::vector<PageEntry>& entries, const std::string& headerText,
                          const std::vector<std::string>& footerLines, const PageSettings& settings,
                          bool upright = true);

}  // namespace qv
