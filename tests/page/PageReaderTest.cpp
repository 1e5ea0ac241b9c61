// Pages read back: every part a page is made of, the header as it was before the run
// declared the page UTF-8, the columns that give its rows, the quality from its
// thumbnails, and clear refusals of pages that are not Quiltview's.

#include "PageReader.h"
#include "Errors.h"
#include "GeneratePage.h"
#include "JpegCodec.h"
#include "PageFormat.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using qvtest::ErrorOf;
using qvtest::TempDir;

// Picture records that carry only a caption: the page text needs nothing else of them.
struct Captions {
    // Owns the picture records. Each sits behind its own pointer, so the addresses that entries
    // holds stay good when the vector grows or the whole struct is moved.
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    // One entry per picture, in page order. The Picture pointers are borrowed from pictures, so
    // the entries must not outlive this struct.
    std::vector<qv::PageEntry> entries;

    Captions() = default;
    // The list's order becomes the order of the cells. Names are taken as given, with no check for
    // doubles or for characters that need encoding.
    Captions(std::initializer_list<std::pair<std::string, std::string>> namesAndCaptions)
    {
        for (const auto& [name, caption] : namesAndCaptions)
            Add(name, caption);
    }
    void Add(const std::string& name, const std::string& caption)
    {
        // The record is stored first because the entry below points at the one just added.
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->Caption = caption;
        entries.push_back({name, pictures.back().get()});
    }
};

// Makes names that count from 1: Numbered(3) gives p1.jpg, p2.jpg and p3.jpg. A count of 0 gives a
// selection without pictures.
Captions Numbered(int count)
{
    Captions captions;
    for (int k = 1; k <= count; ++k)
        captions.Add("p" + std::to_string(k) + ".jpg", "caption " + std::to_string(k));
    return captions;
}

// The align argument is the caption's position, not the image's ALIGN word. Most cases vary just
// the columns and leave the rest at these defaults.
qv::PageSettings Settings(int columns, int lineSize = 1, const std::string& align = "Bottom", int quality = 100)
{
    qv::PageSettings settings;
    settings.Columns = columns;
    settings.LineSize = lineSize;
    settings.CaptionAlign = align;
    settings.Quality = quality;
    return settings;
}

// The page the writer makes again from what was read, with `current` columns.
std::string PageAgain(const qv::PageContents& read, const qv::PageSettings& current)
{
    // What was read holds names and captions but no picture records, so new records are made for
    // the writer.
    Captions again;
    for (const qv::PagePicture& picture : read.Pictures)
        again.Add(picture.Name, picture.Caption);
    qv::PageSettings settings = current;
    // The current columns are kept when they give the same rows. A page read as exactly 2 columns
    // gives 2 for a current 5, while a page of one open row of 3 pictures keeps the 5.
    settings.Columns = read.Columns.Choose(current.Columns);
    settings.LineSize = read.LineSize;
    // A page without pictures has no cell line and so no position to read. The current one can
    // then stand in without changing the text.
    settings.CaptionAlign = read.CaptionAlign.value_or(current.CaptionAlign);
    return qv::BuildPageText(again.entries, read.HeaderText, read.FooterLines, settings);
}

// The title holds a two-byte UTF-8 letter and the header names no character set, so every page
// built on it gets the run's META after the <HEAD> line. The reader has to take that META out
// again.
const std::string Utf8Header = "<HTML>\r\n<HEAD>\r\n<TITLE>Caf\xC3\xA9</TITLE>\r\n</HEAD>\r\n<BODY>\r\n";

// ---- the caption position --------------------------------------------------------------

TEST(PageReader, CaptionWordsAndTheirAlignAttributesGoBothWays)
{
    // Collects the attributes of the four words. Two words sharing one attribute could not be told
    // apart when a page is read back.
    std::set<std::string> attributes;
    for (const std::string word : {"Top", "Left", "Right", "Bottom"}) {
        const std::string attribute = qv::CaptionAlignAttribute(word);
        attributes.insert(attribute);
        EXPECT_EQ(qv::CaptionWordOfAlign(attribute), word);
        // Pages edited by hand may have another case.
        std::string lower = attribute;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and plain char may be signed.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(qv::CaptionWordOfAlign(lower), word);
        // The cell line carries exactly that attribute.
        EXPECT_NE(qv::CellLine("a.jpg", word, "").find(" ALIGN=" + attribute + "></A>"), std::string::npos) << word;
    }
    // A set drops doubles, so a size of 4 proves that the attributes differ.
    EXPECT_EQ(attributes.size(), 4u);
    // Apart from its case the word must match as a whole: a trailing blank, as in "Bottom ", is
    // enough to get no answer.
    for (const std::string other : {"", "Middle", "Bottom ", "TopLeft", "center"})
        EXPECT_EQ(qv::CaptionWordOfAlign(other), std::nullopt) << other;
}

// ---- pages the writer made ------------------------------------------------------------

