/*
 * Reads a generated page back into the header, footer, pictures and settings it was made from.
 * ParsePageText scans the page line by line and hands each line that could open a table to one of
 * two parsers, which throw a TableError at the first line that does not fit. From the first whole
 * table, HeaderOf recovers the header by writing candidate pages again and comparing them with the
 * original byte for byte. ReadPage wraps this for a file and works out the JPEG quality from the
 * thumbnails beside it. SettingsOfPage and AppendPagePictures then turn the opened page into
 * settings and a filled selection.
 */
#include "PageReader.h"

#include "FileIO.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "PageFormat.h"
#include "PageStyle.h"
#include "Selection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

// The largest column count either parser accepts. A classic table of one row must stay below it,
// because such a row of n pictures needs at least n + 1 columns: 999 pictures still fit a setting
// of 1000.
constexpr int MaxColumns = 1000;

// ---- lines -----------------------------------------------------------------------------

// Walks a text line by line, a line ending at CR LF, LF or CR (hand-edited pages may have
// any of them), counting lines from 1.
class LineCursor {
public:
    // Holds only a view, so the text must outlive the cursor and the lines it hands out. Copying a
    // cursor is cheap and gives an independent position, which is how a parser can look ahead
    // without moving its caller.
    explicit LineCursor(std::string_view text, std::size_t pos = 0, int number = 1)
        : text_(text), pos_(pos), number_(number)
    {}

    // A text that ends with a line break is at its end right after it; no further empty line is
    // reported.
    bool AtEnd() const { return pos_ >= text_.size(); }
    std::size_t Position() const { return pos_; }
    // The number of the line Next() will return. The line just returned is therefore Number() - 1,
    // the form the parsers use in their errors.
    int Number() const { return number_; }

