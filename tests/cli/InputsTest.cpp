// The inputs of quiltview-cli: lists of any length, folders, pictures that cannot be
// used, names given twice, and the text files, all checked before a picture is read.

#include "CliSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvclitest::Cli;
using qvclitest::LinkedPictures;
using qvclitest::Occurrences;
using qvtest::Bytes;
using qvtest::ProcessResult;
using qvtest::TempDir;

ProcessResult CliIn(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdinFile = "")
{
    qvtest::RunOptions options;
    options.WorkingFolder = dir.Path();
    options.StdinFile = stdinFile;
    return Cli(args, options);
}

// A list of 30,000 names, as find -print0 gives it, makes one page with all of them
// (xargs would have split it into runs that each replaced the page).
TEST(Inputs, AListOfThirtyThousandPicturesOnStandardInput)
{
    constexpr int count = 30000;
    TempDir dir;
    fs::create_directory(dir.File("src"));
    fs::create_directory(dir.File("out"));
    // 100 x 2 pixels: a thumbnail of the same size, as little work as a picture can make.
    const Bytes tiny = qvtest::MakeJpeg(100, 2, 1);
    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        qvtest::WriteBytes(dir.File("src/" + name), tiny);
        list += "src/" + name + '\0';
    }
    qvtest::WriteText(dir.File("list"), list);
    const ProcessResult r =
        CliIn(dir, {"--files-from", "-", "-0", "--jobs", "2", "-o", "out/index.html"}, dir.File("list"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> links = LinkedPictures(qvtest::ReadText(dir.File("out/index.html")));
    ASSERT_EQ(links.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; i += 997)
        EXPECT_EQ(links[static_cast<std::size_t>(i)], "p" + std::to_string(i) + ".jpg");
    EXPECT_EQ(links.back(), "p" + std::to_string(count - 1) + ".jpg");
    EXPECT_EQ(qvtest::List(dir.File("out")).size(), static_cast<std::size_t>(2 * count + 1));
}

// A folder gives its JPEG files in the order of the window's file list, and the same
// page as naming them one by one, or listing them (a folder in a list counts as well).
TEST(Inputs, AFolderIsItsJpegFilesInTheWindowsOrder)
{
    TempDir dir;
    fs::create_directory(dir.File("src"));
    fs::create_directory(dir.File("src/sub"));
    unsigned seed = 1;
    for (const char* name :
         {"b.jpg", "A.JPG", "a.jpeg", "\xC3\x84.jpg", "z.Jpeg", "10.jpg", "9.jpg", ".hidden.jpg", "sub/x.jpg"})
        qvtest::WriteBytes(dir.File("src/" + std::string(name)), qvtest::MakeJpeg(30, 20, seed++));
    qvtest::WriteText(dir.File("src/notes.txt"), "not a picture");
    qvtest::WriteText(dir.File("src/photo.jpg.txt"), "not a picture");
    fs::create_directory(dir.File("src/folder.jpg"));
    fs::create_symlink("b.jpg", dir.File("src/link.jpg"));
    const std::vector<std::string> order = {"10.jpg", "9.jpg",    "a.jpeg", "A.JPG",
                                            "b.jpg",  "link.jpg", "z.Jpeg", "\xC3\x84.jpg"};

    std::vector<std::string> explicitArgs = {"-o", "one/index.html"};
    for (const std::string& name : order)
        explicitArgs.push_back("src/" + name);
    std::string list = "\r\n";
    for (std::size_t i = 0; i < order.size(); ++i)
        list += "src/" + order[i] + (i % 2 ? "\r\n" : "\n");
    qvtest::WriteText(dir.File("list.txt"), list);
    qvtest::WriteText(dir.File("folders.txt"), "src\n");

    const std::vector<std::vector<std::string>> runs = {
        explicitArgs,
        {"-o", "folder/index.html", "src"},
        {"-o", "slash/index.html", "src/"},
        {"-o", "list/index.html", "--files-from", "list.txt"},
        {"-o", "listed-folder/index.html", "--files-from", "folders.txt"},
    };
    std::vector<std::map<std::string, std::string>> pages;
    for (const auto& args : runs) {
        const std::string out = args[1].substr(0, args[1].find('/'));
        fs::create_directory(dir.File(out));
        const ProcessResult r = CliIn(dir, args);
        ASSERT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << r.err;
        pages.push_back(qvtest::Snapshot(dir.File(out)));
    }
    EXPECT_EQ(LinkedPictures(pages[0].at("index.html")).size(), order.size());
    for (std::size_t i = 1; i < pages.size(); ++i)
        EXPECT_EQ(qvtest::Differences(pages[i], pages[0]), std::vector<std::string>{})
            << ::testing::PrintToString(runs[i]);
}

// --keep-going over a folder with a text file, a file cut in its header, a file cut in
// its data and one that declares 60000 x 60000 pixels among good pictures: the page
// holds the pictures that can be shown, in order; each bad one is named once; exit 1.
TEST(Inputs, KeepGoingLeavesOutWhatCannotBeShown)
{
    TempDir dir;
    fs::create_directory(dir.File("mixed"));
    fs::create_directory(dir.File("out"));
    for (int i = 1; i <= 4; ++i)
        qvtest::WriteBytes(dir.File("mixed/good" + std::to_string(i) + ".jpg"),
                           qvtest::MakeJpeg(160, 120, static_cast<unsigned>(i)));
    qvtest::WriteText(dir.File("mixed/text.jpg"), "notes picked up by a glob");
    Bytes whole = qvtest::MakeJpeg(400, 300, 9);
    qvtest::WriteBytes(dir.File("mixed/cut-header.jpg"), Bytes(whole.begin(), whole.begin() + 30));
    qvtest::WriteBytes(dir.File("mixed/cut-data.jpg"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    qvtest::WriteBytes(dir.File("mixed/huge.jpg"), qvtest::WithFrame(qvtest::MakeJpeg(64, 48, 5), [](Bytes& frame) {
                           frame[1] = 60000 >> 8, frame[2] = 60000 & 0xFF, frame[3] = 60000 >> 8,
                           frame[4] = 60000 & 0xFF;
                       }));

    for (const char* jobs : {"1", "2"}) {
        fs::remove_all(dir.File("out"));
        fs::create_directory(dir.File("out"));
        const ProcessResult r = CliIn(dir, {"--keep-going", "--jobs", jobs, "-o", "out/index.html", "mixed"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(LinkedPictures(qvtest::ReadText(dir.File("out/index.html"))),
                  (std::vector<std::string>{"cut-data.jpg", "good1.jpg", "good2.jpg", "good3.jpg", "good4.jpg"}));
        for (const char* bad : {"mixed/cut-header.jpg", "mixed/huge.jpg", "mixed/text.jpg"}) {
            EXPECT_EQ(Occurrences(r.err, bad), 1) << bad << "\n" << r.err;
            EXPECT_NE(r.err.find("quiltview-cli: warning: leaving out " + std::string(bad) + ": "), std::string::npos);
        }
        EXPECT_NE(r.err.find("quiltview-cli: warning: leaving out mixed/huge.jpg: Out of memory\n"), std::string::npos);
        EXPECT_NE(r.err.find("quiltview-cli: warning: leaving out mixed/text.jpg: not a JPEG file (JPEG error #52)\n"),
                  std::string::npos);
        EXPECT_EQ(r.err.find("warning: leaving out mixed/good"), std::string::npos);
        EXPECT_EQ(Occurrences(r.err, "mixed/cut-data.jpg"), 1) << "its warning";
    }
    // Without it, the first bad picture stops the run: no page.
    fs::remove_all(dir.File("out"));
    fs::create_directory(dir.File("out"));
    const ProcessResult r = CliIn(dir, {"-o", "out/index.html", "mixed"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("quiltview-cli: mixed/cut-header.jpg: JPEG error #", 0), 0u) << r.err;
    EXPECT_FALSE(qvtest::Exists(dir.File("out/index.html")));
}

// The same name in two folders would share one copy: the run is refused before anything
// is read, naming both.
TEST(Inputs, TheSameNameTwiceIsRefused)
{
    TempDir dir;
    for (const char* sub : {"2023", "2024", "out"})
        fs::create_directory(dir.File(sub));
    qvtest::WriteBytes(dir.File("2023/IMG_0001.jpg"), qvtest::MakeJpeg(40, 30, 1));
    qvtest::WriteBytes(dir.File("2024/img_0001.JPG"), qvtest::MakeJpeg(40, 30, 2));
    qvtest::WriteBytes(dir.File("2024/other.jpg"), qvtest::MakeJpeg(40, 30, 3));
    const ProcessResult r = CliIn(dir, {"-o", "out/index.html", "2023/IMG_0001.jpg", "2024"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "quiltview-cli: 2023/IMG_0001.jpg and 2024/img_0001.JPG have the same file name (ignoring case)\n"
              "quiltview-cli: a page holds one picture of a name: rename one, or give --skip-duplicates to "
              "leave out the later ones\n");
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
}

// Header, footer, captions and lists are read and checked before the first picture: a
// missing picture later on the command line is never reached.
TEST(Inputs, TextFilesAreUtf8AndCheckedFirst)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(40, 30, 1));
    const auto utf16 = [](const std::string& ascii, bool bigEndian, bool mark) {
        std::string text = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (const char c : ascii)
            text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return text;
    };
    struct Case {
        const char* option;
        std::string content;
        std::string message;  // "{}" stands for the file's name
    };
    const std::vector<Case> cases = {
        {"--captions", utf16("a.jpg\tone\r\n", false, true),
         "{}: the file is in UTF-16 (little-endian); save it as UTF-8"},
        {"--captions", utf16("a.jpg\tone\n", true, false), "{}: the file is in UTF-16 (big-endian); save it as UTF-8"},
        {"--header", std::string("\xFF\xFE\0\0<\0\0\0", 8),
         "{}: the file is in UTF-32 (little-endian); save it as UTF-8"},
        {"--captions", "a.jpg\tone\nb.jpg\ttwo\r\nc.jpg\tCaf\xE9\n",
         "{}:3: not UTF-8 (byte 0xE9); save the file as UTF-8"},
        {"--header", "<HTML>\r<BODY>\r<H1>\xC3\x28</H1>", "{}:3: not UTF-8 (byte 0xC3); save the file as UTF-8"},
        {"--footer", "\xED\xA0\x80</BODY>", "{}:1: not UTF-8 (byte 0xED); save the file as UTF-8"},
        {"--captions", "a.jpg caption without a tab\n", "{}:1: no TAB between name and caption"},
        {"--files-from", "", "Cannot open file {}: No such file or directory"},
        {"--header", "", "Cannot open file {}: No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string file = c.content.empty() ? "nothere.txt" : "input.txt";
        if (!c.content.empty())
            qvtest::WriteText(dir.File(file), c.content);
        std::string expected = c.message;
        expected.replace(expected.find("{}"), 2, file);
        const ProcessResult r = CliIn(dir, {c.option, file, "-o", "out/index.html", "a.jpg", "missing.jpg"});
        EXPECT_EQ(r.exitCode, 1) << expected;
        EXPECT_EQ(r.err, "quiltview-cli: " + expected + "\n");
        EXPECT_TRUE(fs::is_empty(dir.File("out")));
    }
    // A byte-order mark is fine.
    qvtest::WriteText(dir.File("captions.txt"),
                      "\xEF\xBB\xBF"
                      "a.jpg\tCaf\xC3\xA9\n");
    const ProcessResult r = CliIn(dir, {"--captions", "captions.txt", "-o", "out/index.html", "a.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(qvtest::ReadText(dir.File("out/index.html")).find("></A>Caf\xC3\xA9\r\n"), std::string::npos);
}

// Caption names match the pictures' names ignoring case and Unicode normal form: a
// captions file written on a Mac (decomposed) finds the composed names, and back.
TEST(Inputs, CaptionNamesInAnyCaseAndNormalForm)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    const std::string composed = "Caf\xC3\xA9.jpg";       // é as one character
    const std::string decomposed = "Cafe\xCC\x81 2.jpg";  // e and a combining acute accent
    unsigned seed = 1;
    for (const std::string& name : {composed, decomposed, std::string("plain.jpg")})
        qvtest::WriteBytes(dir.File(name), qvtest::MakeJpeg(40, 30, seed++));
    qvtest::WriteText(dir.File("captions.txt"),
                      "CAFE\xCC\x81.JPG\tone\n"
                      "caf\xC3\xA9 2.jpg\ttwo\n"
                      "PLAIN.jpg\t<B>three</B> &amp; more\n");
    const ProcessResult r =
        CliIn(dir, {"--captions", "captions.txt", "-o", "out/index.html", composed, decomposed, "plain.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "every caption found its picture";
    const std::string page = qvtest::ReadText(dir.File("out/index.html"));
    for (const char* caption : {"></A>one\r\n", "></A>two\r\n", "></A><B>three</B> &amp; more\r\n"})
        EXPECT_NE(page.find(caption), std::string::npos) << caption;
}

// --title goes into the default header as text.
TEST(Inputs, TitleOfTheDefaultHeader)
{
    TempDir dir;
    fs::create_directory(dir.File("out"));
    qvtest::WriteBytes(dir.File("a.jpg"), qvtest::MakeJpeg(40, 30, 1));
    const ProcessResult r =
        CliIn(dir, {"--title", "Tom & Jerry <2024> \xC3\xA9t\xC3\xA9", "-o", "out/index.html", "a.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string page = qvtest::ReadText(dir.File("out/index.html"));
    EXPECT_NE(page.find("<TITLE>Tom &amp; Jerry &lt;2024&gt; \xC3\xA9t\xC3\xA9</TITLE>\r\n"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("Insert your title here"), std::string::npos);
}

}  // namespace
