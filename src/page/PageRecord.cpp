#include "PageRecord.h"

#include "Errors.h"
#include "PageFormat.h"
#include "Settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace qv {

namespace {

constexpr const char* FirstLine = "Quiltview page record 1";

// The page's path as one spelling: its folder resolved (links, "..", relative paths),
// so that every way of naming the page finds one record.
std::optional<std::string> PageKey(const std::string& pagePath)
{
    const std::string folder = FolderOf(pagePath);
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(folder.empty() ? "." : folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    const std::string base = resolved.get();
    return (base == "/" ? "" : base) + "/" + NameOf(pagePath);
}

std::optional<std::string> RecordPathOf(const std::string& key)
{
    const std::string state = XdgFolder("XDG_STATE_HOME", ".local/state");
    if (state.empty())
        return std::nullopt;
    const std::uint64_t hash = ContentHash(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return state + "/quiltview/pages/" + name;
}

// Names and paths are any bytes but NUL; the record's fields are kept apart by tabs and
// lines, so those (and '%') are written as %XX.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

void WriteRecord(const std::string& recordPath, const std::string& key, const std::vector<RecordedFile>& files)
{
    std::ostringstream text;
    text << FirstLine << '\n' << Escaped(key) << '\n';
    for (const RecordedFile& file : files) {
        const FileStamp& s = file.Stamp;
        text << Escaped(file.Name) << '\t' << s.Device << '\t' << s.Inode << '\t' << s.Size << '\t' << s.ModifiedSeconds
             << '\t' << s.ModifiedNanoseconds << '\t' << s.ChangedSeconds << '\t' << s.ChangedNanoseconds << '\n';
    }
    // The folders are made as needed, private to the user: the record names their files.
    std::string folder = FolderOf(recordPath);
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    const std::string bytes = text.str();
    try {
        WriteFileReplacing(recordPath, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const Exception&) {
        // No record: later runs know nothing of these files and take none of them.
    }
}

const RecordedFile* Find(const PageRecord& record, const std::string& name)
{
    for (const RecordedFile& file : record.Files) {
        if (file.Name == name)
            return &file;
    }
    return nullptr;
}

}  // namespace

PageRecord ReadPageRecord(const std::string& pagePath)
{
    PageRecord record;
    const std::optional<std::string> key = PageKey(pagePath);
    if (!key)
        return record;
    record.Path = RecordPathOf(*key);
    if (!record.Path)
        return record;
    std::string text;
    try {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(*record.Path);
        text.assign(bytes.begin(), bytes.end());
    } catch (const Exception&) {
        return record;
    }
    std::istringstream lines(text);
    std::string line;
    // Another page whose path has the same hash has a record of its own path.
    if (!std::getline(lines, line) || line != FirstLine || !std::getline(lines, line) || Unescaped(line) != *key)
        return record;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() != 8)
            return PageRecord{record.Path, {}};  // damaged: nothing is known
        RecordedFile file;
        file.Name = Unescaped(f[0]);
        try {
            file.Stamp = FileStamp{std::stoull(f[1]), std::stoull(f[2]), std::stoull(f[3]), std::stoll(f[4]),
                                   std::stoll(f[5]),  std::stoll(f[6]),  std::stoll(f[7])};
        } catch (const std::exception&) {
            return PageRecord{record.Path, {}};
        }
        if (file.Name.empty() || file.Name.find('/') != std::string::npos)
            return PageRecord{record.Path, {}};
        record.Files.push_back(std::move(file));
    }
    return record;
}

bool RecordedUnchanged(const PageRecord& record, const std::string& folder, const std::string& name)
{
    const RecordedFile* file = Find(record, name);
    if (file == nullptr)
        return false;
    const std::optional<FileStamp> now = StampInFolder(folder + name);
    return now && *now == file->Stamp;
}

Leftovers RecordRun(const std::string& pagePath, const std::vector<PictureOnPage>& pictures, const PageRecord& before)
{
    Leftovers leftovers;
    const std::string folder = FolderOf(pagePath);
    std::vector<RecordedFile> files;
    std::set<std::string> onPage;
    for (const auto& [entry, sharp] : pictures) {
        // Every name the picture may have stays out of the leftovers; a sharp thumbnail
        // that the page no longer shows goes as the run decides, not as a leftover.
        for (const std::string& name : PictureFileNames(entry.Name, true))
            onPage.insert(name);
        const std::optional<PictureFile>& own = entry.Picture->File();
        for (const std::string& name : PictureFileNames(entry.Name, sharp)) {
            // The picture's own file: the run left it alone, and it is never the page's.
            if (own && own->IsAt(folder + name))
                continue;
            if (const std::optional<FileStamp> stamp = StampInFolder(folder + name))
                files.push_back({name, *stamp});
        }
    }
    for (const RecordedFile& old : before.Files) {
        if (onPage.count(old.Name))
            continue;
        const std::string path = folder + old.Name;
        const std::optional<FileStamp> now = StampInFolder(path);
        struct stat st {};
        if (now && *now == old.Stamp) {
            leftovers.Unused.push_back(path);
            files.push_back(old);  // still the page's, for a later run to take
        } else if (::lstat(path.c_str(), &st) == 0) {
            leftovers.Changed.push_back(path);
        }
    }
    const std::optional<std::string> key = PageKey(pagePath);
    const std::optional<std::string> recordPath = key ? RecordPathOf(*key) : std::nullopt;
    if (recordPath)
        WriteRecord(*recordPath, *key, files);
    return leftovers;
}

PruneOutcome MoveLeftoversToTrash(const std::string& pagePath, const std::vector<std::string>& unused)
{
    PruneOutcome outcome;
    PageRecord record = ReadPageRecord(pagePath);
    const std::string folder = FolderOf(pagePath);
    std::set<std::string> moved;
    for (const std::string& path : unused) {
        const std::string name = NameOf(path);
        // Checked again here: the file may have changed since the run listed it.
        if (FolderOf(path) != folder || !RecordedUnchanged(record, folder, name)) {
            outcome.Kept.emplace_back(path, "changed since Quiltview wrote it");
            continue;
        }
        const TrashOutcome trashed = MoveToTrash(path);
        if (trashed.Moved) {
            outcome.Moved.push_back(path);
            moved.insert(name);
        } else {
            outcome.Kept.emplace_back(
                path, trashed.NoTrash ? "its file system has no trash; it was not deleted" : trashed.Reason);
        }
    }
    if (!moved.empty() && record.Path) {
        std::vector<RecordedFile> left;
        for (const RecordedFile& file : record.Files) {
            if (!moved.count(file.Name))
                left.push_back(file);
        }
        if (const std::optional<std::string> key = PageKey(pagePath))
            WriteRecord(*record.Path, *key, left);
    }
    return outcome;
}

}  // namespace qv
