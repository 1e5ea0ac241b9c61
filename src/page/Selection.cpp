/*
 * Keeps the chosen pictures in a vector for their order, beside a map of case-ignoring name keys
 * that answers whether a name is taken. Two kinds of key are built: NameKey decides whether names
 * are the same, OrderKey decides where they sort. The pictures' file bytes are tallied in held_,
 * and when the tally passes the budget, KeepWithinBudget drops bytes from the front of the list.
 * The mark dropFrom_ remembers how far that went, so whatever removes or reorders entries must
 * adjust it too.
 */
#include "Selection.h"

#include "Errors.h"
#include "Settings.h"
#include "Utf8.h"
#include "WhenTaken.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>

#include <locale.h>
#include <wctype.h>

namespace qv {

namespace {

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
    // One past the last Unicode code point, 0x10FFFF: a stray byte 0xC4 becomes 0x1100C4 and
    // cannot equal the letter U+00C4.
    constexpr char32_t NotUtf8 = 0x110000;
    std::u32string key;
    key.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const Utf8Character c = DecodeUtf8(name, pos);
        if (c.Length == 0) {
            key += NotUtf8 + static_cast<unsigned char>(name[pos]);
            ++pos;
        } else {
            key += LowerCase(c.CodePoint);
            pos += c.Length;
        }
    }
    return key;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return NameKey(a) == NameKey(b); }

std::u32string Selection::EntryKey(const std::string& name) { return NameKey(PageFileName(name)); }

namespace {

// The characters of a name as the file list shows it: decoded as UTF-8 when all of it is
// UTF-8, else each byte as the Latin-1 letter of that value.
std::u32string ShownCharacters(const std::string& name)
{
    std::u32string characters;
    characters.reserve(name.size());
    const bool utf8 = IsUtf8(name);
    for (std::size_t pos = 0; pos < name.size();) {
        // With utf8 true the whole name has been checked, so Length is not 0 and the loop
        // advances; a Latin-1 byte counts as one character of length 1.
        const Utf8Character c = utf8 ? DecodeUtf8(name, pos) : Utf8Character{static_cast<unsigned char>(name[pos]), 1};
        characters += c.CodePoint;
        pos += c.Length;
    }
    return characters;
}

// Unlike NameKey, a lone byte 0xC4 and the UTF-8 letter U+00C4 give the same key here, so this key
// serves for sorting, not for telling names apart.
std::u32string OrderKey(const std::string& name)
{
    std::u32string key = ShownCharacters(name);
    for (char32_t& c : key)
        c = LowerCase(c);
    return key;
}

}  // namespace

bool NameOrderLess(const std::string& a, const std::string& b)
{
    const std::u32string keyA = OrderKey(a);
    const std::u32string keyB = OrderKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    // Bytes break the tie, so "A.jpg" comes before "a.jpg" and only identical names compare alike.
    return a < b;
}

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
    // The map answers a miss at once; only a hit pays for building the key of entry after entry.
    if (!Contains(name))
        return -1;
    const std::u32string key = EntryKey(name);
    for (int i = 0; i < Count(); ++i)
        if (EntryKey(entries_[static_cast<std::size_t>(i)].Name) == key)
            return i;
    return -1;
}

bool Selection::Contains(const std::string& name) const
{
    const auto it = keys_.find(EntryKey(name));
    // Remove leaves a key in the map with count 0, so finding the key alone does not mean the name
    // is taken.
    return it != keys_.end() && it->second > 0;
}

bool Selection::Append(std::string name, std::shared_ptr<TJPEGPic> picture)
{
    // A new key starts at 0. The reference stays good below because only entries_ changes before
    // the count is raised.
    int& count = keys_[EntryKey(name)];
    if (count > 0)
        return false;
    // Counted before the picture is moved into the entry, which leaves this pointer empty.
    held_ += picture ? picture->HeldBytes() : 0;
    entries_.push_back(Entry{std::move(name), std::move(picture)});
    ++count;
    KeepWithinBudget();
    return true;
}

void Selection::Remove(int index)
{
    const Entry& entry = At(index);
    // `entry` refers into the vector, so the key and the tally are settled before erase
    // invalidates it.
    --keys_[EntryKey(entry.Name)];
    // A picture may have read its bytes back since it was counted; the min keeps the unsigned
    // tally from wrapping below 0.
    held_ -= entry.Picture ? std::min(held_, entry.Picture->HeldBytes()) : 0;
    entries_.erase(entries_.begin() + index);
    if (static_cast<std::size_t>(index) < dropFrom_)
        --dropFrom_;
}

void Selection::Clear()
{
    // Released one by one because the vector's own clear promises no order of destruction.
    for (Entry& entry : entries_)
        entry.Picture.reset();
    entries_.clear();
    keys_.clear();
    held_ = 0;
    dropFrom_ = 0;
}

