/*
 * Produces the HTML of a page in one of two layouts, a table or a CSS grid, and takes back out of
 * a header the lines a layout put there. LayoutOf picks the layout object, which holds no state:
 * the page text, settings and cell come in as arguments, and opening, cells and closing are
 * appended to the same string in that order. Declare inserts into the header at the string's
 * start, and Undeclared recognises exactly those bytes. For alt texts a caption loses its tags,
 * has its references decoded and its blanks run together, and is escaped again for the attribute.
 */
#include "PageStyle.h"

#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qv {

namespace {

// The table layout, which only forwards to the table functions, so a change to the table's markup
// belongs there and not here.
class ClassicLayout final : public PageLayout {
public:
    PageStyle Style() const override { return PageStyle::Classic; }
    void AppendOpening(std::string& page, const PageSettings& settings) const override
    {
        AppendTableOpening(page, settings.LineSize);
    }
    void AppendCell(std::string& page, int k, const PageSettings& settings, const PageCell& cell) const override
    {
        // The cell's Shape is not passed on: the sizes and the sharp thumbnail matter to the
        // responsive layout alone.
        AppendPictureCell(page, k, settings.Columns, cell.Name, settings.CaptionAlign, cell.Caption);
    }
    void AppendClosing(std::string& page, const std::vector<std::string>& footerLines) const override
    {
        AppendTableClosing(page, footerLines);
    }
    void Declare(std::string& page, std::size_t headerSize) const override { DeclareUtf8(page, headerSize); }
    std::optional<std::string> Undeclared(const std::string& headerText) const override
    {
        return WithoutUtf8Declaration(headerText);
    }
    bool SharpThumbnails() const override { return false; }
};

// The style sheet of every responsive page. The grid takes as many columns as fit,
// each at least a thumbnail (and, beside it, a caption) wide, but never more than the
// page's --columns: a wide screen shows the columns the user chose, a phone as many as
// fit, and nothing is ever wider than the screen. Cells share the row's width equally,
// so one long caption wraps rather than widening its column. The border draws as a
// table's BORDER attribute does: the frame --border wide, each cell's 1 pixel.
constexpr const char* StyleSheet[] = {
    "<style>",
    ".quiltview { --cell: 112px; display: grid; gap: 2px; padding: 2px; border: var(--border) outset #808080;",
    "  grid-template-columns: repeat(auto-fill, minmax(max(min(var(--cell), 100%),",
    "    (100% - (var(--columns) - 1) * 2px) / var(--columns)), 1fr)); }",
    ".quiltview.caption-left, .quiltview.caption-right { --cell: 216px; }",
    ".quiltview > figure { margin: 0; padding: 4px; min-width: 0; border: min(var(--border), 1px) inset #808080;",
    "  display: flex; flex-direction: column; align-items: center; gap: 4px; text-align: center; }",
    ".quiltview.caption-left > figure, .quiltview.caption-right > figure { flex-direction: row; text-align: left; }",
    ".quiltview.caption-left > figure { justify-content: flex-end; text-align: right; }",
    ".quiltview a { flex: none; max-width: 100%; }",
    ".quiltview img { display: block; max-width: 100%; height: auto; }",
    ".quiltview figcaption { min-width: 0; overflow-wrap: anywhere; }",
    "</style>",
};

// Without this line a phone lays the page out on a wide virtual screen and shrinks the result, so
// the grid would never drop to the columns that really fit.
constexpr const char* ViewportMeta = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";

// The lines Declare puts into a responsive page's header, the character set first when
// the header states none.
std::vector<std::string> ResponsiveDeclarations(bool charset)
{
    // These lines and their order are what Undeclared compares with byte for byte, so after any
    // change here the block in pages already written is no longer recognised.
    std::vector<std::string> lines;
    if (charset)
        lines.emplace_back(Utf8Meta);
    lines.emplace_back(ViewportMeta);
    for (const char* line : StyleSheet)
        lines.emplace_back(line);
    return lines;
}

// Every line ends in LineBreak, the last one too; Declare and Undeclared count on that when they
// cut the final two characters off the block.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + LineBreak;
    return text;
}

