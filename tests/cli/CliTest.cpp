// quiltview-cli end to end: the built program run on fixture pictures, its files
// compared with what the engine itself writes for the same inputs.

#include "CliSupport.h"
#include "Errors.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvtest::ProcessResult;
using qvtest::TempDir;
using Snapshot = std::map<std::string, std::string>;

// Compares the list of differences with an empty one, so a failure prints that list and not two
// whole snapshots.
#define EXPECT_SAME_FILES(actual, expected)                                                                            \
    EXPECT_EQ(qvtest::Differences((actual), (expected)), std::vector<std::string>{})

// Goes through the shared Cli, which sets the cache, state and data folders, and adds only the
// choice whether stderr is a terminal.
ProcessResult Cli(std::vector<std::string> args, bool stderrOnTerminal = false)
{
    qvtest::RunOptions options;
    options.StderrOnTerminal = stderrOnTerminal;
    return qvclitest::Cli(std::move(args), options);
}

// The message decoding this file fails with, as the window would show it.
std::string DecodingError(const std::string& path)
{
    // Loading stands outside the try block: a file that cannot even be loaded throws into the test
    // and is not taken for a decoding error.
    qv::TJPEGPic picture;
    picture.LoadFromFile(path);
    qv::TBitmap bitmap;
    try {
        picture.DecodeTo(bitmap);
    } catch (const qv::Exception& e) {
        return e.Message();
    }
    // Stands for success, so a picture that decodes after all makes the comparison with the
    // program's message fail visibly.
    return "<decodes>";
}

// Text without a line break is returned whole, since substr takes npos as "to the end".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Three pictures in "src", an empty "out" for the page, "ref" for the engine's own run.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders must be there before AddPicture writes into "src".
        for (const char* sub : {"src", "out", "ref"})
            fs::create_directory(dir_.File(sub));
        // The names bring in what file names and links must cope with: a space, capitals, a "#"
        // and a letter beyond ASCII.
        AddPicture("a.jpg", 320, 200, 1);
        AddPicture("B b.JPG", 150, 260, 2);
        AddPicture("ç#3.jpg", 90, 90, 3);
    }

    void AddPicture(const std::string& name, int width, int height, unsigned seed)
    {
        qvtest::WriteBytes(Src(name), qvtest::MakeJpeg(width, height, seed));
        // The order of names_ is the order on the command line and in the reference page, and
        // captions are matched to it by index. Files that a test writes straight into "src" stay
        // out of both.
        names_.push_back(name);
    }

    std::string Src(const std::string& name) const { return dir_.File("src/" + name); }
    // Without a name this is the folder itself, as the snapshots and the emptying between runs
    // need it.
    std::string Out(const std::string& name = "") const { return dir_.File("out/" + name); }
    std::string Ref(const std::string& name = "") const { return dir_.File("ref/" + name); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    std::vector<std::string> SourcePaths() const
    {
        std::vector<std::string> paths;
        for (const std::string& name : names_)
            paths.push_back(Src(name));
        return paths;
    }

    // The engine's run on the same pictures, into "ref"; returns what it wrote.
    Snapshot Reference(const qv::PageSettings& settings, const std::vector<std::string>& captions = {},
                       const std::string& header = qv::DefaultHeaderText(),
                       const std::vector<std::string>& footer = qv::SplitLines(qv::DefaultFooterText()))
    {
        // Owns the pictures for as long as the entries point at them. Held by unique_ptr, they
        // stay where they are when the vector grows, so pointers taken in earlier rounds remain
        // valid.
        std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
        std::vector<qv::PageEntry> entries;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            pictures.push_back(std::make_unique<qv::TJPEGPic>());
            pictures.back()->LoadFromFile(Src(names_[i]));
            // A caption list may be shorter than the names; the pictures beyond its end keep the
            // caption they were loaded with.
            if (i < captions.size())
                pictures.back()->Caption = captions[i];
            entries.push_back({names_[i], pictures.back().get()});
        }
        qv::TBitmap work;
        qv::GeneratePage(Ref("index.html"), entries, header, footer, settings);
        // The snapshot takes in whatever lies in "ref", which is not emptied first. A test that
        // changes names_ must do so before its first call, or files of the earlier pictures would
        // be expected too.
        return qvtest::Snapshot(Ref());
    }

    TempDir dir_;
    std::vector<std::string> names_;
};

