// The thumbnail cache: keys, hits and misses, entries damaged in every way, writers at
// the same time, the least recently used going first, and where the cache lives.

#include "ThumbnailCache.h"
#include "FileIO.h"
#include "JPEGImage.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::ScopedEnv;
using qvtest::TempDir;

qv::ThumbnailKey KeyOf(const std::string& text, int quality = 90)
{
    qv::ThumbnailRecipe recipe;
    recipe.Quality = quality;
    return qv::MakeThumbnailKey(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), recipe);
}

Bytes Thumb(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7919) >> 3);
    return bytes;
}

// Sets when an entry was last used.
void SetUsed(const std::string& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::uint64_t EntryBytes(const std::string& folder)
{
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

TEST(ThumbnailCache, KeysTellEveryInputApart)
{
    const std::string bytes = "\xFF\xD8 picture bytes";
    qv::ThumbnailRecipe recipe;
    recipe.Quality = 60;
    const auto key = [&](const std::string& data, const qv::ThumbnailRecipe& r) {
        return qv::MakeThumbnailKey(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), r);
    };
    std::set<qv::ThumbnailKey> keys = {key(bytes, recipe)};
    EXPECT_EQ(key(bytes, recipe), key(std::string(bytes), recipe));  // the same inputs, the same key

    qv::ThumbnailRecipe other = recipe;
    other.Quality = 61;
    keys.insert(key(bytes, other));
    other = recipe;
    other.PaletteDecoding = true;
    keys.insert(key(bytes, other));
    other = recipe;
    other.OrientationApplied = true;
    keys.insert(key(bytes, other));
    std::string changed = bytes;
    changed.back() ^= 1;
    keys.insert(key(changed, recipe));
    keys.insert(key(bytes + '\0', recipe));
    keys.insert(key("", recipe));
    EXPECT_EQ(keys.size(), 7u);

    const std::string text = qv::KeyText(key(bytes, recipe));
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ThumbnailCache, MissThenStoreThenHit)
{
    TempDir dir;
    qv::ThumbnailCache cache(dir.File("cache"), 1 << 20);
    const qv::ThumbnailKey key = KeyOf("a");
    EXPECT_EQ(cache.Find(key), std::nullopt);
    const Bytes thumb = Thumb(5000, 1);
    cache.Store(key, thumb);
    EXPECT_EQ(cache.Find(key), thumb);
    EXPECT_EQ(cache.Find(KeyOf("a", 91)), std::nullopt);
    // Another cache object on the same folder (the next run) finds it too.
    qv::ThumbnailCache again(dir.File("cache"), 1 << 20);
    EXPECT_EQ(again.Find(key), thumb);
    // An empty thumbnail is a thumbnail too.
    cache.Store(KeyOf("empty"), {});
    EXPECT_EQ(cache.Find(KeyOf("empty")), Bytes{});

    const qv::ThumbnailCache::Counts counts = cache.Statistics();
    EXPECT_EQ(counts.Hits, 2u);
    EXPECT_EQ(counts.Misses, 2u);
    EXPECT_EQ(counts.Stored, 2u);
    EXPECT_EQ(counts.Rejected, 0u);
    EXPECT_EQ(cache.EntryPath(key),
              dir.File("cache/thumbnails/") + qv::KeyText(key).substr(0, 2) + "/" + qv::KeyText(key));
    // Only the entries and their folders: no temporary file left.
    for (const auto& entry : fs::recursive_directory_iterator(dir.File("cache")))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    EXPECT_EQ(fs::status(dir.File("cache/thumbnails")).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Whatever happened to an entry, it is a miss, it goes, and the next store is sound.
TEST(ThumbnailCache, DamagedEntriesAreMisses)
{
    struct Damage {
        const char* name;
        std::function<void(const std::string& path, const Bytes& entry)> apply;
    };
    const Bytes thumb = Thumb(3000, 2);
    const auto rewrite = [](const std::function<void(Bytes&)>& change) {
        return [change](const std::string& path, const Bytes& entry) {
            Bytes bytes = entry;
            change(bytes);
            qvtest::WriteBytes(path, bytes);
        };
    };
    const std::vector<Damage> damages = {
        {"FlippedThumbnailByte", rewrite([](Bytes& b) { b[b.size() - 100] ^= 0x10; })},
        {"FlippedLastByte", rewrite([](Bytes& b) { b.back() ^= 0x01; })},
        {"FlippedMagic", rewrite([](Bytes& b) { b[0] ^= 0x20; })},
        {"FlippedKey", rewrite([](Bytes& b) { b[10] ^= 0x01; })},
        {"FlippedSize", rewrite([](Bytes& b) { b[24] ^= 0x01; })},
        {"FlippedChecksum", rewrite([](Bytes& b) { b[40] ^= 0x80; })},
        {"CutInTheThumbnail", rewrite([](Bytes& b) { b.pop_back(); })},
        {"CutInTheHeader", rewrite([](Bytes& b) { b.resize(20); })},
        {"Empty", rewrite([](Bytes& b) { b.clear(); })},
        {"Longer", rewrite([](Bytes& b) { b.push_back(0); })},
        {"Garbage", rewrite([](Bytes& b) { b.assign(b.size(), 0x5A); })},
        {"AnotherKeysEntry",
         [&](const std::string& path, const Bytes&) {
             TempDir other;
             qv::ThumbnailCache cache(other.Path(), 1 << 20);
             cache.Store(KeyOf("another"), thumb);
             fs::copy_file(cache.EntryPath(KeyOf("another")), path, fs::copy_options::overwrite_existing);
         }},
        {"AFolder",
         [](const std::string& path, const Bytes&) {
             fs::remove(path);
             fs::create_directory(path);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        qv::ThumbnailCache cache(dir.Path(), 1 << 20);
        const qv::ThumbnailKey key = KeyOf("picture");
        cache.Store(key, thumb);
        const std::string path = cache.EntryPath(key);
        damage.apply(path, qvtest::ReadBytes(path));
        EXPECT_EQ(cache.Find(key), std::nullopt);
        EXPECT_EQ(cache.Statistics().Rejected, 1u);
        if (!fs::is_directory(path)) {
            EXPECT_FALSE(qvtest::Exists(path));
            cache.Store(key, thumb);
            EXPECT_EQ(cache.Find(key), thumb);
        }
    }
}

// The thumbnail through the cache is the thumbnail made: on a miss, on a hit, after a
// damaged entry, for the palette decoding and for pictures that are pixels.
TEST(ThumbnailCache, CachedThumbnailIsTheThumbnailMade)
{
    TempDir dir;
    qv::ThumbnailCache cache(dir.Path(), 1 << 20);
    qv::Thumbnailer thumbnailer;
    qv::TJPEGPic picture;
    picture.LoadFromBytes(qvtest::MakeJpeg(320, 240, 5));
    const Bytes made = qv::Thumbnailer().Encoded(picture, 70);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, false, &cache), made);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, false, &cache), made);
    EXPECT_EQ(cache.Statistics().Hits, 1u);
    EXPECT_EQ(cache.Statistics().Stored, 1u);
    EXPECT_FALSE(picture.HasBitmap());

    // Another quality, another entry.
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 71, false, &cache), qv::Thumbnailer().Encoded(picture, 71));
    EXPECT_EQ(cache.Statistics().Stored, 2u);

    // A damaged entry is made again, and right.
    qv::ThumbnailRecipe recipe;
    recipe.Quality = 70;
    const qvtest::Bytes& source = picture.EncodedBytes();
    const std::string path = cache.EntryPath(qv::MakeThumbnailKey(source.data(), source.size(), recipe));
    Bytes entry = qvtest::ReadBytes(path);
    entry[entry.size() / 2] ^= 0x04;
    qvtest::WriteBytes(path, entry);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, false, &cache), made);
    EXPECT_EQ(cache.Statistics().Rejected, 1u);

    // The same bytes decoded for an 8-bit screen make another thumbnail, kept apart.
    qv::DefaultJPEGSettings().PixelFormat8Bit = true;
    qv::TJPEGPic palette;
    qv::DefaultJPEGSettings().PixelFormat8Bit = false;
    palette.LoadFromBytes(qvtest::MakeJpeg(320, 240, 5));
    const Bytes paletteMade = qv::Thumbnailer().Encoded(palette, 70);
    ASSERT_NE(paletteMade, made);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, palette, 70, false, &cache), paletteMade);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, palette, 70, false, &cache), paletteMade);
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, false, &cache), made);

    // Pixels handed to a picture are not what its stream says: never through the cache.
    const std::uint64_t stored = cache.Statistics().Stored;
    qv::TJPEGPic pixels;
    pixels.Assign(qvtest::MakePattern(200, 150, 3));
    pixels.SetCompressionQuality(5);
    pixels.Compress();
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, pixels, 70, false, &cache), qv::Thumbnailer().Encoded(pixels, 70));
    EXPECT_EQ(cache.Statistics().Stored, stored);

    // Without a cache, simply made; failures are the thumbnailer's.
    EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, false, nullptr), made);
    qv::TJPEGPic broken;
    broken.LoadFromBytes(qvtest::MakeUndecodableJpeg(64, 48, 1));
    const std::string expected = qvtest::ErrorOf([&] { qv::Thumbnailer().Encoded(broken, 70); });
    ASSERT_NE(expected, "");
    EXPECT_EQ(qvtest::ErrorOf([&] { qv::CachedThumbnail(thumbnailer, broken, 70, false, &cache); }), expected);
}

