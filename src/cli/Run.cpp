#include "Run.h"

#include "Copies.h"
#include "Errors.h"
#include "FileIO.h"
#include "GeneratePage.h"
#include "Inputs.h"
#include "Interrupts.h"
#include "JPEGImage.h"
#include "PageFormat.h"
#include "PageReader.h"
#include "PageRecord.h"
#include "PageStyle.h"
#include "PhotoCaptions.h"
#include "Selection.h"
#include "Targets.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvcli {

namespace {

std::string FolderShown(const std::string& folder) { return folder.empty() ? "." : folder; }

// ---- the page path -----------------------------------------------------------------

// Before anything is read: PAGE names a file in a folder that is there.
void CheckPagePlace(const std::string& typed, const std::string& pagePath)
{
    struct stat st {};
    const std::string asFolder = typed.back() == '/' ? typed : typed + "/";
    if (::stat(typed.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw PageRefused{Shown(typed) + " is a folder; -o takes the page's file name, as in " + Shown(asFolder) +
                          "index.html"};
    if (qv::NameOf(typed).empty())
        throw PageRefused{Shown(typed) + " names no file; -o takes the page's file name, as in " + Shown(asFolder) +
                          "index.html"};
    const std::string folder = FolderShown(qv::FolderOf(pagePath));
    if (::stat(folder.c_str(), &st) != 0)
        throw PageRefused{"cannot write the page into " + Shown(folder) + ": " + qv::ErrorText(errno)};
    if (!S_ISDIR(st.st_mode))
        throw PageRefused{"cannot write the page into " + Shown(folder) + ": " + qv::ErrorText(ENOTDIR)};
    if (::lstat(pagePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw PageRefused{Shown(pagePath) + ": " + qv::NotRegularFileReason(st.st_mode) +
                          "; the page cannot be written there"};
}

// The page must not land on a picture, nor on a copy or thumbnail of the run.
void CheckPageAgainstPictures(const std::string& pagePath, const std::vector<std::string>& pictures)
{
    struct stat page {};
    const bool exists = ::stat(pagePath.c_str(), &page) == 0;
    const std::u32string pageKey = qv::NameKey(qv::NameOf(pagePath));
    for (const std::string& picture : pictures) {
        struct stat st {};
        if (exists && ::stat(picture.c_str(), &st) == 0 && st.st_dev == page.st_dev && st.st_ino == page.st_ino)
            throw PageRefused{"the page " + Shown(pagePath) + " is the picture " + Shown(picture) + " itself"};
        const std::string name = qv::NameOf(picture);
        if (qv::NameKey(name) == pageKey)
            throw PageRefused{"the page " + Shown(pagePath) + " would be written over the copy of the picture " +
                              Shown(picture)};
        if (qv::NameKey(qv::ThumbnailName(name)) == pageKey)
            throw PageRefused{"the page " + Shown(pagePath) + " would be written over the thumbnail of the picture " +
                              Shown(picture)};
    }
}

// An existing PAGE is replaced only when Quiltview wrote it.
void CheckExistingPage(const std::string& pagePath)
{
    struct stat st {};
    if (::stat(pagePath.c_str(), &st) != 0)
        return;
    std::string why = "is not a page Quiltview wrote";
    // Pages of millions of pictures would be this large; whatever is larger is not one,
    // and is not read into memory to find that out.
    constexpr off_t largestPage = off_t{256} << 20;
    if (st.st_size > largestPage)
        throw PageRefused{Shown(pagePath) + " exists and " + why + "; --force replaces it"};
    try {
        const std::vector<std::uint8_t> bytes = qv::ReadWholeFile(pagePath);
        if (qv::IsQuiltviewPage(std::string(bytes.begin(), bytes.end())))
            return;
    } catch (const qv::Exception& e) {
        why = "cannot be read (" + Describe(e) + ")";
    }
    throw PageRefused{Shown(pagePath) + " exists and " + why + "; --force replaces it"};
}

// ---- two runs into one folder ------------------------------------------------------

// An advisory lock on the page folder itself, held for the run: a second run into the
// same folder waits for the first, so that neither takes the other's files for foreign
// ones or removes the other's temporary files. No file is added to the folder.
class FolderLock {
public:
    FolderLock(const std::string& folder, Console& console)
    {
        const std::string shown = FolderShown(folder);
        fd_ = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            console.Warning("cannot lock " + Shown(shown) + " against other runs (" + qv::ErrorText(errno) +
                            "); going on without");
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK) {
            console.Warning("cannot lock " + Shown(shown) + " against other runs (" + qv::ErrorText(errno) +
                            "); going on without");
            return;
        }
        console.Note("waiting for another run writing into " + Shown(shown));
        // Polled rather than blocking, so that Ctrl-C still stops the wait.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                console.Warning("cannot lock " + Shown(shown) + " against other runs (" + qv::ErrorText(errno) +
                                "); going on without");
                return;
            }
            if (Interrupted())
                throw qv::EAbort();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // and with it the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// ---- the pictures ------------------------------------------------------------------

// One picture of the run: loaded, or left out because its name is taken.
struct Planned {
    std::string path;
    std::string name;
    std::optional<std::string> caption;  // a reopened page's
    bool duplicate = false;
    std::unique_ptr<qv::TJPEGPic> picture;
    std::exception_ptr failure;
};

// Reading the files is a serial prelude that would leave all but one core idle, so
// `jobs` threads share it. Only the loading runs out of order: its outcome is taken
// in order afterwards, so warnings, the failure reported and what was loaded before it
// are those of loading one after another.
void LoadPictures(std::vector<Planned>& plan, int jobs, bool keepGoing)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailed{plan.size()};
    auto work = [&] {
        for (std::size_t i; (i = next++) < plan.size();) {
            Planned& item = plan[i];
            // Pictures after a failure are never used (unless failures are left out).
            if (item.duplicate || (!keepGoing && i > firstFailed.load()) || Interrupted())
                continue;
            try {
                auto picture = std::make_unique<qv::TJPEGPic>();
                // Only the header now: the bytes are read by the worker that needs them and
                // let go once its files are written, so memory does not grow with the pictures.
                picture->LoadHeaderFromFile(item.path);
                item.picture = std::move(picture);
            } catch (...) {
                item.failure = std::current_exception();
                for (std::size_t seen = firstFailed.load(); i < seen && !firstFailed.compare_exchange_weak(seen, i);) {}
            }
        }
    };
    if (jobs <= 0)
        jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (int k = 1; k < jobs && static_cast<std::size_t>(k) < plan.size(); ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (Interrupted())
        throw qv::EAbort();
}

// What tells that a run wrote a file: it renames a new file into place, so the name
// leads to another inode.
struct FileIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const FileIdentity& other) const = default;
};

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino};
}

