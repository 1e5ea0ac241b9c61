#pragma once
// A page written by Quiltview, read back into what made it: the header text, the
// pictures with their captions, the footer lines and the settings. Generating again from
// what is read, into the same folder, writes the page's very bytes.
//
// Only the table is read strictly, line by line as the page writer makes it (blanks
// around its lines and the case of its tags may have been changed by hand); the header
// and the footer are the author's text and are taken as they are. A page that is not
// Quiltview's, or whose table was changed beyond recognition, is refused with a message
// that says what could not be read and on which line. Reading takes time and memory in
// proportion to the page, never more, whatever the page holds.

#include "Errors.h"
#include "GeneratePage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Selection;

// A page that cannot be read back.
class EPageUnreadable : public Exception {
public:
    using Exception::Exception;
};

struct PagePicture {
    std::string Name;  // the bare file name, the link's percent-encoding decoded
    std::string Caption;
};

// The Columns settings that make a page's rows.
struct PageColumns {
    // The cells of the first row when the rows break (1 to 1000); 0 when they do not.
    int Exactly = 0;
    // When the rows do not break: every setting above this (the number of pictures)
    // makes the same one row.
    int MoreThan = 0;
    // `current` when it makes these rows, else the setting that does.
    int Choose(int current) const;
};

struct PageContents {
    // Everything before the table line, without what a run adds itself: the
    // <META CHARSET="UTF-8"> after <HEAD>, or the byte-order mark, that makes browsers
    // read the page as UTF-8.
    std::string HeaderText;
    std::vector<std::string> FooterLines;
    std::vector<PagePicture> Pictures;
    int LineSize = 1;
    // The caption word (as PageSettings::CaptionAlign has it); none when the page has no
    // pictures to tell.
    std::optional<std::string> CaptionAlign;
    PageColumns Columns;
    // The classic table or the responsive grid: generating again keeps it.
    PageStyle Style = PageStyle::Classic;
    // Generating with these (and any Columns that Columns.Choose gives) makes exactly the
    // page's bytes. False for a page changed by hand in ways the writer would not repeat
    // (other line breaks, blanks, the case of tags, links encoded otherwise).
    bool Exact = false;
};

// Pages larger than this are not read: 32 MiB, some two hundred thousand pictures.
constexpr std::size_t MaxPageBytes = std::size_t{32} << 20;

// The parts of a page's text; `pageName` names it in errors. EPageUnreadable when the
// text is not a page written by Quiltview: no table line, or a table whose lines are not
// the writer's (a line that is not where it should be, a link that is not a bare file
// name, a thumbnail that is not the picture's, two pictures of one name, captions placed
// differently from cell to cell, rows that no Columns setting makes), or that ends before
// its table does.
PageContents ParsePageText(const std::string& page, const std::string& pageName);

// The quality at which our encoder writes exactly the quantisation tables of this JPEG
// stream; nullopt when it writes no such tables at any quality (another encoder, or not
// a JPEG stream at all).
std::optional<int> ThumbnailQuality(const std::uint8_t* data, std::size_t size);

struct OpenedPage : PageContents {
    std::string Folder;  // the page's folder, where its copies and thumbnails are: "" or ending in '/'
    // From the first thumbnail whose tables are our encoder's; 100 when none are.
    int Quality = 100;
    bool QualityFound = false;
};

// Reads the page file at `path` and the quality from its thumbnails. "Cannot open file %s"
// when it cannot be read; EPageUnreadable when it is larger than `maxBytes` or is not
// Quiltview's (ParsePageText).
OpenedPage ReadPage(const std::string& path, std::size_t maxBytes = MaxPageBytes);

// The settings that generate the page again: the page's own, with `current`'s columns when
// they make the same rows and its caption position when the page has no pictures.
PageSettings SettingsOfPage(const OpenedPage& page, const PageSettings& current);

// Appends the page's pictures to `selection` in order, each loaded from its copy in the
// page's folder (only its header when `headerOnly`, as the batch tool loads) with its
// caption. A name the selection already holds is skipped. Returns how many were
// appended. Fails as loading the picture fails; the pictures before it stay appended.
int AppendPagePictures(const OpenedPage& page, Selection& selection, bool headerOnly = false);

}  // namespace qv
