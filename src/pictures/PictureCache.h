#pragma once
// Decoded bitmaps of shown pictures, kept under a memory budget.
//
// A picture keeps its decoded bitmap after it has been shown, so showing it again is
// quick. With hundreds of large photographs selected those bitmaps would outgrow any
// memory, so the cache drops the bitmaps of the pictures shown least recently as soon
// as the total passes the budget. A dropped bitmap is decoded again from the picture's
// held bytes the next time it is needed, giving the same pixels.

#include "Bitmap.h"
#include "JPEGImage.h"

#include <cstddef>
#include <list>

namespace qv {

class PictureCache {
public:
    // 512 MiB, or QUILTVIEW_CACHE_MB mebibytes when that is set to a whole number
    // (0 keeps no bitmap at all). Anything else in the variable is ignored.
    static std::size_t DefaultBudget();

    explicit PictureCache(std::size_t budgetBytes = DefaultBudget());
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // `destination` takes the picture's image at full size (TJPEGImage::AssignTo);
    // the picture becomes the most recently shown one, and the bitmaps of the least
    // recently shown pictures are dropped until the total is within the budget (the
    // picture's own too, when it alone is larger than the budget). Errors are the
    // decoder's; on an error the cache is unchanged.
    void AssignTo(TJPEGImage& picture, TBitmap& destination);

    // Must be called before a picture the cache knows is destroyed.
    void Forget(const TJPEGImage* picture);

    // Bytes of decoded bitmaps currently held by the pictures the cache knows.
    std::size_t HeldBytes() const;
    // How many of those pictures hold a decoded bitmap.
    std::size_t PicturesWithBitmap() const;
    std::size_t Budget() const { return budget_; }

private:
    void Trim();

    std::size_t budget_;
    std::list<TJPEGImage*> order_;  // least recently shown first
};

}  // namespace qv