// A thumbnail made from damaged data (what could be read of a file cut short) is made
// each time, so that each run warns of it; it is never kept.
TEST(ThumbnailCache, DamagedDataIsNeverKept)
{
    TempDir dir;
    qv::ThumbnailCache cache(dir.Path(), 1 << 20);
    Bytes cut = qvtest::MakeJpeg(320, 240, 6);
    cut.resize(cut.size() / 2);
    qv::TJPEGPic picture;
    picture.LoadFromBytes(cut);
    qv::Thumbnailer thumbnailer;
    const Bytes made = qv::Thumbnailer().Encoded(picture, 70);
    for (int run = 1; run <= 2; ++run) {
        thumbnailer.ClearWarning();
        EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 70, true, &cache), made) << run;
        EXPECT_EQ(thumbnailer.LastWarning(), "Premature end of JPEG file") << run;
    }
    EXPECT_EQ(cache.Statistics().Stored, 0u);
    EXPECT_EQ(cache.Statistics().Hits, 0u);
}

// Runs that store the same entries at the same time: readers see whole entries or none.
TEST(ThumbnailCache, WritersAtTheSameTime)
{
    TempDir dir;
    std::vector<qv::ThumbnailKey> keys;
    std::vector<Bytes> thumbs;
    for (unsigned i = 0; i < 8; ++i) {
        keys.push_back(KeyOf("picture " + std::to_string(i)));
        thumbs.push_back(Thumb(20000 + 1000 * i, i));
    }
    // Two processes and, in this one, threads, all storing every entry again and again.
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            qv::ThumbnailCache cache(dir.Path(), 1 << 30);
            for (int round = 0; round < 60; ++round)
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    ::unlink(cache.EntryPath(keys[i]).c_str());  // so that each store writes again
                    cache.Store(keys[i], thumbs[i]);
                }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    qv::ThumbnailCache cache(dir.Path(), 1 << 30);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::size_t i = static_cast<std::size_t>(round + t) % keys.size();
                if (t == 0)
                    cache.Store(keys[i], thumbs[i]);
                const std::optional<Bytes> found = cache.Find(keys[i]);
                if (found && *found != thumbs[i])
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.Statistics().Rejected, 0u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(cache.Find(keys[i]), thumbs[i]);
}

