// Editing a page over time in the main window: a page read back with "Open page...",
// entries moved and sorted, many files added at once, and the question before the
// window lets go of work that no page holds.

#include "WindowHarness.h"

#include "Application.h"
#include "ExifBuilder.h"
#include "FileNames.h"
#include "Generate.h"
#include "GenerateCommand.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "PageReader.h"
#include "Pictures.h"
#include "RadioGroup.h"
#include "SpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using uitest::WhenBoxOpens;
using uitest::WindowHarness;

// Plain colours far enough apart to tell the pictures by one pixel. They are compared with Near,
// since a JPEG does not give back exact values. They stand above Trip because Trip copies them
// while the globals are being set up, and globals of one source are initialised from top to
// bottom.
const QColor Red(220, 40, 40), Green(40, 180, 60), Blue(40, 60, 210), Yellow(230, 220, 40), Grey(120, 120, 120);

// The engine takes paths as std::string, the tests hold them as QString; paths handed to the
// engine go through here.
std::string Native(const QString& path) { return qv::NativePath(path); }

// Reads the captions from the pictures behind the rows, not from the caption box, so a test sees
// what each entry itself holds, in the order of the list.
QStringList Captions(qv::TForm1& form)
{
    QStringList captions;
    for (int i = 0; i < form.SelectedFilesList->Count(); ++i)
        captions << QString::fromStdString(form.SelectedFilesList->Picture(i).Caption);
    return captions;
}

// ---- a page to read back ----

struct PagePicture {
    // Used twice: as the file's name in the page's folder and as the entry's name on the page.
    const char* Name;
    QColor Colour;
    // Written to the page as it stands; it may hold HTML, which has to come back unchanged.
    const char* Caption;
};

// The page of the tests: a header and footer of the user's own, 3 columns, no border,
// captions on the right, quality 60.
const std::string PageHeader = "<HTML>\r\n<HEAD>\r\n<TITLE>Trip</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<H1>Trip</H1>\r\n";
// Three separate lines without line ends. Read back into the footer box they are joined by "\n"
// with none after the last, while the header ends in a line break and keeps it.
const std::vector<std::string> PageFooter = {"<P>The end</P>", "</BODY>", "</HTML>"};

// Shares its name with the type it returns, so the type needs its qv:: in here. Columns, border
// and caption side are what the test of the restored fields expects to find in the generate
// window.
qv::PageSettings PageSettings()
{
    qv::PageSettings settings;
    settings.Columns = 3;
    settings.LineSize = 0;
    settings.CaptionAlign = "Right";
    settings.Quality = 60;
    return settings;
}

// Writes the pictures into `folder` and a page of them there with the engine, as an
// earlier session would have; the pictures' own files are the page's copies.
QString MakePage(const QString& folder, const std::vector<PagePicture>& pictures,
                 const QString& pageName = QStringLiteral("index.html"))
{
    // Makes parent folders as needed and also succeeds when the folder is there already.
    QDir().mkpath(folder);
    // The records own the pictures, the entries only point at them. Both have to live until
    // GeneratePage returns.
    std::vector<std::unique_ptr<qv::TJPEGPic>> records;
    std::vector<qv::PageEntry> entries;
    for (const PagePicture& picture : pictures) {
        uitest::WritePicture(folder + "/" + picture.Name, uitest::Solid(64, 48, picture.Colour), 90);
        // Each picture has its own heap object, so the pointers stored in the entries stay valid
        // when the vector grows and moves its unique_ptrs.
        records.push_back(std::make_unique<qv::TJPEGPic>());
        records.back()->LoadFromFile(Native(folder + "/" + picture.Name));
        records.back()->Caption = picture.Caption;
        entries.push_back({picture.Name, records.back().get()});
    }
    const QString page = folder + "/" + pageName;
    qv::GeneratePage(Native(page), entries, PageHeader, PageFooter, PageSettings());
    return page;
}

// One caption is empty and one holds a tag and an entity: the first must not shift the captions
// after it, the second must not be escaped or unescaped on the way to the page and back.
const std::vector<PagePicture> Trip = {
    {"p1.jpg", Red, "First"},
    {"p2.jpg", Green, ""},
    {"p3.jpg", Blue, "<B>Third</B> &amp; more"},
    {"p4.jpg", Yellow, "Fourth"},
};