TEST_F(CliTest, DefaultsWriteWhatTheEngineWrites)
{
    std::vector<std::string> args = {"-o", Out("index.html")};
    for (const std::string& path : SourcePaths())
        args.push_back(path);
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // not a terminal: no progress lines
    EXPECT_EQ(r.out, "");
    // Settings dialog's first values: 5 columns, border 1, Bottom, quality 100.
    EXPECT_SAME_FILES(qvtest::Snapshot(Out()), Reference(qv::PageSettings{}));
    const std::string page = qvtest::ReadText(Out("index.html"));
    // Literal checks beside the comparison: a default changed in the engine would change both
    // sides of it alike and go unnoticed there.
    EXPECT_NE(page.find("<TABLE WIDTH = \"100%\" BORDER=\"1\">"), std::string::npos);
    EXPECT_NE(page.find("ALIGN=Bottom"), std::string::npos);
}

// Header and footer files are read as the window's editors give their texts: LF, CR LF
// or a byte-order mark make no difference to the page, and non-ASCII text in them is
// declared UTF-8 without an edit to the header.
TEST_F(CliTest, HeaderAndFooterFilesAsTheEditorsGiveThem)
{
    // The literal is split before the "e" because a hex escape takes in as many hex digits as
    // follow: "\x9Fe" would be read as one number. The footer is split before "2026" for the same
    // reason.
    const std::string header = "<HTML>\n<HEAD>\n<TITLE>Gr\xC3\xBC\xC3\x9F"
                               "e</TITLE>\n</HEAD>\n<BODY>\n";
    const std::string footer = "<P>\xC2\xA9\xC2\xA0"
                               "2026</P>\n</BODY>\n</HTML>\n";
    // The same two texts as a Windows editor might save them: a UTF-8 byte-order mark in front and
    // CR LF for each LF.
    std::string windowsHeader = "\xEF\xBB\xBF", windowsFooter = "\xEF\xBB\xBF";
    for (const char c : header)
        windowsHeader += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const char c : footer)
        windowsFooter += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const Snapshot expected = Reference(qv::PageSettings{}, {}, qv::PageTextFromEditor(header),
                                        qv::SplitLines(qv::PageTextFromEditor(footer)));
    // The META line is in neither header text. The engine puts it in behind <HEAD> because the
    // page holds non-ASCII text.
    EXPECT_NE(expected.at("index.html").find("<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n<TITLE>"), std::string::npos);
    for (const auto& [head, foot] : {std::pair{header, footer}, std::pair{windowsHeader, windowsFooter}}) {
        qvtest::WriteText(File("header.html"), head);
        qvtest::WriteText(File("footer.html"), foot);
        // Emptied before each run, so that files of the first form cannot pass for the output of
        // the second.
        fs::remove_all(Out());
        fs::create_directory(Out());
        std::vector<std::string> args = {"--header", File("header.html"), "--footer", File("footer.html"),
                                         "-o",       Out("index.html")};
        for (const std::string& path : SourcePaths())
            args.push_back(path);
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_SAME_FILES(qvtest::Snapshot(Out()), expected);
    }
}

TEST_F(CliTest, EveryOption)
{
    // No final line break, LF inside: read as the header editor gives it, with CR LF.
    qvtest::WriteText(File("header.html"), "<HTML><BODY>\n<H1>Trip</H1>");
    // Line breaks of both kinds and an empty line. It is expected as four lines, "<HR>", "",
    // "<P>end</P>" and "</BODY></HTML>": the empty line counts, and the last line break does not
    // start a fifth.
    qvtest::WriteText(File("footer.html"), "<HR>\n\n<P>end</P>\r\n</BODY></HTML>\n");
    // A byte-order mark, a name in other case, an empty line and a caption with a TAB and markup.
    qvtest::WriteText(File("captions.txt"),
                      "\xEF\xBB\xBF"
                      "A.JPG\tFirst <B>one</B>\r\n\r\nÇ#3.JPG\tthird\tpart\n");

    // These four values differ from the defaults (5 columns, border 1, Bottom, quality 100), so an
    // option that is read but not passed on shows in the output.
    qv::PageSettings settings;
    settings.Columns = 2;
    settings.LineSize = 0;
    settings.CaptionAlign = "Left";
    settings.Quality = 40;
    // What the captions file must come to: A.JPG finds a.jpg, and Ç#3.JPG finds ç#3.jpg, so case
    // is ignored beyond ASCII too. "B b.JPG" has no line and gets an empty caption. Only the first
    // TAB separates, which leaves "third", a TAB and "part" as one caption.
    const Snapshot expected = Reference(settings, {"First <B>one</B>", "", "third\tpart"},
                                        "<HTML><BODY>\r\n<H1>Trip</H1>", {"<HR>", "", "<P>end</P>", "</BODY></HTML>"});

    // The same settings twice: each value as a word of its own, then joined to its option by "=",
    // or directly for -o. The number of jobs differs as well and must not matter.
    const std::vector<std::vector<std::string>> spellings = {
        {"--columns", "2", "--border", "0", "--caption-align", "Left", "--quality", "40", "--header",
         File("header.html"), "--footer", File("footer.html"), "--captions", File("captions.txt"), "--jobs", "2", "-o",
         Out("index.html")},
        {"--columns=2", "--border=0", "--caption-align=Left", "--quality=40", "--header=" + File("header.html"),
         "--footer=" + File("footer.html"), "--captions=" + File("captions.txt"), "--jobs=1", "-o" + Out("index.html")},
    };
    // A copy of each spelling, as the picture paths are added to it.
    for (std::vector<std::string> args : spellings) {
        fs::remove_all(Out());
        fs::create_directory(Out());
        for (const std::string& path : SourcePaths())
            args.push_back(path);
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_SAME_FILES(qvtest::Snapshot(Out()), expected);
    }
}

