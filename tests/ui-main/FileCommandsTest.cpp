// The file list's menu: a right click picks the file it acts on, "Delete Image" moves the
// file to the desktop's trash (and deletes for good only when the user says so where
// there is no trash), "Rename Image" starts from the name and says why it failed.

#include "WindowHarness.h"

#include "FileNames.h"
#include "Pictures.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

namespace {

using uitest::TrashHome;
using uitest::WhenBoxOpens;
using uitest::WindowHarness;

// Runs the popup commands of a window over a folder that holds a.jpg and B.JPG. The answers for
// the message boxes are queued in AskAnswers and InputAnswers before a command is triggered, and
// the harness records each box in Calls and the error texts in Errors. Three tables feed the right
// click, delete and rename suites, one window per row; single tests cover odd names, vanished
// files and an empty selection. After a command the tests compare the boxes with the files on disk
// and with the list, so all three have to agree.
const QColor Red(220, 40, 40), Green(40, 180, 60), Blue(40, 60, 210);

// A file that cannot be opened reads as empty bytes, so comparing the result with a picture's
// bytes also fails when the file is missing.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A trash folder that does not exist yet gives an empty list, so this can be called before
// anything has been trashed.
QStringList TrashedFiles() { return QDir(TrashHome() + "/Trash/files").entryList(QDir::Files, QDir::Name); }

class FileCommands : public testing::Test {
protected:
    // The window starts last, when the pictures and the subfolder are already on disk. A test that
    // writes more files afterwards has to call Read() on the file list before it can click them.
    void SetUp() override
    {
        uitest::WritePicture(h.File("a.jpg"), uitest::Solid(30, 20, Red));
        uitest::WritePicture(h.File("B.JPG"), uitest::Solid(30, 20, Green));
        // Serves the rename rows twice: as the target folder of "sub/moved.jpg" and as a name
        // already taken by a folder.
        QDir(h.Dir()).mkdir("sub");
        // Taken before any command runs, so a renamed or trashed file can be shown to be the same
        // picture byte for byte.
        original = ReadAll(h.File("a.jpg"));
        h.Start();
    }

    // GoogleTest builds a new fixture for each test and each table row, so no window, queued
    // answer or recorded error carries over from one to the next.
    WindowHarness h;
    QByteArray original;
};

// ---- the right click ----

struct RightClickCase {
    const char* Name;
    QStringList SelectedBefore;  // clicked (the first) and Ctrl-clicked (the others)
    const char* ClickedOn;       // a file's name, or nullptr for the empty space below them
    // In the order of the list, not of the clicks: after clicks on a.jpg, c.jpg and B.JPG this
    // holds a.jpg, B.JPG, c.jpg.
    QStringList SelectedAfter;
    const char* ActsOn;  // the file "Delete Image" asks about; nullptr when it is disabled
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RightClickCase& c, std::ostream* os) { *os << c.Name; }

class RightClick : public FileCommands, public testing::WithParamInterface<RightClickCase> {};

TEST_P(RightClick, SelectsTheFileUnderThePointerAndTheMenuActsOnIt)
{
    const RightClickCase& c = GetParam();
    uitest::WritePicture(h.File("c.jpg"), uitest::Solid(30, 20, Blue));
    qv::TForm1& form = h.Form();
    // c.jpg was written after the window had started, so the list has to read the folder again
    // before the clicks below can find it.
    form.InputFilesList->Read();
    QListWidget* files = form.InputFilesList;
    for (int i = 0; i < c.SelectedBefore.size(); ++i) {
        // value(0) gives nullptr when no item matches, so a misspelt name in the table stops the
        // test here instead of crashing on the next line.
        QListWidgetItem* item = files->findItems(c.SelectedBefore[i], Qt::MatchExactly).value(0);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          files->visualItemRect(item).center());
    }
    // Four pixels above the bottom edge of the list, which is below the last of three short rows.
    QPoint at(files->viewport()->width() / 2, files->viewport()->height() - 4);
    if (c.ClickedOn)
        at = files->visualItemRect(files->findItems(c.ClickedOn, Qt::MatchExactly).value(0)).center();
    // Checks the table against the layout: a row for the empty space must not hit an item, for
    // instance if the list became too low for its three rows.
    ASSERT_EQ(files->indexAt(at).isValid(), c.ClickedOn != nullptr);