struct MadeCase {
    const char* name;
    Captions captions;
    std::string header;
    // Lines without their line breaks, as SplitLines gives them. An empty string is an empty line
    // of the footer.
    std::vector<std::string> footer;
    qv::PageSettings settings;
    // What the read columns must say.
    int exactly;
    // Used when exactly is 0: the only row was never filled, so any larger number of columns makes
    // the same page. Three pictures in one open row give 3 here. Both fields are 0 for a page
    // without pictures.
    int moreThan;
};

// Each case is pushed by itself because a MadeCase can be moved but not copied, as its Captions
// own their records. A braced list of the whole vector would need copies.
std::vector<MadeCase> MadeCases()
{
    const std::string header = qv::DefaultHeaderText();
    const std::vector<std::string> footer = qv::SplitLines(qv::DefaultFooterText());
    std::vector<MadeCase> cases;
    // Three pictures in two columns make a row of 2 and a row of 1. The first row is full, which
    // settles the columns at 2.
    cases.push_back({"WorkedExample", Captions({{"a.jpg", "One"}, {"b.jpg", ""}, {"c.jpg", "Three"}}), header, footer,
                     Settings(2), 2, 0});
    // Four pictures fill two rows of 2, and the writer then opens and closes a third row with
    // nothing in it. The reader must accept that row and not count it as a length.
    cases.push_back({"WholeRowsEndWithAnEmptyRow", Numbered(4), header, footer, Settings(2, 0, "Top"), 2, 0});
    cases.push_back({"OneColumn", Numbered(3), header, footer, Settings(1, 7, "Left"), 1, 0});
    // One full row followed by an empty one. That empty row is what tells 3 columns from the next
    // case, where the same three pictures stand in a row that is still open.
    cases.push_back({"AsManyColumnsAsPictures", Numbered(3), header, footer, Settings(3, 1, "Right"), 3, 0});
    // Any setting above 3 writes these rows, so the number 1000 cannot be recovered, just the
    // lower bound. The border of 999 is read back as well.
    cases.push_back({"MoreColumnsThanPictures", Numbered(3), header, footer, Settings(1000, 999), 0, 3});
    // The table is one empty row whatever the columns are, so neither number says anything.
    cases.push_back({"NoPictures", Captions(), header, footer, Settings(5), 0, 0});
    // Rows of 4, 4 and 3: a full middle row must agree with the first, and the shorter last row is
    // allowed.
    cases.push_back({"ThreeRowsAndTheRest", Numbered(11), header, footer, Settings(4, 2, "Right"), 4, 0});
    // The author's header and footer, kept byte for byte.
    cases.push_back({"HeaderWithoutFinalLineBreak",
                     Numbered(2),
                     "<HTML><BODY><P>Hello",
                     {"<P>bye", "</BODY>", "</HTML>"},
                     Settings(5),
                     0,
                     2});
    // The header ends in a line break, so each footer line gets its own, the empty ones too. The
    // empty last line must come back as a line and not be taken for the end of the one before it.
    cases.push_back(
        {"FooterWithInnerEmptyLines", Numbered(2), header, {"<P>bye", "", "", "</HTML>", ""}, Settings(5), 0, 2});
    // The header's line feeds stay bare while the table's lines end in CR LF. This mixture is the
    // writer's own output, so it must not count as an edited page.
    cases.push_back({"HeaderEndingInBareLineFeed", Numbered(2), "<HTML>\n<BODY>\n", {}, Settings(2), 2, 0});
    cases.push_back({"EmptyHeaderAndFooter", Numbered(3), "", {}, Settings(2), 2, 0});
    // After the table there is nothing but line breaks, and the reader has to return one empty
    // line for each of the three.
    cases.push_back({"FooterOfEmptyLines", Numbered(1), header, {"", "", ""}, Settings(5), 0, 1});
    // What the run adds for UTF-8: a META after <HEAD>, on its own line or not, or a
    // byte-order mark; and headers that declare their own character set.
    cases.push_back({"Utf8DeclaredAfterHead", Numbered(2), Utf8Header, footer, Settings(2), 2, 0});
    // Here the caption, not the header, makes the page non-ASCII. No line break follows <head>, so
    // the run's META goes in directly behind the tag, and it must come out without taking a line
    // break along.
    cases.push_back({"Utf8DeclaredInsideTheHeadLine",
                     Captions({{"a.jpg", "\xCE\xB1"}}),
                     "<html><head><title>x</title></head><body>",
                     {"</body></html>"},
                     Settings(3),
                     0,
                     1});
    // Without a <HEAD> there is no place for a META, so the run puts a byte-order mark before the
    // header. HeaderText must come back without it.
    cases.push_back({"Utf8ByteOrderMarkWithoutHead",
                     Captions({{"a.jpg", "\xCE\xB1"}}),
                     "<P>Photos</P>\r\n",
                     {},
                     Settings(3),
                     0,
                     1});
    // With an empty header the mark stands directly before the table line, which must still be
    // recognised.
    cases.push_back({"Utf8ByteOrderMarkBeforeTheTable", Captions({{"a.jpg", "\xCE\xB1"}}), "", {}, Settings(3), 0, 1});
    // This META is the author's, although it directly follows <HEAD>. Without it a line break
    // would follow <HEAD>, and the run would have put its META after that break. Taking it out
    // would therefore not give this page again.
    cases.push_back({"OwnCharsetDeclaration", Captions({{"a.jpg", "\xCE\xB1"}}),
                     "<HTML><HEAD><META CHARSET=\"UTF-8\">\r\n</HEAD>\r\n", footer, Settings(3), 0, 1});
    // The META stands exactly where the run would put it, but the page is plain ASCII and the run
    // adds nothing to such a page. It must belong to the author and stay in the header.
    cases.push_back({"OwnDeclarationWhereTheRunPutsIt", Captions({{"a.jpg", "x"}}),
                     "<HTML>\r\n<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n</HEAD>\r\n", footer, Settings(3), 0, 1});
    cases.push_back(
        {"AsciiPageKeepsItsMeta", Numbered(1), "<HEAD><META CHARSET=\"UTF-8\">", footer, Settings(3), 0, 1});
    // Names and captions of every kind.
    cases.push_back({"NamesAndCaptions",
                     Captions({{"photo #1.jpg", "<B>bold</B> & \"quoted\""},
                               {"50% & \"more\".jpg", "ends in ></A>"},
                               {"\xC3\xA9t\xC3\xA9?.JPG", "\xE6\x97\xA5\xE6\x9C\xAC"},
                               {"M\xFCller.jpg", "Latin-1 name"},
                               {"a:b.jpg", "  blanks around  "},
                               {"Thumb.jpg", "<TD>"}}),
                     header, footer, Settings(4, 3, "Left"), 4, 0});
    // A table line in the header (a table of the author's own) is only text.
    cases.push_back({"TableLineInTheHeader", Numbered(2),
                     "<HTML>\r\n<TABLE WIDTH = \"100%\" BORDER=\"4\">\r\n<TR><TD>mine</TD></TR>\r\n</TABLE>\r\n",
                     footer, Settings(2), 2, 0});
    // Read alone, the footer's table would be a valid page without pictures. The two pictures must
    // come from the table before it, and these four lines must stay footer text.
    cases.push_back({"TableOfQuiltviewsLinesInTheFooter",
                     Numbered(2),
                     header,
                     {"<TABLE WIDTH = \"100%\" BORDER=\"1\">", "<TR>", "</TR>", "</TABLE>"},
                     Settings(5),
                     0,
                     2});
    return cases;
}

