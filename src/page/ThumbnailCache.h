#pragma once
// Thumbnails kept between runs, so that making a page again makes only the thumbnails
// whose picture or settings changed. An entry is found by a hash of the picture's bytes
// and of everything else that decides the thumbnail's bytes, so a hit is exactly the
// thumbnail that would have been made. Entries are checked when read; one that is
// damaged, cut short or foreign counts as missing. Entries are written under a temporary
// name and renamed, so that runs in parallel never see one half written. The least
// recently used entries go when the cache grows beyond its budget.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TJPEGImage;
class Thumbnailer;
struct EncodedThumbnails;

// Goes up whenever the same picture at the same settings could give other thumbnail
// bytes: a change to the size rule, the resampler or its kernel, the decoding, or the
// encoder's parameters. Entries made by the rules before simply stop matching.
constexpr int ThumbnailRulesVersion = 1;

// Everything besides the picture's bytes (and the version of the rules and of the JPEG
// library) that decides a thumbnail's bytes.
struct ThumbnailRecipe {
    int Quality = 100;
    // Colour files reduced to the 8-bit screen palette while decoding.
    bool PaletteDecoding = false;
    // The picture turned upright by its EXIF orientation before scaling.
    bool OrientationApplied = false;
    // The sharp thumbnail (SharpThumbnailWidth wide) rather than the 100-pixel one.
    bool Sharp = false;
};

using ThumbnailKey = std::array<std::uint8_t, 16>;

// XXH3-128 of the picture's bytes together with the recipe, ThumbnailRulesVersion and
// the JPEG library's version.
ThumbnailKey MakeThumbnailKey(const std::uint8_t* picture, std::size_t size, const ThumbnailRecipe& recipe);
// 32 lower-case hexadecimal digits.
std::string KeyText(const ThumbnailKey& key);

class ThumbnailCache {
public:
    static constexpr std::uint64_t DefaultBudgetBytes = std::uint64_t{1} << 30;

    // $XDG_CACHE_HOME/quiltview when XDG_CACHE_HOME is an absolute path, else
    // ~/.cache/quiltview; "" when there is no home folder either.
    static std::string DefaultFolder();
    // QUILTVIEW_THUMBNAIL_CACHE_MB in mebibytes, 0 turning the cache off; 1 GiB when it
    // is not set or not a whole number.
    static std::uint64_t BudgetFromEnvironment();
    // The cache the programs use: DefaultFolder() with BudgetFromEnvironment(); null when
    // that is off or there is no folder.
    static std::unique_ptr<ThumbnailCache> OpenDefault();

    // Entries live in `folder`/thumbnails, made when the first one is stored.
    ThumbnailCache(std::string folder, std::uint64_t budgetBytes);
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    const std::string& Folder() const { return folder_; }
    std::uint64_t Budget() const { return budget_; }
    // Where the entry of `key` is (or would be) kept.
    std::string EntryPath(const ThumbnailKey& key) const;

    // The thumbnail stored under `key`, when there is a sound entry; marks it as used.
    // A bad entry is removed and counts as missing. Never fails.
    std::optional<std::vector<std::uint8_t>> Find(const ThumbnailKey& key);
    // Stores a thumbnail under `key`, then drops the least recently used entries when
    // the cache has outgrown its budget. A thumbnail larger than an eighth of the budget
    // is not kept. Never fails: a cache that cannot be written only makes no hits.
    void Store(const ThumbnailKey& key, const std::vector<std::uint8_t>& thumbnail);
    // When the entries take more than the budget, drops the least recently used until
    // they take at most nine tenths of it (so that the next few stores need no walk over
    // the cache); also clears away temporary files that a crashed run left behind.
    void Trim();

    struct Counts {
        std::uint64_t Hits = 0;
        std::uint64_t Misses = 0;  // Find found no sound entry
        std::uint64_t Stored = 0;
        std::uint64_t Rejected = 0;  // entries found damaged, cut short or foreign
        std::uint64_t Evicted = 0;   // entries dropped to keep to the budget
    };
    Counts Statistics() const;

private:
    std::string EntriesFolder() const;

    const std::string folder_;
    const std::uint64_t budget_;

    std::mutex trimMutex_;
    bool usageKnown_ = false;  // under trimMutex_
    std::uint64_t usage_ = 0;  // bytes of entries as of the last walk plus those stored since

    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> stored_{0};
    std::atomic<std::uint64_t> rejected_{0};
    std::atomic<std::uint64_t> evicted_{0};
};

// The thumbnail of `picture` at `quality`, exactly the bytes thumbnailer.Encoded(picture,
// quality) gives, with its failures: taken from `cache` when it holds it, else made and
// stored there. Without a cache, or for a picture whose pixels do not come from its bytes
// (an assigned bitmap), it is simply made. `orientationApplied` says whether the
// thumbnailer turns pictures upright. A thumbnail whose making warned (damaged data,
// Thumbnailer::LastWarning) is not stored, so that each run gives the warning; after a
// thumbnail taken from the cache, LastWarning is empty.
std::vector<std::uint8_t> CachedThumbnail(Thumbnailer& thumbnailer, const TJPEGImage& picture, int quality,
                                          bool orientationApplied, ThumbnailCache* cache);

// CachedThumbnail for a responsive page: with `sharp`, the sharp thumbnail as well (when
// the picture is wide enough), exactly thumbnailer.EncodedWithSharp's bytes. The two are
// kept as two entries; when either is missing both are made from one decoding.
EncodedThumbnails CachedThumbnails(Thumbnailer& thumbnailer, const TJPEGImage& picture, int quality,
                                   bool orientationApplied, bool sharp, ThumbnailCache* cache);

}  // namespace qv