    h.Boxes().AskAnswers = {1};  // Cancel: only the question is looked at
    bool deleteEnabled = false;
    // The first function is handed the popup, the second makes the click that opens it. Whether
    // the commands are enabled is read while the menu is up and kept in deleteEnabled for the
    // checks after it has closed.
    WhenBoxOpens(
        [&](QWidget* popup) {
            EXPECT_EQ(popup, form.FileListPopup);
            deleteEnabled = form.DeleteImage1->isEnabled();
            EXPECT_EQ(form.RenameImage1->isEnabled(), deleteEnabled);
            // With the commands disabled there is nothing to choose, so Escape closes the menu; no
            // question must follow.
            if (!deleteEnabled) {
                QTest::keyClick(popup, Qt::Key_Escape);
                return;
            }
            QTest::keyClick(popup, Qt::Key_Down);  // the first command, "Delete Image"
            QTest::keyClick(popup, Qt::Key_Return);
        },
        // Through the window, as the platform delivers it: the press, then the menu's event.
        [&] { QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, files->viewport()->mapTo(&form, at)); });
    // Gives events that are still pending time to run before the selection and the boxes are read.
    QTest::qWait(20);

    QStringList selected;
    for (const std::string& name : form.InputFilesList->SelectedNames())
        selected << QString::fromStdString(name);
    EXPECT_EQ(selected, c.SelectedAfter);
    EXPECT_EQ(deleteEnabled, c.ActsOn != nullptr);
    if (c.ActsOn) {
        // Has to be an ASSERT, because the next line reads Calls[0], which does not exist when no
        // question came.
        ASSERT_EQ(h.Boxes().CountOf("ask"), 1);
        // Only the beginning is compared here, enough to show which file is meant; the whole text
        // is checked by the Delete suite.
        EXPECT_TRUE(h.Boxes().Calls[0].Text.startsWith(QString("Move \"%1\" to the trash?").arg(c.ActsOn)))
            << h.Boxes().Calls[0].Text.toStdString();
    } else {
        EXPECT_EQ(h.Boxes().CountOf("ask"), 0);
    }
    EXPECT_EQ(h.Files(), (QStringList{"a.jpg", "B.JPG", "c.jpg"}));  // Cancel kept them all
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

const RightClickCase RightClickCases[] = {
    {"AnotherFile", {"a.jpg"}, "c.jpg", {"c.jpg"}, "c.jpg"},
    {"TheSelectedFile", {"a.jpg"}, "a.jpg", {"a.jpg"}, "a.jpg"},
    {"AFileWithNoneSelected", {}, "B.JPG", {"B.JPG"}, "B.JPG"},
    {"OneOfSeveralSelected", {"a.jpg", "c.jpg", "B.JPG"}, "c.jpg", {"a.jpg", "B.JPG", "c.jpg"}, "c.jpg"},
    {"EmptySpaceKeepsTheSelection", {"a.jpg"}, nullptr, {"a.jpg"}, "a.jpg"},
    {"EmptySpaceWithNoneSelected", {}, nullptr, {}, nullptr},
};

// The row's Name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileList, RightClick, testing::ValuesIn(RightClickCases),
                         [](const testing::TestParamInfo<RightClickCase>& c) { return std::string(c.param.Name); });

// ---- delete: the trash, and deleting for good only when asked twice ----

struct DeleteCase {
    const char* Name;
    std::optional<qv::TrashOutcome> Trash;  // what the trash answers; nullopt for the desktop's own
    // Indexes into the buttons of each box, from 0. In the first question 0 moves to the trash, in
    // the second 0 deletes for good; in both 1 is Cancel.
    std::deque<int> Answers;                // the buttons chosen, question by question
    int Questions;
    // False here and in StillThere together means that the file was deleted for good.
    bool InTrash;       // a.jpg is in $XDG_DATA_HOME/Trash afterwards
    bool StillThere;    // a.jpg is still in its folder
    // Only the end of the text, since the folder's path is not known until the test runs.
    const char* Error;  // the error box's text after the folder's path, or nullptr
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.Name; }