// Makes "Left" into "caption-left", the spelling of the style sheet's selectors. The sheet has
// rules for left and right only; with any other word the figures keep the default column
// direction.
std::string CaptionClass(const std::string& captionAlign) { return "caption-" + AsciiLower(captionAlign); }

// The comparison is exact, so any word but "Top" and "Left", a lower-case "top" included, puts the
// caption after the picture.
bool CaptionFirst(const std::string& captionAlign) { return captionAlign == "Top" || captionAlign == "Left"; }

// The grid layout: each cell is a figure on its own lines, and the markup holds no rows, since the
// browser breaks them to fit the screen. The style sheet travels in the header, so the cells
// depend on Declare having been applied to the page.
class ResponsiveLayout final : public PageLayout {
public:
    PageStyle Style() const override { return PageStyle::Responsive; }
    void AppendOpening(std::string& page, const PageSettings& settings) const override
    {
        AppendLine(page, ResponsiveContainerLine(settings.Columns, settings.LineSize, settings.CaptionAlign));
    }
    void AppendCell(std::string& page, int k, const PageSettings& settings, const PageCell& cell) const override
    {
        const std::string link = EncodeNameForLink(cell.Name);
        std::string image =
            "  <a href=\"" + link + "\"><img src=\"" + EncodeNameForLink(ThumbnailName(cell.Name)) + "\"";
        // The plain thumbnail stays in src for ordinary screens; the sharp one is offered only
        // when the cell has it, for screens with two device pixels to a CSS pixel.
        if (cell.Shape.Sharp)
            image += " srcset=\"" + EncodeNameForSrcset(SharpThumbnailName(cell.Name)) + " 2x\"";
        // Width and height let the browser reserve the space before the picture arrives, so the
        // page does not jump; the sheet's "height: auto" keeps the proportions when a narrow
        // screen shrinks it.
        image += " width=\"" + std::to_string(cell.Shape.Width) + "\" height=\"" + std::to_string(cell.Shape.Height) +
            "\" alt=\"" + EscapeAttribute(AltText(cell.Caption, cell.Name)) + "\"";
        // With 5 columns the limit is 20, so k = 21 is the first picture left to load when it is
        // scrolled near.
        if (k > EagerPictures(settings.Columns))
            image += " loading=\"lazy\"";
        image += "></a>";
        const std::string caption = "  <figcaption>" + cell.Caption + "</figcaption>";
        // The sheet never reverses the flex direction, so the order of the lines is what puts a
        // caption above or left of its picture. An empty caption gets no figcaption, as even an
        // empty one would take up the flex gap.
        const bool first = CaptionFirst(settings.CaptionAlign);
        AppendLine(page, "<figure>");
        if (first && !cell.Caption.empty())
            AppendLine(page, caption);
        AppendLine(page, image);
        if (!first && !cell.Caption.empty())
            AppendLine(page, caption);
        AppendLine(page, "</figure>");
    }
    void AppendClosing(std::string& page, const std::vector<std::string>& footerLines) const override
    {
        AppendLine(page, "</div>");
        for (const std::string& line : footerLines)
            AppendLine(page, line);
    }
    void Declare(std::string& page, std::size_t headerSize) const override
    {
        // Only the header is searched, so text in the cells or the footer that looks like a head
        // tag or a character set cannot decide where the block goes.
        const std::string header = page.substr(0, headerSize);
        const std::string block = Joined(ResponsiveDeclarations(!DeclaresCharset(header)));
        const std::size_t afterHead = EndOfTag(AsciiLower(header), "head");
        if (afterHead == std::string::npos) {
            // Before everything: a browser opens the head for the first <meta> it meets.
            page.insert(0, block);
        } else if (page.compare(afterHead, 2, LineBreak) == 0) {
            // The header's own line break stays right after the head tag, and the block ends with
            // a break, so what followed still starts a line of its own.
            page.insert(afterHead + 2, block);
        } else {
            // Text follows the head tag on the same line here, so the block brings a break in
            // front and gives up its last one; the author's text then continues right behind the
            // closing style tag.
            page.insert(afterHead, LineBreak + block.substr(0, block.size() - 2));
        }
    }
    // The inverse of Declare: gives the header without the block, or nullopt when the block is not
    // found whole at the place where Declare would have put it.
    std::optional<std::string> Undeclared(const std::string& headerText) const override
    {
        const std::size_t afterHead = EndOfTag(AsciiLower(headerText), "head");
        // A header that stated its own character set got the block without one, so both forms are
        // tried.
        for (const bool charset : {true, false}) {
            const std::string block = Joined(ResponsiveDeclarations(charset));
            if (afterHead == std::string::npos) {
                // A header shorter than the block simply compares unequal; the length needs no
                // check first.
                if (headerText.compare(0, block.size(), block) == 0)
                    return headerText.substr(block.size());
                continue;
            }
            if (headerText.compare(afterHead, 2, LineBreak) == 0 &&
                headerText.compare(afterHead + 2, block.size(), block) == 0)
                return headerText.substr(0, afterHead + 2) + headerText.substr(afterHead + 2 + block.size());
            // Must be built just as Declare builds its same-line form; cutting it out joins the
            // head tag and the author's text again.
            const std::string inLine = LineBreak + block.substr(0, block.size() - 2);
            if (headerText.compare(afterHead, inLine.size(), inLine) == 0)
                return headerText.substr(0, afterHead) + headerText.substr(afterHead + inLine.size());
        }
        return std::nullopt;
    }
    bool SharpThumbnails() const override { return true; }
};

