// The selection list, the display box, "Scaled", "Generate" and the caption box,
// driven through a table of user sessions: each row is what the user does, then what
// the window must show.

#include "WindowHarness.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using uitest::WindowHarness;

// Plays short user sessions against a new window and compares the state it ends in with a table
// row. MakeFolder writes the pictures before the window starts, RunStep turns each text step into
// one action of the harness, and Session checks the list, the buttons, the captions, the errors
// and the display box. Each picture has one flat colour, kept in a map shared by the code that
// writes the files and the code that checks the box, so the colour shown tells which file it came
// from. The names are compared with case, so a.jpg and A.JPG have colours of their own.
const std::map<QString, QColor>& Colours()
{
    // Built at the first call and kept, so the returned reference stays valid for the whole run.
    static const std::map<QString, QColor> colours = {
        {"a.jpg", QColor(220, 40, 40)},  {"B.JPG", QColor(40, 180, 60)},  {"c.jpeg", QColor(40, 60, 210)},
        {"A.JPG", QColor(230, 220, 40)}, {"d.jpg", QColor(200, 40, 200)},
    };
    return colours;
}

// Smaller than the display box of 185 by 185, so the size alone tells a picture at its own size
// from a scaled one. The sides differ so that stretching to the square box is visible too.
constexpr int PictureWidth = 64, PictureHeight = 48;

// The working folder: three pictures, a text file and an empty file named like
// pictures, and a subfolder with a picture whose name differs from "a.jpg" only in case.
void MakeFolder(WindowHarness& h)
{
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg"})
        uitest::WritePicture(h.File(name), uitest::Solid(PictureWidth, PictureHeight, Colours().at(name)));
    // The file list goes by names, so this and the empty file can be added like pictures; they
    // fail at reading, each with its own message.
    uitest::WriteBytes(h.File("notes.jpg"), "just some notes, not a picture\n");
    uitest::WriteBytes(h.File("empty.jpg"), QByteArray());
    // Has to come before the two pictures below, which are written into it.
    QDir(h.Dir()).mkdir("sub");
    for (const char* name : {"A.JPG", "d.jpg"})
        uitest::WritePicture(h.File(QString("sub/") + name),
                             uitest::Solid(PictureWidth, PictureHeight, Colours().at(name)));
}

// One session and the state expected at its end. The steps run in order in a new window, and
// nothing is compared between them.
struct Scenario {
    const char* Name;
    // A verb, then a space and its argument where it takes one, as RunStep reads them: "click 1",
    // "type hi", "scaled".
    std::vector<std::string> Steps;
    QStringList Entries;
    // Row of the selected entry, from 0, or -1 when none is selected.
    int Selected;
    const char* Shown;  // "" for an empty box, "name" at natural size, "name scaled"
    bool ScaledEnabled;
    bool GenerateEnabled;
    bool CaptionEnabled;
    // The text in the edit box itself. It can outlast its entry: removing the only entry leaves
    // "note" here with the box disabled.
    const char* CaptionText;
    QStringList Captions;  // of the entries, in order; empty when all are empty
    // All messages of the session in the order they came; an empty list means that no step may
    // report one.
    QStringList Errors;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Name; }

// Splits a step at its first space, so the argument may hold spaces of its own. An unknown verb
// marks the test as failed, but FAIL returns from this function alone and the session goes on with
// the next step.
void RunStep(WindowHarness& h, const std::string& step)
{
    const auto blank = step.find(' ');
    const std::string verb = step.substr(0, blank);
    // The test for npos has to come first: npos + 1 wraps round to 0, and a step without a space,
    // such as "scaled", would get its own verb as the argument.
    const QString arg = blank == std::string::npos ? QString() : QString::fromStdString(step.substr(blank + 1));
    if (verb == "add")
        h.AddFile(arg);
    else if (verb == "enter")
        h.AddFileByEnter(arg);
    else if (verb == "enter-none")
        h.PressEnterInFileList();
    else if (verb == "click")
        h.ClickEntry(arg.toInt());
    else if (verb == "remove")
        h.RemoveEntry(arg.toInt());
    else if (verb == "remove-blank")
        h.DoubleClickSelectionBlank();
    else if (verb == "key-down") {
        // Sent straight to the list as a key press. The wait follows so that the picture has been
        // loaded before the next step or the checks.
        QTest::keyClick(h.Form().SelectedFilesList, Qt::Key_Down);
        h.WaitForLoader();
    } else if (verb == "scaled")
        h.ToggleScaled();
    else if (verb == "type")
        h.TypeCaption(arg);
    else if (verb == "open")
        h.OpenFolder(arg);
    else if (verb == "up") {
        // The parent is the row above the current folder. This needs a current folder below the
        // root, as row 0 has nothing above it.
        const QStringList folders = h.Folders();
        const int current = h.Form().DirectoryListBox->currentRow();
        h.OpenFolder(folders.at(current - 1));
    } else
        FAIL() << "unknown step " << step;
}

