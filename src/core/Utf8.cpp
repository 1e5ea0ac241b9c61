/*
 * Decodes and encodes UTF-8 one character at a time, and finds the first byte where a text is not
 * valid by decoding from character to character. Failure is told by a length of 0, never by an
 * exception.
 */
#include "Utf8.h"

namespace qv {

// `pos` must lie inside the text, since the first byte is read unchecked.
Utf8Character DecodeUtf8(std::string_view text, std::size_t pos)
{
    const auto first = static_cast<unsigned char>(text[pos]);
    const std::size_t length = first < 0x80 ? 1
        : (first & 0xE0) == 0xC0            ? 2
        : (first & 0xF0) == 0xE0            ? 3
        : (first & 0xF8) == 0xF0            ? 4
                                            : 0;
    if (length == 0 || pos + length > text.size())
        return {};
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2 to 4. E2 82 AC
    // starts with 2, grows to 0x82 and ends as 0x20AC.
    char32_t value = length == 1 ? first : first & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest value that needs that many bytes: C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

std::size_t FirstInvalidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Character c = DecodeUtf8(text, pos);
        if (c.Length == 0)
            return pos;
        // A length of at least 1 here guarantees that the loop advances.
        pos += c.Length;
    }
    return std::string_view::npos;
}

void AppendUtf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace qv