struct Target {
    enum class Kind { Thumbnail, Copy, Page };
    std::string Path;
    Kind What;
    std::size_t Entry;  // the picture's index; the page's is the number of pictures
};

// The files of each entry, then the page.
std::vector<Target> TargetsOf(const std::vector<qv::PageEntry>& entries, const std::string& pagePath,
                              const qv::PageSettings& settings, bool upright)
{
    const std::string folder = qv::FolderOf(pagePath);
    const bool sharpPage = qv::LayoutOf(settings.Style).SharpThumbnails();
    std::vector<Target> targets;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const qv::PageEntry& entry = entries[i];
        const bool sharp = sharpPage && qv::HasSharpThumbnail(*entry.Picture, upright);
        for (const std::string& name : qv::PictureFileNames(entry.Name, sharp))
            targets.push_back({folder + name, name == entry.Name ? Target::Kind::Copy : Target::Kind::Thumbnail, i});
    }
    targets.push_back({pagePath, Target::Kind::Page, entries.size()});
    return targets;
}

// The header with the text of its first <TITLE> element replaced; `headerOf` names the
// header in the error when it has none.
std::string WithTitle(std::string header, const std::string& title, const std::string& headerOf)
{
    const std::string lower = qv::AsciiLower(header);
    const std::size_t start = qv::EndOfTag(lower, "title");
    const std::size_t end = start == std::string::npos ? start : lower.find("</title", start);
    if (end == std::string::npos)
        throw qv::Exception("--title sets the text of the header's <TITLE>, and the header of " + headerOf +
                            " has none; give the whole header with --header");
    header.replace(start, end - start, qv::EscapedForHtml(title));
    return header;
}

std::string HeaderText(const Arguments& args, const qv::OpenedPage* from)
{
    if (args.HeaderFile)
        return qv::PageTextFromEditor(ReadUtf8File(*args.HeaderFile));
    std::string header = from ? from->HeaderText : qv::DefaultHeaderText();
    if (args.Title)
        header = WithTitle(std::move(header), *args.Title, from ? *args.FromPage : "the default header");
    return header;
}