    // The next line, without its line break; the cursor moves past it.
    std::string_view Next()
    {
        const std::size_t start = pos_;
        std::size_t end = start;
        while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n')
            ++end;
        pos_ = end;
        // CR LF is stepped over as one break, so "a\r\nb" moves the position from 0 to 3 and the
        // count by one. A last line without a break leaves the position at the text's size.
        if (pos_ < text_.size())
            pos_ += (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
        ++number_;
        return text_.substr(start, end - start);
    }

private:
    std::string_view text_;
    std::size_t pos_;
    int number_;
};

// Line breaks need no mention here, since LineCursor has already cut them off.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimStart(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text)
{
    text = TrimStart(text);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Takes `literal` off the front of `text` when it is there, ignoring case.
bool Consume(std::string_view& text, std::string_view literal)
{
    // The size is compared first, so a shorter text simply does not match. On a mismatch the text
    // is left untouched, which lets callers try an optional part and go on from the same place.
    if (text.size() < literal.size() || !EqualIgnoringAsciiCase(text.substr(0, literal.size()), literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

// A short, printable piece of a line for a message: control bytes shown as '?', cut at a
// character's start.
std::string Excerpt(std::string_view line)
{
    constexpr std::size_t longest = 60;
    std::size_t size = std::min(line.size(), longest);
    if (size < line.size()) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx). With a two-byte character at
        // offsets 59 and 60, the byte at 60 is a continuation, so the cut moves to 59 and the
        // character is left out whole.
        while (size > 0 && (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80)
            --size;
    }
    std::string text = "\"";
    for (const char c : line.substr(0, size))
        text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    text += size < line.size() ? "...\"" : "\"";
    return text;
}

// ---- the table ---------------------------------------------------------------------------

// A failure while reading a table, with the line it is about.
struct TableError {
    // Counted from 1 in the whole page, not from the table's start. The error stays inside this
    // file: ParsePageText catches it and puts the line number into its own message.
    int Line = 0;
    std::string What;
};

// What one classic cell line yields. The caption position is kept per cell because every cell
// states it, and ParseTable has to check that they agree.
struct CellAt {
    PagePicture Picture;
    std::string AlignWord;
};

// The common result of both parsers. AlignWord stays empty for a classic table without pictures,
// as only cells carry it there; Shapes stays empty for every classic table.
struct Table {
    PageStyle Style = PageStyle::Classic;
    int LineSize = 1;
    std::vector<PagePicture> Pictures;
    std::vector<ThumbnailShape> Shapes;  // the responsive page's, one per picture
    std::optional<std::string> AlignWord;
    // Either Exactly or MoreThan is set by a parser, depending on whether the rows reveal the
    // column count.
    PageColumns Columns;
    std::size_t End = 0;  // where the footer starts: just after the "</TABLE>" line's break
    int EndLine = 0;      // the number of the footer's first line
};

// Digits only, at most `maxDigits` of them.
std::optional<int> SmallNumber(std::string_view digits, std::size_t maxDigits)
{
    // The digit limit also keeps the sum below within an int: callers allow at most nine digits,
    // and 999999999 still fits.
    if (digits.empty() || digits.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The border of a table line as the writer makes it, blanks around it and case aside.
std::optional<int> TableLineBorder(std::string_view line)
{
    line = Trim(line);
    // After the fixed start, one to three digits and the two closing characters must remain, hence
    // 3 to 5 bytes. BORDER="12"> leaves 12">, four bytes, of which the first two are the number.
    if (!Consume(line, "<TABLE WIDTH = \"100%\" BORDER=\"") || line.size() < 3 || line.size() > 5 ||
        line.substr(line.size() - 2) != "\">")
        return std::nullopt;
    // "007" is not what the writer makes, but it says the same.
    return SmallNumber(line.substr(0, line.size() - 2), 3);
}

// A name the page can stand for: a file right beside it.
bool IsBareFileName(const std::string& name)
{
    // The name is later appended to the page's folder to find the picture and its thumbnail, so a
    // slash, "." or ".." would lead to something other than a file in that folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

// "        <A HREF="N"><IMG SRC="ThumbN" ALT="" ALIGN=A></A>C"
CellAt ParseCellLine(std::string_view line, int number)
{
    // Built before anything is taken off the line, so that each of the shape checks below can
    // report the same message with the whole line in it.
    const std::string shape =
        "is not a thumbnail link as Quiltview writes it (<A HREF=\"NAME\"><IMG SRC=\"ThumbNAME\" ALT=\"\" "
        "ALIGN=...></A>CAPTION): " +
        Excerpt(line);
    std::string_view rest = TrimStart(line);
    if (!Consume(rest, "<A HREF=\""))
        throw TableError{number, shape};
    // The first quote ends the name, because the writer percent-encodes a quote that belongs to
    // the name.
    const std::size_t linkEnd = rest.find('"');
    if (linkEnd == std::string_view::npos)
        throw TableError{number, shape};
    const std::string_view link = rest.substr(0, linkEnd);
    rest.remove_prefix(linkEnd);
    if (!Consume(rest, "\"><IMG SRC=\""))
        throw TableError{number, shape};
    const std::size_t sourceEnd = rest.find('"');
    if (sourceEnd == std::string_view::npos)
        throw TableError{number, shape};
    const std::string_view source = rest.substr(0, sourceEnd);
    rest.remove_prefix(sourceEnd);
    if (!Consume(rest, "\" ALT=\"\" ALIGN="))
        throw TableError{number, shape};
    // The ALIGN value has no quotes around it, so it is ended by the closing of the image tag and
    // the start of "</A>".
    const std::size_t alignEnd = rest.find("></");
    if (alignEnd == std::string_view::npos)
        throw TableError{number, shape};
    const std::string_view align = rest.substr(0, alignEnd);
    rest.remove_prefix(alignEnd);
    if (!Consume(rest, "></A>"))
        throw TableError{number, shape};

    // Names are compared decoded, not as written, so a link and an image source that encode the
    // same name differently still match.
    const std::optional<std::string> name = DecodeNameFromLink(link);
    if (!name || !IsBareFileName(*name))
        throw TableError{number, "the link " + Excerpt(link) + " is not the name of a file beside the page"};
    const std::optional<std::string> thumbnail = DecodeNameFromLink(source);
    if (!thumbnail || *thumbnail != ThumbnailName(*name))
        throw TableError{number, "the thumbnail " + Excerpt(source) + " is not the one of " + Excerpt(*name)};
    // Turns the attribute back into the caption's own position: ALIGN=Right stands for the word
    // "Left".
    const std::optional<std::string> word = CaptionWordOfAlign(std::string(align));
    if (!word)
        throw TableError{number,
                         "the caption position ALIGN=" + Excerpt(align) +
                             " is not one of Quiltview's (Top, Left, Right, Bottom)"};
    // Whatever follows "</A>" is the caption, kept as the HTML it is. Only the start of the line
    // was trimmed, so blanks at the caption's end survive and the page can be rebuilt exactly.
    return CellAt{PagePicture{*name, std::string(rest)}, *word};
}

// With atEnd set, `found` is ignored, so callers may pass an empty view.
std::string Expected(const char* what, std::string_view found, bool atEnd)
{
    return std::string("expected ") + what + (atEnd ? ", but the page ends there" : ", found " + Excerpt(found));
}

// The table that starts on the table line at `cursor` (already past it).
Table ParseTable(LineCursor cursor, int lineSize)
{
    Table table;
    table.LineSize = lineSize;
    // Parallel lists, one entry per row: its number of cells and the line of its "<TR>". The shape
    // of the table can be judged only once all rows are known, and the errors still need their
    // lines.
    std::vector<int> rowCells;
    std::vector<int> rowLines;
    // Keyed by NameKey instead of the raw name, with the line of the first cell that used the key,
    // for the message about duplicates.
    std::unordered_map<std::u32string, int> nameLines;
    int firstAlignLine = 0;

    // Each step of the table needs a further line, so running out of text is an error here and not
    // a normal end.
    auto next = [&](const char* what, std::string_view& line) {
        if (cursor.AtEnd())
            throw TableError{cursor.Number(), Expected(what, {}, true)};
        line = cursor.Next();
    };
    auto isTag = [](std::string_view line, std::string_view tag) { return EqualIgnoringAsciiCase(Trim(line), tag); };

    std::string_view line;
    next("the first row (\"<TR>\") after the table line", line);
    if (!isTag(line, "<TR>"))
        throw TableError{cursor.Number() - 1, Expected("the first row (\"<TR>\") after the table line", line, false)};
    for (;;) {
        // The cursor has just passed this row's "<TR>", on the first round and on later ones
        // alike.
        const int rowLine = cursor.Number() - 1;
        int cells = 0;
        for (;;) {
            next("a thumbnail (\"<TD>\") or the end of the row (\"</TR>\")", line);
            if (isTag(line, "</TR>"))
                break;
            if (!isTag(line, "<TD>"))
                throw TableError{cursor.Number() - 1,
                                 Expected("a thumbnail (\"<TD>\") or the end of the row (\"</TR>\")", line, false)};
            next("the thumbnail's link", line);
            const int cellLine = cursor.Number() - 1;
            CellAt cell = ParseCellLine(line, cellLine);
            next("the end of the thumbnail (\"</TD>\")", line);
            if (!isTag(line, "</TD>"))
                throw TableError{cursor.Number() - 1, Expected("the end of the thumbnail (\"</TD>\")", line, false)};

            // On a duplicate, emplace keeps the earlier entry, so seen->second is the line of the
            // first occurrence. This has to come before the picture is moved into the table.
            const auto [seen, added] = nameLines.emplace(NameKey(cell.Picture.Name), cellLine);
            if (!added)
                throw TableError{cellLine,
                                 "the picture " + Excerpt(cell.Picture.Name) + " is there twice (line " +
                                     std::to_string(seen->second) + ")"};
            // The first cell decides the position for the page. A page has a single caption
            // setting, so cells that differ could not be written again.
            if (!table.AlignWord) {
                table.AlignWord = cell.AlignWord;
                firstAlignLine = cellLine;
            } else if (*table.AlignWord != cell.AlignWord) {
                throw TableError{cellLine,
                                 "its caption position (" + cell.AlignWord + ") is not the one of line " +
                                     std::to_string(firstAlignLine) + " (" + *table.AlignWord + ")"};
            }
            table.Pictures.push_back(std::move(cell.Picture));
            ++cells;
        }
        // Empty rows are recorded too. An empty last row is normal: it appears whenever the last
        // picture filled its row and the writer had already opened the next one.
        rowCells.push_back(cells);
        rowLines.push_back(rowLine);
        next("another row (\"<TR>\") or the end of the table (\"</TABLE>\")", line);
        if (isTag(line, "</TABLE>"))
            break;
        if (!isTag(line, "<TR>"))
            throw TableError{cursor.Number() - 1,
                             Expected("another row (\"<TR>\") or the end of the table (\"</TABLE>\")", line, false)};
    }
    // The footer begins right here. Both values count from the start of the page, because the
    // cursor was copied with its position and line number.
    table.End = cursor.Position();
    table.EndLine = cursor.Number();

    // The rows a Columns setting c makes: c cells in each row but the last, which holds
    // the rest (fewer than c, none when the pictures fill their rows).
    const int n = static_cast<int>(table.Pictures.size());
    // A single row means the writer never reached a row break, so only a lower bound is known.
    // Five pictures in one row say that the setting was more than 5; a setting of exactly 5 would
    // have left a second, empty row.
    if (rowCells.size() == 1) {
        if (n >= MaxColumns)
            throw TableError{rowLines[0],
                             "a row of " + std::to_string(n) + " pictures, more than the " +
                                 std::to_string(MaxColumns - 1) + " that one row can hold"};
        table.Columns.MoreThan = n;
        return table;
    }
    // From here on there are at least two rows, and the first is a full one. With 3 columns, 7
    // pictures give rows of 3, 3 and 1, and 6 pictures give 3, 3 and 0.
    const int columns = rowCells[0];
    if (columns == 0 || columns > MaxColumns)
        throw TableError{rowLines[0],
                         "a first row of " + std::to_string(columns) +
                             " pictures, which no setting of 1 to 1000 columns makes"};
    // Checks the rows between the first and the last; a table of two rows has none of them.
    for (std::size_t row = 1; row + 1 < rowCells.size(); ++row) {
        if (rowCells[row] != columns)
            throw TableError{rowLines[row],
                             "a row of " + std::to_string(rowCells[row]) + " pictures where the first has " +
                                 std::to_string(columns)};
    }
    if (rowCells.back() >= columns)
        throw TableError{rowLines.back(),
                         "the last row holds as many pictures as the first (" + std::to_string(columns) +
                             "); the writer ends such a table with an empty row"};
    table.Columns.Exactly = columns;
    return table;
}

// ---- the responsive page's grid -----------------------------------------------------------

struct Container {
    int Columns = 0;
    int LineSize = 0;
    std::string AlignWord;
};

// Takes the text up to `end` off the front of `text`; nullopt when `end` is not there.
std::optional<std::string_view> TakeUntil(std::string_view& text, std::string_view end)
{
    // On success the end mark is dropped along with the text before it; when it is missing, `text`
    // stays as it was.
    const std::size_t at = text.find(end);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view taken = text.substr(0, at);
    text.remove_prefix(at + end.size());
    return taken;
}

// <div class="quiltview caption-WORD" style="--columns: C; --border: Bpx">
std::optional<Container> ContainerLine(std::string_view line)
{
    line = Trim(line);
    if (!Consume(line, "<div class=\"quiltview caption-"))
        return std::nullopt;
    Container container;
    // Each piece is looked for only when the one before was found, so a value in `border` implies
    // that `word` and `columns` hold one too and may be dereferenced below.
    const std::optional<std::string_view> word = TakeUntil(line, "\" style=\"--columns: ");
    const std::optional<std::string_view> columns = word ? TakeUntil(line, "; --border: ") : std::nullopt;
    const std::optional<std::string_view> border = columns ? TakeUntil(line, "px\">") : std::nullopt;
    if (!border || !line.empty())
        return std::nullopt;
    std::optional<std::string> alignWord;
    // The case of the page's word is ignored but the known spelling is stored, so "caption-left"
    // gives "Left".
    for (const char* known : {"Top", "Left", "Right", "Bottom"}) {
        if (EqualIgnoringAsciiCase(*word, known))
            alignWord = known;
    }
    // Four digits would allow up to 9999; the range check below narrows this to 1 to 1000. A
    // border of 0 is accepted.
    const std::optional<int> columnCount = SmallNumber(*columns, 4);
    const std::optional<int> lineSize = SmallNumber(*border, 3);
    if (!alignWord || !columnCount || !lineSize || *columnCount < 1 || *columnCount > MaxColumns)
        return std::nullopt;
    container.Columns = *columnCount;
    container.LineSize = *lineSize;
    container.AlignWord = *alignWord;
    return container;
}

// The value of ` NAME="VALUE"` at the front of `rest`, taken off it.
std::optional<std::string_view> Attribute(std::string_view& rest, std::string_view name)
{
    // Works on a copy and advances `rest` only when the whole attribute is there. A missing
    // optional attribute thus costs nothing, and the next one is tried at the same place.
    std::string_view probe = rest;
    if (!Consume(probe, " ") || !Consume(probe, name) || !Consume(probe, "=\""))
        return std::nullopt;
    const std::optional<std::string_view> value = TakeUntil(probe, "\"");
    if (value)
        rest = probe;
    return value;
}

// "<a href="N"><img src="ThumbN" [srcset="Thumb2xN 2x"] width="W" height="H" alt="A" [loading="lazy"]></a>"
std::pair<std::string, ThumbnailShape> ParseResponsiveImage(std::string_view line, int number)
{
    const std::string shape = "is not a thumbnail link as Quiltview writes it (<a href=\"NAME\"><img "
                              "src=\"ThumbNAME\" ... alt=\"...\"></a>): " +
        Excerpt(line);
    std::string_view rest = Trim(line);
    if (!Consume(rest, "<a href=\""))
        throw TableError{number, shape};
    const std::optional<std::string_view> link = TakeUntil(rest, "\"><img");
    // The attributes are accepted in this one order only. srcset and loading may be missing; src,
    // width, height and alt must be there.
    const std::optional<std::string_view> source = link ? Attribute(rest, "src") : std::nullopt;
    if (!source)
        throw TableError{number, shape};
    const std::optional<std::string_view> srcset = Attribute(rest, "srcset");
    const std::optional<std::string_view> width = Attribute(rest, "width");
    const std::optional<std::string_view> height = width ? Attribute(rest, "height") : std::nullopt;
    const std::optional<std::string_view> alt = height ? Attribute(rest, "alt") : std::nullopt;
    // An empty `alt` stands for any of width, height or alt missing, since each depends on the one
    // before. Past this check, width and height hold values. The alt text itself is not kept.
    if (!alt)
        throw TableError{number, shape};
    (void)Attribute(rest, "loading");
    if (!Consume(rest, "></a>") || !rest.empty())
        throw TableError{number, shape};

    const std::optional<std::string> name = DecodeNameFromLink(*link);
    if (!name || !IsBareFileName(*name))
        throw TableError{number, "the link " + Excerpt(*link) + " is not the name of a file beside the page"};
    const std::optional<std::string> thumbnail = DecodeNameFromLink(*source);
    if (!thumbnail || *thumbnail != ThumbnailName(*name))
        throw TableError{number, "the thumbnail " + Excerpt(*source) + " is not the one of " + Excerpt(*name)};
    ThumbnailShape thumbShape;
    if (srcset) {
        std::string_view candidate = *srcset;
        const std::optional<std::string_view> url = TakeUntil(candidate, " ");
        const std::optional<std::string> sharp = url ? DecodeNameFromLink(*url) : std::nullopt;
        if (!sharp || *sharp != SharpThumbnailName(*name) || candidate != "2x")
            throw TableError{number,
                             "the sharp thumbnail " + Excerpt(*srcset) + " is not the one of " + Excerpt(*name)};
        // Kept with the picture so that Rebuild can hand the same shape back to the page layout.
        thumbShape.Sharp = true;
    }
    // Digits only, so signs, units and fractions are refused, while 0 passes. Both limits keep the
    // number within an int.
    const std::optional<int> w = SmallNumber(*width, 5);
    const std::optional<int> h = SmallNumber(*height, 9);
    if (!w || !h)
        throw TableError{
            number, "the thumbnail's size " + Excerpt(*width) + " x " + Excerpt(*height) + " is not a size in pixels"};
    thumbShape.Width = *w;
    thumbShape.Height = *h;
    return {*name, thumbShape};
}

// The grid that starts at `cursor`, just past its container line.
Table ParseResponsiveTable(LineCursor cursor, const Container& container)
{
    Table table;
    table.Style = PageStyle::Responsive;
    table.LineSize = container.LineSize;
    // Position and columns come from the container line, so both are known even for a grid without
    // pictures, unlike in the classic table.
    table.AlignWord = container.AlignWord;
    table.Columns.Exactly = container.Columns;
    std::unordered_map<std::u32string, int> nameLines;

    auto next = [&](const char* what) {
        if (cursor.AtEnd())
            throw TableError{cursor.Number(), Expected(what, {}, true)};
        return cursor.Next();
    };
    auto isTag = [](std::string_view line, std::string_view tag) { return EqualIgnoringAsciiCase(Trim(line), tag); };
    auto captionOf = [](std::string_view line) -> std::optional<std::string> {
        line = Trim(line);
        // 13 is the length of "</figcaption>". Testing the size first keeps size() - 13 from
        // wrapping around on a shorter line. Blanks inside the element stay part of the caption.
        if (!Consume(line, "<figcaption>") || line.size() < 13 ||
            !EqualIgnoringAsciiCase(line.substr(line.size() - 13), "</figcaption>"))
            return std::nullopt;
        return std::string(line.substr(0, line.size() - 13));
    };

    for (;;) {
        std::string_view line = next("a picture (\"<figure>\") or the end of the grid (\"</div>\")");
        if (isTag(line, "</div>"))
            break;
        if (!isTag(line, "<figure>"))
            throw TableError{cursor.Number() - 1,
                             Expected("a picture (\"<figure>\") or the end of the grid (\"</div>\")", line, false)};
        std::string caption;
        line = next("the thumbnail's link");
        // The caption may stand before or after the image, so one line is tried as a caption on
        // either side of it.
        if (std::optional<std::string> before = captionOf(line)) {
            caption = std::move(*before);
            line = next("the thumbnail's link");
        }
        const int imageLine = cursor.Number() - 1;
        auto [name, shape] = ParseResponsiveImage(line, imageLine);
        line = next("the end of the picture (\"</figure>\")");
        // A caption after the image counts only when none with text came before. Otherwise the
        // line is left as it is, and the check for "</figure>" reports it.
        if (std::optional<std::string> after = captionOf(line); after && caption.empty()) {
            caption = std::move(*after);
            line = next("the end of the picture (\"</figure>\")");
        }
        if (!isTag(line, "</figure>"))
            throw TableError{cursor.Number() - 1, Expected("the end of the picture (\"</figure>\")", line, false)};
        // The name must still be intact here, for the key and for the message; it is moved into
        // the picture further down.
        const auto [seen, added] = nameLines.emplace(NameKey(name), imageLine);
        if (!added)
            throw TableError{imageLine,
                             "the picture " + Excerpt(name) + " is there twice (line " + std::to_string(seen->second) +
                                 ")"};
        table.Pictures.push_back(PagePicture{std::move(name), std::move(caption)});
        // Added together with the picture, so that the same index finds both; Rebuild relies on
        // this.
        table.Shapes.push_back(shape);
    }
    table.End = cursor.Position();
    table.EndLine = cursor.Number();
    return table;
}

// ---- the header ------------------------------------------------------------------------

// The page the writer makes from this header and the table's parts.
std::string Rebuild(const std::string& header, const Table& table, const std::vector<std::string>& footer,
                    std::size_t sizeHint)
{
    std::string page;
    page.reserve(sizeHint + 64);
    page = header;
    PageSettings settings;
    settings.Style = table.Style;
    // Without an exact count, the smallest one that keeps all pictures in one row is used: more
    // than 5 becomes 6. A larger one would give the same classic table.
    settings.Columns = table.Columns.Exactly ? table.Columns.Exactly : table.Columns.MoreThan + 1;
    settings.LineSize = table.LineSize;
    // The fallback is reached only for a classic table without pictures, where no cell is there to
    // show the position.
    settings.CaptionAlign = table.AlignWord.value_or("Bottom");
    const PageLayout& layout = LayoutOf(table.Style);
    layout.AppendOpening(page, settings);
    for (std::size_t k = 0; k < table.Pictures.size(); ++k) {
        const PagePicture& picture = table.Pictures[k];
        // A classic table has no shapes, so its cells get a default one. The layout counts
        // pictures from 1, hence k + 1 in the call below.
        PageCell cell{picture.Name, picture.Caption, k < table.Shapes.size() ? table.Shapes[k] : ThumbnailShape{}};
        layout.AppendCell(page, static_cast<int>(k + 1), settings, cell);
    }
    layout.AppendClosing(page, footer);
    // Comes last because the need for a declaration depends on the finished page, while the
    // header's size tells which part of it may already hold one.
    layout.Declare(page, header.size());
    return page;
}

// The header that makes the page again, and whether it makes it exactly. The text before
// the table line holds the header, plus the line break the writer put before the table
// line when the header did not end with one, plus what DeclareUtf8 put into it.
std::pair<std::string, bool> HeaderOf(const std::string& page, std::size_t tableStart, const Table& table,
                                      const std::vector<std::string>& footer)
{
    const std::string before = page.substr(0, tableStart);
    // A header without a line break at its end leaves every line the writer appends
    // standing after a line break of its own, so that the page does not end with one.
    std::string base = before;
    // With a header "<BODY>" and no break after it, the page starts "<BODY>", CR LF, table line.
    // Those two bytes belong to the writer, so they are cut off.
    if (!EndsWithLineBreak(page) && base.size() >= 2 && base.compare(base.size() - 2, 2, LineBreak) == 0)
        base.resize(base.size() - 2);
    std::optional<std::string> undeclared = LayoutOf(table.Style).Undeclared(base);
    // The header without the declaration is tried first. When both candidates give the same page,
    // this one wins, so a declaration that the writer adds by itself does not end up in the header
    // text.
    for (const std::string* header : {undeclared ? &*undeclared : nullptr, &base}) {
        if (header != nullptr && Rebuild(*header, table, footer, page.size()) == page)
            return {*header, true};
    }
    // Changed by hand: as near as can be. The declaration goes only where DeclareUtf8
    // puts it back.
    if (undeclared && (table.Style == PageStyle::Responsive || !IsAscii(page)))
        return {*undeclared, false};
    // A classic page of plain ASCII comes here even when a declaration was found. DeclareUtf8
    // leaves such pages alone, so a declaration taken out would not return; it stays in the
    // header.
    return {base, false};
}

// ---- quality ---------------------------------------------------------------------------

const std::array<JpegQuantTables, 101>& EncoderTablesByQuality()
{
    // Built once, at the first call, and indexed by quality. Entry 0 is only a filler that lets
    // the index equal the quality, and the search does not look at it.
    static const std::array<JpegQuantTables, 101> tables = [] {
        std::array<JpegQuantTables, 101> all{};
        for (int quality = 1; quality <= 100; ++quality)
            all[static_cast<std::size_t>(quality)] = EncoderQuantTables(quality);
        return all;
    }();
    return tables;
}

}  // namespace

// A known count wins. Otherwise the current setting is kept if it still leaves the pictures in one
// row. With MoreThan at 5, a current 8 stays 8, while 4 or 5 becomes 6.
int PageColumns::Choose(int current) const
{
    if (Exactly > 0)
        return Exactly;
    return current > MoreThan ? current : MoreThan + 1;
}

PageContents ParsePageText(const std::string& page, const std::string& pageName)
{
    const std::string prefix = "Cannot read the page " + pageName + " back: ";
    // Only the earliest failure is kept, and it is reported only if no later line opens a whole
    // table.
    std::optional<TableError> firstError;
    LineCursor cursor(page);
    while (!cursor.AtEnd()) {
        std::size_t start = cursor.Position();
        std::string_view line = cursor.Next();
        // A page whose header is empty starts with the byte-order mark DeclareUtf8 puts
        // there, right before the table line.
        if (start == 0 && line.substr(0, 3) == Utf8Bom) {
            line.remove_prefix(3);
            // Moving the start past the mark leaves the mark in the text before the table, where
            // HeaderOf can find it and take it out.
            start = 3;
        }
        const std::optional<int> border = TableLineBorder(line);
        const std::optional<Container> container = border ? std::nullopt : ContainerLine(line);
        if (!border && !container)
            continue;
        // The first table line from which a whole table follows is the table; a table
        // line in the header or a broken one is only text.
        Table table;
        try {
            // The parsers get a copy of the cursor, so after a failure the scan goes on with the
            // line right after this one, and a table that starts inside the broken one is still
            // found.
            table = border ? ParseTable(cursor, *border) : ParseResponsiveTable(cursor, *container);
        } catch (const TableError& error) {
            if (!firstError)
                firstError = error;
            continue;
        }
        PageContents contents;
        contents.FooterLines = SplitLines(page.substr(table.End));
        // Needs the table complete, since it writes the page again from its pictures. They may be
        // moved out only afterwards.
        auto [header, exact] = HeaderOf(page, start, table, contents.FooterLines);
        contents.HeaderText = std::move(header);
        contents.Exact = exact;
        contents.LineSize = table.LineSize;
        contents.CaptionAlign = table.AlignWord;
        contents.Columns = table.Columns;
        contents.Style = table.Style;
        contents.Pictures = std::move(table.Pictures);
        return contents;
    }
    if (firstError)
        throw EPageUnreadable(prefix + "line " + std::to_string(firstError->Line) + ": " + firstError->What);
    throw EPageUnreadable(prefix + "it has no table of thumbnails as Quiltview writes them (a line <TABLE WIDTH = " +
                          "\"100%\" BORDER=\"N\">), so it was not made by Quiltview");
}

// Compares the file's quantization tables with those the encoder uses at each quality. Nothing is
// returned when the tables cannot be read or match no quality, as with a thumbnail made by another
// encoder.
std::optional<int> ThumbnailQuality(const std::uint8_t* data, std::size_t size)
{
    JpegQuantTables tables;
    try {
        tables = ReadJpegQuantTables(data, size);
    } catch (const Exception&) {
        return std::nullopt;
    }
    // Qualities whose tables are alike make alike thumbnails: any of them does.
    const auto& byQuality = EncoderTablesByQuality();
    // Runs downwards, so among qualities with the same tables the highest is returned.
    for (int quality = 100; quality >= 1; --quality) {
        if (byQuality[static_cast<std::size_t>(quality)] == tables)
            return quality;
    }
    return std::nullopt;
}

OpenedPage ReadPage(const std::string& path, std::size_t maxBytes)
{
    // Asks for one byte more than allowed: with a limit of 1000, getting 1001 bytes shows that the
    // file is too large without reading the rest. At SIZE_MAX the addition would wrap to 0, so it
    // is left out.
    const StampedBytes read = ReadFileStart(path, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1);
    if (read.Bytes.size() > maxBytes)
        throw EPageUnreadable("Cannot read the page " + path + " back: it is larger than " + std::to_string(maxBytes) +
                              " bytes, more than any page Quiltview writes");
    OpenedPage page;
    // Fills only the PageContents part of the opened page; folder and quality are set separately
    // below.
    static_cast<PageContents&>(page) = ParsePageText(std::string(read.Bytes.begin(), read.Bytes.end()), path);
    page.Folder = FolderOf(path);
    // The thumbnails' headers are enough; a thumbnail that is gone, damaged or replaced
    // by another picture just does not tell.
    constexpr std::size_t headerBytes = std::size_t{64} << 10;
    for (const PagePicture& picture : page.Pictures) {
        std::optional<int> quality;
        try {
            // The folder and the name are joined without a separator, so the folder has to bring
            // its own.
            const StampedBytes thumbnail = ReadFileStart(page.Folder + ThumbnailName(picture.Name), headerBytes);
            quality = ThumbnailQuality(thumbnail.Bytes.data(), thumbnail.Bytes.size());
        } catch (const Exception&) {}
        // The first thumbnail that tells its quality settles it for the whole page. If none does,
        // Quality keeps its initial value and QualityFound is not set here.
        if (quality) {
            page.Quality = *quality;
            page.QualityFound = true;
            break;
        }
    }
    return page;
}

PageSettings SettingsOfPage(const OpenedPage& page, const PageSettings& current)
{
    PageSettings settings;
    // Columns and caption position can be left open by a page, for instance by a classic one
    // without pictures; only then do the current settings play a part. The other values are taken
    // from the page as they are.
    settings.Columns = page.Columns.Choose(current.Columns);
    settings.LineSize = page.LineSize;
    settings.CaptionAlign = page.CaptionAlign.value_or(current.CaptionAlign);
    settings.Quality = page.Quality;
    settings.Style = page.Style;
    return settings;
}

int AppendPagePictures(const OpenedPage& page, Selection& selection, bool headerOnly)
{
    int appended = 0;
    for (const PagePicture& picture : page.Pictures) {
        // Names already selected are skipped before any file is read, so appending the same page
        // again adds nothing for them.
        if (selection.Contains(picture.Name))
            continue;
        auto record = std::make_unique<TJPEGPic>();
        const std::string path = page.Folder + picture.Name;
        // An exception from either load ends the whole call; pictures appended before it stay in
        // the selection.
        if (headerOnly)
            record->LoadHeaderFromFile(path);
        else
            record->LoadFromFile(path);
        record->Caption = picture.Caption;
        // Counts only what the selection accepted, so the result can be smaller than the number of
        // pictures on the page.
        appended += selection.Append(picture.Name, std::move(record)) ? 1 : 0;
    }
    return appended;
}

}  // namespace qv
