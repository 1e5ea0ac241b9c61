#include "GeneratePage.h"

#include "Copies.h"
#include "Errors.h"
#include "FileIO.h"
#include "HeifCodec.h"
#include "PageFormat.h"
#include "PageRecord.h"
#include "PageStyle.h"
#include "Selection.h"
#include "Targets.h"
#include "TemporaryFiles.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

namespace qv {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A thumbnail file that lands on another selected picture's name would replace that
// picture's copy, or the photograph itself when the page goes into the pictures' own
// folder; one that lands on another thumbnail would leave one of them wrong. Refuse
// before anything is written.
void CheckThumbnailNames(const std::vector<PageEntry>& entries, const PageSettings& settings, bool upright)
{
    std::unordered_map<std::u32string, const std::string*> pictureNames;
    for (const PageEntry& picture : entries)
        pictureNames.emplace(NameKey(picture.Name), &picture.Name);
    for (const PageEntry& thumbOf : entries) {
        const auto hit = pictureNames.find(NameKey(ThumbnailName(thumbOf.Name)));
        if (hit != pictureNames.end())
            throw Exception("Cannot generate: the thumbnail of " + thumbOf.Name + " would overwrite the picture " +
                            *hit->second);
    }
    if (!LayoutOf(settings.Style).SharpThumbnails())
        return;
    std::unordered_map<std::u32string, const std::string*> thumbnailNames;
    for (const PageEntry& thumbOf : entries)
        thumbnailNames.emplace(NameKey(ThumbnailName(thumbOf.Name)), &thumbOf.Name);
    for (const PageEntry& sharpOf : entries) {
        if (!HasSharpThumbnail(*sharpOf.Picture, upright))
            continue;
        const std::u32string key = NameKey(SharpThumbnailName(sharpOf.Name));
        if (const auto hit = pictureNames.find(key); hit != pictureNames.end())
            throw Exception("Cannot generate: the sharp thumbnail of " + sharpOf.Name +
                            " would overwrite the picture " + *hit->second);
        if (const auto hit = thumbnailNames.find(key); hit != thumbnailNames.end())
            throw Exception("Cannot generate: the sharp thumbnail of " + sharpOf.Name +
                            " would overwrite the thumbnail of " + *hit->second);
    }
}

// The page written over a picture's copy or thumbnail would lose one of them.
void CheckPageName(const std::string& pagePath, const std::vector<PageEntry>& entries, const PageSettings& settings,
                   bool upright)
{
    const std::u32string page = NameKey(NameOf(pagePath));
    const bool sharp = LayoutOf(settings.Style).SharpThumbnails();
    for (const PageEntry& entry : entries) {
        if (NameKey(entry.Name) == page)
            throw Exception("Cannot generate: the page would overwrite the picture " + entry.Name);
        if (NameKey(ThumbnailName(entry.Name)) == page)
            throw Exception("Cannot generate: the page would overwrite the thumbnail of " + entry.Name);
        if (sharp && NameKey(SharpThumbnailName(entry.Name)) == page && HasSharpThumbnail(*entry.Picture, upright))
            throw Exception("Cannot generate: the page would overwrite the sharp thumbnail of " + entry.Name);
    }
}

void AppendCell(std::string& page, int k, const PageEntry& entry, const PageSettings& settings, bool upright)
{
    const PageLayout& layout = LayoutOf(settings.Style);
    PageCell cell{entry.Name, entry.Picture->Caption, {}};
    // The classic table says nothing of the thumbnail's size, so reads nothing of it.
    if (layout.SharpThumbnails())
        cell.Shape = ThumbnailShapeOf(*entry.Picture, upright);
    layout.AppendCell(page, k, settings, cell);
}

void CheckColumns(const PageSettings& settings)
{
    // Rows break where k mod Columns is 0; with no columns there is no such k.
    if (settings.Columns == 0)
        throw EDivByZero();
}

struct Thumbnail {
    Bytes Encoded;
    Bytes Sharp;          // empty when the page has none for this picture
    std::string Warning;  // Thumbnailer::LastWarning
};

// Both of a picture's thumbnails, as the page wants them.
Thumbnail MakeThumbnails(Thumbnailer& thumbnailer, const TJPEGImage& picture, int quality, bool upright, bool sharp,
                         ThumbnailCache* cache)
{
    EncodedThumbnails made = CachedThumbnails(thumbnailer, picture, quality, upright, sharp, cache);
    Thumbnail result;
    result.Encoded = std::move(made.Thumbnail);
    result.Sharp = std::move(made.Sharp);
    result.Warning = thumbnailer.LastWarning();
    return result;
}

// Where the writer gets each picture's encoded thumbnail from, in selection order.
class ThumbnailSource {
public:
    virtual ~ThumbnailSource() = default;
    // The encoded thumbnail of picture `index` (0-based); throws that picture's error.
    virtual Thumbnail Take(std::size_t index) = 0;
};

// One picture after the other on the calling thread.
class SequentialThumbnails final : public ThumbnailSource {
public:
    SequentialThumbnails(const std::vector<PageEntry>& entries, int quality, bool upright, bool sharp,
                         ThumbnailCache* cache)
        : entries_(entries), quality_(quality), upright_(upright), sharp_(sharp), cache_(cache), thumbnailer_(upright)
    {}