// Named character references captions are likely to hold: the markup ones, the Latin-1
// letters and signs, and typographic punctuation.
struct NamedReference {
    const char* Name;
    char32_t CodePoint;
};

// Names stand without '&' and ';' and are compared with case, which tells "Agrave" from "agrave".
// The table is searched from start to end, so its order does not matter.
constexpr NamedReference NamedReferences[] = {
    {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},   {"nbsp", 0xA0},
    {"iexcl", 0xA1},   {"cent", 0xA2},     {"pound", 0xA3},   {"curren", 0xA4},  {"yen", 0xA5},     {"brvbar", 0xA6},
    {"sect", 0xA7},    {"uml", 0xA8},      {"copy", 0xA9},    {"ordf", 0xAA},    {"laquo", 0xAB},   {"not", 0xAC},
    {"shy", 0xAD},     {"reg", 0xAE},      {"macr", 0xAF},    {"deg", 0xB0},     {"plusmn", 0xB1},  {"sup2", 0xB2},
    {"sup3", 0xB3},    {"acute", 0xB4},    {"micro", 0xB5},   {"para", 0xB6},    {"middot", 0xB7},  {"cedil", 0xB8},
    {"sup1", 0xB9},    {"ordm", 0xBA},     {"raquo", 0xBB},   {"frac14", 0xBC},  {"frac12", 0xBD},  {"frac34", 0xBE},
    {"iquest", 0xBF},  {"Agrave", 0xC0},   {"Aacute", 0xC1},  {"Acirc", 0xC2},   {"Atilde", 0xC3},  {"Auml", 0xC4},
    {"Aring", 0xC5},   {"AElig", 0xC6},    {"Ccedil", 0xC7},  {"Egrave", 0xC8},  {"Eacute", 0xC9},  {"Ecirc", 0xCA},
    {"Euml", 0xCB},    {"Igrave", 0xCC},   {"Iacute", 0xCD},  {"Icirc", 0xCE},   {"Iuml", 0xCF},    {"ETH", 0xD0},
    {"Ntilde", 0xD1},  {"Ograve", 0xD2},   {"Oacute", 0xD3},  {"Ocirc", 0xD4},   {"Otilde", 0xD5},  {"Ouml", 0xD6},
    {"times", 0xD7},   {"Oslash", 0xD8},   {"Ugrave", 0xD9},  {"Uacute", 0xDA},  {"Ucirc", 0xDB},   {"Uuml", 0xDC},
    {"Yacute", 0xDD},  {"THORN", 0xDE},    {"szlig", 0xDF},   {"agrave", 0xE0},  {"aacute", 0xE1},  {"acirc", 0xE2},
    {"atilde", 0xE3},  {"auml", 0xE4},     {"aring", 0xE5},   {"aelig", 0xE6},   {"ccedil", 0xE7},  {"egrave", 0xE8},
    {"eacute", 0xE9},  {"ecirc", 0xEA},    {"euml", 0xEB},    {"igrave", 0xEC},  {"iacute", 0xED},  {"icirc", 0xEE},
    {"iuml", 0xEF},    {"eth", 0xF0},      {"ntilde", 0xF1},  {"ograve", 0xF2},  {"oacute", 0xF3},  {"ocirc", 0xF4},
    {"otilde", 0xF5},  {"ouml", 0xF6},     {"divide", 0xF7},  {"oslash", 0xF8},  {"ugrave", 0xF9},  {"uacute", 0xFA},
    {"ucirc", 0xFB},   {"uuml", 0xFC},     {"yacute", 0xFD},  {"thorn", 0xFE},   {"yuml", 0xFF},    {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"bdquo", 0x201E}, {"hellip", 0x2026}, {"euro", 0x20AC},  {"trade", 0x2122}, {"bull", 0x2022},  {"dagger", 0x2020},
    {"prime", 0x2032},
};

