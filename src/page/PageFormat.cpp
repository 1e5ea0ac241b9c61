/*
 * Builds the text of a thumbnail page, and undoes some of the pieces, by string work alone;
 * nothing here touches a file. A well-formed table needs its calls in order: AppendTableOpening
 * after the header, AppendPictureCell once per picture with k counting up from 1, then
 * AppendTableClosing. They all write through AppendLine into the caller's string, which is the
 * only state carried between calls. DeclareUtf8 belongs after them, because it judges the whole
 * page. DecodeNameFromLink, CaptionWordOfAlign and WithoutUtf8Declaration reverse
 * EncodeNameForLink, CaptionAlignAttribute and DeclareUtf8, so a change to one side needs the same
 * change to its partner.
 */
#include "PageFormat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qv {

// States no charset, and its head tag ends its line, so DeclareUtf8 can add the declaration on a
// line of its own. The body and html tags left open here are closed by DefaultFooterText.
std::string DefaultHeaderText()
{
    std::string text;
    for (const char* line : {"<HTML>", "<HEAD>", "<META NAME=\"GENERATOR\" CONTENT=\"Quiltview\">",
                             "<META NAME=\"FORMATTER\" CONTENT=\"Quiltview\">", "<TITLE>Insert your title here</TITLE>",
                             "</HEAD>", "<BODY>"}) {
        text += line;
        text += LineBreak;
    }
    return text;
}

std::string DefaultFooterText() { return std::string("</BODY>") + LineBreak + "</HTML>" + LineBreak; }

// CR, LF and CRLF each end one line. A break at the very end adds no empty last line, but blank
// lines inside stay: "a\r\n\r\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c != '\r' && c != '\n') {
            ++pos;
            continue;
        }
        lines.push_back(text.substr(start, pos - start));
        pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        start = pos;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Keeps the way the text ends: after a final break the line gets its own break, otherwise the
// break goes in front and the text still ends without one. Either way the new line never runs into
// the old last line.
void AppendLine(std::string& pageText, const std::string& line)
{
    if (pageText.empty() || EndsWithLineBreak(pageText)) {
        pageText += line;
        pageText += LineBreak;
    } else {
        pageText += LineBreak;
        pageText += line;
    }
}

std::string TableLine(int lineSize) { return "<TABLE WIDTH = \"100%\" BORDER=\"" + std::to_string(lineSize) + "\">"; }

