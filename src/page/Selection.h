#pragma once
// The selection: the pictures chosen for a page, in the order they were added, each under
// the bare name of its file, with the caption typed for it. It is the page's document:
// the window's list and the batch tool show and fill it; a generation run reads it.

#include "GeneratePage.h"
#include "JPEGImage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// A key for names ignoring case: two names are the same ignoring case exactly when their
// keys are equal. Each character becomes its lower-case code point (Unicode's simple
// mapping); a byte that is not UTF-8 becomes a value beyond Unicode, so it never equals a
// character.
std::u32string NameKey(const std::string& name);
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// The order of the window's file list: names compared ignoring case (each character by
// its lower-case code point; a name that is not UTF-8 by its bytes read as Latin-1
// letters, as the list shows it), and names alike but for case by their bytes.
bool NameOrderLess(const std::string& a, const std::string& b);

enum class SelectionOrder {
    Name,       // NameOrderLess
    DateTaken,  // WhenTaken (WhenTaken.h); pictures it knows no time for come last
};

class Selection {
public:
    Selection() = default;
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    int Count() const { return static_cast<int>(entries_.size()); }
    bool Empty() const { return entries_.empty(); }

    // Both fail with "List index out of bounds (%d)" outside 0..Count()-1.
    const std::string& Name(int index) const;
    TJPEGPic& Picture(int index) const;
    // The picture, held also by whoever takes it: work on another thread keeps a picture
    // alive this way while its entry may be removed.
    std::shared_ptr<TJPEGPic> Shared(int index) const;

    // Index of the entry whose name is `name` ignoring case, or -1. The same bare name
    // from two folders is the same entry: both would be written to one file. So are a
    // HEIC and a JPEG whose page files share a name ("IMG_1.HEIC" and "IMG_1.jpg": the
    // page links a JPEG made from the HEIC under the JPEG's name, PageFileName).
    int Find(const std::string& name) const;
    // Whether such an entry exists; constant time, so that adding thousands of pictures
    // one by one stays linear.
    bool Contains(const std::string& name) const;

    // Appends an entry; false (and nothing changes) when its name is already taken.
    bool Append(std::string name, std::shared_ptr<TJPEGPic> picture);
    // Removes entry `index` and lets go of its picture (released unless held elsewhere).
    void Remove(int index);
    // Lets go of every picture, first to last.
    void Clear();

    // Moves entry `from` to index `to`; the entries between shift by one place. Both
    // fail with "List index out of bounds (%d)" outside 0..Count()-1.
    void Move(int from, int to);
    // Puts the entries in this order; entries that compare alike keep their order.
    // Sorting by date takes each picture's date as read when it was loaded, or else its
    // file's modification time.
    void Sort(SelectionOrder order);

    // The entries in order, as a generation run takes them, each under the name of the
    // file the page links for it (PageFileName).
    std::vector<PageEntry> PageEntries() const;

    // Pictures hold the bytes of their files up to this many bytes in all; beyond it the
    // entries added longest ago let theirs go and read their files again when needed.
    // QUILTVIEW_BYTES_MB (mebibytes) sets the default of 256 MiB.
    static std::size_t DefaultBytesBudget();
    void SetBytesBudget(std::size_t bytes);
    std::size_t BytesBudget() const { return bytesBudget_; }
    // Bytes of files held by the pictures.
    std::size_t HeldBytes() const;

private:
    struct Entry {
        std::string Name;
        std::shared_ptr<TJPEGPic> Picture;
    };
    const Entry& At(int index) const;
    static std::u32string EntryKey(const std::string& name);
    void KeepWithinBudget();

    std::vector<Entry> entries_;
    std::unordered_map<std::u32string, int> keys_;  // name key -> entries with it (0 or 1)
    std::size_t bytesBudget_ = DefaultBytesBudget();
    std::size_t held_ = 0;
    std::size_t dropFrom_ = 0;  // entries before it have let their bytes go
};

}  // namespace qv
