#include "PictureCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qv {

std::size_t PictureCache::DefaultBudget()
{
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    constexpr std::size_t defaultBudget = 512 * mebibyte;
    const char* text = std::getenv("QUILTVIEW_CACHE_MB");
    if (!text || !*text)
        return defaultBudget;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return defaultBudget;
    errno = 0;
    const unsigned long long megabytes = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || megabytes > std::numeric_limits<std::size_t>::max() / mebibyte)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(megabytes) * mebibyte;
}

PictureCache::PictureCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

void PictureCache::AssignTo(TJPEGImage& picture, TBitmap& destination)
{
    picture.AssignTo(destination);
    order_.remove(&picture);
    order_.push_back(&picture);
    Trim();
}

void PictureCache::Forget(const TJPEGImage* picture)
{
    order_.remove_if([picture](const TJPEGImage* p) { return p == picture; });
}

std::size_t PictureCache::HeldBytes() const
{
    std::size_t total = 0;
    for (const TJPEGImage* p : order_)
        total += p->BitmapBytes();
    return total;
}

std::size_t PictureCache::PicturesWithBitmap() const
{
    return static_cast<std::size_t>(
        std::count_if(order_.begin(), order_.end(), [](const TJPEGImage* p) { return p->BitmapBytes() > 0; }));
}

void PictureCache::Trim()
{
    std::size_t total = HeldBytes();
    for (auto it = order_.begin(); it != order_.end() && total > budget_;) {
        TJPEGImage* picture = *it;
        const std::size_t held = picture->BitmapBytes();
        const std::size_t freed = picture->DropDecodedBitmap();
        total -= freed;
        // A picture whose bitmap is its only copy of the pixels cannot give it up; it
        // stays known so its bytes are still counted.
        if (freed == held)
            it = order_.erase(it);
        else
            ++it;
    }
}

}  // namespace qv
