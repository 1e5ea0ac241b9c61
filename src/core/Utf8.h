#pragma once
// Reading UTF-8 where bytes need not be: file names and the files people hand us.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The well-formed UTF-8 character at `pos`: its code point and its length in bytes, or
// length 0 when the bytes there are not one (a stray byte, a cut or overlong sequence,
// a surrogate, a value beyond Unicode).
struct Utf8Character {
    char32_t CodePoint = 0;
    std::size_t Length = 0;
};
Utf8Character DecodeUtf8(std::string_view text, std::size_t pos);

// Where the text stops being UTF-8, or npos when all of it is.
std::size_t FirstInvalidUtf8(std::string_view text);
inline bool IsUtf8(std::string_view text) { return FirstInvalidUtf8(text) == std::string_view::npos; }

// Appends the code point `c` (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& text, char32_t c);

}  // namespace qv
