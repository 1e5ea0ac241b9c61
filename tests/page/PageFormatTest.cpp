// The page text: lines, rows, the table and cell lines, link names and footer lines.

#include "PageFormat.h"
#include "Errors.h"
#include "FileIO.h"
#include "GeneratePage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using qv::PageEntry;
using qv::PageSettings;
using qv::TJPEGPic;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Picture records carrying only a caption: the page text needs nothing else of them.
struct Selection {
    std::vector<std::unique_ptr<TJPEGPic>> pictures;
    std::vector<PageEntry> entries;

    void Add(const std::string& name, const std::string& caption)
    {
        pictures.push_back(std::make_unique<TJPEGPic>());
        pictures.back()->Caption = caption;
        entries.push_back({name, pictures.back().get()});
    }
};

const std::vector<std::string> DefaultHeaderLines = {
    "<HTML>",
    "<HEAD>",
    "<META NAME=\"GENERATOR\" CONTENT=\"Quiltview\">",
    "<META NAME=\"FORMATTER\" CONTENT=\"Quiltview\">",
    "<TITLE>Insert your title here</TITLE>",
    "</HEAD>",
    "<BODY>",
};

TEST(PageFormat, DefaultTexts)
{
    EXPECT_EQ(qv::DefaultHeaderText(), Lines(DefaultHeaderLines));
    EXPECT_EQ(qv::SplitLines(qv::DefaultFooterText()), (std::vector<std::string>{"</BODY>", "</HTML>"}));
}

TEST(PageFormat, WorkedExampleByteForByte)
{
    Selection s;
    s.Add("a.jpg", "One");
    s.Add("b.jpg", "");
    s.Add("c.jpg", "Three");
    PageSettings settings;
    settings.Columns = 2;
    settings.LineSize = 1;
    settings.CaptionAlign = "Bottom";

    std::vector<std::string> expected = DefaultHeaderLines;
    for (const char* line : {
             "<TABLE WIDTH = \"100%\" BORDER=\"1\">",
             "<TR>",
             "     <TD>",
             "        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" ALIGN=Bottom></A>One",
             "     </TD>",
             "     <TD>",
             "        <A HREF=\"b.jpg\"><IMG SRC=\"Thumbb.jpg\" ALT=\"\" ALIGN=Bottom></A>",
             "     </TD>",
             "</TR>",
             "<TR>",
             "     <TD>",
             "        <A HREF=\"c.jpg\"><IMG SRC=\"Thumbc.jpg\" ALT=\"\" ALIGN=Bottom></A>Three",
             "     </TD>",
             "</TR>",
             "</TABLE>",
             "</BODY>",
             "</HTML>",
         })
        expected.push_back(line);
    ASSERT_EQ(expected.size(), 24u);

    const std::string page =
        qv::BuildPageText(s.entries, qv::DefaultHeaderText(), qv::SplitLines(qv::DefaultFooterText()), settings);
    EXPECT_EQ(page, Lines(expected));
}

// The table's lines for n pictures named 1.jpg, 2.jpg, ... and a number of columns;
// "cell k" stands for the three lines of picture k.
struct RowCase {
    int pictures;
    int columns;
    std::vector<std::string> table;
};

class PageRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(PageRows, RowsBreakAtMultiplesOfColumns)
{
    const RowCase& c = GetParam();
    Selection s;
    for (int k = 1; k <= c.pictures; ++k)
        s.Add(std::to_string(k) + ".jpg", "C" + std::to_string(k));
    PageSettings settings;
    settings.Columns = c.columns;
    settings.LineSize = 0;