// '%' is itself encoded, which keeps the result reversible by DecodeNameFromLink: "a#1%.jpg"
// becomes "a%231%25.jpg". The double quote must be encoded because CellLine puts the link between
// double quotes.
std::string EncodeNameForLink(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool control = byte < 0x20 || byte == 0x7F;
        // Every byte of a non-ASCII name goes as %XX: the link then reaches the file
        // whatever encoding the browser reads the page in, and names that are not UTF-8
        // (Latin-1 names from old archives) reach theirs too. A ':' would let the start
        // of a name ("javascript:", "2024-05-01T10:") read as a URL scheme.
        const bool special = byte == '"' || byte == '#' || byte == '%' || byte == '&' || byte == '<' || byte == '>' ||
            byte == '?' || byte == '\\' || byte == ':' || byte >= 0x80;
        if (control || special) {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += ch;
        }
    }
    return encoded;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeNameFromLink(std::string_view link)
{
    std::string name;
    name.reserve(link.size());
    for (std::size_t i = 0; i < link.size(); ++i) {
        if (link[i] != '%') {
            name += link[i];
            continue;
        }
        // Both digits must lie inside the link: "%41" passes with i = 0 and size 3, while "%4" is
        // refused.
        if (i + 2 >= link.size())
            return std::nullopt;
        const int high = HexValue(link[i + 1]);
        const int low = HexValue(link[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. Digits of either case are accepted.
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return name;
}

namespace {

// Word is where the caption stands; Attribute is the image's ALIGN value. Left and right swap
// because an image aligned right leaves its caption on the left.
struct CaptionAlignment {
    const char* Word;
    const char* Attribute;
};

constexpr CaptionAlignment CaptionAlignments[] = {
    {"Top", "Top"},
    {"Left", "Right"},
    {"Right", "Left"},
    {"Bottom", "Bottom"},
};

}  // namespace

std::string CaptionAlignAttribute(const std::string& captionWord)
{
    for (const CaptionAlignment& alignment : CaptionAlignments) {
        if (captionWord == alignment.Word)
            return alignment.Attribute;
    }
    // A word outside the table goes into the page unchanged.
    return captionWord;
}

std::optional<std::string> CaptionWordOfAlign(const std::string& attribute)
{
    for (const CaptionAlignment& alignment : CaptionAlignments) {
        if (EqualIgnoringAsciiCase(attribute, alignment.Attribute))
            return alignment.Word;
    }
    return std::nullopt;
}

// The prefix needs no encoding, so "Thumb" + link equals the encoded ThumbnailName. The caption
// goes in as it is given, markup included; no escaping happens here.
std::string CellLine(const std::string& name, const std::string& captionAlign, const std::string& caption)
{
    const std::string link = EncodeNameForLink(name);
    return "        <A HREF=\"" + link + "\"><IMG SRC=\"Thumb" + link +
        "\" ALT=\"\" ALIGN=" + CaptionAlignAttribute(captionAlign) + "></A>" + caption;
}

void AppendTableOpening(std::string& page, int lineSize)
{
    AppendLine(page, TableLine(lineSize));
    AppendLine(page, "<TR>");
}

void AppendPictureCell(std::string& page, int k, int columns, const std::string& name, const std::string& captionAlign,
                       const std::string& caption)
{
    AppendLine(page, "     <TD>");
    AppendLine(page, CellLine(name, captionAlign, caption));
    AppendLine(page, "     </TD>");
    // Columns must not be 0. With 5 columns the row changes after k = 5, 10 and so on, and a new
    // row is opened at once even after the last picture, so AppendTableClosing always has an open
    // row to close.
    if (k % columns == 0) {
        AppendLine(page, "</TR>");
        AppendLine(page, "<TR>");
    }
}

void AppendTableClosing(std::string& page, const std::vector<std::string>& footerLines)
{
    AppendLine(page, "</TR>");
    AppendLine(page, "</TABLE>");
    for (const std::string& line : footerLines)
        AppendLine(page, line);
}

std::string ThumbnailName(const std::string& name) { return "Thumb" + name; }

// Can equal the plain thumbnail name of another picture: "a.jpg" here and "2xa.jpg" in
// ThumbnailName both give "Thumb2xa.jpg".
std::string SharpThumbnailName(const std::string& name) { return "Thumb2x" + name; }

std::vector<std::string> PictureFileNames(const std::string& name, bool sharpThumbnail)
{
    if (sharpThumbnail)
        return {ThumbnailName(name), SharpThumbnailName(name), name};
    return {ThumbnailName(name), name};
}

// Drops a leading byte order mark and turns every CR, LF or CRLF into one LineBreak, so mixed line
// ends come out uniform.
std::string PageTextFromEditor(const std::string& text)
{
    std::size_t pos = text.rfind(Utf8Bom, 0) == 0 ? std::strlen(Utf8Bom) : 0;
    std::string page;
    page.reserve(text.size() + text.size() / 32);
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\r' || c == '\n') {
            page += LineBreak;
            if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
                ++pos;
        } else {
            page += c;
        }
    }
    return page;
}

// A <meta charset=...> or <meta http-equiv="Content-Type" content="...; charset=...">:
// the header states its own encoding, and we must not contradict it.
bool DeclaresCharset(const std::string& header)
{
    const std::string lower = AsciiLower(header);
    for (std::size_t at = EndOfTag(lower, "meta"); at != std::string::npos; at = EndOfTag(lower, "meta", at)) {
        // From the tag's own "<meta": a tag right after it starts where this one ends.
        const std::size_t open = lower.rfind("<meta", at - 1);
        // Only the word is looked for, not its value, so a header naming some other encoding
        // counts as declared too.
        if (lower.substr(open, at - open).find("charset") != std::string::npos)
            return true;
    }
    return false;
}

// The first headerSize bytes of the page must be the header; only they are searched, so a head tag
// in later text is not taken for the real one. The insertion moves everything behind it, which
// makes offsets taken earlier stale.
void DeclareUtf8(std::string& page, std::size_t headerSize)
{
    // Pure ASCII reads the same in UTF-8. The whole page is tested, since a caption or footer can
    // bring in other bytes under an ASCII header.
    if (IsAscii(page))
        return;
    const std::string header = page.substr(0, headerSize);
    if (DeclaresCharset(header))
        return;
    const std::size_t afterHead = EndOfTag(AsciiLower(header), "head");
    if (afterHead == std::string::npos) {
        page.insert(0, Utf8Bom);
        return;
    }
    // On a line of its own when <HEAD> ends its line, as the default header has it.
    if (page.compare(afterHead, 2, LineBreak) == 0)
        page.insert(afterHead + 2, Utf8Meta + std::string(LineBreak));
    else
        page.insert(afterHead, Utf8Meta);
}

// Returns nothing when no declaration stands exactly where DeclareUtf8 would put it.
std::optional<std::string> WithoutUtf8Declaration(const std::string& headerText)
{
    if (headerText.rfind(Utf8Bom, 0) == 0)
        return headerText.substr(std::strlen(Utf8Bom));
    // The first <HEAD> tag stays the first one: DeclareUtf8 puts its line after it.
    const std::size_t afterHead = EndOfTag(AsciiLower(headerText), "head");
    if (afterHead == std::string::npos)
        return std::nullopt;
    const std::string ownLine = std::string(LineBreak) + Utf8Meta + LineBreak;
    // Keeps the break after the head tag and drops the declaration with the break behind it. If
    // the tag ends at 6, the text up to 8 stays.
    if (headerText.compare(afterHead, ownLine.size(), ownLine) == 0)
        return headerText.substr(0, afterHead + 2) + headerText.substr(afterHead + ownLine.size());
    if (headerText.compare(afterHead, std::strlen(Utf8Meta), Utf8Meta) == 0)
        return headerText.substr(0, afterHead) + headerText.substr(afterHead + std::strlen(Utf8Meta));
    return std::nullopt;
}

// Length does not change, so offsets found in the lowered copy hold in the original. The cast
// matters: tolower is undefined for negative char values.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Quotes are left alone, so the result suits text between tags, not attribute values.
std::string EscapedForHtml(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool EndsWithLineBreak(std::string_view text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

// Both arguments must be lower case already. Returns the offset just past the closing '>', or npos
// when the tag is missing or never closed.
std::size_t EndOfTag(const std::string& lower, const std::string& name, std::size_t from)
{
    for (std::size_t at = lower.find("<" + name, from); at != std::string::npos; at = lower.find("<" + name, at + 1)) {
        const std::size_t next = at + 1 + name.size();
        // The character after the name must end it, so a search for "head" passes over "header".
        if (next < lower.size() && (lower[next] == '>' || std::isspace(static_cast<unsigned char>(lower[next])))) {
            const std::size_t close = lower.find('>', next);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
    }
    return std::string::npos;
}

}  // namespace qv
