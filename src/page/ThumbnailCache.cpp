#include "ThumbnailCache.h"

#include "Settings.h"

#include "Errors.h"
#include "FileIO.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "Thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace qv {

namespace {

// An entry: the magic (which carries the layout's version), the key, the thumbnail's
// size, the thumbnail's XXH3-128, then the thumbnail.
constexpr char Magic[8] = {'Q', 'V', 'T', 'H', 'U', 'M', 'B', '1'};
constexpr std::size_t KeyAt = 8;
constexpr std::size_t SizeAt = KeyAt + 16;
constexpr std::size_t ChecksumAt = SizeAt + 8;
constexpr std::size_t HeaderSize = ChecksumAt + 16;
// Nothing larger is read back, whatever is found in the folder.
constexpr std::uint64_t LargestThumbnail = std::uint64_t{256} << 20;
// A temporary file this old belongs to a run that will not finish it.
constexpr std::time_t AbandonedAfterSeconds = 3600;

void PutLittleEndian(std::uint8_t* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t GetLittleEndian(const std::uint8_t* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

std::array<std::uint8_t, 16> Canonical(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), canonical.digest, bytes.size());
    return bytes;
}

std::array<std::uint8_t, 16> Checksum(const std::uint8_t* data, std::size_t size)
{
    return Canonical(XXH3_128bits(data, size));
}

bool IsKeyName(const char* name)
{
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return length == 32;
}

bool MakeFolder(const std::string& path)
{
    // Others have no business reading which pictures someone made pages of.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!MakeFolder(path.substr(0, slash)))
            return false;
    }
    return MakeFolder(path);
}

// The entry's bytes, when it is a regular file of a plausible size; nullopt, with
// `missing` set, when there is no file of that name.
std::optional<std::vector<std::uint8_t>> ReadEntry(const std::string& path, bool& missing)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= HeaderSize &&
        static_cast<std::uint64_t>(st.st_size) <= HeaderSize + LargestThumbnail) {
        try {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size) + 1);
            std::size_t got = 0;
            for (;;) {
                const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
                if (got == data.size())
                    break;  // grew beyond its size: not an entry written in one piece
            }
            data.resize(got);
            bytes = std::move(data);
        } catch (const std::bad_alloc&) {}
    }
    ::close(fd);
    return bytes;
}

struct EntryFile {
    std::string Path;
    std::uint64_t Size = 0;
    std::int64_t UsedSeconds = 0;
    std::int64_t UsedNanoseconds = 0;
};

}  // namespace

ThumbnailKey MakeThumbnailKey(const std::uint8_t* picture, std::size_t size, const ThumbnailRecipe& recipe)
{
    std::uint8_t settings[32] = {};
    // Both tags are 16 bytes with their NUL; the 100-pixel thumbnail keeps the tag its
    // entries have always had.
    static constexpr char tag[] = "quiltview thumb";
    static constexpr char sharpTag[] = "quiltview sharp";
    static_assert(sizeof tag == 16 && sizeof sharpTag == 16);
    std::memcpy(settings, recipe.Sharp ? sharpTag : tag, sizeof tag);
    PutLittleEndian(settings + 16, static_cast<std::uint32_t>(ThumbnailRulesVersion), 2);
    PutLittleEndian(settings + 18, static_cast<std::uint32_t>(JpegLibraryVersion()), 4);
    PutLittleEndian(settings + 22, static_cast<std::uint32_t>(recipe.Quality), 2);
    settings[24] = recipe.PaletteDecoding ? 1 : 0;
    settings[25] = recipe.OrientationApplied ? 1 : 0;
    PutLittleEndian(settings + 26, size, 6);

    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr)
        throw OutOfMemory();
    XXH3_128bits_reset(state);
    XXH3_128bits_update(state, settings, sizeof settings);
    if (size > 0)
        XXH3_128bits_update(state, picture, size);
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return Canonical(hash);
}

std::string KeyText(const ThumbnailKey& key)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : key) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

std::string ThumbnailCache::DefaultFolder()
{
    const std::string base = XdgFolder("XDG_CACHE_HOME", ".cache");
    return base.empty() ? "" : base + "/quiltview";
}

std::uint64_t ThumbnailCache::BudgetFromEnvironment()
{
    return MebibytesFromEnvironment("QUILTVIEW_THUMBNAIL_CACHE_MB", DefaultBudgetBytes);
}