// The character reference starting at text[at] ('&'): its code point and length, or
// length 0 when it is none we know (then the '&' stands for itself).
std::pair<char32_t, std::size_t> CharacterReference(const std::string& text, std::size_t at)
{
    const std::size_t end = text.find(';', at + 1);
    // At most 11 characters may stand between '&' and ';', so an '&' with a semicolon far behind
    // it is plain text.
    if (end == std::string::npos || end - at > 12)
        return {0, 0};
    const std::string body = text.substr(at + 1, end - at - 1);
    // Needs two characters because body[1] is read next; a lone "#" goes on to the table and
    // matches nothing there.
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return {0, 0};
        char32_t value = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return {0, 0};
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            // Checked after every digit, so the value is at most 0x10FFFF before it is multiplied
            // and cannot overflow 32 bits. For the hex digits 2019 it runs 0x2, 0x20, 0x201,
            // 0x2019.
            if (value > 0x10FFFF)
                return {0, 0};
        }
        // As browsers read them: nothing, a surrogate or a control is the replacement character.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        return {value, end - at + 1};
    }
    for (const NamedReference& reference : NamedReferences) {
        if (body == reference.Name)
            return {reference.CodePoint, end - at + 1};
    }
    return {0, 0};
}

// All of these are ASCII, so no byte inside a multi-byte UTF-8 character is taken for a blank. The
// no-break space is missing because PlainText has already made it a space.
bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Tags that end a line or a block of text; others (<i>, <b>, <a>, <span>) run within it.
bool BreaksWords(const std::string& lowerTag)
{
    // The tag comes with its '<' but without its '>'. Skipping the leading signs makes opening and
    // closing tags give the same name, and a slash or blank ends it, so "br/" is "br". With no
    // name at all, start is npos and the name stays empty.
    const std::size_t start = lowerTag.find_first_not_of("</!");
    const std::size_t end = lowerTag.find_first_of(" \t\r\n/>", start);
    const std::string name = start == std::string::npos ? "" : lowerTag.substr(start, end - start);
    for (const char* block : {"br", "p",  "div", "li", "ul", "ol",  "td",    "th",         "tr",     "hr",        "h1",
                              "h2", "h3", "h4",  "h5", "h6", "img", "table", "blockquote", "figure", "figcaption"}) {
        if (name == block)
            return true;
    }
    return false;
}

