#include "PageFormat.h"

namespace qv {

namespace {

bool EndsWithLineBreak(const std::string& text)
{
    // A header typed or saved elsewhere may end in a bare LF (or CR); it still ends
    // its last line, and a further CR LF would only add an empty line.
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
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

}  // namespace qv
