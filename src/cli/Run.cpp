#include "Run.h"

#include "Errors.h"
#include "FileIO.h"
#include "GeneratePage.h"
#include "Inputs.h"
#include "Interrupts.h"
#include "JPEGImage.h"
#include "PageFormat.h"
#include "Selection.h"
#include "Targets.h"

#include <algorithm>
#include <atomic>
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

std::string EscapeText(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

std::string HeaderText(const Arguments& args)
{
    if (args.HeaderFile)
        return qv::PageTextFromEditor(ReadUtf8File(*args.HeaderFile));
    std::string header = qv::DefaultHeaderText();
    if (args.Title) {
        const std::string placeholder = "Insert your title here";
        header.replace(header.find(placeholder), placeholder.size(), EscapeText(*args.Title));
    }
    return header;
}

}  // namespace

int Run(const Arguments& args, Console& console)
{
    // The page's place first: nothing is read before it is known to be usable.
    const std::string pagePath = PagePathFor(args.PagePath);
    CheckPagePlace(args.PagePath, pagePath);
    const std::string folder = qv::FolderOf(pagePath);

    const std::vector<std::string> paths = PicturePaths(args.Inputs, args.NulSeparatedLists, FolderIdOf(folder));
    if (Interrupted())
        throw qv::EAbort();
    if (paths.empty())
        throw qv::Exception("no pictures: the folders and lists given hold no JPEG files");
    CheckPageAgainstPictures(pagePath, paths);

    // Every text file before the first picture.
    const std::string header = HeaderText(args);
    const std::vector<std::string> footer = qv::SplitLines(
        args.FooterFile ? qv::PageTextFromEditor(ReadUtf8File(*args.FooterFile)) : qv::DefaultFooterText());
    const std::vector<CaptionLine> captions =
        args.CaptionsFile ? ReadCaptions(*args.CaptionsFile) : std::vector<CaptionLine>{};

    // The same name twice would share one copy: refused unless the later ones may go.
    std::vector<Planned> plan(paths.size());
    std::unordered_map<std::u32string, std::size_t> firstOfName;
    std::vector<std::string> clashes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Planned& item = plan[i];
        item.path = paths[i];
        item.name = qv::NameOf(item.path);
        const auto [first, isNew] = firstOfName.emplace(qv::NameKey(item.name), i);
        item.duplicate = !isNew;
        if (item.duplicate && !args.SkipDuplicates)
            clashes.push_back(Shown(paths[first->second]) + " and " + Shown(item.path) +
                              " have the same file name (ignoring case)");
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
            console.Warning("skipping " + Shown(item.path) + ": a picture named " + Shown(item.name) +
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
        if (!captions.empty())
            byCaptionKey[plannedKeys.back()].push_back(item.picture.get());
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

    const std::vector<qv::PageEntry> entries = selection.PageEntries();
    const auto pathOf = [&](const std::string& name) {
        const auto it = pathOfName.find(name);
        return it == pathOfName.end() ? name : it->second;
    };
    qv::GenerateOptions options;
    options.Jobs = args.Jobs;
    options.ReplaceForeignFiles = args.Force;
    options.Cancelled = [] { return Interrupted(); };
    options.Progress = [&](int k, int n, const std::string& name) { console.Progress(k, n, name); };
    options.Warning = [&](int, const std::string& name, const std::string& warning) {
        console.Warning(Shown(pathOf(name)) + ": " + Shown(warning));
    };
    int leftOutByRun = 0;
    if (args.KeepGoing) {
        options.LeftOut = [&](int, const std::string& name, const std::exception& error) {
            console.Warning("leaving out " + Shown(pathOf(name)) + ": " + What(error));
            ++leftOutByRun;
        };
    }
    try {
        qv::GeneratePage(pagePath, entries, header, footer, args.Settings, options);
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
    console.Summary(static_cast<int>(entries.size()) - leftOutByRun, leftOut, pagePath);
    return leftOut > 0 ? ExitFailed : ExitOk;
}

}  // namespace qvcli
