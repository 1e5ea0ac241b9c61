// A responsive page of 120 photo-like pictures in Debian's chromium, driven through
// puppeteer-core (tests/browser/responsive) as a phone and as a desktop: the checks are
// in check-page.mjs. Skipped, saying why, where chromium, node or puppeteer-core (npm ci
// in that folder, which scripts/install-deps runs) is missing.

#include "GeneratePage.h"
#include "PageFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Tries the PATH folders in order and returns the first regular file this process may execute. An
// empty result means not found, which SetUp turns into a skip for node and chromium.
std::string OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        // With an error_code, a missing or unreadable folder counts as no match instead of
        // throwing, so the search goes on.
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

// Goes both into the page settings and to the script as its last argument, so the two must agree.
constexpr int Columns = 5;

class ResponsiveBrowser : public ::testing::TestWithParam<const char*> {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so script_ is set only
    // once everything needed has been found.
    void SetUp() override
    {
        const std::string checks = QV_RESPONSIVE_CHECKS;
        node_ = OnPath("node");
        chromium_ = OnPath("chromium");
        if (chromium_.empty())
            GTEST_SKIP() << "chromium is not installed";
        if (node_.empty())
            GTEST_SKIP() << "node is not installed";
        if (!fs::exists(checks + "/node_modules/puppeteer-core/package.json"))
            GTEST_SKIP() << "puppeteer-core is not installed: npm ci in " << checks;
        script_ = checks + "/check-page.mjs";
    }

    // 120 pictures of several shapes, one too narrow for a sharp thumbnail, some with
    // captions (one long), written as a responsive page.
    std::string MakePage()
    {
        // The entries hold raw pointers into this vector, so it must outlive GeneratePage. Owning
        // through unique_ptr keeps those addresses valid as the vector grows.
        std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
        std::vector<qv::PageEntry> entries;
        for (int i = 0; i < 120; ++i) {
            // Widths cycle through 240, 300, 360 and 420, and every third picture is upright: i =
            // 0 gives 240 x 320, i = 1 gives 300 x 200, and the narrow i = 7 gives 150 x 100.
            const int width = i == 7 ? 150 : 240 + (i % 4) * 60;
            const int height = i % 3 == 0 ? width * 4 / 3 : width * 2 / 3;
            pictures.push_back(std::make_unique<qv::TJPEGPic>());
            pictures.back()->LoadFromBytes(qvtest::MakeJpeg(width, height, static_cast<unsigned>(i + 1), 80));
            if (i % 5 == 0)
                pictures.back()->Caption = "Picture " + std::to_string(i + 1);
            if (i == 2)
                pictures.back()->Caption = "A caption far longer than a thumbnail is wide, which must wrap within its "
                                           "cell rather than widen its column: Supercalifragilisticexpialidocious";
            entries.push_back({"p " + std::to_string(i + 1) + ".jpg", pictures.back().get()});
        }
        qv::PageSettings settings;
        settings.Style = qv::PageStyle::Responsive;
        settings.Columns = Columns;
        settings.Quality = 80;
        qv::GenerateOptions options;
        options.Jobs = 2;
        const std::string page = dir_.File("index.html");
        qv::GeneratePage(page, entries, qv::DefaultHeaderText(), qv::SplitLines(qv::DefaultFooterText()), settings,
                         options);
        return page;
    }

    qvtest::TempDir dir_;
    std::string node_, chromium_, script_;
};

TEST_P(ResponsiveBrowser, ThePageFitsTheScreenWithSharpThumbnails)
{
    const std::string page = MakePage();
    const char* shots = std::getenv("QUILTVIEW_SCREENSHOT_DIR");
    // The screen name is part of the file name, so the phone and desktop runs don't overwrite each
    // other's picture in a shared folder.
    const std::string screenshot = (shots ? std::string(shots) : dir_.Path()) + "/responsive-" + GetParam() + ".png";
    qvtest::RunOptions options;
    options.Environment["CHROMIUM"] = chromium_;
    // A browser that hangs is ended after 180 seconds; timeout then exits with 124, which fails
    // the exit code check below.
    const qvtest::ProcessResult r = qvtest::RunProgram(
        {OnPath("timeout"), "180", node_, script_, GetParam(), page, screenshot, std::to_string(Columns)}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A zero exit alone is not enough: the output must also show that the script reported a
    // screenshot.
    EXPECT_NE(r.out.find("screenshot "), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Screens, ResponsiveBrowser, ::testing::Values("phone", "desktop"));

}  // namespace
