/*
 * Holds finished views in a list ordered by use, beside a running total of their bytes. A hit
 * moves its entry to the back, a new view is appended there, and trimming takes from the front, so
 * list order alone decides what goes. Whatever adds or removes an entry must adjust the total too,
 * because trimming goes by it.
 */
#include "PictureCache.h"

#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qv {

std::size_t PictureCache::DefaultBudget()
{
    const std::uint64_t bytes = MebibytesFromEnvironment("QUILTVIEW_CACHE_MB", std::uint64_t{512} << 20);
    // Where size_t has 32 bits, a larger budget is capped instead of wrapping round to a small
    // one.
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::size_t>::max()));
}

PictureCache::PictureCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

std::shared_ptr<const TBitmap> PictureCache::Find(const ViewKey& key)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Key == key; });
    if (it == entries_.end())
        return nullptr;
    // Splicing relinks the node without copying the entry, so the hit is now the last one.
    entries_.splice(entries_.end(), entries_, it);
    return entries_.back().View;
}

bool PictureCache::Holds(const ViewKey& key) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Key == key; });
}

std::shared_ptr<const TBitmap> PictureCache::Put(const ViewKey& key, TBitmap view)
{
    auto shared = std::make_shared<const TBitmap>(std::move(view));
    const auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Key == key; });
    if (old != entries_.end()) {
        heldBytes_ -= old->View->ByteSize();
        entries_.erase(old);
    }
    entries_.push_back(Entry{key, shared});
    heldBytes_ += shared->ByteSize();
    Trim();
    // The caller's pointer stays valid even when Trim has just dropped the entry.
    return shared;
}

std::shared_ptr<const TBitmap> PictureCache::View(const ViewKey& key, const std::function<TBitmap()>& make)
{
    if (std::shared_ptr<const TBitmap> held = Find(key))
        return held;
    return Put(key, make());
}

void PictureCache::Forget(const void* picture)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->Key.Picture == picture) {
            heldBytes_ -= it->View->ByteSize();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void PictureCache::Trim()
{
    // With a budget of 100 and views of 60, 30 and 50, the total of 140 is too much; dropping the
    // 60 leaves 80 and ends the loop.
    while (heldBytes_ > budget_ && !entries_.empty()) {
        heldBytes_ -= entries_.front().View->ByteSize();
        entries_.pop_front();
    }
}

}  // namespace qv
