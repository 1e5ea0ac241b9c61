#pragma once
// The views the display box has shown, kept under a memory budget.
//
// Showing a picture again is quick when its view (the scaled box, or the corner at
// natural size) is still at hand. The views are small, but with hundreds of pictures
// shown both ways they would still add up, so the cache drops the least recently used
// views as soon as the total passes the budget. A dropped view is made again from the
// picture the next time it is needed, giving the same pixels. Full-size bitmaps are not
// made for the display at all.
//
// One thread uses a cache (the window's); the views it hands out are never changed, so
// they may be read anywhere.

#include "Bitmap.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>

namespace qv {

enum class ViewKind {
    Scaled,  // the whole picture squeezed or stretched to Width x Height
    Corner,  // the top-left Width x Height at natural size
};

struct ViewKey {
    const void* Picture = nullptr;  // the picture's identity; never dereferenced
    ViewKind Kind = ViewKind::Scaled;
    int Width = 0;
    int Height = 0;
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

class PictureCache {
public:
    // 512 MiB, or QUILTVIEW_CACHE_MB mebibytes when that is set to a whole number
    // (0 keeps no view at all). Anything else in the variable is ignored.
    static std::size_t DefaultBudget();

    explicit PictureCache(std::size_t budgetBytes = DefaultBudget());
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // The view under `key`, which becomes the most recently used; nullptr when not held.
    std::shared_ptr<const TBitmap> Find(const ViewKey& key);
    // Whether a view is held, without using it.
    bool Holds(const ViewKey& key) const;

    // Keeps `view` as the most recently used under `key` (in place of one held there),
    // then drops the least recently used views until the total is within the budget
    // (this one too, when it alone is larger than the budget). Returns the view.
    std::shared_ptr<const TBitmap> Put(const ViewKey& key, TBitmap view);

    // Find, or else `make` and Put. An error of `make` leaves the cache as it was.
    std::shared_ptr<const TBitmap> View(const ViewKey& key, const std::function<TBitmap()>& make);

    // Drops every view of a picture; call it when the picture goes away.
    void Forget(const void* picture);

    // Bytes of the views held, and how many there are.
    std::size_t HeldBytes() const { return heldBytes_; }
    std::size_t Views() const { return entries_.size(); }
    std::size_t Budget() const { return budget_; }

private:
    struct Entry {
        ViewKey Key;
        std::shared_ptr<const TBitmap> View;
    };
    void Trim();

    std::size_t budget_;
    std::size_t heldBytes_ = 0;
    std::list<Entry> entries_;  // least recently used first
};

}  // namespace qv