    Thumbnail Take(std::size_t index) override
    {
        return MakeThumbnails(thumbnailer_, *entries_[index].Picture, quality_, upright_, sharp_, cache_);
    }

private:
    const std::vector<PageEntry>& entries_;
    int quality_;
    bool upright_;
    bool sharp_;
    ThumbnailCache* cache_;
    Thumbnailer thumbnailer_;
};

// Worker threads make thumbnails ahead of the writer, at most `ahead` pictures past the
// one it waits for, each with bitmaps and a JPEG object of its own; a picture is made by
// exactly one worker. Results wait, encoded (a few kilobytes), until the writer takes
// them. Destruction stops the workers: a picture being made is finished and dropped,
// later ones are never started. Unless the run leaves failing pictures out, nothing past
// the first failure is started.
class ParallelThumbnails final : public ThumbnailSource {
public:
    ParallelThumbnails(const std::vector<PageEntry>& entries, int quality, bool upright, bool sharp, int jobs,
                       bool goPastFailures, ThumbnailCache* cache)
        : entries_(entries), quality_(quality), upright_(upright), sharp_(sharp), cache_(cache),
          ahead_(2 * static_cast<std::size_t>(jobs)), goPastFailures_(goPastFailures), slots_(entries.size()),
          firstFailed_(entries.size())
    {
        try {
            for (int i = 0; i < jobs; ++i)
                workers_.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }

    ~ParallelThumbnails() override { Stop(); }

    Thumbnail Take(std::size_t index) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitingFor_ = index;
        workAllowed_.notify_all();
        resultReady_.wait(lock, [&] { return slots_[index].Done; });
        Slot slot = std::move(slots_[index]);
        slots_[index] = Slot{};
        lock.unlock();
        if (slot.Error)
            std::rethrow_exception(slot.Error);
        return std::move(slot.Result);
    }

private:
    struct Slot {
        bool Done = false;
        Thumbnail Result;
        std::exception_ptr Error;
    };

    void Work()
    {
        // Every core has a worker already: libheif's own threads would only contend.
        SetHeifDecodingThreadsForThisThread(1);
        Thumbnailer thumbnailer(upright_);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Nothing past a failed picture is of any use: the run ends there.
            workAllowed_.wait(lock, [&] { return stopping_ || next_ >= firstFailed_ || next_ < waitingFor_ + ahead_; });
            if (stopping_ || next_ >= firstFailed_)
                return;
            const std::size_t index = next_++;
            lock.unlock();
            Slot result;
            try {
                result.Result =
                    MakeThumbnails(thumbnailer, *entries_[index].Picture, quality_, upright_, sharp_, cache_);
            } catch (...) {
                result.Error = std::current_exception();
            }
            result.Done = true;
            lock.lock();
            if (result.Error && !goPastFailures_)
                firstFailed_ = std::min(firstFailed_, index + 1);
            slots_[index] = std::move(result);
            resultReady_.notify_all();
            workAllowed_.notify_all();
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        workAllowed_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    const std::vector<PageEntry>& entries_;
    const int quality_;
    const bool upright_;
    const bool sharp_;
    ThumbnailCache* const cache_;  // safe to share: it works on files
    const std::size_t ahead_;
    const bool goPastFailures_;

    std::mutex mutex_;
    std::condition_variable workAllowed_;
    std::condition_variable resultReady_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;        // the next picture a worker starts
    std::size_t waitingFor_ = 0;  // the picture the writer wants now
    std::size_t firstFailed_;     // one past the first picture that failed, or n
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

int WorkerCount(int jobs, std::size_t pictures)
{
    if (jobs <= 0)
        jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), pictures));
}

