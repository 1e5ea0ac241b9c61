#include "Targets.h"

#include "FileIO.h"
#include "PageFormat.h"
#include "PageRecord.h"
#include "PageStyle.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <optional>

#include <sys/stat.h>

namespace qv {

namespace {

// The value of an attribute whose "name=" ends just before `at`: quoted or bare.
std::string AttributeValue(const std::string& text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at >= text.size())
        return {};
    const char quote = text[at];
    if (quote == '"' || quote == '\'') {
        const std::size_t end = text.find(quote, at + 1);
        return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
    }
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '>')
        ++end;
    return text.substr(at, end - at);
}

std::optional<unsigned> TypeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;  // missing, or the folder cannot be read: the write will say
    return static_cast<unsigned>(st.st_mode);
}

bool IsRegularOrLink(unsigned mode) { return S_ISREG(mode) || S_ISLNK(mode); }

// Whether the file at `path` holds the bytes a copy of `picture` would have.
bool HoldsCopyOf(const std::string& path, TJPEGPic& picture)
{
    const std::optional<PictureFile>& file = picture.File();
    if (!picture.CopiesFileBytes()) {
        const auto copy = picture.PageCopyBytes();
        return copy && FileHoldsBytes(path, copy->data(), copy->size());
    }
    if (file && file->Unchanged())
        return FilesHoldSameBytes(path, file->Path());
    if (file && picture.HeldBytes() == 0)
        return false;  // a changed file and no bytes: the run will refuse to copy it
    const std::vector<std::uint8_t>& bytes = picture.EncodedBytes();
    return FileHoldsBytes(path, bytes.data(), bytes.size());
}

std::vector<std::string> Examine(const std::string& pagePath, const std::vector<PageEntry>& entries,
                                 const PageSettings& settings, bool findForeign, bool upright, ThumbnailCache* cache,
                                 const CheckProgress& watch)
{
    // The page itself is written last; a run that could not write it would only leave
    // thumbnails and copies behind.
    if (const std::optional<unsigned> mode = TypeOf(pagePath); mode && !IsRegularOrLink(*mode))
        throw CannotReplaceNonRegular(pagePath, *mode);

    const std::string folder = FolderOf(pagePath);
    std::optional<std::set<std::string>> linked;  // read when first needed
    std::optional<PageRecord> record;             // the same
    std::optional<Thumbnailer> thumbnailer;
    std::vector<std::string> foreign;

    const auto isLinked = [&](const std::string& name) {
        if (!linked)
            linked = LinkedNamesOfPageFile(pagePath);
        return linked->count(name) > 0;
    };
    const bool sharpPage = LayoutOf(settings.Style).SharpThumbnails();

    const int n = static_cast<int>(entries.size());
    for (int k = 1; k <= n; ++k) {
        const PageEntry& entry = entries[static_cast<std::size_t>(k - 1)];
        std::optional<EncodedThumbnails> made;  // made when first needed
        const bool sharp = sharpPage && HasSharpThumbnail(*entry.Picture, upright);
        for (const std::string& name : PictureFileNames(entry.Name, sharp)) {
            const bool copy = name == entry.Name;
            const std::string path = folder + name;
            const std::optional<unsigned> mode = TypeOf(path);
            if (!mode)
                continue;
            if (!IsRegularOrLink(*mode))
                throw CannotReplaceNonRegular(path, *mode);
            if (!findForeign || isLinked(name))
                continue;
            // Written for an earlier state of this page (a picture taken off it since).
            if (!record)
                record = ReadPageRecord(pagePath);
            if (RecordedUnchanged(*record, folder, name))
                continue;
            if (!copy) {
                if (!made) {
                    if (watch.Cancelled && watch.Cancelled())
                        throw EAbort();
                    if (watch.Progress)
                        watch.Progress(k, n, ShownName(entry));
                    try {
                        if (!thumbnailer)
                            thumbnailer.emplace(upright);
                        made = CachedThumbnails(*thumbnailer, *entry.Picture, settings.Quality, upright, sharp, cache);
                    } catch (const Exception&) {
                        continue;  // no thumbnail to write: the run fails or leaves the picture out there
                    }
                }
                const std::vector<std::uint8_t>& bytes =
                    name == ThumbnailName(entry.Name) ? made->Thumbnail : made->Sharp;
                if (FileHoldsBytes(path, bytes.data(), bytes.size()))
                    continue;
            } else {
                const std::optional<PictureFile>& file = entry.Picture->File();
                if (file && file->IsAt(path))
                    continue;  // the picture's own file, left alone
                if (HoldsCopyOf(path, *entry.Picture))
                    continue;
            }
            foreign.push_back(path);
        }
    }
    return foreign;
}

std::string BareNames(const std::vector<std::string>& files)
{
    std::string names;
    for (const std::string& file : files)
        names += (names.empty() ? "" : ", ") + NameOf(file);
    return names;
}

}  // namespace