TEST_F(CliTest, SameOutputForAnyJobs)
{
    const Snapshot expected = Reference(qv::PageSettings{});
    // The values include 7, more jobs than the three pictures can keep busy.
    for (const char* jobs : {"1", "2", "0", "7"}) {
        fs::remove_all(Out());
        fs::create_directory(Out());
        std::vector<std::string> args = {"--jobs", jobs, "-o", Out("index.html")};
        for (const std::string& path : SourcePaths())
            args.push_back(path);
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_SAME_FILES(qvtest::Snapshot(Out()), expected) << "jobs " << jobs;
    }
}

TEST_F(CliTest, DuplicateNamesAreSkippedWithAWarning)
{
    // A folder of its own, since names that differ only in case must both exist on disk whatever
    // the file system makes of them.
    fs::create_directory(File("other"));
    qvtest::WriteBytes(File("other/A.JPG"), qvtest::MakeJpeg(64, 64, 9));
    // The duplicate comes between the others and need not even be a picture.
    qvtest::WriteText(File("other/b B.jpg"), "not a picture");
    std::vector<std::string> args = {"--skip-duplicates", "-o",           Out("index.html"),     Src(names_[0]),
                                     File("other/A.JPG"), Src(names_[1]), File("other/b B.jpg"), Src(names_[2])};
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each skipped file must be named by its full path; its bare name would not tell it from the
    // picture that was kept.
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(File("other/A.JPG")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(File("other/b B.jpg")), std::string::npos) << r.err;
    // The first of each name is the one in the page.
    EXPECT_SAME_FILES(qvtest::Snapshot(Out()), Reference(qv::PageSettings{}));
}