    std::vector<std::string> expected = {"<TABLE WIDTH = \"100%\" BORDER=\"0\">"};
    for (const std::string& line : c.table) {
        if (line.rfind("cell ", 0) == 0) {
            const std::string k = line.substr(5);
            expected.push_back("     <TD>");
            expected.push_back("        <A HREF=\"" + k + ".jpg\"><IMG SRC=\"Thumb" + k +
                               ".jpg\" ALT=\"\" ALIGN=Bottom></A>C" + k);
            expected.push_back("     </TD>");
        } else {
            expected.push_back(line);
        }
    }
    EXPECT_EQ(qv::BuildPageText(s.entries, "", {}, settings), Lines(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageRows,
    ::testing::Values(
        // A whole multiple of Columns ends with an empty row.
        RowCase{
            4,
            2,
            {"<TR>", "cell 1", "cell 2", "</TR>", "<TR>", "cell 3", "cell 4", "</TR>", "<TR>", "</TR>", "</TABLE>"}},
        // Columns 1: one cell per row, then the empty row.
        RowCase{2, 1, {"<TR>", "cell 1", "</TR>", "<TR>", "cell 2", "</TR>", "<TR>", "</TR>", "</TABLE>"}},
        RowCase{1, 1, {"<TR>", "cell 1", "</TR>", "<TR>", "</TR>", "</TABLE>"}},
        // More columns than pictures: one row.
        RowCase{3, 1000, {"<TR>", "cell 1", "cell 2", "cell 3", "</TR>", "</TABLE>"}},
        RowCase{5, 3, {"<TR>", "cell 1", "cell 2", "cell 3", "</TR>", "<TR>", "cell 4", "cell 5", "</TR>", "</TABLE>"}},
        RowCase{0, 5, {"<TR>", "</TR>", "</TABLE>"}}));

TEST(PageFormat, HeaderWithoutFinalLineBreak)
{
    Selection s;
    s.Add("a.jpg", "x");
    PageSettings settings;
    const std::string page = qv::BuildPageText(s.entries, "<P>Hello", {"</BODY>", "</HTML>"}, settings);
    // The table line still stands on its own line, and no line break ends the page.
    EXPECT_EQ(page.rfind("<P>Hello\r\n<TABLE WIDTH = \"100%\" BORDER=\"1\">\r\n<TR>\r\n", 0), 0u) << page;
    EXPECT_TRUE(EndsWith(page, "</TR>\r\n</TABLE>\r\n</BODY>\r\n</HTML>")) << page;
    EXPECT_EQ(page.find("\r\n\r\n"), std::string::npos);
}

TEST(PageFormat, HeaderEndingInBareLineFeedGetsNoEmptyLine)
{
    Selection s;
    s.Add("a.jpg", "");
    const std::string page = qv::BuildPageText(s.entries, "<HTML>\n", {}, PageSettings{});
    EXPECT_EQ(page.rfind("<HTML>\n<TABLE ", 0), 0u) << page;
}

TEST(PageFormat, EmptyHeaderStartsWithTheTableLine)
{
    Selection s;
    s.Add("a.jpg", "");
    const std::string page = qv::BuildPageText(s.entries, "", {}, PageSettings{});
    EXPECT_EQ(page.rfind("<TABLE WIDTH = \"100%\" BORDER=\"1\">\r\n<TR>\r\n", 0), 0u) << page;
    EXPECT_TRUE(EndsWith(page, "</TR>\r\n</TABLE>\r\n")) << page;
}

TEST(PageFormat, FooterWithInnerEmptyLines)
{
    Selection s;
    s.Add("a.jpg", "");
    const std::vector<std::string> footer = qv::SplitLines("<HR>\r\n\r\n\r\n<P>end</P>\r\n");
    ASSERT_EQ(footer, (std::vector<std::string>{"<HR>", "", "", "<P>end</P>"}));
    const std::string page = qv::BuildPageText(s.entries, "", footer, PageSettings{});
    EXPECT_TRUE(EndsWith(page, "</TABLE>\r\n<HR>\r\n\r\n\r\n<P>end</P>\r\n")) << page;
}

TEST(PageFormat, CellLine)
{
    // The image floats to the side opposite its caption: a caption on the left is an
    // image aligned right.
    EXPECT_EQ(qv::CellLine("a.jpg", "Left", ""),
              "        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" ALIGN=Right></A>");
    // Blanks in names stand unchanged, non-ASCII letters are percent-encoded in the
    // links; captions carry their markup and their letters as they are.
    EXPECT_EQ(
        qv::CellLine("Ça va.JPG", "Top", "<B>Ça</B> & \"q\""),
        "        <A HREF=\"%C3%87a va.JPG\"><IMG SRC=\"Thumb%C3%87a va.JPG\" ALT=\"\" ALIGN=Top></A><B>Ça</B> & \"q\"");
    // A name with URL characters is encoded in both places.
    EXPECT_EQ(qv::CellLine("photo #1.jpg", "Right", "#1"),
              "        <A HREF=\"photo %231.jpg\"><IMG SRC=\"Thumbphoto %231.jpg\" ALT=\"\" ALIGN=Left></A>#1");
}

TEST(PageFormat, ImageAlignPutsTheCaptionWhereTheSettingsSay)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Top", "Top"}, {"Left", "Right"}, {"Right", "Left"}, {"Bottom", "Bottom"}};
    for (const auto& [caption, image] : cases) {
        EXPECT_EQ(qv::CaptionAlignAttribute(caption), image) << caption;
        EXPECT_EQ(qv::CaptionWordOfAlign(image), caption) << "a page read back: " << image;
    }
}

TEST(PageFormat, TableLine)
{
    EXPECT_EQ(qv::TableLine(0), "<TABLE WIDTH = \"100%\" BORDER=\"0\">");
    EXPECT_EQ(qv::TableLine(999), "<TABLE WIDTH = \"100%\" BORDER=\"999\">");
}

TEST(PageFormat, EncodeNameForLink)
{
    struct Case {
        std::string name;
        std::string link;
    };
    const std::vector<Case> cases = {
        {"plain.jpg", "plain.jpg"},
        {"with blank.jpg", "with blank.jpg"},
        {"a\"b#c%d&e<f>g?h\\i.jpg", "a%22b%23c%25d%26e%3Cf%3Eg%3Fh%5Ci.jpg"},
        {std::string("tab\tnl\ncr\rdel\x7f"
                     "nul") +
             std::string(1, '\0'),
         "tab%09nl%0Acr%0Ddel%7Fnul%00"},
        // Everything else stays: blanks and the reserved characters the list leaves alone.
        {"a+b=c;d,e!f'g(h)i~j$k@l[m]n{o}p^q`r|s.jpg", "a+b=c;d,e!f'g(h)i~j$k@l[m]n{o}p^q`r|s.jpg"},
        {"IMG_0001 - Copy.jpg", "IMG_0001 - Copy.jpg"},
        // Every byte of a non-ASCII letter, and stray bytes that are not UTF-8 (Latin-1).
        {"Ärger 日本.jpg", "%C3%84rger %E6%97%A5%E6%9C%AC.jpg"},
        {"x\xFF.jpg", "x%FF.jpg"},
        {"M\xFCller.jpg", "M%FCller.jpg"},
        // A ':' would make the start of the name a URL scheme.
        {"javascript:alert(1).jpg", "javascript%3Aalert(1).jpg"},
        {"2024-05-01T10:30:00.jpg", "2024-05-01T10%3A30%3A00.jpg"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::EncodeNameForLink(c.name), c.link) << c.name;
}

TEST(PageFormat, SplitLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\r\n", {""}},
        {"one", {"one"}},
        {"one\r\n", {"one"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\rtwo\r", {"one", "two"}},
        {"one\r\n\r\n\r\ntwo\r\n\r\n", {"one", "", "", "two", ""}},
        {"one\n\r\ntwo", {"one", "", "two"}},
        {"\r\n\r\nx", {"", "", "x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::SplitLines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(PageFormat, AppendLine)
{
    std::string text;
    qv::AppendLine(text, "a");
    EXPECT_EQ(text, "a\r\n");
    qv::AppendLine(text, "");
    EXPECT_EQ(text, "a\r\n\r\n");
    std::string open = "x";
    qv::AppendLine(open, "b");
    qv::AppendLine(open, "c");
    EXPECT_EQ(open, "x\r\nb\r\nc");
}

TEST(PageFormat, FileNames)
{
    EXPECT_EQ(qv::ThumbnailName("a.jpg"), "Thumba.jpg");
    EXPECT_EQ(qv::ThumbnailName("IMG 1.JPG"), "ThumbIMG 1.JPG");
    EXPECT_EQ(qv::FolderOf("/home/u/pages/index.html"), "/home/u/pages/");
    EXPECT_EQ(qv::FolderOf("/index.html"), "/");
    EXPECT_EQ(qv::FolderOf("index.html"), "");
    EXPECT_EQ(qv::NameOf("/x/y/z.jpg"), "z.jpg");
    EXPECT_EQ(qv::NameOf("z.jpg"), "z.jpg");
}

TEST(PageFormat, ZeroColumnsIsADivisionByZero)
{
    Selection s;
    s.Add("a.jpg", "");
    PageSettings settings;
    settings.Columns = 0;
    EXPECT_THROW(qv::BuildPageText(s.entries, "", {}, settings), qv::EDivByZero);
}

}  // namespace

// The header and footer texts as the editors give them, and the same text from a file:
// every kind of line break becomes CR LF, a byte-order mark at the start goes.
TEST(PageFormat, PageTextFromEditor)
{
    struct Case {
        std::string typed, page;
    };
    const std::vector<Case> cases = {
        {"<HTML>\n<BODY>\n", "<HTML>\r\n<BODY>\r\n"},
        {"<HTML>\r\n<BODY>", "<HTML>\r\n<BODY>"},
        {"a\rb\n\nc\r\n\r\n", "a\r\nb\r\n\r\nc\r\n\r\n"},
        {"\xEF\xBB\xBF<HTML>\n", "<HTML>\r\n"},
        // Only a mark at the very start is dropped; no-break spaces and other letters stay.
        {"a\xEF\xBB\xBF\xC2\xA0\xC3\xA9", "a\xEF\xBB\xBF\xC2\xA0\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::PageTextFromEditor(c.typed), c.page) << c.typed;
}

// A page with non-ASCII text is declared UTF-8 when its header does not say otherwise;
// plain ASCII pages and headers that name their own encoding stay as they are.
TEST(PageFormat, DeclareUtf8)
{
    const std::string table = "<TABLE>\r\n";
    struct Case {
        const char* name;
        std::string header, rest, page;
    };
    const std::string defaultHeader = qv::DefaultHeaderText();
    std::string declared = defaultHeader;
    declared.insert(defaultHeader.find("<HEAD>\r\n") + 8, "<META CHARSET=\"UTF-8\">\r\n");
    const std::vector<Case> cases = {
        {"plain ASCII", defaultHeader, table, defaultHeader + table},
        {"a caption in French", defaultHeader, "Caf\xC3\xA9\r\n", declared + "Caf\xC3\xA9\r\n"},
        {"a Greek title", "<html><head><title>\xCE\xB1</title></head>", table,
         "<html><head><META CHARSET=\"UTF-8\"><title>\xCE\xB1</title></head>" + table},
        {"<head> with attributes", "<HEAD lang=el>\r\n", "\xCE\xB1",
         "<HEAD lang=el>\r\n<META CHARSET=\"UTF-8\">\r\n\xCE\xB1"},
        {"<meta charset>", "<HEAD><meta charset=utf-8></HEAD>", "\xCE\xB1",
         "<HEAD><meta charset=utf-8></HEAD>\xCE\xB1"},
        {"http-equiv", "<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">", "\xE9",
         "<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\xE9"},
        // The declaring tag followed at once by another, as most headers have it.
        {"<meta charset> then <meta name>", "<head><meta charset=\"utf-8\"><meta name=\"viewport\">", "\xCE\xB1",
         "<head><meta charset=\"utf-8\"><meta name=\"viewport\">\xCE\xB1"},
        // A charset in the table or the footer is not the header's declaration.
        {"charset below the header", "<HEAD>", "<META CHARSET=\"x\">\xCE\xB1",
         "<HEAD><META CHARSET=\"UTF-8\"><META CHARSET=\"x\">\xCE\xB1"},
        // <HEADER> is not <HEAD>; without <HEAD> the byte-order mark says it.
        {"no head", "<HEADER>x</HEADER>", "\xCE\xB1", "\xEF\xBB\xBF<HEADER>x</HEADER>\xCE\xB1"},
        {"empty header", "", "\xCE\xB1", "\xEF\xBB\xBF\xCE\xB1"},
    };
    for (const Case& c : cases) {
        std::string page = c.header + c.rest;
        qv::DeclareUtf8(page, c.header.size());
        EXPECT_EQ(page, c.page) << c.name;
    }
}