TEST(PageReader, ReadsBackEveryPartOfPagesTheWriterMade)
{
    for (const MadeCase& c : MadeCases()) {
        SCOPED_TRACE(c.name);
        const std::string page = qv::BuildPageText(c.captions.entries, c.header, c.footer, c.settings);
        // The text is parsed directly, without a file; the name is there for error messages.
        const qv::PageContents read = qv::ParsePageText(page, "page.html");
        // Exact says that the writer makes the same page, byte for byte, from the parts read. The
        // loop at the end checks that promise for several current settings.
        EXPECT_TRUE(read.Exact);
        EXPECT_EQ(read.HeaderText, c.header);
        EXPECT_EQ(read.FooterLines, c.footer);
        // An ASSERT, because the loop below indexes both lists by the same number.
        ASSERT_EQ(read.Pictures.size(), c.captions.entries.size());
        for (std::size_t i = 0; i < read.Pictures.size(); ++i) {
            EXPECT_EQ(read.Pictures[i].Name, c.captions.entries[i].Name);
            EXPECT_EQ(read.Pictures[i].Caption, c.captions.entries[i].Picture->Caption);
        }
        EXPECT_EQ(read.LineSize, c.settings.LineSize);
        // The position is read from the cells, so a page without any has none to report, whatever
        // setting it was written with.
        if (c.captions.entries.empty())
            EXPECT_EQ(read.CaptionAlign, std::nullopt);
        else
            EXPECT_EQ(read.CaptionAlign, c.settings.CaptionAlign);
        EXPECT_EQ(read.Columns.Exactly, c.exactly);
        EXPECT_EQ(read.Columns.MoreThan, c.moreThan);
        // Whatever columns the caller has now, the ones chosen make the same page.
        for (int current : {1, 2, 5, 1000})
            EXPECT_EQ(PageAgain(read, Settings(current)), page) << "current columns " << current;
    }
}