class Session : public testing::TestWithParam<Scenario> {};

TEST_P(Session, EndsInTheExpectedState)
{
    const Scenario& s = GetParam();
    WindowHarness h;
    MakeFolder(h);
    h.Start();
    for (const std::string& step : s.Steps) {
        // Adds the step to any failure raised while it runs; without it a message would name the
        // row but not the step that caused it.
        SCOPED_TRACE(step);
        RunStep(h, step);
    }

    qv::TForm1& form = h.Form();
    EXPECT_EQ(h.Entries(), s.Entries);
    // Checked apart from the entries, because adding and removing move the selection: a newly
    // added picture becomes the selected one.
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), s.Selected);
    EXPECT_EQ(form.ScaledCheck->isEnabled(), s.ScaledEnabled);
    EXPECT_EQ(form.GenerateButton->isEnabled(), s.GenerateEnabled);
    EXPECT_EQ(form.CaptionEdit->isEnabled(), s.CaptionEnabled);
    EXPECT_EQ(form.CaptionEdit->text(), QString(s.CaptionText));
    EXPECT_EQ(h.Boxes().Errors, s.Errors);

    QStringList captions;
    // An empty Captions in a row stands for "no entry has a caption". Two entries without captions
    // give {"", ""}, which is not equal to {}, so the lists are compared only when one side has
    // something to say: a caption that turns up unexpectedly still fails.
    bool anyCaption = false;
    for (int i = 0; i < form.SelectedFilesList->Count(); ++i) {
        captions.push_back(QString::fromStdString(form.SelectedFilesList->Picture(i).Caption));
        anyCaption = anyCaption || !captions.back().isEmpty();
    }
    if (anyCaption || !s.Captions.isEmpty()) {
        EXPECT_EQ(captions, s.Captions);
    }

    // What the box shows: nothing, a picture at its own size (smaller than the box here),
    // or a picture stretched to the whole box; told apart by size and colour.
    const QImage shown = h.Displayed();
    const QString expected = s.Shown;
    // An empty box ends the test here, as there is no image whose size or pixels could be read.
    if (expected.isEmpty()) {
        EXPECT_TRUE(shown.isNull()) << "the box shows a picture";
        return;
    }
    // Stops the test when there is no image, since the pixel checks below need one.
    ASSERT_FALSE(shown.isNull()) << "the box is empty";
    const bool scaled = expected.endsWith(" scaled");
    // " scaled" has seven characters with its space, so "B.JPG scaled" becomes "B.JPG", the key
    // for the colour.
    const QString name = scaled ? expected.chopped(7) : expected;
    // Scaling fills the whole box and does not keep the proportions: 64 by 48 becomes 185 by 185.
    EXPECT_EQ(shown.size(), scaled ? QSize(185, 185) : QSize(PictureWidth, PictureHeight));
    // Three points from corner to corner show that the picture fills the image: (2,2), (32,24) and
    // (61,45) at natural size, (2,2), (92,92) and (182,182) when scaled. The colours are compared
    // with Near because JPEG does not keep them exactly.
    for (const QPoint at :
         {QPoint(2, 2), QPoint(shown.width() / 2, shown.height() / 2), QPoint(shown.width() - 3, shown.height() - 3)})
        EXPECT_TRUE(uitest::Near(shown.pixelColor(at), Colours().at(name)))
            << "at " << at.x() << "," << at.y() << " expected " << name.toStdString();
}

