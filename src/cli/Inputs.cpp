/*
 * Turns the inputs of the command line into a flat list of picture paths, and reads the text files
 * that go with them. PicturePaths walks the inputs in order, splits lists into entries and passes
 * every path through AddPath, which replaces a folder by the pictures JpegFilesOf finds in it.
 * Folders are compared by device and inode, so the page's own folder is known under any spelling
 * and the files of an earlier run can be left out there. Caption files go through ReadUtf8File,
 * which refuses other encodings; list entries stay raw bytes, as file names need not be UTF-8.
 */
#include "Inputs.h"

#include "Errors.h"
#include "FileIO.h"
#include "PageFormat.h"
#include "PictureKind.h"
#include "Selection.h"
#include "Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>
#include <unordered_set>

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace qvcli {

namespace {

std::string ReadStandardInput()
{
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is no error, and the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            qv::EFileError e("Cannot read the list from standard input");
            e.SetReason(qv::ErrorText(errno));
            throw e;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::string ReadFileText(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = qv::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void AddPath(const std::string& path, const std::optional<FolderId>& pageFolder, std::vector<std::string>& paths)
{
    // An empty path names no folder (not the current one) and is taken as a picture.
    const std::optional<FolderId> id = path.empty() ? std::nullopt : FolderIdOf(path);
    // Whatever is not a folder is passed on as a picture, a missing file included, so that the
    // error comes up where the picture is read.
    if (!id) {
        paths.push_back(path);
        return;
    }
    const bool pagesOwn = pageFolder && *id == *pageFolder;
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& name : JpegFilesOf(path, pagesOwn))
        paths.push_back(prefix + name);
}

// Zero bytes where text has none: UTF-16 puts one beside every ASCII character.
const char* Utf16Kind(const std::string& text)
{
    // Only the first 4096 bytes are sampled. Zeros must fill at least a quarter of the odd
    // positions (13 of 50 in 100 bytes) and none of the even ones, or the other way round.
    const std::size_t look = std::min<std::size_t>(text.size(), 4096);
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < look; ++i)
        if (text[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    // Without the test for two bytes an empty file would count as UTF-16, since 0 >= 0 holds.
    if (look >= 2 && odd * 4 >= look / 2 && even == 0)
        return "UTF-16 (little-endian)";
    if (look >= 2 && even * 4 >= look / 2 && odd == 0)
        return "UTF-16 (big-endian)";
    return nullptr;
}

}  // namespace

std::optional<FolderId> FolderIdOf(const std::string& folder)
{
    const std::optional<qv::FileStamp> stamp = qv::StampOfFolder(folder);
    if (!stamp)
        return std::nullopt;
    return FolderId{stamp->Device, stamp->Inode};
}

// Lists the visible pictures directly in folder, sorted, as bare names; throws if the folder
// cannot be opened.
std::vector<std::string> JpegFilesOf(const std::string& folder, bool leaveOutThumbnails)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        qv::EFileError e("Cannot open folder " + folder);
        e.SetReason(qv::ErrorText(errno));
        throw e;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !qv::IsPictureFileName(name))
            continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file counts, while a broken link or
        // a folder named "x.jpg" is passed over.
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);

    if (leaveOutThumbnails) {
        const std::unordered_set<std::string> all(names.begin(), names.end());
        // The names of the pictures' own files beside each picture, but for the picture
        // itself. A HEIC's page copy (NAME.jpg beside NAME.HEIC) counts only where its
        // thumbnail shows that an earlier run made it: the HEIC is the picture, and the
        // two would clash by name.
        std::unordered_set<std::string> own;
        for (const std::string& name : names) {
            // With IMG.HEIC, IMG.jpg and ThumbIMG.jpg in the folder, only IMG.HEIC stays. Without
            // ThumbIMG.jpg, IMG.jpg is kept as a picture of its own.
            const std::string onPage = qv::PageFileName(name);
            for (const std::string& file : qv::PictureFileNames(onPage, true)) {
                if (file == name)
                    continue;
                if (file == onPage && all.count(qv::ThumbnailName(onPage)) == 0)
                    continue;
                own.insert(file);
            }
        }
        names.erase(
            std::remove_if(names.begin(), names.end(), [&](const std::string& name) { return own.count(name) > 0; }),
            names.end());
    }

    // The order of the window's file list.
    std::stable_sort(names.begin(), names.end(), qv::NameOrderLess);
    return names;
}