// The least recently used go first, down to nine tenths of the budget.
TEST(ThumbnailCache, LeastRecentlyUsedGoFirst)
{
    TempDir dir;
    const Bytes thumb = Thumb(10000, 3);
    qv::ThumbnailCache probe(dir.File("probe"), 1 << 20);
    probe.Store(KeyOf("probe"), thumb);
    const std::uint64_t entrySize = fs::file_size(probe.EntryPath(KeyOf("probe")));

    // Room for exactly ten entries.
    qv::ThumbnailCache cache(dir.File("cache"), 10 * entrySize);
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 10; ++i) {
        cache.Store(KeyOf(std::to_string(i)), thumb);
        SetUsed(cache.EntryPath(KeyOf(std::to_string(i))), now - 1000 + i);  // 0 the oldest
    }
    EXPECT_EQ(cache.Statistics().Evicted, 0u);
    // Using 0 and 1 makes them the most recent.
    ASSERT_TRUE(cache.Find(KeyOf("0")));
    ASSERT_TRUE(cache.Find(KeyOf("1")));
    // One more is beyond the budget: down to nine entries, the oldest used ones gone.
    cache.Store(KeyOf("10"), thumb);
    EXPECT_EQ(cache.Statistics().Evicted, 2u);
    EXPECT_LE(EntryBytes(dir.File("cache")), 9 * entrySize);
    for (const std::string gone : {"2", "3"})
        EXPECT_EQ(cache.Find(KeyOf(gone)), std::nullopt) << gone;
    for (const std::string kept : {"0", "1", "4", "9", "10"})
        EXPECT_EQ(cache.Find(KeyOf(kept)), thumb) << kept;

    // Trimming a cache within its budget drops nothing.
    qv::ThumbnailCache roomy(dir.File("cache"), 100 * entrySize);
    roomy.Trim();
    EXPECT_EQ(roomy.Statistics().Evicted, 0u);
    // A much smaller budget: the most recently used stay. (Uses close together may share
    // a time stamp, so the times are set here.)
    SetUsed(cache.EntryPath(KeyOf("9")), now + 5);
    SetUsed(cache.EntryPath(KeyOf("4")), now + 10);
    qv::ThumbnailCache small(dir.File("cache"), 3 * entrySize);
    small.Trim();
    EXPECT_EQ(small.Statistics().Evicted, 7u);
    EXPECT_EQ(small.Find(KeyOf("4")), thumb);
    EXPECT_EQ(small.Find(KeyOf("9")), thumb);
}

