#pragma once
// A generation run: thumbnails, copies and the page, written in selection order.

#include "JPEGImage.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class ThumbnailCache;

struct PageSettings {
    int Columns = 5;                      // 1..1000
    int LineSize = 1;                     // 0..999
    std::string CaptionAlign = "Bottom";  // "Top", "Left", "Right" or "Bottom"
    int Quality = 100;                    // 1..100
};

struct PageEntry {
    std::string Name;   // bare file name as listed
    TJPEGPic* Picture;  // not owned; read, never changed in what it shows
};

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
    // Thumbnails made before from the same picture bytes at the same settings come from
    // here, and new ones are kept in it; the files are the same with it or without it.
    // Not owned; null: every thumbnail is made.
    ThumbnailCache* Cache = nullptr;
    // Files that already hold exactly what the run would write into them (thumbnails,
    // copies, the page) are left as they are instead of being written again.
    bool SkipUnchanged = false;
};

// Writes, into the page's folder, for each entry in order the thumbnail "Thumb"+N and
// the copy N, then the page file. `headerText` is not changed: the page is built from
// a copy. Fails before writing anything when a thumbnail name would land on another
// selected picture's name. On an error at picture k, the files of pictures 1..k-1
// (and the thumbnail of k when its copy failed) stay, and no page file is written.
// Thumbnails are decoded straight into the resampler, so the run needs no bitmap of
// the caller's.
void GeneratePage(const std::string& pagePath, const std::vector<PageEntry>& entries, const std::string& headerText,
                  const std::vector<std::string>& footerLines, const PageSettings& settings,
                  const GenerateOptions& options = {});

// The page text the run writes for these inputs (no files touched).
std::string BuildPageText(const std::vector<PageEntry>& entries, const std::string& headerText,
                          const std::vector<std::string>& footerLines, const PageSettings& settings);

}  // namespace qv