std::vector<std::string> PicturePaths(const std::vector<Input>& inputs, bool nulSeparated,
                                      const std::optional<FolderId>& pageFolder)
{
    std::vector<std::string> paths;
    for (const Input& input : inputs) {
        if (input.What == Input::Kind::Path) {
            AddPath(input.Value, pageFolder, paths);
            continue;
        }
        const std::string list = input.Value == "-" ? ReadStandardInput() : ReadFileText(input.Value);
        const char end = nulSeparated ? '\0' : '\n';
        std::size_t start = 0;
        while (start < list.size()) {
            // The last entry needs no end mark: in "a.jpg\nb.jpg" the second search finds nothing,
            // stop becomes 11 and start 12, which ends the loop.
            std::size_t stop = list.find(end, start);
            if (stop == std::string::npos)
                stop = list.size();
            std::string entry = list.substr(start, stop - start);
            start = stop + 1;
            // Lists written on Windows end their lines with CR LF.
            if (!nulSeparated && !entry.empty() && entry.back() == '\r')
                entry.pop_back();
            if (!entry.empty())
                AddPath(entry, pageFolder, paths);
        }
    }
    return paths;
}

std::string ReadUtf8File(const std::string& path)
{
    const std::string text = ReadFileText(path);
    // Compares by count, because some of the marks contain zero bytes, at which a C string would
    // end.
    const auto startsWith = [&](const char* bytes, std::size_t count) {
        return text.size() >= count && text.compare(0, count, bytes, count) == 0;
    };
    // The four-byte marks are tested first: the UTF-32 little-endian mark begins with the UTF-16
    // one, FF FE.
    const char* kind = nullptr;
    if (startsWith("\xFF\xFE\x00\x00", 4))
        kind = "UTF-32 (little-endian)";
    else if (startsWith("\x00\x00\xFE\xFF", 4))
        kind = "UTF-32 (big-endian)";
    else if (startsWith("\xFF\xFE", 2))
        kind = "UTF-16 (little-endian)";
    else if (startsWith("\xFE\xFF", 2))
        kind = "UTF-16 (big-endian)";
    else
        kind = Utf16Kind(text);
    if (kind != nullptr)
        throw qv::Exception(path + ": the file is in " + kind + "; save it as UTF-8");

    const std::size_t bad = qv::FirstInvalidUtf8(text);
    if (bad == std::string::npos)
        return text;
    // Counts lines up to the bad byte. CR LF counts once, at its LF, and a lone CR counts as a
    // line end.
    int line = 1;
    for (std::size_t i = 0; i < bad; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
    throw qv::Exception(path + ":" + std::to_string(line) + ": not UTF-8 (byte " + byte + "); save the file as UTF-8");
}

std::vector<CaptionLine> ReadCaptions(const std::string& path)
{
    std::string text = ReadUtf8File(path);
    if (text.rfind(qv::Utf8Bom, 0) == 0)
        text.erase(0, 3);  // editors that save UTF-8 with a byte-order mark
    std::vector<CaptionLine> captions;
    int number = 0;
    for (const std::string& line : qv::SplitLines(text)) {
        // Counted before empty lines are skipped, so the number in a message is the line's place
        // in the file.
        ++number;
        if (line.empty())
            continue;
        // The first TAB ends the name; later ones belong to the caption.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            throw qv::Exception(path + ":" + std::to_string(number) + ": no TAB between name and caption");
        captions.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return captions;
}

// Composes the name to NFC before making its key, so that "é" stored as one character or as "e"
// with a combining accent gives the same key.
std::u32string CaptionKey(const std::string& name)
{
    // fromUTF8 would replace bad bytes by U+FFFD and could make different names alike, so such a
    // name is keyed as it is.
    if (!qv::IsUtf8(name))
        return qv::NameKey(name);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return qv::NameKey(name);
    const icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status))
        return qv::NameKey(name);
    std::string utf8;
    composed.toUTF8String(utf8);
    return qv::NameKey(utf8);
}

}  // namespace qvcli