std::vector<std::string> FooterLines(const Arguments& args, const qv::OpenedPage* from)
{
    if (args.FooterFile)
        return qv::SplitLines(qv::PageTextFromEditor(ReadUtf8File(*args.FooterFile)));
    return from ? from->FooterLines : qv::SplitLines(qv::DefaultFooterText());
}

// The settings of the run: those given, the others the reopened page's (its columns when
// they make its rows, else the default) or the defaults.
qv::PageSettings SettingsOfRun(const Arguments& args, const qv::OpenedPage* from, Console& console)
{
    qv::PageSettings settings;
    if (from) {
        settings = qv::SettingsOfPage(*from, settings);
        if (!from->QualityFound && !from->Pictures.empty() && !args.Settings.Quality)
            console.Warning("no thumbnail beside " + Shown(*args.FromPage) +
                            " shows the quality it was made at; thumbnails are made at quality " +
                            std::to_string(settings.Quality) + " (--quality sets it)");
    }
    return args.Settings.Over(settings);
}

// Takes the pictures named by --remove off the reopened page, matching names as
// --captions matches them. A name that finds no picture stops the run: a typing slip
// must not leave on the page, and publish, a picture the user meant to take off.
void TakeOff(qv::OpenedPage& page, const Arguments& args)
{
    std::set<std::u32string> wanted;
    for (const std::string& name : args.Remove)
        wanted.insert(CaptionKey(name));
    std::set<std::u32string> found;
    std::vector<qv::PagePicture> kept;
    for (qv::PagePicture& picture : page.Pictures) {
        const std::u32string key = CaptionKey(picture.Name);
        if (wanted.count(key)) {
            found.insert(key);
            continue;
        }
        kept.push_back(std::move(picture));
    }
    for (const std::string& name : args.Remove) {
        if (!found.count(CaptionKey(name)))
            throw qv::Exception("--remove " + Shown(name) + ": " + Shown(*args.FromPage) +
                                " has no picture of that name");
    }
    page.Pictures = std::move(kept);
}

// The bare names of `paths`, the first `shown` of them, and how many more there are.
std::string FirstNames(const std::vector<std::string>& paths, std::size_t shown = 10)
{
    std::string names;
    for (std::size_t i = 0; i < paths.size() && i < shown; ++i)
        names += (i == 0 ? "" : ", ") + Shown(qv::NameOf(paths[i]));
    if (paths.size() > shown)
        names += " and " + std::to_string(paths.size() - shown) + " more";
    return names;
}

// The files of pictures no longer on the page: named, or moved to the trash with
// --prune. False when a file asked to go could not.
bool TellOrPrune(const qv::Leftovers& leftovers, const std::string& pagePath, bool prune, Console& console)
{
    for (const std::string& path : leftovers.Changed)
        console.Warning(Shown(path) + " was changed since Quiltview wrote it for this page; it stays where it is");
    if (leftovers.Unused.empty())
        return true;
    const std::size_t count = leftovers.Unused.size();
    const std::string files = std::to_string(count) + (count == 1 ? " file" : " files");
    const std::string where = "in " + Shown(FolderShown(qv::FolderOf(pagePath)));
    if (!prune) {
        console.Note(files + " of pictures no longer on the page " + (count == 1 ? "stays " : "stay ") + where + ": " +
                     FirstNames(leftovers.Unused) + " (--prune moves them to the trash)");
        return true;
    }
    const qv::PruneOutcome outcome = qv::MoveLeftoversToTrash(pagePath, leftovers.Unused);
    if (!outcome.Moved.empty())
        console.Note("moved " + std::to_string(outcome.Moved.size()) +
                     (outcome.Moved.size() == 1 ? " file" : " files") +
                     " of pictures no longer on the page to the trash: " + FirstNames(outcome.Moved));
    for (const auto& [path, why] : outcome.Kept)
        console.Error("cannot move " + Shown(path) + " to the trash (" + Shown(why) + "); it stays where it is");
    return outcome.Kept.empty();
}

}  // namespace