// Some pages can be made from two headers: the reader takes one of them, and that one
// makes the same page.
TEST(PageReader, PagesTwoHeadersMakeAlike)
{
    // What goes into the writer, and what the reader gives back for it. The two differ, yet both
    // make the same page.
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::string> footer;
        std::string headerRead;
        std::vector<std::string> footerRead;
    };
    // In the first case the page has no final line break until the footer's empty line adds one,
    // so the text ends "</HTML>\r\n". The header "<P>x\r\n" with the single footer line "</HTML>"
    // gives the same bytes, since its lines each carry their own break.
    const std::vector<Case> cases = {
        // After a header without a line break at its end, an empty footer line ends the
        // page with one, as a header with the line break does.
        {"EmptyFooterLineAfterAHeaderWithoutBreak", "<P>x", {"</HTML>", ""}, "<P>x\r\n", {"</HTML>"}},
        // There the empty line only ends the line before it.
        {"EmptyLineInsideTheFooter", "<P>x", {"<P>bye", "", "</HTML>"}, "<P>x\r\n", {"<P>bye", "</HTML>"}},
        // The author's declaration stands exactly where the run puts its own: taken for the run's.
        {"OwnDeclarationWhereTheRunPutsIt",
         "<HTML>\r\n<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n</HEAD>\r\n",
         {},
         "<HTML>\r\n<HEAD>\r\n</HEAD>\r\n",
         {}},
    };
    for (const Case& c : cases) {
        // The Greek caption makes the page need a declaration. With an ASCII caption the last case
        // would have just one explanation, and its META would stay in the header.
        Captions captions({{"a.jpg", "\xCE\xB1"}});
        const std::string page = qv::BuildPageText(captions.entries, c.header, c.footer, Settings(5));
        const qv::PageContents read = qv::ParsePageText(page, "page.html");
        // Exact is measured by the page, not by the header that went in, so it holds although
        // other parts come back.
        EXPECT_TRUE(read.Exact) << c.name;
        EXPECT_EQ(read.HeaderText, c.headerRead) << c.name;
        EXPECT_EQ(read.FooterLines, c.footerRead) << c.name;
        EXPECT_EQ(PageAgain(read, Settings(5)), page) << c.name;
    }
}

TEST(PageReader, ColumnsKeepTheCurrentSettingWhenItMakesTheSameRows)
{
    // With an exact number the current setting has no say: 5 gives 3.
    qv::PageColumns exact;
    exact.Exactly = 3;
    EXPECT_EQ(exact.Choose(5), 3);
    EXPECT_EQ(exact.Choose(3), 3);
    // A single open row of 4 pictures fits any setting above 4. A setting of 4 or less would break
    // the row or add an empty one, so the smallest that fits, 5, is chosen instead.
    qv::PageColumns oneRow;
    oneRow.MoreThan = 4;
    EXPECT_EQ(oneRow.Choose(5), 5);
    EXPECT_EQ(oneRow.Choose(1000), 1000);
    EXPECT_EQ(oneRow.Choose(4), 5);
    EXPECT_EQ(oneRow.Choose(1), 5);
}

// Line breaks, blanks and the case of tags changed by an editor: the table still reads,
// and the reader says the page is not the writer's byte for byte.
TEST(PageReader, HandEditedButRecognisableTables)
{
    Captions captions({{"a b.jpg", "<I>one</I>"}, {"c%.jpg", ""}, {"d.jpg", "three"}});
    // Two columns for three pictures, so that the rows still settle the columns at 2 after every
    // edit below.
    const std::string made = qv::BuildPageText(captions.entries, Utf8Header, {"</BODY>"}, Settings(2, 0, "Top"));
    struct Edit {
        const char* name;
        std::string page;
    };
    // Drops each CR, which leaves bare line feeds as an editor on another system may save them.
    std::string lineFeeds;
    for (const char c : made)
        if (c != '\r')
            lineFeeds += c;
    std::string indented = made;
    for (const std::string tag : {"<TR>", "</TR>", "</TABLE>"}) {
        // The tag is matched with the line breaks around it, so only tags alone on their line get
        // the tab. The search goes on behind the tag just moved; no tag here stands on two lines
        // running, so none is passed over.
        for (std::size_t at = indented.find("\r\n" + tag + "\r\n"); at != std::string::npos;
             at = indented.find("\r\n" + tag + "\r\n", at + tag.size() + 4))
            indented.insert(at + 2, "\t");
    }
    std::string lowerTags = made;
    // The opening cell tag loses its indentation as well as its case, while the closing tags keep
    // theirs. The reader meets both spellings in one table.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"<TR>", "<tr>"}, {"     <TD>", "<td>"}, {"<A HREF=", "<a href="}, {"<IMG SRC=", "<img src="}}) {
        // The search can move on by one character because the lower-case replacement no longer
        // matches what is searched for.
        for (std::size_t at = lowerTags.find(from); at != std::string::npos; at = lowerTags.find(from, at + 1))
            lowerTags.replace(at, from.size(), to);
    }
    // A blank the writer leaves as it is, encoded as browsers would.
    std::string otherEncoding = made;
    // The nine characters are the name and both its quotes. With the opening quote included the
    // match is the link and not "Thumba b.jpg", so link and image source are now encoded
    // differently and must still be seen as one picture.
    otherEncoding.replace(otherEncoding.find("\"a b.jpg\""), 9, "\"a%20b.jpg\"");

    for (const Edit& edit : std::vector<Edit>{{"LineFeeds", lineFeeds},
                                              {"Indented", indented},
                                              {"LowerCaseTags", lowerTags},
                                              {"LinkEncodedOtherwise", otherEncoding}}) {
        SCOPED_TRACE(edit.name);
        // An edit whose search text was not found would leave the page as it was and test nothing.
        ASSERT_NE(edit.page, made);
        const qv::PageContents read = qv::ParsePageText(edit.page, "page.html");
        EXPECT_FALSE(read.Exact);
        ASSERT_EQ(read.Pictures.size(), 3u);
        EXPECT_EQ(read.Pictures[0].Name, "a b.jpg");
        // The link reads "c%25.jpg", so a percent sign in a name must survive the decoding.
        EXPECT_EQ(read.Pictures[1].Name, "c%.jpg");
        EXPECT_EQ(read.Pictures[0].Caption, "<I>one</I>");
        EXPECT_EQ(read.CaptionAlign, "Top");
        EXPECT_EQ(read.Columns.Exactly, 2);
        EXPECT_EQ(read.FooterLines, std::vector<std::string>{"</BODY>"});
    }
}

