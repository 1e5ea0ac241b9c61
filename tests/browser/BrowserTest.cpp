// A generated page opened in a real browser (headless Chromium): every thumbnail loads
// at its natural width of 100 pixels and every link leads to the picture's copy, also
// for names with blanks, URL characters, quotes and non-ASCII letters.

#include "GeneratePage.h"
#include "PageFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;

std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

std::string FileUrl(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            url += ch;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
    return url;
}

std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Appended below the table: once everything has loaded, it lists each image (loaded,
// natural width, file path) and, by loading each link's target as an image, each link;
// the list is written into the page, where --dump-dom shows it. Paths are given
// percent-encoded so that the dump's HTML escaping cannot touch them.
const std::vector<std::string> ProbeFooter = {
    "<PRE ID=\"probe\"></PRE>",
    "<SCRIPT>",
    "function pathOf(url) { return encodeURIComponent(decodeURIComponent(new URL(url).pathname)); }",
    "window.addEventListener('load', function () {",
    "  var lines = [];",
    "  for (var i = 0; i < document.images.length; ++i) {",
    "    var img = document.images[i];",
    "    lines.push('IMG ' + (img.complete ? 1 : 0) + ' ' + img.naturalWidth + ' ' + pathOf(img.src));",
    "  }",
    "  var probes = Array.prototype.map.call(document.querySelectorAll('a[href]'), function (link) {",
    "    return new Promise(function (resolve) {",
    "      var target = new Image();",
    "      target.onload = function () { resolve('A 1 ' + target.naturalWidth + ' ' + pathOf(link.href)); };",
    "      target.onerror = function () { resolve('A 0 0 ' + pathOf(link.href)); };",
    "      target.src = link.href;",
    "    });",
    "  });",
    "  Promise.all(probes).then(function (links) {",
    "    document.getElementById('probe').textContent = 'BEGIN\\n' + lines.concat(links).join('\\n') + '\\nEND';",
    "  });",
    "});",
    "</SCRIPT>",
    "</BODY>",
    "</HTML>",
};

struct Probe {
    std::string kind;
    bool loaded;
    int width;
    std::string path;
};

std::vector<Probe> ParseProbe(const std::string& dom)
{
    const std::size_t begin = dom.find("BEGIN\n");
    const std::size_t end = dom.find("\nEND", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    std::stringstream lines(dom.substr(begin + 6, end - begin - 6));
    std::vector<Probe> probes;
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        Probe p;
        int loaded = 0;
        std::string encodedPath;
        fields >> p.kind >> loaded >> p.width >> encodedPath;
        p.loaded = loaded == 1;
        p.path = PercentDecode(encodedPath);
        probes.push_back(p);
    }
    return probes;
}

TEST(Browser, ThumbnailsLoadAndLinksReachTheCopies)
{
    const std::string chromium = FindOnPath("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";

    struct Picture {
        std::string name;
        int width;
        int height;
    };
    const std::vector<Picture> samples = {
        {"plain.jpg", 160, 120},   {"with blank.jpg", 120, 160},     {"hash#1.jpg", 90, 60}, {"100%.jpg", 200, 100},
        {"this&that.jpg", 64, 64}, {"say \"cheese\".jpg", 150, 110}, {"what?.JPG", 130, 90}, {"Müller.jpg", 110, 140},
    };

    TempDir folder;
    fs::create_directory(folder.File("pictures"));
    fs::create_directory(folder.File("page"));
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    std::vector<qv::PageEntry> entries;
    unsigned seed = 1;
    for (const Picture& sample : samples) {
        const std::string path = folder.File("pictures/" + sample.name);
        qvtest::WriteBytes(path, qvtest::MakeJpeg(sample.width, sample.height, seed++));
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(path);
        // ASCII captions and a single non-ASCII letter among the names: names go into
        // the links as UTF-8, which the header below declares.
        pictures.back()->Caption = "Picture " + std::to_string(seed - 1);
        entries.push_back({sample.name, pictures.back().get()});
    }
    const std::string pagePath = folder.File("page/index.html");
    qv::TBitmap work;
    qv::GenerateOptions options;
    options.Jobs = 2;
    // A page with little UTF-8 in it and no declared encoding is read as windows-1252
    // by Chromium, so the header names the page's encoding, as a user whose file names
    // are not plain ASCII would do.
    std::string header = qv::DefaultHeaderText();
    const std::string headOpen = "<HEAD>\r\n";
    header.insert(header.find(headOpen) + headOpen.size(), "<META CHARSET=\"UTF-8\">\r\n");
    qv::GeneratePage(pagePath, entries, header, ProbeFooter, qv::PageSettings{}, options);

    const qvtest::ProcessResult run =
        qvtest::RunProgram({FindOnPath("timeout"), "120", chromium, "--no-sandbox", "--headless", "--disable-gpu",
                            "--disable-dev-shm-usage", "--no-first-run", "--user-data-dir=" + folder.File("profile"),
                            "--virtual-time-budget=20000", "--dump-dom", FileUrl(pagePath)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Probe> probes = ParseProbe(run.out);
    ASSERT_EQ(probes.size(), 2 * samples.size()) << run.out;

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Picture& sample = samples[i];
        const Probe& thumb = probes[i];
        EXPECT_EQ(thumb.kind, "IMG");
        EXPECT_TRUE(thumb.loaded) << sample.name;
        EXPECT_EQ(thumb.width, 100) << sample.name;
        EXPECT_EQ(thumb.path, folder.File("page/Thumb" + sample.name));

        const Probe& link = probes[samples.size() + i];
        EXPECT_EQ(link.kind, "A");
        EXPECT_TRUE(link.loaded) << sample.name;
        EXPECT_EQ(link.width, sample.width) << sample.name;
        EXPECT_EQ(link.path, folder.File("page/" + sample.name));
        if (qvtest::Exists(link.path)) {
            EXPECT_EQ(qvtest::ReadBytes(link.path), qvtest::ReadBytes(folder.File("pictures/" + sample.name)));
        }
    }
}

}  // namespace