TEST_F(CliTest, LoadingFailuresAndWarningsComeInCommandLineOrder)
{
    fs::create_directory(File("other"));
    qvtest::WriteBytes(File("other/a.jpg"), qvtest::MakeJpeg(40, 40, 7));
    qvtest::WriteBytes(File("other/B B.JPG"), qvtest::MakeJpeg(40, 40, 8));
    // Written directly and not by AddPicture, so it stays out of names_. The loop below then fills
    // names_[3] to names_[8] with more0.jpg to more5.jpg, the larger pictures the cases start
    // with.
    qvtest::WriteText(Src("text.jpg"), "not a picture");
    for (int i = 0; i < 6; ++i)
        AddPicture("more" + std::to_string(i) + ".jpg", 200, 150, static_cast<unsigned>(20 + i));
    const std::string warnA =
        "quiltview-cli: warning: skipping " + File("other/a.jpg") + ": a picture named a.jpg is already in the page\n";
    // The message spells the name as the skipped file does, "B B.JPG", not as the picture already
    // in the page, "B b.JPG".
    const std::string warnB = "quiltview-cli: warning: skipping " + File("other/B B.JPG") +
        ": a picture named B B.JPG is already in the page\n";
    const std::string missing =
        "quiltview-cli: Cannot open file " + Src("missing.jpg") + ": No such file or directory\n";
    // Replaced by the loader's own message in the program's form. If text.jpg loaded after all,
    // this text would stay and the second case would fail.
    std::string notJpeg = "<loads>";
    try {
        qv::TJPEGPic().LoadFromFile(Src("text.jpg"));
    } catch (const qv::Exception& e) {
        notJpeg = "quiltview-cli: " + Src("text.jpg") + ": " + qv::MessageInWords(e) + "\n";
    }
    struct Case {
        std::vector<std::string> pictures;
        std::string err;  // all of stderr
    };
    // Later pictures load faster than earlier ones (small, or failing at once), so
    // loading them side by side must not change which failure or warning is told.
    const std::vector<Case> cases = {
        {{Src(names_[3]), Src(names_[4]), Src(names_[0]), File("other/a.jpg"), Src("missing.jpg"), Src("text.jpg"),
          File("other/B B.JPG")},
         warnA + missing},
        {{Src(names_[3]), Src(names_[4]), Src(names_[5]), Src(names_[1]), Src("text.jpg"), Src("missing.jpg")},
         notJpeg},
        {{Src(names_[6]), Src(names_[7]), Src(names_[8]), Src(names_[1]), File("other/B B.JPG"), Src(names_[0]),
          File("other/a.jpg"), Src("missing.jpg")},
         warnB + warnA + missing},
    };
    // The first failure in command-line order ends the messages. In the first case the warning for
    // other/a.jpg comes before missing.jpg and is told, while text.jpg and other/B B.JPG come
    // after it and leave no line. In the second case text.jpg stands before missing.jpg, so its
    // failure alone is told.
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "2", "4"}) {
            fs::remove_all(Out());
            fs::create_directory(Out());
            std::vector<std::string> args = {"--skip-duplicates", "--jobs", jobs, "-o", Out("index.html")};
            args.insert(args.end(), c.pictures.begin(), c.pictures.end());
            const ProcessResult r = Cli(args);
            const std::string shown = ::testing::PrintToString(args);
            EXPECT_EQ(r.exitCode, 1) << shown;
            EXPECT_EQ(r.err, c.err) << shown;
            // Loading must be over before the first file is written: even the good pictures ahead
            // of the failing one leave nothing in "out".
            EXPECT_TRUE(fs::is_empty(Out())) << shown;
        }
    }
}

// One line updated in place ("\r" is taken out by the terminal capture, "ESC [K" clears
// the rest of the line) and, once the page is written, the summary.
TEST_F(CliTest, ProgressOnlyOnATerminal)
{
    std::vector<std::string> args = {"-o", Out("index.html")};
    for (const std::string& path : SourcePaths())
        args.push_back(path);
    const ProcessResult r = Cli(args, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each picture's text is followed by the code that clears the rest of the line. The second
    // clear at the end belongs to no picture: it empties the line before the summary is written
    // there.
    const std::string progress = "[1/3] a.jpg\x1b[K[2/3] B b.JPG\x1b[K[3/3] ç#3.jpg\x1b[K\x1b[K";
    // ASSERT, not EXPECT: with stderr shorter than the progress text, the substr below would start
    // beyond its end and throw.
    ASSERT_EQ(r.err.substr(0, progress.size()), progress) << r.err;
    const std::string summary = r.err.substr(progress.size());
    // The match must cover the whole summary, so nothing may follow its one line. The time varies
    // and is held only to its form, such as "0.3 s". The page's path is left to ".*" and looked
    // for literally below, since it may hold characters that mean something in a regular
    // expression.
    EXPECT_TRUE(std::regex_match(summary, std::regex("Wrote 3 thumbnails, 3 copies and .* in [0-9]+\\.[0-9] s\n")))
        << summary;
    EXPECT_NE(summary.find(" and " + Out("index.html") + " in "), std::string::npos) << summary;
    EXPECT_EQ(Cli(args).err, "") << "not a terminal: no progress, no summary";
}

TEST_F(CliTest, InterruptStopsBetweenPicturesAndLeavesWholeFiles)
{
    // Twelve large pictures take the place of the three small ones, so that much work is still to
    // do when the interrupt comes.
    names_.clear();
    for (int i = 1; i <= 12; ++i)
        AddPicture("big" + std::to_string(i) + ".jpg", 1600, 1200, static_cast<unsigned>(i));
    // The engine's complete run, from which the files of the finished pictures are taken below.
    const Snapshot complete = Reference(qv::PageSettings{});
    qvtest::WriteText(Out("index.html"), qvclitest::OldQuiltviewPage());
    // RunProgram is called directly here, for the function that watches stderr, so the program's
    // path has to be put in front by hand.
    std::vector<std::string> args = {QV_CLI_PATH, "--jobs", "1", "-o", Out("index.html")};
    for (const std::string& path : SourcePaths())
        args.push_back(path);

    // The function is given the stderr text and holds the interrupt back until "[2/12]" appears,
    // which a run shows only on a terminal. By then the first picture has had its turn.
    const ProcessResult r = qvtest::RunProgram(
        args, "", true, [](const std::string& err) { return err.find("[2/12]") != std::string::npos; });
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("quiltview-cli: interrupted"), std::string::npos) << r.err;

    // Whole files of the first pictures, nothing half-written, the old page untouched.
    const Snapshot left = qvtest::Snapshot(Out());
    // How many pictures were finished depends on timing, so it is counted from the files, in page
    // order, up to the first one not there. At least one must be done and at least one not, or the
    // interrupt came too early or too late to show anything.
    std::size_t done = 0;
    while (done < names_.size() && left.count(names_[done]))
        ++done;
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, names_.size());
    // With three pictures done this is seven files: the old page, three copies and three
    // thumbnails. A temporary file, a copy without its thumbnail or a picture out of order would
    // show as a difference.
    Snapshot expected = {{"index.html", qvclitest::OldQuiltviewPage()}};
    for (std::size_t i = 0; i < done; ++i) {
        expected[names_[i]] = complete.at(names_[i]);
        expected["Thumb" + names_[i]] = complete.at("Thumb" + names_[i]);
    }
    EXPECT_SAME_FILES(left, expected);
}