// ---- pages that are not Quiltview's -----------------------------------------------------

struct RefusedCase {
    const char* name;
    std::string page;
    std::string message;  // after "Cannot read the page page.html back: "
};

// The link and the image source are written as given, neither encoded nor compared, so that a case
// can pair names that do not belong together. A cell takes three lines, with its link on the
// second.
std::string Cell(const std::string& href, const std::string& src, const std::string& align = "Bottom",
                 const std::string& caption = "")
{
    return "     <TD>\r\n        <A HREF=\"" + href + "\"><IMG SRC=\"" + src +
        "\" ALT=\"\" ALIGN=" + qv::CaptionAlignAttribute(align) + "></A>" + caption + "\r\n     </TD>\r\n";
}

// Leaves the table open: the rows passed in bring their own </TABLE>, or leave it out when the
// case is about a page that stops early.
std::string Table(const std::string& rows) { return "<TABLE WIDTH = \"100%\" BORDER=\"1\">\r\n" + rows; }

std::vector<RefusedCase> RefusedCases()
{
    const std::string header = "<HTML>\r\n<BODY>\r\n";  // two lines: the table line is line 3
    const std::string a = Cell("a.jpg", "Thumba.jpg");
    const std::string b = Cell("b.jpg", "Thumbb.jpg");
    const std::string c = Cell("c.jpg", "Thumbc.jpg");
    // The common start of the message; the case adds the line that was found, in quotes.
    const std::string notOurs =
        "is not a thumbnail link as Quiltview writes it (<A HREF=\"NAME\"><IMG SRC=\"ThumbNAME\" ALT=\"\" "
        "ALIGN=...></A>CAPTION): ";
    // NotText gives its length because a string made from the literal alone would end at the first
    // zero byte. APictureTwice has "A.JPG" after "a.jpg": names differing only in case count as
    // the same picture.
    return {
        {"AnotherProgramsGallery",
         "<html><body><table border=0><tr><td><a href=\"a.jpg\"><img src=\"a_t.jpg\"></a></td></tr></table>",
         "it has no table of thumbnails as Quiltview writes them (a line <TABLE WIDTH = \"100%\" BORDER=\"N\">), so "
         "it was not made by Quiltview"},
        {"Empty", "",
         "it has no table of thumbnails as Quiltview writes them (a line <TABLE WIDTH = \"100%\" BORDER=\"N\">), so "
         "it was not made by Quiltview"},
        {"NotText", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 12),
         "it has no table of thumbnails as Quiltview writes them (a line <TABLE WIDTH = \"100%\" BORDER=\"N\">), so "
         "it was not made by Quiltview"},
        {"EndsAfterTheTableLine", header + Table(""),
         "line 4: expected the first row (\"<TR>\") after the table line, but the page ends there"},
        {"EndsInsideACell", header + Table("<TR>\r\n     <TD>\r\n"),
         "line 6: expected the thumbnail's link, but the page ends there"},
        {"EndsBeforeTheTableEnds", header + Table("<TR>\r\n" + a + "</TR>\r\n"),
         "line 9: expected another row (\"<TR>\") or the end of the table (\"</TABLE>\"), but the page ends there"},
        {"CellWithoutItsEnd",
         header +
             Table("<TR>\r\n     <TD>\r\n        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" ALIGN=" +
                   qv::CaptionAlignAttribute("Bottom") + "></A>\r\n</TR>\r\n</TABLE>\r\n"),
         "line 7: expected the end of the thumbnail (\"</TD>\"), found \"</TR>\""},
        {"SomethingElseInARow", header + Table("<TR>\r\n" + a + "<P>x</P>\r\n</TR>\r\n</TABLE>\r\n"),
         "line 8: expected a thumbnail (\"<TD>\") or the end of the row (\"</TR>\"), found \"<P>x</P>\""},
        {"LinkOfAnotherShape", header + Table("<TR>\r\n     <TD>\r\n<A HREF=\"a.jpg\">a</A>\r\n     </TD>\r\n"),
         "line 6: " + notOurs + "\"<A HREF=\"a.jpg\">a</A>\""},
        {"LinkIntoAnotherFolder", header + Table("<TR>\r\n" + Cell("../a.jpg", "Thumb../a.jpg")),
         "line 6: the link \"../a.jpg\" is not the name of a file beside the page"},
        {"LinkWithAnEncodedSlash", header + Table("<TR>\r\n" + Cell("x%2Fa.jpg", "Thumbx%2Fa.jpg")),
         "line 6: the link \"x%2Fa.jpg\" is not the name of a file beside the page"},
        {"LinkToTheFolderItself", header + Table("<TR>\r\n" + Cell("..", "Thumb..")),
         "line 6: the link \"..\" is not the name of a file beside the page"},
        {"BrokenPercentEncoding", header + Table("<TR>\r\n" + Cell("a%G1.jpg", "Thumba%G1.jpg")),
         "line 6: the link \"a%G1.jpg\" is not the name of a file beside the page"},
        {"PercentAtTheEnd", header + Table("<TR>\r\n" + Cell("a.jpg%", "Thumba.jpg%")),
         "line 6: the link \"a.jpg%\" is not the name of a file beside the page"},
        {"ThumbnailOfAnotherPicture", header + Table("<TR>\r\n" + Cell("a.jpg", "Thumbb.jpg")),
         "line 6: the thumbnail \"Thumbb.jpg\" is not the one of \"a.jpg\""},
        {"ThumbnailOfAnotherProgram", header + Table("<TR>\r\n" + Cell("a.jpg", "a_t.jpg")),
         "line 6: the thumbnail \"a_t.jpg\" is not the one of \"a.jpg\""},
        {"UnknownCaptionPosition",
         header +
             Table("<TR>\r\n     <TD>\r\n        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" "
                   "ALIGN=Middle></A>x\r\n"),
         "line 6: the caption position ALIGN=\"Middle\" is not one of Quiltview's (Top, Left, Right, Bottom)"},
        {"CaptionsPlacedDifferently",
         header + Table("<TR>\r\n" + a + Cell("b.jpg", "Thumbb.jpg", "Top") + "</TR>\r\n</TABLE>\r\n"),
         "line 9: its caption position (Top) is not the one of line 6 (Bottom)"},
        {"APictureTwice", header + Table("<TR>\r\n" + a + b + Cell("A.JPG", "ThumbA.JPG") + "</TR>\r\n</TABLE>\r\n"),
         "line 12: the picture \"A.JPG\" is there twice (line 6)"},
        {"RowsOfDifferentLengths",
         header + Table("<TR>\r\n" + a + "</TR>\r\n<TR>\r\n" + b + c + "</TR>\r\n<TR>\r\n</TR>\r\n</TABLE>\r\n"),
         "line 9: a row of 2 pictures where the first has 1"},
        {"LastRowAsLongAsTheFirst", header + Table("<TR>\r\n" + a + "</TR>\r\n<TR>\r\n" + b + "</TR>\r\n</TABLE>\r\n"),
         "line 9: the last row holds as many pictures as the first (1); the writer ends such a table with an empty "
         "row"},
        {"EmptyFirstRow", header + Table("<TR>\r\n</TR>\r\n<TR>\r\n" + a + "</TR>\r\n</TABLE>\r\n"),
         "line 4: a first row of 0 pictures, which no setting of 1 to 1000 columns makes"},
        {"TableLineWithAnotherBorder", header + "<TABLE WIDTH = \"100%\" BORDER=\"1000\">\r\n<TR>\r\n</TR>\r\n</TABLE>",
         "it has no table of thumbnails as Quiltview writes them (a line <TABLE WIDTH = \"100%\" BORDER=\"N\">), so "
         "it was not made by Quiltview"},
    };
}