int Run(const Arguments& args, Console& console)
{
    // The page's place first: nothing is read before it is known to be usable. A
    // reopened page written in its place is known to be usable once it is read.
    const std::string pagePath = args.PagePath.empty() ? *args.FromPage : PagePathFor(args.PagePath);
    if (!args.PagePath.empty())
        CheckPagePlace(args.PagePath, pagePath);
    std::optional<qv::OpenedPage> from;
    if (args.FromPage) {
        from = qv::ReadPage(*args.FromPage);
        TakeOff(*from, args);
        if (args.PagePath.empty())
            CheckPagePlace(pagePath, pagePath);
    }
    const qv::OpenedPage* const reopened = from ? &*from : nullptr;
    const std::string folder = qv::FolderOf(pagePath);

    // A reopened page's pictures come first, each from its copy beside the page.
    std::vector<std::string> paths;
    if (from) {
        for (const qv::PagePicture& picture : from->Pictures)
            paths.push_back(from->Folder + picture.Name);
    }
    const std::size_t pagePictures = paths.size();
    if (!args.Inputs.empty()) {
        std::vector<std::string> more = PicturePaths(args.Inputs, args.NulSeparatedLists, FolderIdOf(folder));
        paths.insert(paths.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    if (Interrupted())
        throw qv::EAbort();
    if (paths.empty())
        throw qv::Exception(from ? "no pictures: " + *args.FromPage + " holds none and none were given"
                                 : std::string("no pictures: the folders and lists given hold no JPEG or HEIC files"));
    CheckPageAgainstPictures(pagePath, paths);

    // Every text file before the first picture.
    const std::string header = HeaderText(args, reopened);
    const std::vector<std::string> footer = FooterLines(args, reopened);
    const std::vector<CaptionLine> captions =
        args.CaptionsFile ? ReadCaptions(*args.CaptionsFile) : std::vector<CaptionLine>{};
    const qv::PageSettings settings = SettingsOfRun(args, reopened, console);
    if (from && !from->Exact)
        console.Warning(Shown(*args.FromPage) + " was changed by hand (its line breaks, blanks, tags or links); " +
                        "the page is written as Quiltview lays a page out");

    // The same name twice would share one copy: refused unless the later ones may go.
    std::vector<Planned> plan(paths.size());
    std::unordered_map<std::u32string, std::size_t> firstOfName;
    std::vector<std::string> clashes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Planned& item = plan[i];
        item.path = paths[i];
        item.name = qv::NameOf(item.path);
        if (i < pagePictures)
            item.caption = from->Pictures[i].Caption;
        // A HEIC is linked through the JPEG made from it, which bears a name of its own.
        const auto [first, isNew] = firstOfName.emplace(qv::NameKey(qv::PageFileName(item.name)), i);
        item.duplicate = !isNew;
        if (item.duplicate && !args.SkipDuplicates)
            clashes.push_back(Shown(paths[first->second]) + " and " + Shown(item.path) +
                              (qv::SameNameIgnoringCase(qv::NameOf(paths[first->second]), item.name)
                                   ? " have the same file name (ignoring case)"
                                   : " would both be linked as " + Shown(qv::PageFileName(item.name))));
    }
    if (!clashes.empty()) {
        for (const std::string& clash : clashes)
            console.Error(clash);
        console.Error("a page holds one picture of a name: rename one, or give --skip-duplicates to leave out the "
                      "later ones");
        return ExitFailed;
    }

    const FolderLock lock(folder, console);
    if (!args.Force)
        CheckExistingPage(pagePath);

    LoadPictures(plan, args.Jobs, args.KeepGoing);
    int leftOut = 0;
    qv::Selection selection;
    std::unordered_map<std::string, std::string> pathOfName;
    std::unordered_map<std::u32string, std::vector<qv::TJPEGPic*>> byCaptionKey;
    std::vector<std::u32string> plannedKeys;
    for (Planned& item : plan) {
        if (item.duplicate) {
            console.Warning("skipping " + Shown(item.path) + ": a picture named " + Shown(qv::PageFileName(item.name)) +
                            " is already in the page");
            continue;
        }
        if (!captions.empty())
            plannedKeys.push_back(CaptionKey(item.name));
        if (item.failure) {
            try {
                std::rethrow_exception(item.failure);
            } catch (qv::Exception& e) {
                if (!args.KeepGoing) {
                    e.SetSubject(item.path);
                    throw;
                }
                console.Warning("leaving out " + Shown(item.path) + ": " + What(e));
            } catch (const std::exception& e) {
                if (!args.KeepGoing)
                    throw;
                console.Warning("leaving out " + Shown(item.path) + ": " + What(e));
            }
            ++leftOut;
            continue;
        }
        if (item.caption)
            item.picture->Caption = *item.caption;
        if (!captions.empty())
            byCaptionKey[plannedKeys.back()].push_back(item.picture.get());
        // Messages name the file the user gave, whether the run speaks of a picture by
        // its own name or by its file on the page (a HEIC's is its JPEG).
        pathOfName[qv::PageFileName(item.name)] = item.path;
        pathOfName[item.name] = item.path;
        selection.Append(item.name, std::move(item.picture));
    }

    const std::set<std::u32string> known(plannedKeys.begin(), plannedKeys.end());
    for (const CaptionLine& line : captions) {
        const std::u32string key = CaptionKey(line.Name);
        const auto hit = byCaptionKey.find(key);
        if (hit != byCaptionKey.end()) {
            for (qv::TJPEGPic* picture : hit->second)
                picture->Caption = line.Caption;
        } else if (!known.count(key)) {
            console.Warning("no picture named " + Shown(line.Name) + " for its caption in " +
                            Shown(*args.CaptionsFile));
        }
    }

    // What the user wrote (--captions, the reopened page's captions) always wins.
    if (args.CaptionsFromPhotos) {
        for (const qv::PageEntry& entry : selection.PageEntries()) {
            if (entry.Picture->Caption.empty())
                entry.Picture->Caption = qv::CaptionFromPhoto(*entry.Picture);
        }
    }

    if (args.Sort)
        selection.Sort(*args.Sort);
    const std::vector<qv::PageEntry> entries = selection.PageEntries();
    const auto pathOf = [&](const std::string& name) {
        const auto it = pathOfName.find(name);
        return it == pathOfName.end() ? name : it->second;
    };
    // Unless told otherwise, thumbnails made before come from the cache, and files that
    // already hold what they would are left alone: a run with nothing changed writes
    // nothing and makes no thumbnail.
    const std::unique_ptr<qv::ThumbnailCache> cache = args.NoCache ? nullptr : qv::ThumbnailCache::OpenDefault();
    qv::GenerateOptions options;
    options.Jobs = args.Jobs;
    options.Cache = cache.get();
    options.SkipUnchanged = true;
    options.TurnUpright = !args.IgnoreOrientation;
    options.RemoveLocation = args.StripLocation;
    options.ReplaceForeignFiles = args.Force;
    options.Cancelled = [] { return Interrupted(); };
    options.Progress = [&](int k, int n, const std::string& name) { console.Progress(k, n, name); };
    options.Warning = [&](int, const std::string& name, const std::string& warning) {
        console.Warning(Shown(pathOf(name)) + ": " + Shown(warning));
    };
    const std::vector<Target> targets = TargetsOf(entries, pagePath, settings, options.TurnUpright);
    std::vector<FileIdentity> before;
    for (const Target& target : targets)
        before.push_back(IdentityOf(target.Path));
    int leftOutByRun = 0;
    std::vector<bool> inPage(entries.size(), true);
    qv::Leftovers leftovers;
    options.LeftBehind = [&](const qv::Leftovers& found) { leftovers = found; };
    if (args.KeepGoing) {
        options.LeftOut = [&](int k, const std::string& name, const std::exception& error) {
            console.Warning("leaving out " + Shown(pathOf(name)) + ": " + What(error));
            inPage[static_cast<std::size_t>(k - 1)] = false;
            ++leftOutByRun;
        };
    }
    try {
        qv::GeneratePage(pagePath, entries, header, footer, settings, options);
    } catch (const qv::EForeignFiles& e) {
        for (const std::string& file : e.Files())
            console.Error(Shown(file) + ": in the way; Quiltview did not write it for this page");
        console.Error("nothing was written; --force replaces these files");
        return ExitFailed;
    } catch (qv::Exception& e) {
        if (!e.Subject().empty())
            e.SetSubject(pathOf(e.Subject()));
        throw;
    }
    leftOut += leftOutByRun;
    std::vector<qv::PageEntry> pictured;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (inPage[i])
            pictured.push_back(entries[i]);
    }
    const std::string location = qv::LocationNotice(qv::NamesWithLocation(pictured), static_cast<int>(pictured.size()),
                                                    args.StripLocation, "--strip-location");
    if (!location.empty())
        console.Note(location);
    WrittenFiles files;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target& target = targets[i];
        if (target.What != Target::Kind::Page && !inPage[target.Entry])
            continue;
        const bool written = !(IdentityOf(target.Path) == before[i]);
        if (!written)
            ++files.UpToDate;
        else if (target.What == Target::Kind::Page)
            files.Page = true;
        else
            ++(target.What == Target::Kind::Thumbnail ? files.Thumbnails : files.Copies);
    }
    const bool pruned = TellOrPrune(leftovers, pagePath, args.Prune, console);
    console.Summary(files, leftOut, pagePath);
    return leftOut > 0 || !pruned ? ExitFailed : ExitOk;
}

}  // namespace qvcli
