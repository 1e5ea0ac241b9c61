#include "Selection.h"

#include "Errors.h"

#include <locale.h>
#include <wctype.h>

namespace qv {

namespace {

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

const Selection::Entry& Selection::At(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return entries_[static_cast<std::size_t>(index)];
}

const std::string& Selection::Name(int index) const { return At(index).Name; }

TJPEGPic& Selection::Picture(int index) const { return *At(index).Picture; }

std::shared_ptr<TJPEGPic> Selection::Shared(int index) const { return At(index).Picture; }

int Selection::Find(const std::string& name) const
{
    const std::u32string key = NameKey(name);
    for (int i = 0; i < Count(); ++i)
        if (NameKey(entries_[static_cast<std::size_t>(i)].Name) == key)
            return i;
    return -1;
}

bool Selection::Append(std::string name, std::shared_ptr<TJPEGPic> picture)
{
    if (Find(name) >= 0)
        return false;
    entries_.push_back(Entry{std::move(name), std::move(picture)});
    return true;
}

void Selection::Remove(int index)
{
    At(index);
    entries_.erase(entries_.begin() + index);
}

void Selection::Clear()
{
    for (Entry& entry : entries_)
        entry.Picture.reset();
    entries_.clear();
}

std::vector<PageEntry> Selection::PageEntries() const
{
    std::vector<PageEntry> entries;
    entries.reserve(entries_.size());
    for (const Entry& entry : entries_)
        entries.push_back(PageEntry{entry.Name, entry.Picture.get()});
    return entries;
}

}  // namespace qv