void Selection::Move(int from, int to)
{
    // Called for their range checks, before anything changes.
    At(from);
    At(to);
    if (from == to)
        return;
    const auto first = entries_.begin();
    // Read before the rotation, after which index `from` is another entry.
    const bool holds = entries_[static_cast<std::size_t>(from)].Picture &&
        entries_[static_cast<std::size_t>(from)].Picture->HeldBytes() > 0;
    // Moving 1 to 3 turns A B C D into A C D B.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    // Entries before dropFrom_ hold no bytes; keep that true for the entries moved.
    const auto mark = static_cast<int>(dropFrom_);
    // With the mark at 3, moving entry 1 to 3 leaves two byteless entries in front, so the mark
    // becomes 2. Moving 4 to 1 instead sets it to 1 if the picture holds bytes, else to 4.
    if (from < mark && to >= mark)
        --dropFrom_;
    else if (from >= mark && to < mark)
        dropFrom_ = holds ? static_cast<std::size_t>(to) : dropFrom_ + 1;
}

void Selection::Sort(SelectionOrder order)
{
    std::vector<std::size_t> positions(entries_.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    if (order == SelectionOrder::Name) {
        std::vector<std::u32string> keys;
        keys.reserve(entries_.size());
        for (const Entry& entry : entries_)
            keys.push_back(OrderKey(entry.Name));
        // NameOrderLess, with each key made once.
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            if (keys[a] != keys[b])
                return keys[a] < keys[b];
            return entries_[a].Name < entries_[b].Name;
        });
    } else {
        // Each picture's time once: finding it may read the start of its file.
        std::vector<std::optional<TakenAt>> times;
        times.reserve(entries_.size());
        for (const Entry& entry : entries_)
            times.push_back(entry.Picture ? WhenTaken(*entry.Picture) : std::nullopt);
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            // A known time goes before an unknown one; two unknown ones compare alike and keep
            // their order.
            if (!times[a] || !times[b])
                return times[a].has_value() && !times[b].has_value();
            return *times[a] < *times[b];
        });
    }
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    // Positions is a permutation, so each entry is moved out exactly once; keys_ and held_ stay
    // right since the entries are the same.
    for (const std::size_t position : positions)
        sorted.push_back(std::move(entries_[position]));
    entries_ = std::move(sorted);
    // Entries before dropFrom_ hold no bytes: those at the front that hold none.
    dropFrom_ = 0;
    while (dropFrom_ < entries_.size() &&
           (!entries_[dropFrom_].Picture || entries_[dropFrom_].Picture->HeldBytes() == 0))
        ++dropFrom_;
}

std::size_t Selection::DefaultBytesBudget()
{
    const std::uint64_t bytes = MebibytesFromEnvironment("QUILTVIEW_BYTES_MB", std::uint64_t{256} << 20);
    // Where size_t has 32 bits, 4 GiB would otherwise be cut to 0.
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::size_t>::max()));
}

void Selection::SetBytesBudget(std::size_t bytes)
{
    bytesBudget_ = bytes;
    KeepWithinBudget();
}

std::size_t Selection::HeldBytes() const { return held_; }

void Selection::KeepWithinBudget()
{
    // The oldest entries go first; a walk that starts where the last one stopped keeps
    // adding thousands of pictures linear.
    for (; dropFrom_ < entries_.size() && held_ > bytesBudget_; ++dropFrom_) {
        // With a budget of 10 and three pictures of 4 bytes, the third brings the tally to 12;
        // dropping the first leaves 8 and the mark at 1.
        TJPEGPic* picture = entries_[dropFrom_].Picture.get();
        if (picture)
            held_ -= std::min(held_, picture->DropBytes());
    }
    if (held_ <= bytesBudget_)
        return;
    // Entries before the mark may hold bytes again (a picture's EncodedBytes reads its
    // file back): one full walk settles it.
    held_ = 0;
    for (const Entry& entry : entries_)
        held_ += entry.Picture ? entry.Picture->HeldBytes() : 0;
    for (std::size_t i = 0; i < entries_.size() && held_ > bytesBudget_; ++i)
        if (entries_[i].Picture)
            held_ -= std::min(held_, entries_[i].Picture->DropBytes());
}

std::vector<PageEntry> Selection::PageEntries() const
{
    std::vector<PageEntry> entries;
    entries.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        std::string onPage = PageFileName(entry.Name);
        // Compared before onPage is moved away; the source stays empty unless the page links the
        // picture under another name.
        std::string source = onPage == entry.Name ? std::string() : entry.Name;
        // The picture is passed as a plain pointer, so the selection must keep the entry, or
        // someone its shared pointer, while the result is in use.
        entries.push_back(PageEntry{std::move(onPage), entry.Picture.get(), std::move(source)});
    }
    return entries;
}

}  // namespace qv