// Workers only read the pictures through their const decoding; a picture without
// encoded bytes would be compressed by the writer while saving its copy, and one
// record listed twice could then be read and changed at once. Such selections run
// on the calling thread.
bool CanRunInParallel(const std::vector<PageEntry>& entries)
{
    std::unordered_set<const TJPEGPic*> seen;
    for (const PageEntry& entry : entries) {
        if (!entry.Picture->HasEncodedBytes() || !seen.insert(entry.Picture).second)
            return false;
    }
    return true;
}

std::unique_ptr<ThumbnailSource> MakeThumbnailSource(const std::vector<PageEntry>& entries, int quality, bool upright,
                                                     bool sharp, int jobs, bool goPastFailures, ThumbnailCache* cache)
{
    const int workers = WorkerCount(jobs, entries.size());
    if (workers > 1 && CanRunInParallel(entries)) {
        try {
            return std::make_unique<ParallelThumbnails>(entries, quality, upright, sharp, workers, goPastFailures,
                                                        cache);
        } catch (const std::system_error&) {
            // No threads to be had: the run still works, one picture at a time.
        }
    }
    return std::make_unique<SequentialThumbnails>(entries, quality, upright, sharp, cache);
}

// A file that may be left as it is when it holds what would be written: a symbolic link
// holding it is still replaced, as links in the page folder always are.
bool MayStay(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `target` already holds the picture's bytes, so that its copy need not be made.
// The picture's own file is left to SaveCopy, which checks it and never writes it.
bool CopyIsCurrent(TJPEGImage& picture, const std::string& target)
{
    if (!MayStay(target))
        return false;
    const std::optional<PictureFile>& file = picture.File();
    if (!picture.CopiesFileBytes()) {
        // Made from the pixels: what it would be is known only by making it.
        const auto copy = picture.PageCopyBytes();
        return copy && !(file && file->IsAt(target)) && FileHoldsBytes(target, copy->data(), copy->size());
    }
    if (!file) {
        const Bytes& bytes = picture.EncodedBytes();
        return FileHoldsBytes(target, bytes.data(), bytes.size());
    }
    // Before and after: a picture file changed meanwhile must not pass for its old self.
    return !file->IsAt(target) && file->Unchanged() && FilesHoldSameBytes(file->Path(), target) && file->Unchanged();
}

// A sharp thumbnail the page no longer links: gone already, or replaced by something
// that is not a file, is left alone.
void RemoveOwnFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        DeleteFile(path);
}

void WriteUnlessHeld(const std::string& path, const std::uint8_t* data, std::size_t size, bool skipUnchanged)
{
    if (!skipUnchanged || !MayStay(path) || !FileHoldsBytes(path, data, size))
        WriteFileReplacing(path, data, size);
}

}  // namespace