TEST(PageReader, RefusesPagesItCannotReadWithWhatAndWhere)
{
    for (const RefusedCase& c : RefusedCases()) {
        // Only the parsing runs inside the lambda, and its result is dropped; the text of the
        // error is what is compared.
        const std::string message = ErrorOf<qv::EPageUnreadable>([&] { qv::ParsePageText(c.page, "page.html"); });
        EXPECT_EQ(message, "Cannot read the page page.html back: " + c.message) << c.name;
    }
}

TEST(PageReader, TooManyPicturesForOneRow)
{
    Captions captions = Numbered(1000);
    // What 1000 columns or more would make: one row of 1000, then an empty one. Without
    // the break it would take 1001 columns.
    std::string page = qv::BuildPageText(captions.entries, "", {}, Settings(1000));
    const std::string message = ErrorOf<qv::EPageUnreadable>([&] {
        const qv::PageContents read = qv::ParsePageText(page, "page.html");
        // The row of 1000 is full, as the empty row behind it shows, so the columns are settled at
        // 1000, the largest setting there is.
        EXPECT_EQ(read.Columns.Exactly, 1000);
    });
    // No error text means that the page was read.
    EXPECT_EQ(message, "");
    page.erase(page.find("</TR>\r\n<TR>\r\n</TR>"), 13);
    EXPECT_EQ(ErrorOf<qv::EPageUnreadable>([&] { qv::ParsePageText(page, "page.html"); }),
              "Cannot read the page page.html back: line 2: a row of 1000 pictures, more than the 999 that one row "
              "can hold");
}