TEST(ThumbnailCache, KeepsToItsBudgetAcrossManyStores)
{
    TempDir dir;
    const std::uint64_t budget = 200 * 1024;
    qv::ThumbnailCache cache(dir.Path(), budget);
    for (unsigned i = 0; i < 100; ++i) {
        cache.Store(KeyOf(std::to_string(i)), Thumb(5000 + 37 * i, i));
        ASSERT_LE(EntryBytes(dir.Path()), budget) << i;
    }
    EXPECT_GT(cache.Statistics().Evicted, 0u);
    EXPECT_EQ(cache.Find(KeyOf("99")), Thumb(5000 + 37 * 99, 99));
    // Thumbnails beyond an eighth of the budget are not kept.
    cache.Store(KeyOf("big"), Thumb(budget / 8 + 1, 1));
    EXPECT_EQ(cache.Find(KeyOf("big")), std::nullopt);
}

TEST(ThumbnailCache, TrimClearsAwayAbandonedTemporaryFiles)
{
    TempDir dir;
    qv::ThumbnailCache cache(dir.Path(), 1 << 20);
    cache.Store(KeyOf("a"), Thumb(100, 1));
    const std::string shard = qv::FolderOf(cache.EntryPath(KeyOf("a")));
    qvtest::WriteText(shard + ".old.tmp", "left by a crash");
    qvtest::WriteText(shard + ".new.tmp", "being written");
    SetUsed(shard + ".old.tmp", std::time(nullptr) - 2 * 3600);
    cache.Trim();
    EXPECT_FALSE(qvtest::Exists(shard + ".old.tmp"));
    EXPECT_TRUE(qvtest::Exists(shard + ".new.tmp"));
    EXPECT_EQ(cache.Find(KeyOf("a")), Thumb(100, 1));
}

