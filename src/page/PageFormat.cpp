#include "PageFormat.h"

#include <locale.h>
#include <wctype.h>

namespace qv {

namespace {

bool EndsWithLineBreak(const std::string& text)
{
    // A header typed or saved elsewhere may end in a bare LF (or CR); it still ends
    // its last line, and a further CR LF would only add an empty line.
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// One character of a UTF-8 text: its code point, or the byte itself (with `valid`
// false) when the bytes there are not well-formed UTF-8.
struct Character {
    char32_t CodePoint;
    bool Valid;
};

Character NextCharacter(const std::string& text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    if (first < 0x80) {
        ++pos;
        return {first, true};
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, minimum = 0x10000;
    }
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return {first, false};
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return {first, false};
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return {first, false};
    }
    pos += length;
    return {value, true};
}

// Unicode's simple lower-case mapping, as the C.UTF-8 locale of the C library knows it;
// ASCII only when that locale is missing. The locale object is made once and only read.
char32_t LowerCase(char32_t c)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (utf8 == static_cast<locale_t>(nullptr))
        return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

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

std::string EncodeNameForLink(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool control = byte < 0x20 || byte == 0x7F;
        // Non-ASCII bytes stay as they are: the page is UTF-8, and a header that declares
        // it (or a browser that guesses it) reads the name as the user wrote it.
        const bool special = byte == '"' || byte == '#' || byte == '%' || byte == '&' || byte == '<' || byte == '>' ||
            byte == '?' || byte == '\\';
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

std::string CellLine(const std::string& name, const std::string& captionAlign, const std::string& caption)
{
    const std::string link = EncodeNameForLink(name);
    return "        <A HREF=\"" + link + "\"><IMG SRC=\"Thumb" + link + "\" ALT=\"\" ALIGN=" + captionAlign + "></A>" +
        caption;
}

std::string ThumbnailName(const std::string& name) { return "Thumb" + name; }

std::string PageFolder(const std::string& pagePath)
{
    const std::size_t slash = pagePath.rfind('/');
    return slash == std::string::npos ? std::string() : pagePath.substr(0, slash + 1);
}

std::string BareName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::u32string NameKey(const std::string& name)
{
    constexpr char32_t NotUtf8 = 0x110000;
    std::u32string key;
    key.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const Character c = NextCharacter(name, pos);
        key += c.Valid ? LowerCase(c.CodePoint) : NotUtf8 + c.CodePoint;
    }
    return key;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return NameKey(a) == NameKey(b); }

}  // namespace qv