// Drops local files onto a widget of the window; whether the drag was taken.
bool Drop(QWidget* target, const QStringList& paths)
{
    // The events keep a pointer to the data, not a copy. sendEvent returns after the handlers have
    // run, so a local object lives long enough.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // The middle of the widget, in the widget's own coordinates.
    const QPointF at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // As in a real drag, a target that refuses the enter event gets no drop, and the refusal is
    // the answer.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Opens a page by Ctrl+O. The answer is queued before the key is pressed, because the dialog asks
// for it while the key is being handled; the wait after it lets the pictures finish loading before
// a test looks at the entries.
void OpenByKeys(WindowHarness& h, const QString& page)
{
    h.Boxes().OpenAnswers = {page};
    QTest::keyClick(&h.Form(), Qt::Key_O, Qt::ControlModifier);
    h.WaitForLoader();
}

// ---- Open page ----

TEST(OpenPage, RestoresEveryFieldOfThePage)
{
    // The page is made before the window starts, as if by an earlier run. It lies in a subfolder,
    // so the working folder and the folder of the page can be told apart in the checks.
    WindowHarness h;
    const QString page = MakePage(h.File("album"), Trip);
    h.Start();
    h.Activate();
    qv::TForm1& form = h.Form();
    OpenByKeys(h, page);

    ASSERT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    ASSERT_EQ(h.Boxes().CountOf("open"), 1);
    EXPECT_EQ(h.Boxes().Calls[0].Title, "Open a page made by Quiltview");
    // For an "open" call the recorded text is the folder the dialog starts in.
    EXPECT_EQ(h.Boxes().Calls[0].Text, h.Dir()) << "the dialog starts in the working folder";

    EXPECT_EQ(h.Entries(), (QStringList{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    EXPECT_EQ(Captions(form), (QStringList{"First", "", "<B>Third</B> &amp; more", "Fourth"}));
    // The page was written with "\r\n"; the box gives "\n". The line break after the last header
    // line is kept.
    EXPECT_EQ(form.PrelimMemo->toPlainText(), "<HTML>\n<HEAD>\n<TITLE>Trip</TITLE>\n</HEAD>\n<BODY>\n<H1>Trip</H1>\n");
    EXPECT_EQ(form.EndMemo->toPlainText(), "<P>The end</P>\n</BODY>\n</HTML>");
    ASSERT_NE(qv::GenerateForm, nullptr);
    EXPECT_EQ(qv::GenerateForm->ColumnSpin->Value(), 3);
    EXPECT_EQ(qv::GenerateForm->LineSizeSpin->Value(), 0);
    EXPECT_EQ(qv::GenerateForm->CaptionAlignRadio->SelectedText(), "Right");
    EXPECT_EQ(form.SaveDialog1.InitialPath, page);

    // The first entry is selected and shown, its caption in the box.
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 0);
    EXPECT_EQ(form.CaptionEdit->text(), "First");
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(10, 10), Red));
    EXPECT_TRUE(form.GenerateButton->isEnabled());
    // Opening fills the list and both text boxes, yet none of that counts as a change: the state
    // just read is what later edits are compared with.
    EXPECT_FALSE(form.HasUnsavedChanges());
    // Another entry brings its own caption into the box, with its markup shown as text.
    h.ClickEntry(2);
    EXPECT_EQ(form.CaptionEdit->text(), "<B>Third</B> &amp; more");
}

struct ArgumentsCase {
    std::vector<std::string> Arguments;  // as Qt leaves them, the program's name first
    // Empty when the command line names no page.
    std::optional<std::string> Page;
};

class StartArguments : public testing::TestWithParam<ArgumentsCase> {};

// The page is the first argument after the program's name that is not an option. After "--" a name
// may begin with a dash, and names after the first are ignored.
TEST_P(StartArguments, NameThePageToOpen) { EXPECT_EQ(qv::PageArgument(GetParam().Arguments), GetParam().Page); }

// The last case holds a byte that is not valid UTF-8 by itself: the name has to pass through byte
// for byte. The hex escape ends at the dot, since a dot is no hex digit.
INSTANTIATE_TEST_SUITE_P(OpenPage, StartArguments,
                         testing::Values(ArgumentsCase{{"quiltview"}, std::nullopt},
                                         ArgumentsCase{{"quiltview", "album/index.html"}, "album/index.html"},
                                         ArgumentsCase{{"quiltview", "-v", "/a/b.html"}, "/a/b.html"},
                                         ArgumentsCase{{"quiltview", "--", "-odd.html"}, "-odd.html"},
                                         ArgumentsCase{{"quiltview", "one.html", "two.html"}, "one.html"},
                                         ArgumentsCase{{"quiltview", "caf\xe9.html"}, "caf\xe9.html"}));

// `quiltview album/index.html`, relative to the folder it was started in, and a file
// manager's "Open With" give the window the page as Open page does.
TEST(OpenPage, ThePageTheProgramWasStartedWith)
{
    WindowHarness h;
    MakePage(h.File("album"), Trip);
    h.Start();
    qv::TForm1& form = h.Form();
    // The relative name goes to OpenPage as it is. The path expected at the end is the full one,
    // so it has to be resolved against the folder the program runs in.
    const std::optional<std::string> page = qv::PageArgument({"quiltview", "album/index.html"});
    ASSERT_TRUE(page.has_value());
    form.OpenPage(*page);
    h.WaitForLoader();
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_EQ(h.Entries(), (QStringList{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    EXPECT_EQ(form.SaveDialog1.InitialPath, h.File("album/index.html"));
}

// Three pages are opened one after another in the same window. No answer to a question is queued,
// since a page just opened leaves nothing unsaved and the next one replaces it without asking.
TEST(OpenPage, ThePageCanBeDroppedOntoTheWindowOrChosenFromTheListsMenu)
{
    WindowHarness h;
    const QString page = MakePage(h.File("album"), Trip);
    const QString other = MakePage(h.File("other"), {{"x.jpg", Grey, "X"}}, "other.htm");
    h.Start();
    qv::TForm1& form = h.Form();

    // Onto the display box, which passes it on to the window; then onto the list.
    ASSERT_TRUE(Drop(form.DisplayImage, {page}));
    h.WaitForLoader();
    EXPECT_EQ(h.Entries(), (QStringList{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    // The viewport is the widget of a scrolling list that lies under the pointer, so the drop is
    // sent there and not to the list itself.
    ASSERT_TRUE(Drop(form.SelectedFilesList->viewport(), {other}));
    h.WaitForLoader();
    EXPECT_EQ(h.Entries(), QStringList{"x.jpg"});
    EXPECT_EQ(form.SaveDialog1.InitialPath, other);
    EXPECT_FALSE(Drop(form.DisplayImage, {h.File("album/p1.jpg")})) << "a picture is no page";

    // A right click on "Selected Images" opens its menu; "Open page..." is its first command.
    h.Boxes().OpenAnswers = {page};
    QListWidget* list = form.SelectedFilesList;
    // The click below goes to the window, not to the list, so the middle of the row has to be
    // given in the window's coordinates. Sent that way it passes through Qt's window handling,
    // which turns a right click into a context menu request; mouse events sent straight to a
    // widget do not get one.
    const QPoint at = list->viewport()->mapTo(&form, list->visualItemRect(list->item(0)).center());
    // What to do with the open menu is handed over together with the click that opens it, because
    // the menu has to be answered while it is up.
    WhenBoxOpens(
        [&](QWidget* popup) {
            EXPECT_EQ(popup, form.SelectionPopup);
            QStringList texts;
            // Separators are actions too, with no text of their own, and are left out of the
            // comparison.
            for (QAction* action : form.SelectionPopup->actions())
                if (!action->isSeparator())
                    texts << action->text();
            EXPECT_EQ(texts,
                      (QStringList{"Open page...", "Move Up", "Move Down", "Sort by Name", "Sort by Date Taken",
                                   "Captions from Photos"}));
            EXPECT_EQ(form.OpenPage1->shortcut(), QKeySequence("Ctrl+O"));
            // A menu opens with nothing highlighted: the first Down reaches "Open page...", and
            // Return runs it.
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
        },
        [&] { QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, at); });
    h.WaitForLoader();
    // One dialog in all: the two drops before it opened pages without asking for a file.
    EXPECT_EQ(h.Boxes().CountOf("open"), 1);
    EXPECT_EQ(h.Boxes().Calls.back().Text, h.File("other")) << "it starts in the folder of the page last opened";
    EXPECT_EQ(h.Entries(), (QStringList{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

struct UnreadableCase {
    const char* Name;
    // Damages the finished page or its pictures, given the page's folder. It runs before the
    // window starts.
    std::function<void(const QString& folder)> Spoil;
    QString Error;  // after the folder's path
    // The page itself is read before the window asks about its own work; its pictures
    // are loaded after the answer.
    bool PageRead;
};

// GoogleTest finds this by the type of its argument and prints the case's name in messages;
// without it the case would be shown as raw bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.Name; }

class UnreadablePage : public testing::TestWithParam<UnreadableCase> {};

// The window holds work of its own; a page that cannot be read, or whose pictures cannot
// all be loaded, is reported and changes nothing of it.
TEST_P(UnreadablePage, IsReportedAndNothingChanges)
{
    const UnreadableCase& c = GetParam();
    WindowHarness h;
    uitest::WritePicture(h.File("mine.jpg"), uitest::Solid(30, 20, Grey));
    const QString page = MakePage(h.File("album"), Trip);
    c.Spoil(h.File("album"));
    h.Start();
    qv::TForm1& form = h.Form();
    // Work in all three places the checks below look at: an entry, its caption and the header
    // text. A failed opening that had replaced just one of them would show.
    h.AddFile("mine.jpg");
    h.ClickEntry(0);
    h.TypeCaption("kept");
    form.PrelimMemo->setPlainText("<HTML>\n<BODY>\n");

    h.Boxes().OpenAnswers = {page};
    // Queued in both situations; a page that cannot be read is reported before the question, and
    // the answer is then not used.
    h.Boxes().AskAnswers = {1};  // let the work go
    form.OpenPage1->trigger();
    h.WaitForLoader();

    // arg puts the folder in place of %1. The percent sign in "100%" is followed by a quote, not
    // by a digit, so it is left alone; a message without %1 comes back unchanged.
    EXPECT_EQ(h.Boxes().Errors, QStringList{c.Error.arg(h.File("album"))});
    EXPECT_EQ(h.Boxes().CountOf("ask"), c.PageRead ? 1 : 0) << "nothing is asked about a page that cannot be read";
    EXPECT_EQ(h.Entries(), QStringList{"mine.jpg"});
    EXPECT_EQ(Captions(form), QStringList{"kept"});
    EXPECT_EQ(form.PrelimMemo->toPlainText(), "<HTML>\n<BODY>\n");
    // A page that failed to open must not become the one the save dialog offers next.
    EXPECT_TRUE(form.SaveDialog1.InitialPath.isEmpty());
    // The opening has to be over after a failure as well, not just after a success.
    EXPECT_FALSE(form.Opening());
}

const UnreadableCase UnreadableCases[] = {
    {"AnotherToolsPage",
     [](const QString& folder) {
         // Replaces the page with valid HTML that has no table of thumbnails.
         uitest::WriteBytes(folder + "/index.html", "<HTML><BODY><P>Hello</P></BODY></HTML>");
     },
     "Cannot read the page %1/index.html back: it has no table of thumbnails as Quiltview writes them (a line "
     "<TABLE WIDTH = \"100%\" BORDER=\"N\">), so it was not made by Quiltview.",
     false},
    {"AMissingCopy", [](const QString& folder) { QFile::remove(folder + "/p3.jpg"); }, "Cannot open file %1/p3.jpg.",
     true},
    {"ACopyThatIsNoPicture", [](const QString& folder) { uitest::WriteBytes(folder + "/p2.jpg", "not a picture"); },
     "p2.jpg: not a JPEG file (JPEG error #52)", true},
};

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores, and no two alike in one suite.
INSTANTIATE_TEST_SUITE_P(OpenPage, UnreadablePage, testing::ValuesIn(UnreadableCases),
                         [](const testing::TestParamInfo<UnreadableCase>& c) { return std::string(c.param.Name); });

// ---- moving entries ----

// Adds the files in this order and selects the entry at `selected`.
void AddAll(WindowHarness& h, const QStringList& names, int selected = -1)
{
    for (const QString& name : names)
        h.AddFile(name);
    // With the default of -1 no entry is clicked, and the selection stays as adding left it.
    if (selected >= 0)
        h.ClickEntry(selected);
}

TEST(Reorder, AltUpAndAltDownMoveTheSelectedEntryWhichStaysSelectedAndShown)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(30, 20, Red));
    uitest::WritePicture(h.File("b.jpg"), uitest::Solid(30, 20, Green));
    uitest::WritePicture(h.File("c.jpg"), uitest::Solid(30, 20, Blue));
    h.Start();
    h.Activate();
    qv::TForm1& form = h.Form();
    AddAll(h, {"a.jpg", "b.jpg", "c.jpg"}, 0);
    h.TypeCaption("first");

    // One key press and the state expected right after it.
    struct Step {
        Qt::Key Key;
        QStringList Entries;
        int Selected;
    };
    // a.jpg starts at 0 and goes to 1, then 2, stays at 2 because it is last, comes back to 1,
    // then 0, and stays at 0. A move past either end does nothing and gives no error.
    const Step steps[] = {
        {Qt::Key_Down, {"b.jpg", "a.jpg", "c.jpg"}, 1}, {Qt::Key_Down, {"b.jpg", "c.jpg", "a.jpg"}, 2},
        {Qt::Key_Down, {"b.jpg", "c.jpg", "a.jpg"}, 2},  // already last
        {Qt::Key_Up, {"b.jpg", "a.jpg", "c.jpg"}, 1},   {Qt::Key_Up, {"a.jpg", "b.jpg", "c.jpg"}, 0},
        {Qt::Key_Up, {"a.jpg", "b.jpg", "c.jpg"}, 0},  // already first
    };
    form.SelectedFilesList->setFocus();
    for (const Step& step : steps) {
        QTest::keyClick(form.SelectedFilesList, step.Key, Qt::AltModifier);
        h.WaitForLoader();
        EXPECT_EQ(h.Entries(), step.Entries);
        EXPECT_EQ(form.SelectedFilesList->ItemIndex(), step.Selected);
        // Caption and picture are checked after each step: the box and the display must follow the
        // moved entry, not the row it left.
        EXPECT_EQ(form.CaptionEdit->text(), "first");
        EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(5, 5), Red));
    }
    // The document moved with the lines: the run takes this order.
    form.SelectedFilesList->setFocus();
    // The steps above end in the order they began with, which a document that never moved would
    // show too. One more move makes the two orders differ: b, a, c.
    QTest::keyClick(form.SelectedFilesList, Qt::Key_Down, Qt::AltModifier);
    // These are the entries as a run would get them, read from the document and not from the text
    // of the rows.
    const std::vector<qv::PageEntry> entries = form.SelectedFilesList->Entries().PageEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "b.jpg");
    EXPECT_EQ(entries[1].Name, "a.jpg");
    EXPECT_EQ(entries[1].Picture->Caption, "first");
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

TEST(Reorder, TheMovedEntryStaysInSightInALongList)
{
    WindowHarness h;
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        // Two digits with a leading zero, p00.jpg to p29.jpg, so the order by name is also the
        // order by number.
        names << QString("p%1.jpg").arg(i, 2, 10, QChar('0'));
        uitest::WritePicture(h.File(names.back()), uitest::Solid(8, 8, Grey));
    }
    h.Start();
    h.Activate();
    qv::TForm1& form = h.Form();
    for (const QString& name : names)
        form.AddFile(h.Dir(), name);
    // The thirty files are added first and waited for once.
    h.WaitForLoader();
    h.ClickEntry(0);
    form.SelectedFilesList->setFocus();
    // Each press moves the entry by one row, so 25 of them take p00.jpg from row 0 to row 25, and
    // the rows it passes each go up by one.
    for (int i = 0; i < 25; ++i)
        QTest::keyClick(form.SelectedFilesList, Qt::Key_Down, Qt::AltModifier);
    QListWidget* list = form.SelectedFilesList;
    EXPECT_EQ(list->item(25)->text(), "p00.jpg");
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 25);
    // The whole row has to lie within the visible part; a row cut off at the edge fails.
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(25))));
}

struct DragCase {
    const char* Name;
    int From;
    int OnRow;   // the entry the pointer is over; -1 below the last one
    bool Lower;  // in its lower half
    QStringList Entries;
    // The row of the dragged entry after the drop.
    int Selected;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.Name; }

class DragWithinTheList : public testing::TestWithParam<DragCase> {};

// Sends the enter, move and drop events by hand, since the offscreen platform runs no drag of its
// own. The dragged entry is the selected one and has a caption, so it can be recognised at its new
// place.
TEST_P(DragWithinTheList, MovesTheEntryWhereItIsDropped)
{
    const DragCase& c = GetParam();
    WindowHarness h;
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (const QString& name : names)
        uitest::WritePicture(h.File(name), uitest::Solid(8, 8, Grey));
    h.Start();
    qv::TForm1& form = h.Form();
    AddAll(h, names, c.From);
    h.TypeCaption("dragged");

    qv::TSelectionListBox* list = form.SelectedFilesList;
    QPoint at;
    // Two pixels inside the row's top or bottom edge, well away from the middle, where the two
    // halves meet.
    if (c.OnRow >= 0) {
        const QRect rect = list->visualItemRect(list->item(c.OnRow));
        at = QPoint(rect.center().x(), c.Lower ? rect.bottom() - 2 : rect.top() + 2);
    } else {
        // Just above the bottom of the viewport. Four rows have to leave that spot empty, or the
        // pointer would be over an entry.
        at = QPoint(10, list->viewport()->height() - 4);
    }
    // The caller owns the data, and the events only point at it, so it is kept until the drop has
    // been handled.
    const std::unique_ptr<QMimeData> data(list->EntryDragData(c.From));
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    // The move is checked apart from the enter: a list may take the drag as a whole and still
    // refuse a position.
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    h.WaitForLoader();

    EXPECT_EQ(h.Entries(), c.Entries);
    EXPECT_EQ(list->ItemIndex(), c.Selected);
    // The picture behind the row has to move along with the name shown in it.
    EXPECT_EQ(QString::fromStdString(list->Picture(c.Selected).Caption), "dragged");
    EXPECT_EQ(form.CaptionEdit->text(), "dragged");
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

// The upper half means before that row, the lower half after it. Taking out an entry from above
// the gap moves the gap up by one: entry 0 dropped on the lower half of row 2 aims at gap 3 and
// ends in row 2, on the upper half at gap 2 and ends in row 1. Dragged upwards nothing shifts:
// entry 2 dropped on the lower half of row 0 ends in row 1.
const DragCase DragCases[] = {
    {"FirstOntoTheUpperHalfOfTheThird", 0, 2, false, {"b.jpg", "a.jpg", "c.jpg", "d.jpg"}, 1},
    {"FirstOntoTheLowerHalfOfTheThird", 0, 2, true, {"b.jpg", "c.jpg", "a.jpg", "d.jpg"}, 2},
    {"FirstBelowTheLast", 0, -1, false, {"b.jpg", "c.jpg", "d.jpg", "a.jpg"}, 3},
    {"LastOntoTheFirst", 3, 0, false, {"d.jpg", "a.jpg", "b.jpg", "c.jpg"}, 0},
    {"ThirdOntoTheLowerHalfOfTheFirst", 2, 0, true, {"a.jpg", "c.jpg", "b.jpg", "d.jpg"}, 1},
    {"OntoItselfStays", 1, 1, true, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Reorder, DragWithinTheList, testing::ValuesIn(DragCases),
                         [](const testing::TestParamInfo<DragCase>& c) { return std::string(c.param.Name); });

TEST(Reorder, AnEntryDraggedFromAnotherWindowIsNotTaken)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(8, 8, Grey));
    h.Start();
    h.AddFile("a.jpg");
    qv::Selection otherSelection;
    qv::TSelectionListBox other(otherSelection);
    // Row 0 exists in the window's list too, so the row's number alone gives no reason to refuse;
    // the list has to notice that the data comes from another list.
    const std::unique_ptr<QMimeData> data(other.EntryDragData(0));
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.Form().SelectedFilesList->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// ---- sorting ----

TEST(Sort, ByNameAndByDateTakenFromTheListsMenu)
{
    WindowHarness h;
    // b and a carry the date they were taken; C only its file's time, earlier than both.
    const auto taken = [](const char* date, unsigned seed) {
        qvtest::ExifTree tree;
        tree.Directories = {qvtest::Directory({qvtest::PointerField(qvtest::tiff::ExifIfd, 1)}),
                            qvtest::Directory({qvtest::AsciiField(qvtest::tiff::DateTimeOriginal, date)})};
        return qvtest::WithSegments(qvtest::MakeJpeg(40, 30, seed), {qvtest::ExifSegment(qvtest::LayTiff(tree).Data)});
    };
    uitest::WriteFile(h.File("b.jpg"), taken("2021:06:01 12:00:00", 1));
    uitest::WriteFile(h.File("a.jpg"), taken("2022:06:01 12:00:00", 2));
    uitest::WriteFile(h.File("C.jpg"), qvtest::MakeJpeg(40, 30, 3));
    {
        // The file has to be open for its time to be set, and the block closes it again before the
        // window reads it.
        QFile file(h.File("C.jpg"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
    }
    h.Start();
    qv::TForm1& form = h.Form();
    // Added in an order that is neither of the sorted ones, so both sorts have something to do.
    // The caption goes to b.jpg, in row 0.
    AddAll(h, {"b.jpg", "C.jpg", "a.jpg"}, 0);
    h.TypeCaption("bee");

    // C.jpg comes last, so upper and lower case count as the same; by character code it would come
    // first. b.jpg goes from row 0 to row 1 and takes its caption and the selection with it.
    form.SortByName1->trigger();
    EXPECT_EQ(h.Entries(), (QStringList{"a.jpg", "b.jpg", "C.jpg"}));
    EXPECT_EQ(Captions(form), (QStringList{"", "bee", ""}));
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 1) << "the selected entry stays selected";

    // C.jpg has no date taken and goes by its file's time: 2020, then b.jpg of 2021 and a.jpg of
    // 2022. b.jpg is in the middle again while the other two change places.
    form.SortByDate1->trigger();
    EXPECT_EQ(h.Entries(), (QStringList{"C.jpg", "b.jpg", "a.jpg"}));
    EXPECT_EQ(Captions(form), (QStringList{"", "bee", ""}));
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 1);
    EXPECT_EQ(form.CaptionEdit->text(), "bee");
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

TEST(Sort, TheMenuOffersOnlyWhatCanBeDone)
{
    WindowHarness h;
    for (const char* name : {"a.jpg", "b.jpg"})
        uitest::WritePicture(h.File(name), uitest::Solid(8, 8, Grey));
    h.Start();
    qv::TForm1& form = h.Form();
    // With an empty list there is nothing to sort or move, but a page can still be opened.
    EXPECT_FALSE(form.SortByName1->isEnabled());
    EXPECT_FALSE(form.MoveUp1->isEnabled());
    EXPECT_TRUE(form.OpenPage1->isEnabled());
    AddAll(h, {"a.jpg", "b.jpg"}, 0);
    EXPECT_TRUE(form.SortByName1->isEnabled());
    EXPECT_TRUE(form.SortByDate1->isEnabled());
    // The first entry can only go down and, further on, the last only up. With two entries the two
    // commands swap when the selection does.
    EXPECT_FALSE(form.MoveUp1->isEnabled());
    EXPECT_TRUE(form.MoveDown1->isEnabled());
    h.ClickEntry(1);
    EXPECT_TRUE(form.MoveUp1->isEnabled());
    EXPECT_FALSE(form.MoveDown1->isEnabled());
}

// ---- adding many files ----

struct GestureCase {
    const char* Name;
    QStringList AlreadyIn;
    // Clicks in the file list: a name, with "ctrl " or "shift " before it for a click
    // with that key held, "dclick " for a plain double-click, "shift-dclick ".
    QStringList Clicks;
    // Return in the file list after the clicks; false where a double-click does the adding.
    bool PressEnter;
    QStringList Entries;
};

void PrintTo(const GestureCase& c, std::ostream* os) { *os << c.Name; }

class ExtendedSelection : public testing::TestWithParam<GestureCase> {};

// Plays the clicks on the file list, then Return if the case asks for it. What is added follows
// the order of the file list, not that of the clicks: d, a, c clicked gives a, c, d.
TEST_P(ExtendedSelection, AddsEverySelectedFileInTheListsOrder)
{
    const GestureCase& c = GetParam();
    WindowHarness h;
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.jpg", "e.jpg"})
        uitest::WritePicture(h.File(name), uitest::Solid(16, 16, Grey));
    h.Start();
    h.Activate();
    qv::TForm1& form = h.Form();
    for (const QString& name : c.AlreadyIn)
        h.AddFile(name);

    QListWidget* files = form.InputFilesList;
    for (const QString& click : c.Clicks) {
        // The last word is the name and the word before it, if there is one, the kind of click:
        // "ctrl a.jpg" gives "a.jpg" and "ctrl", "c.jpeg" alone gives "c.jpeg" and a plain click.
        // File names in these cases therefore hold no spaces.
        const QString name = click.section(' ', -1);
        const QString how = click.contains(' ') ? click.section(' ', 0, 0) : QString();
        const QList<QListWidgetItem*> found = files->findItems(name, Qt::MatchExactly);
        // Exactly one match, or the click would land on a wrong row or on none.
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        const QPoint at = files->visualItemRect(found.front()).center();
        if (how == "dclick" || how == "shift-dclick") {
            const Qt::KeyboardModifiers keys = how == "dclick" ? Qt::NoModifier : Qt::ShiftModifier;
            // A double-click begins with an ordinary click, which is sent first. A plain click
            // alone narrows the selection to one file, yet as part of a double-click on one of
            // several selected files it still has to add them all: e, a and c selected, c
            // double-clicked, gives a, c, e.
            QTest::mouseClick(files->viewport(), Qt::LeftButton, keys, at);
            QTest::mouseDClick(files->viewport(), Qt::LeftButton, keys, at);
        } else {
            const Qt::KeyboardModifiers keys = how == "ctrl" ? Qt::ControlModifier
                : how == "shift"                             ? Qt::ShiftModifier
                                                             : Qt::NoModifier;
            QTest::mouseClick(files->viewport(), Qt::LeftButton, keys, at);
        }
    }
    if (c.PressEnter)
        QTest::keyClick(files, Qt::Key_Return);
    h.WaitForLoader();

    EXPECT_EQ(h.Entries(), c.Entries);
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

// In the last case c.jpeg is in already and a to d are selected: c.jpeg keeps its place at the
// front, is not added twice, and a, B and d follow it.
const GestureCase GestureCases[] = {
    {"CtrlClicksThenEnter", {}, {"d.jpg", "ctrl a.jpg", "ctrl c.jpeg"}, true, {"a.jpg", "c.jpeg", "d.jpg"}},
    {"ShiftRangeThenEnter", {}, {"B.JPG", "shift d.jpg"}, true, {"B.JPG", "c.jpeg", "d.jpg"}},
    {"DoubleClickOnOneOfSeveral",
     {},
     {"e.jpg", "ctrl a.jpg", "ctrl c.jpeg", "dclick c.jpeg"},
     false,
     {"a.jpg", "c.jpeg", "e.jpg"}},
    {"ShiftDoubleClickEndsARange", {}, {"a.jpg", "shift-dclick c.jpeg"}, false, {"a.jpg", "B.JPG", "c.jpeg"}},
    {"APlainClickNarrowsTheSelection", {}, {"a.jpg", "ctrl B.JPG", "c.jpeg"}, true, {"c.jpeg"}},
    {"FilesAlreadyInAreSkipped", {"c.jpeg"}, {"a.jpg", "shift d.jpg"}, true, {"c.jpeg", "a.jpg", "B.JPG", "d.jpg"}},
};

INSTANTIATE_TEST_SUITE_P(AddMany, ExtendedSelection, testing::ValuesIn(GestureCases),
                         [](const testing::TestParamInfo<GestureCase>& c) { return std::string(c.param.Name); });

TEST(AddMany, AddAllImagesAddsTheFolderInListOrderSkippingWhatIsIn)
{
    WindowHarness h;
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg"})
        uitest::WritePicture(h.File(name), uitest::Solid(16, 16, Grey));
    // Listed like a picture because of its ending, but its content is text, so it fails only when
    // it is loaded.
    uitest::WriteBytes(h.File("notes.jpg"), "just some notes\n");
    h.Start();
    qv::TForm1& form = h.Form();
    h.AddFile("B.JPG");
    h.ClickEntry(0);
    h.TypeCaption("bee");

    form.AddAllImages1->trigger();
    h.WaitForLoader();
    // B.JPG stays first with its caption: an entry already in is neither moved nor loaded anew.
    // The unreadable file does not keep the others from being added.
    EXPECT_EQ(h.Entries(), (QStringList{"B.JPG", "a.jpg", "c.jpeg"}));
    EXPECT_EQ(Captions(form), (QStringList{"bee", "", ""}));
    EXPECT_EQ(h.Boxes().Errors, QStringList{"notes.jpg: not a JPEG file (JPEG error #52)"})
        << "the file that is no picture, in its turn";
}

TEST(AddMany, DeleteAndRenameActOnTheFileClickedLastOfSeveral)
{
    WindowHarness h;
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg"})
        uitest::WritePicture(h.File(name), uitest::Solid(16, 16, Grey));
    h.Start();
    qv::TForm1& form = h.Form();
    QListWidget* files = form.InputFilesList;
    const auto click = [&](int row, Qt::KeyboardModifiers keys) {
        QTest::mouseClick(files->viewport(), Qt::LeftButton, keys, files->visualItemRect(files->item(row)).center());
    };
    // Rows 0, 2 and 1 are selected in that order. The last one clicked, B.JPG, is neither the
    // first nor the last of the selected rows, so acting on either of those would show.
    click(0, Qt::NoModifier);
    click(2, Qt::ControlModifier);
    click(1, Qt::ControlModifier);

    h.Boxes().InputAnswers = {QString("bee.jpg")};
    form.RenameImage1->trigger();
    ASSERT_EQ(h.Boxes().CountOf("input"), 1);
    EXPECT_EQ(h.Boxes().Calls.back().Text, "Change \"" + h.Dir() + "/B.JPG\" to: ");
    EXPECT_EQ(h.Files(), (QStringList{"a.jpg", "bee.jpg", "c.jpeg"}));

    // The new selection is a.jpg and then c.jpeg, and only c.jpeg may go.
    click(0, Qt::NoModifier);
    click(2, Qt::ControlModifier);
    h.Boxes().AskAnswers = {0};
    form.DeleteImage1->trigger();
    EXPECT_TRUE(h.Boxes().Calls.back().Text.startsWith("Move \"c.jpeg\" to the trash?"))
        << h.Boxes().Calls.back().Text.toStdString();
    EXPECT_EQ(h.Files(), (QStringList{"a.jpg", "bee.jpg"}));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

// ---- work that no page holds ----

TEST(UnsavedWork, NothingChangedClosesWithoutAQuestion)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(16, 16, Grey));
    const QString page = MakePage(h.File("album"), Trip);
    h.Start();
    qv::TForm1& form = h.Form();
    EXPECT_FALSE(form.HasUnsavedChanges()) << "a new window";

    // Changes undone are no changes.
    h.AddFile("a.jpg");
    h.ClickEntry(0);
    h.TypeCaption("x");
    EXPECT_TRUE(form.HasUnsavedChanges());
    // With the caption empty again and the entry removed, the content equals that of a new window.
    // What counts is the difference in content, not that something was edited.
    QTest::keyClick(form.CaptionEdit, Qt::Key_Backspace);
    h.RemoveEntry(0);
    EXPECT_FALSE(form.HasUnsavedChanges());

    // Right after a page is read back.
    OpenByKeys(h, page);
    EXPECT_EQ(h.Boxes().CountOf("ask"), 0);
    // No answer is queued for this close, as it must not ask.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(h.Boxes().CountOf("ask"), 0);
}

struct Change {
    const char* Name;
    // Makes the change in a window that has opened the page with z.jpg and b.jpg.
    std::function<void(WindowHarness&)> Make;
};

// The values are the positions of the buttons in the question, 0 to 2, and are cast to int as the
// answer. The order here has to stay that of the buttons.
enum class Answer { Generate, Discard, Cancel };

// Each change must leave the content different from the opened page: seven kinds, each with three
// answers, make 21 tests.
const Change Changes[] = {
    {"AddAPicture", [](WindowHarness& h) { h.AddFile("new.jpg"); }},
    {"RemoveAnEntry", [](WindowHarness& h) { h.RemoveEntry(1); }},
    {"TypeACaption",
     [](WindowHarness& h) {
         h.ClickEntry(1);
         h.TypeCaption("changed");
     }},
    {"EditTheHeader", [](WindowHarness& h) { h.Form().PrelimMemo->appendPlainText("<P>more</P>"); }},
    {"EditTheFooter", [](WindowHarness& h) { h.Form().EndMemo->setPlainText("</BODY>\n</HTML>"); }},
    {"MoveAnEntry",
     [](WindowHarness& h) {
         h.ClickEntry(0);
         h.Form().MoveDown1->trigger();
     }},
    {"SortTheEntries", [](WindowHarness& h) { h.Form().SortByName1->trigger(); }},
};

class UnsavedChange : public testing::TestWithParam<std::tuple<Change, Answer>> {};

// The question names what it asks in the program's words: generate the page first, let
// the changes go, or stay.
TEST_P(UnsavedChange, ClosingAsksAndEachAnswerDoesWhatItSays)
{
    const auto& [change, answer] = GetParam();
    WindowHarness h;
    uitest::WritePicture(h.File("new.jpg"), uitest::Solid(16, 16, Grey));
    // Deliberately not in order by name: sorting z.jpg and b.jpg has to change something, or the
    // case for sorting would have nothing unsaved. There are two entries so that row 1 exists and
    // row 0 can move down.
    const QString page = MakePage(h.File("album"), {{"z.jpg", Red, "Zed"}, {"b.jpg", Green, "Bee"}});
    h.Start();
    h.Activate();
    qv::TForm1& form = h.Form();
    OpenByKeys(h, page);
    change.Make(h);
    ASSERT_TRUE(form.HasUnsavedChanges());

    h.Boxes().AskAnswers = {static_cast<int>(answer)};
    const QString written = h.File("written.html");
    // Generating from the question goes on to the usual dialogs: the name to save as, the question
    // whether to create the file, and the generate window. Each needs its answer before close is
    // called, because all of it happens inside that call.
    if (answer == Answer::Generate) {
        h.Boxes().SaveAnswers = {written};
        h.Boxes().YesNoAnswers = {true};  // create the page file
        h.Boxes().ExecResults = {QDialog::Accepted};
    }
    const bool closed = form.close();

    ASSERT_EQ(h.Boxes().CountOf("ask"), 1);
    // The calls also hold the dialog that opened the page, so the question is looked up by its
    // kind. The check above makes sure that there is one to find.
    const auto& question = *std::find_if(h.Boxes().Calls.begin(), h.Boxes().Calls.end(),
                                         [](const uitest::FakeDialogs::Call& call) { return call.Kind == "ask"; });
    EXPECT_EQ(question.Text,
              "The selection, its captions or the HTML text have changed since the page was last "
              "generated or opened.\n\nGenerate the page before closing?");
    EXPECT_EQ(question.Buttons, (QStringList{"&Generate...", "&Discard Changes", "Cancel"}));
    EXPECT_EQ(question.DefaultButton, 0);
    // Both generating and discarding close the window; cancelling keeps it open.
    EXPECT_EQ(closed, answer != Answer::Cancel);
    EXPECT_EQ(QFile::exists(written), answer == Answer::Generate);
    // Only generating brings the page up to date. Discarding lets the window close but does not
    // reset the changes, so they still count as unsaved.
    EXPECT_EQ(form.HasUnsavedChanges(), answer != Answer::Generate);
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(UnsavedWork, UnsavedChange,
                         testing::Combine(testing::ValuesIn(Changes),
                                          testing::Values(Answer::Generate, Answer::Discard, Answer::Cancel)),
                         [](const testing::TestParamInfo<std::tuple<Change, Answer>>& c) {
                             // Both parts go into the name, as in "AddAPictureGenerate", since
                             // neither is unique by itself.
                             const Answer answer = std::get<1>(c.param);
                             return std::string(std::get<0>(c.param).Name) +
                                 (answer == Answer::Generate      ? "Generate"
                                      : answer == Answer::Discard ? "Discard"
                                                                  : "Cancel");
                         });

TEST(UnsavedWork, AGenerateThatWritesNoPageKeepsTheWindowOpen)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(16, 16, Grey));
    h.Start();
    qv::TForm1& form = h.Form();
    h.AddFile("a.jpg");
    h.Boxes().AskAnswers = {0};
    // The save dialog is cancelled after "Generate..." was chosen. No page is written, so closing
    // has to be called off or the work would be lost.
    h.Boxes().SaveAnswers = {std::nullopt};
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.HasUnsavedChanges());
}

// Without pictures the question has two buttons, so the numbers mean something else than in the
// one with three: 0 discards and 1 cancels.
TEST(UnsavedWork, WithNoPicturesTheChangesCanOnlyBeLetGo)
{
    WindowHarness h;
    h.Start();
    qv::TForm1& form = h.Form();
    form.PrelimMemo->appendPlainText("<H1>Soon</H1>");
    h.Boxes().AskAnswers = {1};
    EXPECT_FALSE(form.close());
    ASSERT_EQ(h.Boxes().CountOf("ask"), 1);
    EXPECT_EQ(h.Boxes().Calls[0].Buttons, (QStringList{"&Discard Changes", "Cancel"}));
    EXPECT_TRUE(h.Boxes().Calls[0].Text.endsWith("There are no pictures to make a page of. Close all the same?"))
        << h.Boxes().Calls[0].Text.toStdString();
    // The same question once more, now answered with the first button, which lets the window
    // close.
    h.Boxes().AskAnswers = {0};
    EXPECT_TRUE(form.close());
}

TEST(UnsavedWork, GeneratingThePageClearsTheQuestion)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(16, 16, Grey));
    h.Start();
    qv::TForm1& form = h.Form();
    h.AddFile("a.jpg");
    h.Boxes().SaveAnswers = {h.File("out/index.html")};
    h.Boxes().YesNoAnswers = {true};
    // The folder has to be there before the click, since the page is written while the click is
    // handled.
    QDir(h.Dir()).mkdir("out");
    h.Boxes().ExecResults = {QDialog::Accepted};
    h.Click(form.GenerateButton);
    ASSERT_TRUE(QFile::exists(h.File("out/index.html"))) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_FALSE(form.HasUnsavedChanges());
    // No answer is queued: after the page was generated closing must not ask.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(h.Boxes().CountOf("ask"), 0);
}