// Every cut of a page reads back or is refused with a clear error; nothing else.
TEST(PageReader, EveryTruncationIsReadOrRefused)
{
    // Letters of two bytes in the header and in a caption, so that some cuts fall in the middle of
    // a character.
    Captions captions({{"a.jpg", "one"}, {"\xC3\xA9.jpg", "\xCE\xB1"}, {"c.jpg", ""}});
    const std::string page =
        qv::BuildPageText(captions.entries, Utf8Header, {"<P>end</P>", "</BODY>", "</HTML>"}, Settings(2, 1, "Left"));
    int read = 0;
    // Runs from the empty text up to and including the whole page.
    for (std::size_t size = 0; size <= page.size(); ++size) {
        const std::string cut = page.substr(0, size);
        // Only EPageUnreadable is caught, so any other exception fails the test.
        try {
            const qv::PageContents contents = qv::ParsePageText(cut, "cut.html");
            ++read;
            // A table that is not complete must be refused, never returned with fewer pictures.
            ASSERT_EQ(contents.Pictures.size(), 3u) << size;
            // A cut inside the footer is still a page; the writer makes it again when the
            // cut falls at a line's end.
            if (contents.Exact) {
                EXPECT_EQ(PageAgain(contents, Settings(5)), cut) << size;
            }
        } catch (const qv::EPageUnreadable&) {}
    }
    // If every cut were refused, the checks inside the loop would never have run.
    EXPECT_GT(read, 0);
    EXPECT_EQ(qv::ParsePageText(page, "page.html").Exact, true);
}

// ---- files: the page and the quality of its thumbnails -----------------------------------

TEST(PageReader, EncoderTablesDifferForEveryQuality)
{
    // So a thumbnail's tables tell its quality, not just a range of them.
    std::vector<qv::JpegQuantTables> tables;
    // The tables of quality q are stored at index q - 1, hence the + 1 in the messages below.
    for (int q = 1; q <= 100; ++q) {
        tables.push_back(qv::EncoderQuantTables(q));
        // The encoder fills the first two of the four table slots and leaves the others out.
        EXPECT_TRUE(tables.back().Present[0] && tables.back().Present[1] && !tables.back().Present[2] &&
                    !tables.back().Present[3])
            << q;
    }
    // Compares every quality with all higher ones, because a single equal pair would make the
    // quality read from a thumbnail ambiguous.
    for (std::size_t q = 0; q < tables.size(); ++q) {
        for (std::size_t other = q + 1; other < tables.size(); ++other)
            EXPECT_FALSE(tables[q] == tables[other]) << q + 1 << " and " << other + 1;
    }
    EXPECT_EQ(qv::EncoderQuantTables(50).Values[0][0], 16);  // the standard table itself
    // 1 is the smallest step a quantization table can hold.
    EXPECT_EQ(qv::EncoderQuantTables(100).Values[1][63], 1);
}

TEST(PageReader, QualityFromAThumbnail)
{
    qv::TJPEGPic picture;
    picture.LoadFromBytes(qvtest::MakeJpeg(300, 200, 4));
    // Both ends of the range, and 50, where the standard table is used as it is, with its
    // neighbours on either side.
    for (int quality : {1, 2, 10, 49, 50, 51, 60, 75, 99, 100}) {
        const qvtest::Bytes thumbnail = qv::Thumbnailer().Encoded(picture, quality);
        EXPECT_EQ(qv::ThumbnailQuality(thumbnail.data(), thumbnail.size()), quality);
    }
    // Not thumbnails of our encoder: nothing to tell.
    const qvtest::Bytes garbage = {'<', 'h', 't', 'm', 'l', '>'};
    EXPECT_EQ(qv::ThumbnailQuality(garbage.data(), garbage.size()), std::nullopt);
    // No bytes at all is a valid question and gets no answer instead of an error.
    EXPECT_EQ(qv::ThumbnailQuality(nullptr, 0), std::nullopt);
    qvtest::Bytes ownTables = qv::Thumbnailer().Encoded(picture, 60);
    const long dqt = qvtest::FindMarker(ownTables, 0xDB);
    ASSERT_GT(dqt, 0);
    // The marker takes two bytes, the segment's length two and the table's number one, so the
    // entries start at + 5. The + 10 picks one of them, and the changed bit moves its value by
    // one.
    ownTables[static_cast<std::size_t>(dqt) + 5 + 10] ^= 0x01;  // one entry of table 0 changed
    // Tables that are off by one entry match no quality exactly, and the nearest one is not
    // offered in their place.
    EXPECT_EQ(qv::ThumbnailQuality(ownTables.data(), ownTables.size()), std::nullopt);
}