class Delete : public FileCommands, public testing::WithParamInterface<DeleteCase> {};

TEST_P(Delete, MovesToTheTrashOrDeletesForGoodOnlyWhenTheUserSaysSo)
{
    const DeleteCase& c = GetParam();
    int trashCalls = 0;
    // Replaces the window's trash function with one that counts its calls and gives the row's
    // outcome without touching the file. Rows without an outcome keep the function the window came
    // with.
    if (c.Trash)
        h.Form().TrashFile = [&](const std::string&) {
            ++trashCalls;
            return *c.Trash;
        };
    // The trash may already hold files from earlier tests, so the checks below look at what was
    // added, not at the total.
    const QStringList trashedBefore = TrashedFiles();
    h.ClickFile("a.jpg");
    h.Boxes().AskAnswers = c.Answers;
    h.Form().DeleteImage1->trigger();

    // Stops the test on a wrong count, because Calls[0], and Calls[1] for two questions, are read
    // below.
    ASSERT_EQ(h.Boxes().CountOf("ask"), c.Questions);
    const auto& first = h.Boxes().Calls[0];
    EXPECT_EQ(first.Title, "Confirm");
    EXPECT_EQ(first.Text,
              "Move \"a.jpg\" to the trash?\n\nIt is in " + h.Dir() + " and can be restored from the trash.");
    EXPECT_EQ(first.Buttons, (QStringList{"Move to &Trash", "Cancel"}));
    EXPECT_EQ(first.DefaultButton, 0);
    if (c.Questions == 2) {
        const auto& second = h.Boxes().Calls[1];
        EXPECT_EQ(second.Text,
                  "\"a.jpg\" cannot be moved to the trash: its drive has none.\n\n"
                  "Delete it for good? It will be gone and cannot be restored.");
        EXPECT_EQ(second.Buttons, (QStringList{"&Delete for Good", "Cancel"}));
        EXPECT_EQ(second.DefaultButton, 1);  // Enter keeps the file
        // Reading c.Trash without a check relies on the table: both rows with two questions set an
        // outcome.
        EXPECT_EQ(second.Details, QString::fromStdString(c.Trash->Reason));
    }
    // The trash is tried once after the first question is answered with 0. A second question must
    // not try it again, so {0, 0} still gives 1.
    if (c.Trash) {
        EXPECT_EQ(trashCalls, c.Answers.front() == 0 ? 1 : 0);
    }

    EXPECT_EQ(QFile::exists(h.File("a.jpg")), c.StillThere);
    EXPECT_EQ(TrashedFiles().size() - trashedBefore.size(), c.InTrash ? 1 : 0);
    if (c.InTrash) {
        // The trash may store the file under a changed name when a.jpg is taken, so the new one is
        // found by taking the earlier names away; exactly one must be left.
        QStringList added = TrashedFiles();
        for (const QString& name : trashedBefore)
            added.removeOne(name);
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(ReadAll(TrashHome() + "/Trash/files/" + added[0]), original);
    }
    EXPECT_TRUE(QFile::exists(h.File("B.JPG")));
    // The list shows the folder as it is now.
    EXPECT_EQ(h.Files(), c.StillThere ? (QStringList{"a.jpg", "B.JPG"}) : QStringList{"B.JPG"});
    if (c.Error)
        EXPECT_EQ(h.Boxes().Errors.join("|").toStdString(), ("Cannot move file " + h.Dir() + c.Error).toStdString());
    else
        EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

// The second flag separates the two kinds of failure in the table. True, as here, leads to the
// second question with the reason as its details; false, as in TheTrashFails, leads to the error
// box and the file stays.
const qv::TrashOutcome NoTrash{false, true, "Unable to find or create trash directory"};

// In NoTrashThenKept the answers {0, 1} accept the trash, get the second question and cancel it:
// two questions, nothing trashed, a.jpg still there and no error.
const DeleteCase DeleteCases[] = {
    {"ToTheTrash", std::nullopt, {0}, 1, true, false, nullptr},
    {"Cancelled", std::nullopt, {1}, 1, false, true, nullptr},
    {"NoTrashThenDeletedForGood", NoTrash, {0, 0}, 2, false, false, nullptr},
    {"NoTrashThenKept", NoTrash, {0, 1}, 2, false, true, nullptr},
    {"TheTrashFails",
     qv::TrashOutcome{false, false, "Permission denied"},
     {0},
     1,
     false,
     true,
     "/a.jpg to the trash.\n\nPermission denied."},
};

INSTANTIATE_TEST_SUITE_P(FileList, Delete, testing::ValuesIn(DeleteCases),
                         [](const testing::TestParamInfo<DeleteCase>& c) { return std::string(c.param.Name); });

// A name that is not UTF-8 (a Latin-1 name from an old archive) is renamed and trashed
// by its own bytes, not by a lossy spelling of them.
TEST_F(FileCommands, NamesThatAreNotUtf8AreRenamedAndTrashed)
{
    const std::string folder = qv::NativePath(h.Dir());
    // The single byte FC is ü in Latin-1 but is not valid UTF-8. The escape ends at the "l"
    // because that is no hex digit; a letter from a to f there would be read as part of it.
    const std::string latin1 = folder + "/M\xFCller.jpg";
    qvtest::WriteBytes(latin1, qvtest::OwnJpeg(uitest::Solid(10, 10, Red)));
    h.Form().InputFilesList->Read();
    ASSERT_TRUE(h.Files().contains(QString::fromUtf8("Müller.jpg"))) << h.Files().join(", ").toStdString();

    h.ClickFile(QString::fromUtf8("Müller.jpg"));
    h.Boxes().InputAnswers = {QString::fromLatin1("renamed.jpg")};
    h.Form().RenameImage1->trigger();
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    // Looks for the raw bytes on disk. A rename that had spelt the name in UTF-8 would have missed
    // this file and left it in place.
    EXPECT_FALSE(qvtest::Exists(latin1));
    EXPECT_TRUE(qvtest::Exists(folder + "/renamed.jpg"));

    // The rename took the first file away, so a second one with the same bytes in its name is
    // written for the delete.
    qvtest::WriteBytes(latin1, qvtest::OwnJpeg(uitest::Solid(10, 10, Red)));
    h.Form().InputFilesList->Read();
    h.ClickFile(QString::fromUtf8("Müller.jpg"));
    h.Boxes().AskAnswers = {0};
    h.Form().DeleteImage1->trigger();
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_FALSE(qvtest::Exists(latin1));
}

TEST_F(FileCommands, ADeletedFileCannotBeAddedButAnEntryAddedBeforeStillShows)
{
    h.AddFile("a.jpg");
    h.ClickFile("B.JPG");
    // Removed behind the window's back: the list still shows B.JPG, and the add has to cope with a
    // file that is gone.
    ASSERT_TRUE(QFile::remove(h.File("B.JPG")));
    h.AddFile("B.JPG");
    EXPECT_EQ(h.Boxes().Errors, QStringList{"Cannot open file " + h.Dir() + "/B.JPG."});

    h.ClickFile("a.jpg");
    h.Boxes().AskAnswers = {0};
    h.Form().DeleteImage1->trigger();
    ASSERT_FALSE(QFile::exists(h.File("a.jpg")));
    h.ToggleScaled();  // shows entry 0 again, decoded from the bytes it holds
    EXPECT_EQ(h.Entries(), QStringList{"a.jpg"});
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(90, 90), Red));
    // Still the one error from adding B.JPG, so showing the deleted a.jpg again added none.
    EXPECT_EQ(h.Boxes().Errors.size(), 1);
}

