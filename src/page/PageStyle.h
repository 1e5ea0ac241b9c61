#pragma once
// How each kind of page lays out its pictures. The run, the page text builder and the
// page reader all write through a PageLayout, so what a classic or a responsive page
// looks like is said here and nowhere else. The classic layout is the table pages have
// always had, byte for byte.

#include "GeneratePage.h"
#include "PageFormat.h"
#include "Thumbnail.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One picture's cell, as the layout needs it.
struct PageCell {
    std::string Name;
    std::string Caption;
    // The 100-pixel thumbnail's size and whether a sharp one goes beside it; the classic
    // table says neither.
    ThumbnailShape Shape;
};

class PageLayout {
public:
    virtual ~PageLayout() = default;
    virtual PageStyle Style() const = 0;
    // What a run appends after the header: the opening, one cell per picture (k from 1),
    // the closing and the footer lines.
    virtual void AppendOpening(std::string& page, const PageSettings& settings) const = 0;
    virtual void AppendCell(std::string& page, int k, const PageSettings& settings, const PageCell& cell) const = 0;
    virtual void AppendClosing(std::string& page, const std::vector<std::string>& footerLines) const = 0;
    // What the finished page needs in its header (its first `headerSize` bytes): the
    // character set, and for the responsive page its viewport and style sheet.
    virtual void Declare(std::string& page, std::size_t headerSize) const = 0;
    // The text before a page's table with what Declare may have put into it taken out
    // again; nullopt when it is not there.
    virtual std::optional<std::string> Undeclared(const std::string& headerText) const = 0;
    // Whether pictures get a sharp thumbnail beside the 100-pixel one (when wide enough).
    virtual bool SharpThumbnails() const = 0;
};

const PageLayout& LayoutOf(PageStyle style);

// The style's word on the command line and in messages: "classic", "responsive".
const char* StyleWord(PageStyle style);

// The pictures a responsive page shows at once (loading="lazy" on the others): about a
// screen's worth of rows at the chosen columns.
int EagerPictures(int columns);

// What a screen reader says for a picture: its caption as plain text (tags removed,
// character references decoded, blank space run together), else the file name without
// its extension; a name that is not UTF-8 is read as Latin-1, as the window shows it.
std::string AltText(const std::string& caption, const std::string& name);

// A name as it goes into a srcset: EncodeNameForLink, and blank space and ',' encoded
// too, which would otherwise split the candidate.
std::string EncodeNameForSrcset(const std::string& name);

// The text as an HTML attribute's value in double quotes: '&', '"', '<' and '>' escaped.
std::string EscapeAttribute(const std::string& text);

// The responsive page's container line, which says its columns, border and caption
// position: <div class="quiltview caption-WORD" style="--columns: C; --border: Bpx">.
std::string ResponsiveContainerLine(int columns, int lineSize, const std::string& captionAlign);

}  // namespace qv