// After a removal the same row stays selected if it still exists: taking row 1 out of a.jpg,
// B.JPG, c.jpeg moves c.jpeg up into row 1. Taking out the last row goes back to row 0 instead. An
// add whose name is already listed, ignoring case, changes nothing and reports nothing, even from
// another folder, so A.JPG from "sub" leaves B.JPG selected. Removing the only entry disables
// "Generate" and the caption box but leaves "Scaled" enabled.
const Scenario Scenarios[] = {
    {"AddSelectsAndShowsTheNewPictureAndEnablesTheButtons",
     {"add a.jpg"},
     {"a.jpg"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"EnterAddsLikeADoubleClick", {"enter B.JPG"}, {"B.JPG"}, 0, "B.JPG", true, true, true, "", {}, {}},
    {"EntriesKeepTheOrderOfAddingAndTheLastAddedIsSelected",
     {"add c.jpeg", "add a.jpg", "add B.JPG"},
     {"c.jpeg", "a.jpg", "B.JPG"},
     2,
     "B.JPG",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"AddingTheSameNameAgainDoesNothing",
     {"add a.jpg", "add B.JPG", "add a.jpg"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"ANameEqualIgnoringCaseFromAnotherFolderDoesNothing",
     {"add a.jpg", "add B.JPG", "open sub", "add A.JPG"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"PicturesFromTwoFolders",
     {"open sub", "add d.jpg", "up", "add a.jpg"},
     {"d.jpg", "a.jpg"},
     1,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"AddWhileScaledSelectsAndShowsTheNewEntryScaled",
     {"add a.jpg", "click 0", "scaled", "type hi", "add B.JPG"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG scaled",
     true,
     true,
     true,
     "",
     {"hi", ""},
     {}},
    {"TypingAfterTwoAddsCaptionsTheSecond",
     {"add a.jpg", "add B.JPG", "type second"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG",
     true,
     true,
     true,
     "second",
     {"", "second"},
     {}},
    {"ATextFileNamedJpgIsRefused",
     {"add a.jpg", "add notes.jpg"},
     {"a.jpg"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {"notes.jpg: not a JPEG file (JPEG error #52)"}},
    {"ATextFileNamedJpgAsFirstAddLeavesButtonsDisabled",
     {"add notes.jpg"},
     {},
     -1,
     "",
     false,
     false,
     false,
     "",
     {},
     {"notes.jpg: not a JPEG file (JPEG error #52)"}},
    {"AnEmptyFileIsNotKept", {"add empty.jpg"}, {}, -1, "", false, false, false, "", {}, {"JPEG error #41."}},
    {"AnEmptyFileAfterOthersLeavesEverythingAsItWas",
     {"add a.jpg", "click 0", "add empty.jpg"},
     {"a.jpg"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {"JPEG error #41."}},
    {"RemovingInTheMiddleShowsTheNextEntry",
     {"add a.jpg", "add B.JPG", "add c.jpeg", "click 1", "remove 1"},
     {"a.jpg", "c.jpeg"},
     1,
     "c.jpeg",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"RemovingTheLastEntryShowsTheFirst",
     {"add a.jpg", "add B.JPG", "add c.jpeg", "click 2", "remove 2"},
     {"a.jpg", "B.JPG"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"RemovingTheOnlyEntryEmptiesTheBoxAndKeepsTheCaptionText",
     {"add a.jpg", "click 0", "type note", "remove 0"},
     {},
     -1,
     "",
     true,
     false,
     false,
     "note",
     {},
     {}},
    {"RemovingWhileScaledShowsTheNextEntryScaled",
     {"add a.jpg", "add B.JPG", "click 0", "scaled", "remove 0"},
     {"B.JPG"},
     0,
     "B.JPG scaled",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"TickingScaledShowsTheEntryOnShowScaled",
     {"add a.jpg", "add B.JPG", "scaled"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG scaled",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"UntickingScaledShowsNaturalSize",
     {"add a.jpg", "click 0", "scaled", "scaled"},
     {"a.jpg"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"TickingScaledWithAnEmptyListKeepsTheBoxEmpty",
     {"add a.jpg", "click 0", "remove 0", "scaled"},
     {},
     -1,
     "",
     true,
     false,
     false,
     "",
     {},
     {}},
    {"DoubleClickInAnEmptySelectionIsAnIndexError",
     {"remove-blank"},
     {},
     -1,
     "",
     false,
     false,
     false,
     "",
     {},
     {"List index out of bounds (-1)"}},
    {"EnterWithNoFileSelectedIsAnIndexError",
     {"enter-none"},
     {},
     -1,
     "",
     false,
     false,
     false,
     "",
     {},
     {"List index out of bounds (-1)"}},
    {"TypingRightAfterAnAddCaptionsTheNewEntry",
     {"add a.jpg", "type first"},
     {"a.jpg"},
     0,
     "a.jpg",
     true,
     true,
     true,
     "first",
     {"first"},
     {}},
    {"TheKeyboardMovesTheSelectionAndShowsTheEntry",
     {"add a.jpg", "add B.JPG", "click 0", "scaled", "key-down"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG scaled",
     true,
     true,
     true,
     "",
     {},
     {}},
    {"CaptionsFollowTheSelectedEntry",
     {"add a.jpg", "add B.JPG", "click 1", "type two", "click 0", "type one", "click 1"},
     {"a.jpg", "B.JPG"},
     1,
     "B.JPG",
     true,
     true,
     true,
     "two",
     {"one", "two"},
     {}},
};

// Each row runs as a test of its own under its Name, so a single session can be chosen with a test
// filter; two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(MainWindow, Session, testing::ValuesIn(Scenarios),
                         [](const testing::TestParamInfo<Scenario>& c) { return std::string(c.param.Name); });

}  // namespace