namespace {

std::set<std::string> NamesLinkedBy(const std::string& pageText, std::initializer_list<const char*> attributes)
{
    const std::string lower = AsciiLower(pageText);
    std::set<std::string> names;
    const auto add = [&](const std::string& value) {
        // A link to another folder or site names no file of this folder; names
        // Quiltview writes carry their ':' and '/' percent-encoded.
        if (value.empty() || value.find('/') != std::string::npos || value.find(':') != std::string::npos)
            return;
        const std::string link = value.substr(0, value.find_first_of("?#"));
        const std::string name = DecodeNameFromLink(link).value_or(link);
        if (!name.empty() && name.find('/') == std::string::npos)
            names.insert(name);
    };
    for (const std::string attribute : attributes) {
        for (std::size_t at = lower.find(attribute); at != std::string::npos;
             at = lower.find(attribute, at + attribute.size())) {
            // "href=" as an attribute of its own, not the end of "data-href=".
            if (at == 0 || !std::isspace(static_cast<unsigned char>(lower[at - 1])))
                continue;
            const std::string value = AttributeValue(pageText, at + attribute.size());
            if (attribute != "srcset=") {
                add(value);
                continue;
            }
            // Candidates "URL descriptor" apart at commas; ours carry their blanks and
            // commas percent-encoded.
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                std::string candidate = value.substr(start, comma - start);
                const std::size_t first = candidate.find_first_not_of(" \t\r\n");
                if (first != std::string::npos) {
                    candidate = candidate.substr(first);
                    add(candidate.substr(0, candidate.find_first_of(" \t\r\n")));
                }
                start = comma + 1;
            }
        }
    }
    return names;
}

// The page file's text; nullopt when it is missing, cannot be read or is larger than any
// page of ours.
std::optional<std::string> PageFileText(const std::string& pagePath)
{
    // A page of millions of pictures would be this large; a larger file is no page of
    // ours, and is not read into memory to find that out.
    constexpr std::uint64_t largestPage = std::uint64_t{256} << 20;
    const std::optional<FileStamp> stamp = StampOfFile(pagePath);
    if (!stamp || stamp->Size > largestPage)
        return std::nullopt;
    try {
        const std::vector<std::uint8_t> page = ReadWholeFile(pagePath);
        return std::string(page.begin(), page.end());
    } catch (const Exception&) {
        return std::nullopt;  // a page that cannot be read links nothing
    }
}

}  // namespace

std::set<std::string> LinkedNames(const std::string& pageText)
{
    return NamesLinkedBy(pageText, {"href=", "src=", "srcset="});
}

std::set<std::string> LinkedNamesOfPageFile(const std::string& pagePath)
{
    const std::optional<std::string> text = PageFileText(pagePath);
    return text ? LinkedNames(*text) : std::set<std::string>{};
}

std::set<std::string> SrcsetNamesOfPageFile(const std::string& pagePath)
{
    const std::optional<std::string> text = PageFileText(pagePath);
    return text ? NamesLinkedBy(*text, {"srcset="}) : std::set<std::string>{};
}

bool IsQuiltviewPage(const std::string& pageText)
{
    if (pageText.find("<META NAME=\"GENERATOR\" CONTENT=\"Quiltview\">") != std::string::npos)
        return true;
    // A responsive page's grid.
    if (const std::size_t grid = pageText.find("<div class=\"quiltview caption-"); grid != std::string::npos)
        return pageText.find("</div>", grid) != std::string::npos;
    const std::string head = "<TABLE WIDTH = \"100%\" BORDER=\"";
    for (std::size_t at = pageText.find(head); at != std::string::npos; at = pageText.find(head, at + 1)) {
        std::size_t end = at + head.size();
        while (end < pageText.size() && std::isdigit(static_cast<unsigned char>(pageText[end])))
            ++end;
        if (end > at + head.size() && pageText.compare(end, 2, "\">") == 0 &&
            pageText.find("</TABLE>", end) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> ForeignTargets(const std::string& pagePath, const std::vector<PageEntry>& entries,
                                        const PageSettings& settings, bool upright, ThumbnailCache* cache,
                                        const CheckProgress& watch)
{
    return Examine(pagePath, entries, settings, true, upright, cache, watch);
}

EForeignFiles::EForeignFiles(std::vector<std::string> files)
    : Exception("These files in the folder would be replaced: " + BareNames(files)), files_(std::move(files))
{}

void CheckTargets(const std::string& pagePath, const std::vector<PageEntry>& entries, const PageSettings& settings,
                  bool replaceForeign, bool upright, ThumbnailCache* cache, const CheckProgress& watch)
{
    std::vector<std::string> foreign = Examine(pagePath, entries, settings, !replaceForeign, upright, cache, watch);
    if (!foreign.empty())
        throw EForeignFiles(std::move(foreign));
}

}  // namespace qv
