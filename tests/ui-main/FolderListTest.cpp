// The folder list and the file list: what they show, opening folders, and the
// working folder that follows them.

#include "WindowHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using uitest::WindowHarness;

QStringList LevelsOf(const QString& folder)
{
    QStringList levels;
    for (QString path = folder;;) {
        levels.prepend(QDir(path).isRoot() ? path : QFileInfo(path).fileName());
        if (QDir(path).isRoot())
            break;
        path = QFileInfo(path).path();
    }
    return levels;
}

TEST(FileList, ShowsPlainJpegFilesSortedIgnoringCase)
{
    WindowHarness h;
    for (const char* name :
         {"b.JPG", "a.jpeg", "C.Jpg", "d.JPEG", ".hidden.jpg", "notes.txt", "pic.gif", "x.jpgx", "jpg", "e.jpg.bak"})
        uitest::WriteBytes(h.File(name), "x");
    QDir(h.Dir()).mkdir("folder.jpg");
    h.Start();
    EXPECT_EQ(h.Files(), (QStringList{"a.jpeg", "b.JPG", "C.Jpg", "d.JPEG"}));
    EXPECT_EQ(h.Form().InputFilesList->Directory(), h.Dir());
}

TEST(FolderList, ShowsEachLevelFromTheRootThenTheSortedSubfolders)
{
    WindowHarness h;
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden"})
        QDir(h.Dir()).mkdir(name);
    h.Start();
    QStringList expected = LevelsOf(QDir::currentPath());
    const int current = static_cast<int>(expected.size()) - 1;
    expected << "Alpha"
             << "beta"
             << "gamma";
    EXPECT_EQ(h.Folders(), expected);
    EXPECT_EQ(h.Form().DirectoryListBox->currentRow(), current);
    EXPECT_EQ(h.Form().DirectoryListBox->Directory(), QDir::currentPath());
}

TEST(FolderList, OpeningAFolderMovesTheFileListAndTheWorkingFolder)
{
    WindowHarness h;
    QDir(h.Dir()).mkpath("trip/day1");
    uitest::WriteBytes(h.File("top.jpg"), "x");
    uitest::WriteBytes(h.File("trip/beach.jpg"), "x");
    h.Start();
    const QString top = QDir::currentPath();

    h.OpenFolder("trip");  // double-click
    EXPECT_EQ(QDir::currentPath(), top + "/trip");
    EXPECT_EQ(h.Form().DirectoryListBox->Directory(), top + "/trip");
    EXPECT_EQ(h.Files(), QStringList{"beach.jpg"});
    EXPECT_EQ(h.Folders().mid(h.Folders().size() - 2), (QStringList{"trip", "day1"}));

    // Enter opens the highlighted entry: the level above.
    auto* folders = h.Form().DirectoryListBox;
    folders->setCurrentRow(folders->currentRow() - 1);
    QTest::keyClick(folders, Qt::Key_Return);
    EXPECT_EQ(QDir::currentPath(), top);
    EXPECT_EQ(h.Files(), QStringList{"top.jpg"});

    // Adding uses the folder shown: the rename box then names a file beside it.
    h.OpenFolder("trip");
    h.ClickFile("beach.jpg");
    EXPECT_EQ(h.Form().InputFilesList->FileName(), top + "/trip/beach.jpg");
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

TEST(FolderList, AFolderThatCannotBeEnteredIsReportedAndNothingChanges)
{
    WindowHarness h;
    QDir(h.Dir()).mkdir("gone");
    uitest::WriteBytes(h.File("here.jpg"), "x");
    h.Start();
    const QString top = QDir::currentPath();
    const QStringList folders = h.Folders();
    ASSERT_TRUE(QDir(h.Dir()).rmdir("gone"));  // removed while still listed

    h.OpenFolder("gone");
    EXPECT_EQ(h.Boxes().Errors, QStringList{"Cannot open folder " + top + "/gone: No such file or directory."});
    EXPECT_EQ(QDir::currentPath(), top);
    EXPECT_EQ(h.Form().DirectoryListBox->Directory(), top);
    EXPECT_EQ(h.Folders(), folders);
    EXPECT_EQ(h.Files(), QStringList{"here.jpg"});
}

TEST(FolderList, TheRootFolderIsItsOwnOnlyLevel)
{
    WindowHarness h;
    h.Start();
    h.Form().DirectoryListBox->SetDirectory("/");
    EXPECT_EQ(QDir::currentPath(), "/");
    EXPECT_EQ(h.Form().DirectoryListBox->Directory(), "/");
    EXPECT_EQ(h.Folders().front(), "/");
}

}  // namespace