struct OpenAnswerCase {
    const char* Name;
    int Answer;  // 0 Generate, 1 Discard, 2 Cancel
    // The entries after the answer has been carried out.
    QStringList Entries;
    // Whether the page of the window's own work was generated before the other one was opened.
    bool Written;
};

void PrintTo(const OpenAnswerCase& c, std::ostream* os) { *os << c.Name; }

class OpeningOverUnsavedWork : public testing::TestWithParam<OpenAnswerCase> {};

TEST_P(OpeningOverUnsavedWork, AsksFirst)
{
    const OpenAnswerCase& c = GetParam();
    WindowHarness h;
    uitest::WritePicture(h.File("mine.jpg"), uitest::Solid(16, 16, Grey));
    const QString page = MakePage(h.File("album"), Trip);
    h.Start();
    h.Activate();
    h.AddFile("mine.jpg");
    QDir(h.Dir()).mkdir("out");
    // Answers for the save and generate dialogs are queued in all three cases; they are used only
    // when the first answer is to generate.
    h.Boxes().AskAnswers = {c.Answer};
    h.Boxes().SaveAnswers = {h.File("out/mine.html")};
    h.Boxes().YesNoAnswers = {true};
    h.Boxes().ExecResults = {QDialog::Accepted};
    OpenByKeys(h, page);

    ASSERT_EQ(h.Boxes().CountOf("ask"), 1);
    // Call 0 is the dialog that chose the page, call 1 the question. It names the page by its file
    // name without the folder.
    EXPECT_TRUE(h.Boxes().Calls[1].Text.endsWith("Generate the page before opening index.html?"))
        << h.Boxes().Calls[1].Text.toStdString();
    EXPECT_EQ(h.Entries(), c.Entries);
    EXPECT_EQ(QFile::exists(h.File("out/mine.html")), c.Written);
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

// Generating writes mine.html and then opens the album, discarding opens it at once, and
// cancelling leaves mine.jpg in place and opens nothing.
const OpenAnswerCase OpenAnswerCases[] = {
    {"GenerateFirst", 0, {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}, true},
    {"Discard", 1, {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}, false},
    {"Cancel", 2, {"mine.jpg"}, false},
};

INSTANTIATE_TEST_SUITE_P(OpenPage, OpeningOverUnsavedWork, testing::ValuesIn(OpenAnswerCases),
                         [](const testing::TestParamInfo<OpenAnswerCase>& c) { return std::string(c.param.Name); });

}  // namespace