TEST(PageReader, QualityFromTheFirstThumbnailThatTells)
{
    TempDir folder;
    // Four pictures in a page of 5 columns: one open row, so the columns will read as more than 4.
    Captions captions({{"a.jpg", ""}, {"b.jpg", ""}, {"c.jpg", ""}, {"d.jpg", ""}});
    qvtest::WriteText(folder.File("page.html"),
                      qv::BuildPageText(captions.entries, "", {}, Settings(5, 1, "Bottom", 60)));
    // No thumbnails at all: the default.
    qv::OpenedPage page = qv::ReadPage(folder.File("page.html"));
    // The page was written with quality 60, but its text does not carry the number. Without a
    // thumbnail 100 is reported, and QualityFound tells this apart from a thumbnail really made at
    // 100.
    EXPECT_EQ(page.Quality, 100);
    EXPECT_FALSE(page.QualityFound);
    // The folder ends with a slash, so a file name can be added to it directly.
    EXPECT_EQ(page.Folder, folder.Path() + "/");

    qv::TJPEGPic picture;
    picture.LoadFromBytes(qvtest::MakeJpeg(120, 90, 2));
    // a: none; b: not a JPEG; c: a thumbnail made at 35; d: at 80.
    qvtest::WriteText(folder.File("Thumbb.jpg"), "not a picture");
    qvtest::WriteBytes(folder.File("Thumbc.jpg"), qv::Thumbnailer().Encoded(picture, 35));
    qvtest::WriteBytes(folder.File("Thumbd.jpg"), qv::Thumbnailer().Encoded(picture, 80));
    // The thumbnails are tried in page order. The missing one and the one that is no JPEG are
    // passed over, and c answers with 35 before d is of any account.
    page = qv::ReadPage(folder.File("page.html"));
    EXPECT_EQ(page.Quality, 35);
    EXPECT_TRUE(page.QualityFound);

    // The current settings all differ from the page's, so each value below shows which side it
    // came from.
    const qv::PageSettings settings = qv::SettingsOfPage(page, Settings(7, 3, "Top", 90));
    EXPECT_EQ(settings.Columns, 7);  // more than the 4 pictures: the current setting stays
    EXPECT_EQ(settings.LineSize, 1);
    EXPECT_EQ(settings.CaptionAlign, "Bottom");
    EXPECT_EQ(settings.Quality, 35);
}

TEST(PageReader, PageFilesThatCannotBeRead)
{
    TempDir folder;
    EXPECT_EQ(ErrorOf([&] { qv::ReadPage(folder.File("missing.html")); }),
              "Cannot open file " + folder.File("missing.html"));
    // A folder in place of a file gives the same error as a missing file, not an empty page.
    EXPECT_EQ(ErrorOf([&] { qv::ReadPage(folder.Path()); }), "Cannot open file " + folder.Path());

    Captions captions = Numbered(3);
    const std::string page = qv::BuildPageText(captions.entries, qv::DefaultHeaderText(), {}, Settings(2));
    qvtest::WriteText(folder.File("page.html"), page);
    // The second argument is the largest size accepted, in bytes. A page of exactly that size is
    // still read, and the next check shows that one byte less refuses it.
    EXPECT_EQ(qv::ReadPage(folder.File("page.html"), page.size()).Pictures.size(), 3u);
    EXPECT_EQ(ErrorOf<qv::EPageUnreadable>([&] { qv::ReadPage(folder.File("page.html"), page.size() - 1); }),
              "Cannot read the page " + folder.File("page.html") + " back: it is larger than " +
                  std::to_string(page.size() - 1) + " bytes, more than any page Quiltview writes");
}

// A page of many thousands of pictures, and one long line in its header, read whole.
TEST(PageReader, LargePages)
{
    Captions captions = Numbered(20000);
    // A single line of more than four million characters (4 << 20 is 4,194,304).
    const std::string header = "<HTML><HEAD><TITLE>" + std::string(4 << 20, 'x') + "</TITLE></HEAD>\r\n";
    const std::string page = qv::BuildPageText(captions.entries, header, {"</HTML>"}, Settings(7));
    const qv::PageContents read = qv::ParsePageText(page, "big.html");
    EXPECT_TRUE(read.Exact);
    EXPECT_EQ(read.Pictures.size(), 20000u);
    EXPECT_EQ(read.Pictures.back().Caption, "caption 20000");
    // 20000 pictures make 2857 full rows of 7 and a last row of 1.
    EXPECT_EQ(read.Columns.Exactly, 7);
}

// ---- the header before the run's UTF-8 declaration ------------------------------------

TEST(PageReader, WithoutUtf8Declaration)
{
    struct Case {
        std::string header;
        // The header with the declaration taken out, or nullopt when it holds none that the run
        // could have put there. An empty header also gives nullopt, not an empty text.
        std::optional<std::string> without;
    };
    // When the META was put on a line of its own, its line break goes with it; inside a line just
    // the tag goes. The comparison is exact, so a lower-case META in the right place is left to
    // the author.
    const std::vector<Case> cases = {
        {"<HTML>\r\n<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n<TITLE>", "<HTML>\r\n<HEAD>\r\n<TITLE>"},
        {"<html><head><META CHARSET=\"UTF-8\"><title>", "<html><head><title>"},
        {"<HEAD lang=el>\r\n<META CHARSET=\"UTF-8\">\r\n", "<HEAD lang=el>\r\n"},
        {"\xEF\xBB\xBF<P>x", "<P>x"},
        // Not where DeclareUtf8 puts it, or not its text.
        {"<HTML>\r\n<HEAD>\r\n<TITLE><META CHARSET=\"UTF-8\">", std::nullopt},
        {"<HEAD>\r\n<meta charset=\"utf-8\">\r\n", std::nullopt},
        {"<HEADER><META CHARSET=\"UTF-8\">", std::nullopt},
        {"<P>\xEF\xBB\xBF", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::WithoutUtf8Declaration(c.header), c.without) << c.header;
}

}  // namespace