// The caption as the reader sees it, before blank space is run together.
std::string PlainText(const std::string& caption)
{
    std::string text;
    for (std::size_t i = 0; i < caption.size();) {
        const char c = caption[i];
        if (c == '<') {
            // Tested before tags, since a comment also passes the tag test and would then end at
            // the first '>' inside it, leaving the rest as text. One that is never closed swallows
            // the remaining caption.
            if (caption.compare(i, 4, "<!--") == 0) {
                const std::size_t end = caption.find("-->", i + 4);
                i = end == std::string::npos ? caption.size() : end + 3;
                text += ' ';
                continue;
            }
            // A tag starts with a letter, '/' or '!'; any other '<' is text.
            if (i + 1 < caption.size() &&
                (std::isalpha(static_cast<unsigned char>(caption[i + 1])) || caption[i + 1] == '/' ||
                 caption[i + 1] == '!')) {
                // A tag without '>' runs to the end of the caption, and nothing of it is shown.
                const std::size_t end = caption.find('>', i + 1);
                const std::string tag = AsciiLower(caption.substr(i, end == std::string::npos ? end : end - i));
                i = end == std::string::npos ? caption.size() : end + 1;
                // "One<br>Two" reads as two words, "<i>Sun</i>set" as one.
                if (BreaksWords(tag))
                    text += ' ';
                continue;
            }
        }
        if (c == '&') {
            // Decoded characters go straight to the output and are not looked at again, so an
            // escaped '<' comes out as text and never starts a tag. An unknown reference falls
            // through, and its '&' is copied like any other byte.
            const auto [codePoint, length] = CharacterReference(caption, i);
            if (length > 0) {
                AppendUtf8(text, codePoint == 0xA0 ? U' ' : codePoint);
                i += length;
                continue;
            }
        }
        text += c;
        ++i;
    }
    return text;
}

std::string Collapsed(const std::string& text)
{
    std::string collapsed;
    bool blank = false;
    for (const char c : text) {
        if (IsBlankByte(c)) {
            // A blank is only remembered here and written before the next visible character, so
            // leading and trailing ones vanish: "  a \t b " becomes "a b".
            blank = !collapsed.empty();
            continue;
        }
        if (blank)
            collapsed += ' ';
        blank = false;
        collapsed += c;
    }
    return collapsed;
}

std::string Latin1AsUtf8(const std::string& text)
{
    if (IsUtf8(text))
        return text;
    std::string converted;
    // Each Latin-1 byte is its own code point, so 0xE9 becomes the two bytes C3 A9. The cast keeps
    // bytes above 0x7F from turning negative where char is signed.
    for (const char c : text)
        AppendUtf8(converted, static_cast<unsigned char>(c));
    return converted;
}

}  // namespace

// Both objects are made on the first call and live until the program ends, so the reference may be
// kept. Any style but Responsive gives the classic layout.
const PageLayout& LayoutOf(PageStyle style)
{
    static const ClassicLayout classic;
    static const ResponsiveLayout responsive;
    if (style == PageStyle::Responsive)
        return responsive;
    return classic;
}

const char* StyleWord(PageStyle style) { return style == PageStyle::Responsive ? "responsive" : "classic"; }

// Four rows' worth, held between 12 and 40: 2 columns give 12, 5 give 20, and 10 or more give 40.
int EagerPictures(int columns) { return std::clamp(columns * 4, 12, 40); }

std::string AltText(const std::string& caption, const std::string& name)
{
    // A caption can be non-empty and still have no text, such as one made only of tags; the file
    // name then stands in.
    std::string alt = Collapsed(PlainText(caption));
    if (!alt.empty())
        return alt;
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.jpg" gives "a.b". A name whose only dot comes first is
    // kept whole, as nothing would be left of it. The result is plain text, which the caller must
    // still escape.
    return Latin1AsUtf8(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string EncodeNameForSrcset(const std::string& name)
{
    std::string encoded;
    // In a srcset a blank ends the address and commas separate the candidates, so neither may
    // stand bare in a name, though both could in an ordinary link.
    for (const char c : EncodeNameForLink(name)) {
        if (c == ' ')
            encoded += "%20";
        else if (c == ',')
            encoded += "%2C";
        else
            encoded += c;
    }
    return encoded;
}

std::string EscapeAttribute(const std::string& text)
{
    // The text's own markup characters as any HTML text escapes them, and the quote that
    // would end the attribute.
    std::string escaped;
    // The quote is replaced after the general escaping; the other way round, the '&' of its
    // reference would be escaped a second time.
    for (const char c : EscapedForHtml(text)) {
        if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

std::string ResponsiveContainerLine(int columns, int lineSize, const std::string& captionAlign)
{
    // These two properties are the ones the style sheet reads. The columns have no unit because
    // the sheet divides by them; the border needs its px because the sheet compares it with 1px.
    return "<div class=\"quiltview " + CaptionClass(captionAlign) + "\" style=\"--columns: " + std::to_string(columns) +
        "; --border: " + std::to_string(lineSize) + "px\">";
}

}  // namespace qv
