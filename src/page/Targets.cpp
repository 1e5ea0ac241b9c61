#include "Targets.h"

#include "FileIO.h"
#include "PageFormat.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <cctype>
#include <cerrno>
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
    std::optional<Thumbnailer> thumbnailer;
    std::vector<std::string> foreign;

    const auto isLinked = [&](const std::string& name) {
        if (!linked) {
            linked.emplace();
            // A page of millions of pictures would be this large; a larger file is no page
            // of ours, and is not read into memory to find that out.
            constexpr std::uint64_t largestPage = std::uint64_t{256} << 20;
            const std::optional<FileStamp> stamp = StampOfFile(pagePath);
            if (stamp && stamp->Size <= largestPage) {
                try {
                    const std::vector<std::uint8_t> page = ReadWholeFile(pagePath);
                    *linked = LinkedNames(std::string(page.begin(), page.end()));
                } catch (const Exception&) {
                    // A page that cannot be read links nothing.
                }
            }
        }
        return linked->count(name) > 0;
    };

    const int n = static_cast<int>(entries.size());
    for (int k = 1; k <= n; ++k) {
        const PageEntry& entry = entries[static_cast<std::size_t>(k - 1)];
        for (const bool thumbnail : {true, false}) {
            const std::string name = thumbnail ? ThumbnailName(entry.Name) : entry.Name;
            const std::string path = folder + name;
            const std::optional<unsigned> mode = TypeOf(path);
            if (!mode)
                continue;
            if (!IsRegularOrLink(*mode))
                throw CannotReplaceNonRegular(path, *mode);
            if (!findForeign || isLinked(name))
                continue;
            if (thumbnail) {
                if (watch.Cancelled && watch.Cancelled())
                    throw EAbort();
                if (watch.Progress)
                    watch.Progress(k, n, entry.Name);
                std::vector<std::uint8_t> bytes;
                try {
                    if (!thumbnailer)
                        thumbnailer.emplace(upright);
                    bytes = CachedThumbnail(*thumbnailer, *entry.Picture, settings.Quality, upright, cache);
                } catch (const Exception&) {
                    continue;  // no thumbnail to write: the run fails or leaves the picture out there
                }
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

std::set<std::string> LinkedNames(const std::string& pageText)
{
    const std::string lower = AsciiLower(pageText);
    std::set<std::string> names;
    for (const std::string attribute : {"href=", "src="}) {
        for (std::size_t at = lower.find(attribute); at != std::string::npos;
             at = lower.find(attribute, at + attribute.size())) {
            // "href=" as an attribute of its own, not the end of "data-href=".
            if (at == 0 || !std::isspace(static_cast<unsigned char>(lower[at - 1])))
                continue;
            const std::string value = AttributeValue(pageText, at + attribute.size());
            // A link to another folder or site names no file of this folder; names
            // Quiltview writes carry their ':' and '/' percent-encoded.
            if (value.empty() || value.find('/') != std::string::npos || value.find(':') != std::string::npos)
                continue;
            const std::string link = value.substr(0, value.find_first_of("?#"));
            const std::string name = DecodeNameFromLink(link).value_or(link);
            if (!name.empty() && name.find('/') == std::string::npos)
                names.insert(name);
        }
    }
    return names;
}

bool IsQuiltviewPage(const std::string& pageText)
{
    if (pageText.find("<META NAME=\"GENERATOR\" CONTENT=\"Quiltview\">") != std::string::npos)
        return true;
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