std::unique_ptr<ThumbnailCache> ThumbnailCache::OpenDefault()
{
    const std::uint64_t budget = BudgetFromEnvironment();
    std::string folder = DefaultFolder();
    if (budget == 0 || folder.empty())
        return nullptr;
    return std::make_unique<ThumbnailCache>(std::move(folder), budget);
}

ThumbnailCache::ThumbnailCache(std::string folder, std::uint64_t budgetBytes)
    : folder_(std::move(folder)), budget_(budgetBytes)
{}

std::string ThumbnailCache::EntriesFolder() const { return folder_ + "/thumbnails"; }

std::string ThumbnailCache::EntryPath(const ThumbnailKey& key) const
{
    const std::string name = KeyText(key);
    return EntriesFolder() + "/" + name.substr(0, 2) + "/" + name;
}

std::optional<std::vector<std::uint8_t>> ThumbnailCache::Find(const ThumbnailKey& key)
{
    const std::string path = EntryPath(key);
    bool missing = false;
    std::optional<std::vector<std::uint8_t>> entry = ReadEntry(path, missing);
    if (!entry) {
        // Nothing there, or something that is no entry at all (a folder, a huge file). Asked
        // at the open itself: a writer may put a sound entry there the moment after.
        if (!missing) {
            ++rejected_;
            ::unlink(path.c_str());
        }
        ++misses_;
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& data = *entry;
    const bool sound = data.size() >= HeaderSize && std::memcmp(data.data(), Magic, sizeof Magic) == 0 &&
        std::equal(key.begin(), key.end(), data.begin() + KeyAt) &&
        GetLittleEndian(data.data() + SizeAt) == data.size() - HeaderSize && [&] {
            const auto sum = Checksum(data.data() + HeaderSize, data.size() - HeaderSize);
            return std::equal(sum.begin(), sum.end(), data.begin() + ChecksumAt);
        }();
    if (!sound) {
        // Removing it may, at worst, remove a sound entry another run has just put in its
        // place: that only costs making that thumbnail once more.
        ++rejected_;
        ++misses_;
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // Used now: the last to go when the cache is trimmed.
    (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    ++hits_;
    return std::vector<std::uint8_t>(data.begin() + HeaderSize, data.end());
}

void ThumbnailCache::Store(const ThumbnailKey& key, const std::vector<std::uint8_t>& thumbnail)
{
    if (budget_ == 0 || thumbnail.size() > budget_ / 8 || thumbnail.size() > LargestThumbnail)
        return;
    const std::string path = EntryPath(key);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == HeaderSize + thumbnail.size())
        return;  // another run stored it meanwhile
    try {
        std::vector<std::uint8_t> entry(HeaderSize + thumbnail.size());
        std::memcpy(entry.data(), Magic, sizeof Magic);
        std::copy(key.begin(), key.end(), entry.begin() + KeyAt);
        PutLittleEndian(entry.data() + SizeAt, thumbnail.size(), 8);
        const auto sum = Checksum(thumbnail.data(), thumbnail.size());
        std::copy(sum.begin(), sum.end(), entry.begin() + ChecksumAt);
        std::copy(thumbnail.begin(), thumbnail.end(), entry.begin() + HeaderSize);
        if (!MakeFolders(FolderOf(path).substr(0, FolderOf(path).size() - 1)))
            return;
        // A temporary file beside it, renamed over it: readers see all of it or none.
        WriteFileReplacing(path, entry.data(), entry.size());
    } catch (const std::exception&) {
        return;  // a full disk or a read-only cache: the run goes on without it
    }
    ++stored_;

    bool trim = false;
    {
        const std::lock_guard lock(trimMutex_);
        usage_ += HeaderSize + thumbnail.size();
        trim = !usageKnown_ || usage_ > budget_;
    }
    if (trim)
        Trim();
}

void ThumbnailCache::Trim()
{
    const std::lock_guard lock(trimMutex_);
    std::vector<EntryFile> entries;
    std::uint64_t total = 0;
    const std::time_t now = std::time(nullptr);
    const std::string root = EntriesFolder();
    if (DIR* top = ::opendir(root.c_str())) {
        while (const dirent* shard = ::readdir(top)) {
            if (std::strlen(shard->d_name) != 2 || shard->d_name[0] == '.')
                continue;
            const std::string folder = root + "/" + shard->d_name;
            DIR* inner = ::opendir(folder.c_str());
            if (inner == nullptr)
                continue;
            while (const dirent* file = ::readdir(inner)) {
                const std::string path = folder + "/" + file->d_name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                if (file->d_name[0] == '.') {
                    if (now - st.st_mtim.tv_sec > AbandonedAfterSeconds)
                        ::unlink(path.c_str());
                    continue;
                }
                if (!IsKeyName(file->d_name))
                    continue;
                entries.push_back(
                    {path, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
                total += static_cast<std::uint64_t>(st.st_size);
            }
            ::closedir(inner);
        }
        ::closedir(top);
    }
    if (total > budget_) {
        std::sort(entries.begin(), entries.end(), [](const EntryFile& a, const EntryFile& b) {
            return a.UsedSeconds != b.UsedSeconds ? a.UsedSeconds < b.UsedSeconds
                                                  : a.UsedNanoseconds < b.UsedNanoseconds;
        });
        const std::uint64_t target = budget_ - budget_ / 10;
        for (const EntryFile& entry : entries) {
            if (total <= target)
                break;
            if (::unlink(entry.Path.c_str()) == 0 || errno == ENOENT) {
                total -= entry.Size;
                ++evicted_;
            }
        }
    }
    usage_ = total;
    usageKnown_ = true;
}

ThumbnailCache::Counts ThumbnailCache::Statistics() const
{
    Counts counts;
    counts.Hits = hits_;
    counts.Misses = misses_;
    counts.Stored = stored_;
    counts.Rejected = rejected_;
    counts.Evicted = evicted_;
    return counts;
}

std::vector<std::uint8_t> CachedThumbnail(Thumbnailer& thumbnailer, const TJPEGImage& picture, int quality,
                                          bool orientationApplied, ThumbnailCache* cache)
{
    return CachedThumbnails(thumbnailer, picture, quality, orientationApplied, false, cache).Thumbnail;
}

EncodedThumbnails CachedThumbnails(Thumbnailer& thumbnailer, const TJPEGImage& picture, int quality,
                                   bool orientationApplied, bool sharp, ThumbnailCache* cache)
{
    const auto make = [&](const std::vector<std::uint8_t>* source) {
        if (sharp)
            return thumbnailer.EncodedWithSharp(picture, quality, source);
        EncodedThumbnails made;
        made.Thumbnail = thumbnailer.Encoded(picture, quality, source);
        return made;
    };
    // A thumbnail taken from the cache leaves no warning of an earlier picture behind.
    thumbnailer.ClearWarning();
    if (cache == nullptr)
        return make(nullptr);
    // Read (or read again) once here, and the same bytes decoded on a miss; a picture
    // whose file changed fails here as making its thumbnail would.
    const std::shared_ptr<const std::vector<std::uint8_t>> source = picture.SourceBytes();
    if (!source)
        return make(nullptr);
    ThumbnailRecipe recipe;
    recipe.Quality = quality;
    recipe.PaletteDecoding = picture.PixelFormat8Bit();
    recipe.OrientationApplied = orientationApplied;
    const ThumbnailKey key = MakeThumbnailKey(source->data(), source->size(), recipe);
    // Whether there is a sharp one is known from the picture's size alone.
    const bool sharpMade = sharp && HasSharpThumbnail(picture, orientationApplied);
    recipe.Sharp = true;
    const ThumbnailKey sharpKey = MakeThumbnailKey(source->data(), source->size(), recipe);
    if (std::optional<std::vector<std::uint8_t>> hit = cache->Find(key)) {
        EncodedThumbnails found;
        found.Thumbnail = std::move(*hit);
        if (!sharpMade)
            return found;
        if (std::optional<std::vector<std::uint8_t>> sharpHit = cache->Find(sharpKey)) {
            found.Sharp = std::move(*sharpHit);
            return found;
        }
    }
    EncodedThumbnails made = make(source.get());
    // One made from damaged data is not kept: every run that uses it says so.
    if (thumbnailer.LastWarning().empty()) {
        cache->Store(key, made.Thumbnail);
        if (!made.Sharp.empty())
            cache->Store(sharpKey, made.Sharp);
    }
    return made;
}

}  // namespace qv