TEST(ThumbnailCache, ACacheThatCannotBeWrittenMakesNoHits)
{
    TempDir dir;
    qvtest::WriteText(dir.File("file"), "not a folder");
    qv::ThumbnailCache cache(dir.File("file"), 1 << 20);
    qv::Thumbnailer thumbnailer;
    qv::TJPEGPic picture;
    picture.LoadFromBytes(qvtest::MakeJpeg(150, 100, 6));
    const Bytes made = qv::Thumbnailer().Encoded(picture, 80);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(qv::CachedThumbnail(thumbnailer, picture, 80, false, &cache), made);
    EXPECT_EQ(cache.Statistics().Hits, 0u);
    EXPECT_EQ(cache.Statistics().Stored, 0u);
}

TEST(ThumbnailCache, WhereItLives)
{
    struct Case {
        const char* xdg;
        const char* home;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"/var/cache/me", "/home/me", "/var/cache/me/quiltview"},
        {nullptr, "/home/me", "/home/me/.cache/quiltview"},
        {"", "/home/me/", "/home/me/.cache/quiltview"},
        // A relative XDG_CACHE_HOME is not valid and is ignored.
        {"cache", "/home/me", "/home/me/.cache/quiltview"},
        {"/c", nullptr, "/c/quiltview"},
        {nullptr, "/", "/.cache/quiltview"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(qv::ThumbnailCache::DefaultFolder(), c.folder)
            << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    // Without HOME, the home folder of the account.
    ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string folder = qv::ThumbnailCache::DefaultFolder();
    EXPECT_TRUE(
        folder.empty() ||
        (folder[0] == '/' && folder.size() > 18 && folder.compare(folder.size() - 17, 17, "/.cache/quiltview") == 0))
        << folder;
}

TEST(ThumbnailCache, BudgetSetting)
{
    struct Case {
        const char* value;
        std::uint64_t budget;
    };
    const std::uint64_t mib = 1 << 20;
    const std::vector<Case> cases = {
        {nullptr, 1024 * mib}, {"", 1024 * mib},     {"0", 0},
        {"5", 5 * mib},        {"2048", 2048 * mib}, {"-1", 1024 * mib},
        {"1.5", 1024 * mib},   {"lots", 1024 * mib}, {"99999999999999999999", UINT64_MAX},
    };
    for (const Case& c : cases) {
        ScopedEnv setting("QUILTVIEW_THUMBNAIL_CACHE_MB", c.value);
        EXPECT_EQ(qv::ThumbnailCache::BudgetFromEnvironment(), c.budget) << (c.value ? c.value : "unset");
    }
    TempDir dir;
    ScopedEnv xdg("XDG_CACHE_HOME", dir.Path().c_str());
    {
        ScopedEnv off("QUILTVIEW_THUMBNAIL_CACHE_MB", "0");
        EXPECT_EQ(qv::ThumbnailCache::OpenDefault(), nullptr);
    }
    ScopedEnv small("QUILTVIEW_THUMBNAIL_CACHE_MB", "3");
    const std::unique_ptr<qv::ThumbnailCache> cache = qv::ThumbnailCache::OpenDefault();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Folder(), dir.Path() + "/quiltview");
    EXPECT_EQ(cache->Budget(), 3 * mib);
}

}  // namespace