// ---- rename ----

struct RenameCase {
    const char* Name;
    // nullopt is a cancelled box, an empty string is an accepted box with nothing in it; the table
    // expects both to change nothing.
    std::optional<QString> Answer;
    QStringList FilesAfter;  // names in the folder afterwards, which the file list shows
    const char* MovedTo;     // where a.jpg's bytes are afterwards
    // Without its full stop, which the test adds when it builds the whole message.
    const char* Reason;      // the reason the error box gives, or nullptr for no error
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.Name; }

class Rename : public FileCommands, public testing::WithParamInterface<RenameCase> {};

TEST_P(Rename, StartsFromTheNameNeverReplacesAndSaysWhyItFailed)
{
    const RenameCase& c = GetParam();
    // Kept to prove that a refused rename to B.JPG did not overwrite that file.
    const QByteArray b = ReadAll(h.File("B.JPG"));
    h.ClickFile("a.jpg");
    h.Boxes().InputAnswers = {c.Answer};
    h.Form().RenameImage1->trigger();

    ASSERT_EQ(h.Boxes().CountOf("input"), 1);
    const auto& box = h.Boxes().Calls[0];
    EXPECT_EQ(box.Title, "Rename a file");
    EXPECT_EQ(box.Text, "Change \"" + h.Dir() + "/a.jpg\" to: ");
    EXPECT_EQ(box.Value, "a.jpg");
    EXPECT_EQ(box.MaxLength, 255);

    // Sorted without regard to case, like the file list, so one FilesAfter serves for both.
    // Subfolders are left out, which is why "sub" is in no row.
    EXPECT_EQ(QDir(h.Dir()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase), c.FilesAfter);
    EXPECT_EQ(ReadAll(h.File(c.MovedTo)), original);
    EXPECT_EQ(ReadAll(h.File("B.JPG")), b);
    EXPECT_EQ(h.Files(), c.FilesAfter);
    // Each row with a Reason also has an Answer, which the message quotes as it was typed.
    if (c.Reason)
        EXPECT_EQ(
            h.Boxes().Errors.join("|").toStdString(),
            ("Cannot rename file " + h.Dir() + "/a.jpg to " + *c.Answer + ".\n\n" + c.Reason + ".").toStdString());
    else
        EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
}