TEST_F(CliTest, HelpAndVersion)
{
    const ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 looks at the start of the text alone, so this asks whether the line
    // begins with the usage.
    EXPECT_EQ(FirstLine(help.out).rfind("usage: quiltview-cli", 0), 0u) << help.out;
    for (const char* option : {"--columns",
                               "--border",
                               "--caption-align",
                               "--quality",
                               "--title",
                               "--header",
                               "--footer",
                               "--captions",
                               "--files-from",
                               "-0, --null",
                               "--keep-going",
                               "--skip-duplicates",
                               "--force",
                               "--quiet",
                               "--jobs",
                               "-o PAGE",
                               "FOLDER",
                               "Exit status:",
                               "130",
                               "&lt;",
                               "--from PAGE",
                               "--sort",
                               "--no-cache",
                               "--ignore-orientation",
                               "--strip-location",
                               "Reopening a page:",
                               "QUILTVIEW_THUMBNAIL_CACHE_MB",
                               "XDG_CACHE_HOME"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("quiltview-cli ") + QV_VERSION + "\n");
}

TEST_F(CliTest, BadUsageExitsWithTwo)
{
    const std::string page = Out("index.html");
    const std::string pic = Src(names_[0]);
    // The numbers lie just outside the ranges, which are 1 to 1000 columns, border 0 to 999 and
    // quality 1 to 100. Others are a number with a letter behind it, an option without its value,
    // an option given twice, and two that exclude each other, such as --title with --header.
    // "\xFF" is a title that is not valid UTF-8.
    const std::vector<std::vector<std::string>> cases = {
        {"--columns", "0", "-o", page, pic},
        {"--columns", "1001", "-o", page, pic},
        {"--columns", "2x", "-o", page, pic},
        {"--columns", "", "-o", page, pic},
        {"--border", "-1", "-o", page, pic},
        {"--border", "1000", "-o", page, pic},
        {"--quality", "0", "-o", page, pic},
        {"--quality=101", "-o", page, pic},
        {"--caption-align", "Middle", "-o", page, pic},
        {"--jobs", "-1", "-o", page, pic},
        {"--colour", "red", "-o", page, pic},
        {"-o", page},
        {pic},
        {"-o", page, pic, "--columns"},
        {"-o", "", pic},
        {"-o", page, "-o", page, pic},
        {"--title", "Trip", "--header", pic, "-o", page, pic},
        {"--title", "\xFF", "-o", page, pic},
        {"--files-from", "-", "--files-from", "-", "-o", page},
        {"--files-from", "", "-o", page},
        {"--sort", "size", "-o", page, pic},
        {"--sort", "Name", "-o", page, pic},
        {"-o", page, pic, "--sort"},
        {"--from", page, "--from", page},
        {"--from", ""},
        {"--from", page, "--title", "Trip", "--header", pic},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Cli(args);
        const std::string shown = ::testing::PrintToString(args);
        EXPECT_EQ(r.exitCode, 2) << shown;
        // One line with the reason, then the usage.
        EXPECT_EQ(FirstLine(r.err).rfind("quiltview-cli: ", 0), 0u) << shown << r.err;
        EXPECT_NE(r.err.find("\nusage: quiltview-cli"), std::string::npos) << shown << r.err;
        // Bad usage is found before any file is written, even where the page and the picture given
        // are good.
        EXPECT_TRUE(qvtest::Snapshot(Out()).empty()) << shown;
    }
    // The limits themselves are fine.
    std::vector<std::string> args = {"--columns", "1000", "--border", "999", "--quality", "1", "-o", page, pic};
    EXPECT_EQ(Cli(args).exitCode, 0);
    args = {"--columns", "1", "--border", "0", "--quality", "100", "--caption-align", "Top", "-o", page, pic};
    EXPECT_EQ(Cli(args).exitCode, 0);
    // Caption words in any case.
    for (const char* word : {"bottom", "LEFT", "rIGHT"}) {
        args = {"--caption-align", word, "-o", page, pic};
        EXPECT_EQ(Cli(args).exitCode, 0) << word;
    }
    // Reads the page of the last round, "rIGHT": each run replaces the page of the one before it.
    const std::string written = qvtest::ReadText(page);
    EXPECT_NE(written.find("ALIGN=Left>"), std::string::npos) << "captions on the right: the image floats left";
}

TEST_F(CliTest, ErrorsExitWithOneAndLeaveWhatTheEngineLeaves)
{
    // Must be written before the table below, because DecodingError decodes it while the table is
    // being built. It is kept out of names_, as the reference run would fail on it.
    qvtest::WriteBytes(Src("bad.jpg"), qvtest::MakeUndecodableJpeg(80, 60, 4));
    qvtest::WriteText(File("notab.txt"), "a.jpg caption without a tab\n");
    const Snapshot complete = Reference(qv::PageSettings{});

    struct Case {
        std::vector<std::string> args;
        // Left empty where the exact words are not checked; the line must still begin with the
        // program's name and stand alone.
        std::string message;  // the line on stderr
        // What the run may leave beside the old page, which is expected in each case.
        std::vector<std::string> filesLeft;
    };
    const std::string page = Out("index.html");
    const std::vector<Case> cases = {
        {{"-o", page, Src(names_[0]), Src("missing.jpg")},
         "quiltview-cli: Cannot open file " + Src("missing.jpg") + ": No such file or directory",
         {}},
        // Loads (its header is fine) and fails as the second picture is made.
        {{"-o", page, Src(names_[0]), Src("bad.jpg"), Src(names_[1])},
         "quiltview-cli: " + Src("bad.jpg") + ": " + DecodingError(Src("bad.jpg")),
         {"a.jpg", "Thumba.jpg"}},
        {{"--header", File("nothere.html"), "-o", page, Src(names_[0])},
         "quiltview-cli: Cannot open file " + File("nothere.html") + ": No such file or directory",
         {}},
        {{"--captions", File("notab.txt"), "-o", page, Src(names_[0])}, "", {}},
        {{"-o", page, Src(names_[0]), Src(names_[1]), Src("Thumba.jpg")},
         "quiltview-cli: Cannot generate: the thumbnail of a.jpg would overwrite the picture Thumba.jpg",
         {}},
    };
    // The name that the thumbnail of a.jpg gets. The clash must be found before the first file is
    // written, so that case leaves nothing new.
    qvtest::WriteBytes(Src("Thumba.jpg"), qvtest::MakeJpeg(30, 30, 5));
    for (const Case& c : cases) {
        fs::remove_all(Out());
        fs::create_directory(Out());
        // An old page is put in place for each case, to show that a failed run does not replace
        // it.
        qvtest::WriteText(page, qvclitest::OldQuiltviewPage());
        const ProcessResult r = Cli(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitCode, 1) << shown << r.err;
        EXPECT_EQ(r.err.rfind("quiltview-cli: ", 0), 0u) << shown << r.err;
        // The first line break must also be the last character, so a second line or a usage text
        // fails here.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << r.err;  // one line, no usage
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message + "\n");
        }
        Snapshot expected = {{"index.html", qvclitest::OldQuiltviewPage()}};
        // Pictures finished before the failure leave the same bytes as in a complete run. With
        // bad.jpg second, a.jpg has its copy and its thumbnail, and the third picture has neither.
        for (const std::string& name : c.filesLeft)
            expected[name] = complete.at(name);
        EXPECT_SAME_FILES(qvtest::Snapshot(Out()), expected) << shown;
    }
}

}  // namespace