void GeneratePage(const std::string& pagePath, const std::vector<PageEntry>& entries, const std::string& headerText,
                  const std::vector<std::string>& footerLines, const PageSettings& settings,
                  const GenerateOptions& options)
{
    const bool upright = options.TurnUpright;
    CheckThumbnailNames(entries, settings, upright);
    CheckPageName(pagePath, entries, settings, upright);
    CheckColumns(settings);
    const std::string folder = FolderOf(pagePath);
    // Known from the pictures' facts, so before the look at the folder, which may decode.
    if (options.RemoveLocation)
        CheckLocationsCanBeRemoved(entries, folder);
    CheckTargets(pagePath, entries, settings, options.ReplaceForeignFiles, options.TurnUpright, options.Cache,
                 {options.Progress, options.Cancelled});

    RemoveStaleTemporaryFiles(folder);
    // Read before the page is replaced: the sharp thumbnails it showed, of which those
    // this page will not show go when it is written, if they are still what it wrote.
    const std::set<std::string> sharpBefore = SrcsetNamesOfPageFile(pagePath);
    // The record as the page's last run left it, before this run writes over its files.
    const PageRecord before = options.LeftBehind || !sharpBefore.empty() ? ReadPageRecord(pagePath) : PageRecord{};
    const PageLayout& layout = LayoutOf(settings.Style);
    std::string page = headerText;
    layout.AppendOpening(page, settings);

    const int n = static_cast<int>(entries.size());
    const bool leaveOut = static_cast<bool>(options.LeftOut);
    // A copy made from the pixels (a HEIC's JPEG) comes from the thumbnail's decoding.
    struct DropCopies {
        const std::vector<PageEntry>& Entries;
        ~DropCopies()
        {
            for (const PageEntry& entry : Entries)
                entry.Picture->DropPageCopy();
        }
    } dropCopies{entries};
    for (const PageEntry& entry : entries)
        entry.Picture->KeepPageCopyFromNextDecoding();
    std::unique_ptr<ThumbnailSource> thumbnails = MakeThumbnailSource(
        entries, settings.Quality, upright, layout.SharpThumbnails(), options.Jobs, leaveOut, options.Cache);
    std::vector<std::string> sharpGone;
    int cells = 0;
    std::vector<PictureOnPage> onPage;
    for (int k = 1; k <= n; ++k) {
        const PageEntry& entry = entries[static_cast<std::size_t>(k - 1)];
        if (options.Cancelled && options.Cancelled())
            throw EAbort();
        if (options.Progress)
            options.Progress(k, n, ShownName(entry));

        Thumbnail thumbnail;
        try {
            thumbnail = thumbnails->Take(static_cast<std::size_t>(k - 1));
        } catch (Exception& e) {
            if (e.Subject().empty())
                e.SetSubject(ShownName(entry));
            if (!leaveOut)
                throw;
            options.LeftOut(k, ShownName(entry), e);
            continue;
        } catch (const std::exception& e) {
            if (!leaveOut)
                throw;
            options.LeftOut(k, ShownName(entry), e);
            continue;
        }
        if (!thumbnail.Warning.empty() && options.Warning)
            options.Warning(k, ShownName(entry), thumbnail.Warning);
        WriteUnlessHeld(folder + ThumbnailName(entry.Name), thumbnail.Encoded.data(), thumbnail.Encoded.size(),
                        options.SkipUnchanged);
        if (!thumbnail.Sharp.empty())
            WriteUnlessHeld(folder + SharpThumbnailName(entry.Name), thumbnail.Sharp.data(), thumbnail.Sharp.size(),
                            options.SkipUnchanged);
        else if (sharpBefore.count(SharpThumbnailName(entry.Name)) > 0)
            sharpGone.push_back(SharpThumbnailName(entry.Name));
        // The picture's own bytes, exactly as loaded: never encoded again, and its own
        // file, when the page goes beside it, left untouched.
        const bool stripped = options.RemoveLocation && entry.Picture->Facts().HasLocation;
        if (stripped || !options.SkipUnchanged || !CopyIsCurrent(*entry.Picture, folder + entry.Name))
            WriteCopy(*entry.Picture, folder + entry.Name, options.RemoveLocation,
                      options.SkipUnchanged && MayStay(folder + entry.Name));
        entry.Picture->DropPageCopy();
        AppendCell(page, ++cells, entry, settings, upright);
        onPage.push_back({entry, !thumbnail.Sharp.empty()});
    }
    thumbnails.reset();

    layout.AppendClosing(page, footerLines);
    layout.Declare(page, headerText.size());
    WriteUnlessHeld(pagePath, reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), options.SkipUnchanged);
    // The page that showed them is gone. A name this page writes as another file (a
    // picture's copy or thumbnail) is not one of them any more, and a file the page's
    // record does not list as it was written (changed since, put there by someone, or
    // written before pages had records) is someone's data: it stays.
    if (!sharpGone.empty()) {
        std::unordered_set<std::u32string> written;
        for (const PageEntry& entry : entries) {
            for (const std::string& name : PictureFileNames(entry.Name, false))
                written.insert(NameKey(name));
        }
        for (const std::string& name : sharpGone) {
            if (written.count(NameKey(name)) == 0 && RecordedUnchanged(before, folder, name))
                RemoveOwnFile(folder + name);
        }
    }
    if (options.LeftBehind)
        options.LeftBehind(RecordRun(pagePath, onPage, before));
}

std::string BuildPageText(const std::vector<PageEntry>& entries, const std::string& headerText,
                          const std::vector<std::string>& footerLines, const PageSettings& settings, bool upright)
{
    CheckColumns(settings);
    const PageLayout& layout = LayoutOf(settings.Style);
    std::string page = headerText;
    layout.AppendOpening(page, settings);
    int k = 0;
    for (const PageEntry& entry : entries)
        AppendCell(page, ++k, entry, settings, upright);
    layout.AppendClosing(page, footerLines);
    layout.Declare(page, headerText.size());
    return page;
}

}  // namespace qv