// In IntoASubfolder the name is taken relative to the file's own folder: a.jpg leaves the list,
// FilesAfter is just B.JPG, and the bytes are found at sub/moved.jpg.
const RenameCase RenameCases[] = {
    {"Cancel", std::nullopt, {"a.jpg", "B.JPG"}, "a.jpg", nullptr},
    {"EmptyValue", QString(), {"a.jpg", "B.JPG"}, "a.jpg", nullptr},
    {"TheSameName", QString("a.jpg"), {"a.jpg", "B.JPG"}, "a.jpg", nullptr},
    {"NewName", QString("holiday.jpg"), {"B.JPG", "holiday.jpg"}, "holiday.jpg", nullptr},
    {"IntoASubfolder", QString("sub/moved.jpg"), {"B.JPG"}, "sub/moved.jpg", nullptr},
    {"ExistingNameIsRefused", QString("B.JPG"), {"a.jpg", "B.JPG"}, "a.jpg", "A file of that name exists"},
    {"ExistingFolderIsRefused", QString("sub"), {"a.jpg", "B.JPG"}, "a.jpg", "A file of that name exists"},
    {"AFolderThatIsNotThere", QString("nowhere/x.jpg"), {"a.jpg", "B.JPG"}, "a.jpg", "No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(FileList, Rename, testing::ValuesIn(RenameCases),
                         [](const testing::TestParamInfo<RenameCase>& c) { return std::string(c.param.Name); });

TEST_F(FileCommands, WithNoFileSelectedNothingIsAskedAndNothingChanges)
{
    // Answers are queued although no box is expected, so a box that did open would be answered and
    // then counted below.
    h.Boxes().AskAnswers = {0};
    h.Boxes().InputAnswers = {QString("x.jpg")};
    h.Form().DeleteImage1->trigger();
    h.Form().RenameImage1->trigger();
    EXPECT_EQ(h.Boxes().CountOf("ask") + h.Boxes().CountOf("input"), 0);
    // One error for each command, as both ask for the selected file while the index is -1.
    EXPECT_EQ(h.Boxes().Errors, (QStringList{"List index out of bounds (-1)", "List index out of bounds (-1)"}));
    EXPECT_EQ(QDir(h.Dir()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase), (QStringList{"a.jpg", "B.JPG"}));
}

}  // namespace
