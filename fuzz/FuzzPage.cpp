// libFuzzer target: arbitrary text read back as a page. Only EPageUnreadable may come
// out of the reader; what it reads must be what a page can hold, the writer must make
// the page's very bytes from it when it says so, and what the writer makes from it must
// read back the same.
//
// Anything else (another exception, a sanitizer report, a broken invariant) is a finding.

#include "GeneratePage.h"
#include "PageFormat.h"
#include "PageReader.h"
#include "Selection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "quiltview-fuzz-page: broken invariant: %s\n", what);
        std::abort();
    }
}

// The page the writer makes from what was read.
std::string Written(const qv::PageContents& read)
{
    std::vector<std::unique_ptr<qv::TJPEGPic>> records;
    std::vector<qv::PageEntry> entries;
    for (const qv::PagePicture& picture : read.Pictures) {
        records.push_back(std::make_unique<qv::TJPEGPic>());
        records.back()->Caption = picture.Caption;
        entries.push_back({picture.Name, records.back().get()});
    }
    qv::PageSettings settings;
    settings.Columns = read.Columns.Choose(5);
    settings.LineSize = read.LineSize;
    settings.CaptionAlign = read.CaptionAlign.value_or("Bottom");
    return qv::BuildPageText(entries, read.HeaderText, read.FooterLines, settings);
}

bool SamePictures(const qv::PageContents& a, const qv::PageContents& b)
{
    if (a.Pictures.size() != b.Pictures.size())
        return false;
    for (std::size_t i = 0; i < a.Pictures.size(); ++i) {
        if (a.Pictures[i].Name != b.Pictures[i].Name || a.Pictures[i].Caption != b.Pictures[i].Caption)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qv::PageContents read;
    try {
        read = qv::ParsePageText(text, "fuzz.html");
    } catch (const qv::EPageUnreadable&) {
        return 0;
    }

    std::set<std::u32string> keys;
    for (const qv::PagePicture& picture : read.Pictures) {
        Require(!picture.Name.empty() && picture.Name != "." && picture.Name != ".." &&
                    picture.Name.find('/') == std::string::npos && picture.Name.find('\0') == std::string::npos,
                "names are bare file names");
        Require(keys.insert(qv::NameKey(picture.Name)).second, "no name twice");
        Require(picture.Caption.find_first_of("\r\n") == std::string::npos, "captions are one line");
    }
    Require(read.LineSize >= 0 && read.LineSize <= 999, "border 0..999");
    Require((read.Columns.Exactly >= 1 && read.Columns.Exactly <= 1000) ||
                (read.Columns.Exactly == 0 && read.Columns.MoreThan == static_cast<int>(read.Pictures.size()) &&
                 read.Columns.MoreThan < 1000),
            "columns that a setting of 1..1000 gives");
    Require(read.CaptionAlign.has_value() == !read.Pictures.empty(), "a caption position exactly with pictures");

    const std::string written = Written(read);
    if (read.Exact)
        Require(written == text, "an exact page is made again byte for byte");
    const qv::PageContents again = qv::ParsePageText(written, "again.html");
    Require(again.Exact, "what the writer makes reads back exactly");
    Require(Written(again) == written, "and is made again byte for byte");
    Require(SamePictures(read, again) && again.LineSize == read.LineSize && again.CaptionAlign == read.CaptionAlign,
            "with the same pictures and settings");
    // A footer can lose an empty line only where the page was not the writer's: after a
    // header without a line break at its end, an empty line just ends the line before.
    if (read.Exact)
        Require(again.HeaderText == read.HeaderText && again.FooterLines == read.FooterLines,
                "and an exact page with the same header and footer");
    return 0;
}
