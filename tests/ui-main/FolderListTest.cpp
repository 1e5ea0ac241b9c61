// The folder list and the file list: what they show, opening folders, and the
// working folder that follows them.

#include "WindowHarness.h"

#include "FileNames.h"
#include "Pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using uitest::WindowHarness;

// Checks the two lists against real folders on disk and against the working folder of the process,
// which the folder list changes as it opens folders. Each test makes its files first, then starts
// the window, then opens folders by name and compares rows, paths and errors. LevelsOf works out
// the rows expected above the subfolders: it walks from a folder up to the root and puts each name
// in front, so /tmp/x gives "/", "tmp", "x". The later tests follow names that are not valid UTF-8
// from the disk through the window's strings and back.
QStringList LevelsOf(const QString& folder)
{
    QStringList levels;
    for (QString path = folder;;) {
        // The root has no file name of its own, so its path is used; otherwise the first row would
        // be an empty string.
        levels.prepend(QDir(path).isRoot() ? path : QFileInfo(path).fileName());
        if (QDir(path).isRoot())
            break;
        path = QFileInfo(path).path();
    }
    return levels;
}

// The files hold a single "x", so the list goes by names and not by contents. Left out are hidden
// files, "jpg" without a dot, endings that merely contain .jpg, and the folder named folder.jpg.
TEST(FileList, ShowsPlainJpegFilesSortedIgnoringCase)
{
    WindowHarness h;
    for (const char* name :
         {"b.JPG", "a.jpeg", "C.Jpg", "d.JPEG", ".hidden.jpg", "notes.txt", "pic.gif", "x.jpgx", "jpg", "e.jpg.bak"})
        uitest::WriteBytes(h.File(name), "x");
    QDir(h.Dir()).mkdir("folder.jpg");
    h.Start();
    // An order by character codes would put C.Jpg first, since capitals come before small letters
    // there.
    EXPECT_EQ(h.Files(), (QStringList{"a.jpeg", "b.JPG", "C.Jpg", "d.JPEG"}));
    EXPECT_EQ(h.Form().InputFilesList->Directory(), h.Dir());
}

TEST(FolderList, ShowsEachLevelFromTheRootThenTheSortedSubfolders)
{
    WindowHarness h;
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden"})
        QDir(h.Dir()).mkdir(name);
    h.Start();
    // Read after Start, because the window sets the working folder when it opens.
    QStringList expected = LevelsOf(QDir::currentPath());
    // The row of the current folder, counted before the subfolders are appended: "/", "tmp", "x"
    // gives row 2.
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
    // The folder just opened is the last of the levels, and its one subfolder follows it.
    EXPECT_EQ(h.Folders().mid(h.Folders().size() - 2), (QStringList{"trip", "day1"}));

    // Enter opens the highlighted entry: the level above.
    auto* folders = h.Form().DirectoryListBox;
    // The row above the current folder is its parent, as the levels run from the root downwards.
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
    // Kept to show that the failed opening leaves the list as it was, with the vanished folder
    // still in it.
    const QStringList folders = h.Folders();
    ASSERT_TRUE(QDir(h.Dir()).rmdir("gone"));  // removed while still listed

    h.OpenFolder("gone");
    // The reason after the colon is the system's own text for a path that does not exist.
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
    // What follows the first row depends on the machine the test runs on, so only the root itself
    // is compared.
    EXPECT_EQ(h.Folders().front(), "/");
}

// Paths carry the file system's bytes through the windows' strings and back, whatever
// they are; valid UTF-8 reads as itself.
TEST(FolderNames, BytesSurviveTheWindowsStrings)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        // Whether the bytes are valid UTF-8 as a whole; it decides below if the string must equal
        // the plain decoding or differ from it.
        bool utf8;
    };
    // In the Latin-1 row EA would begin a sequence of three bytes, but "t" cannot continue it. In
    // "lone 0x80 after a pair" the first four bytes become the units D83D DC80 and the stray byte
    // another DC80; on the way back the first DC80 belongs to its pair and the second has to
    // become the single byte 80 again.
    const Case cases[] = {
        {"plain", "/photos/trip 2024", true},
        {"accents and ideographs", "/photos/f\xC3\xAAte/\xE6\x97\xA5\xE6\x9C\xAC", true},
        // Its second UTF-16 unit, U+DC80, is also how a lone byte 0x80 is kept.
        {"outside the basic plane", "/photos/\xF0\x9F\x92\x80", true},
        {"Latin-1", "/photos/f\xEAte", false},
        {"lone 0x80 after a pair", "/\xF0\x9F\x92\x80\x80", false},
        {"overlong slash", "/a\xC0\xAF", false},
        {"encoded surrogate", "/\xED\xA0\x80", false},
        {"cut short", "/\xE6\x97", false},
        {"beyond Unicode", "/\xF5\x80\x80\x80", false},
        {"every high byte",
         [] {
             QByteArray all("/");
             // An int counter, since one of eight bits could never exceed FF and the loop would
             // not end.
             for (int b = 0x80; b <= 0xFF; ++b)
                 all += static_cast<char>(b);
             return all;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString carried = qv::PathFromNative(c.bytes);
        EXPECT_EQ(qv::NativePath(carried), c.bytes.toStdString());
        // Qt's own decoding puts replacement characters where bytes are invalid and so loses them.
        // An equal string in the second branch would mean that the path could not be turned back.
        if (c.utf8)
            EXPECT_EQ(carried, QString::fromUtf8(c.bytes));
        else
            EXPECT_NE(carried, QString::fromUtf8(c.bytes));
    }
    // The same folder name twice in one path, first in UTF-8 and then in Latin-1. Decoding the
    // path as a whole would spoil one of the two.
    EXPECT_EQ(qv::ShownPath("/photos/f\xC3\xAAte/f\xEAte"), QString::fromUtf8("/photos/fête/fête"))
        << "each name read on its own";
}

// A folder whose name is not UTF-8 (from an old archive) is listed, shown in Latin-1,
// opened, and its pictures added, by its own bytes.
TEST(FolderList, AFolderNamedInLatin1IsListedOpenedAndItsPicturesAdded)
{
    WindowHarness h;
    const std::string top = qv::NativePath(h.Dir());
    const std::string folder = top + "/f\xEAte";
    // Made by the system call with the raw bytes, so that no string conversion can change the name
    // before the window sees it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    qvtest::WriteBytes(folder + "/caf\xE9.jpg", qvtest::OwnJpeg(uitest::Solid(12, 8, Qt::red)));
    h.Start();
    ASSERT_TRUE(h.Folders().contains(QString::fromUtf8("fête"))) << h.Folders().join(", ").toStdString();

    h.OpenFolder(QString::fromUtf8("fête"));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_EQ(qv::NativePath(h.Form().DirectoryListBox->Directory()), folder);
    // Asks the system directly, so the bytes of the working folder are compared without passing
    // through a QString.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), folder);
    EXPECT_EQ(h.Folders().back(), QString::fromUtf8("fête")) << "the level shown in Latin-1";
    EXPECT_EQ(h.Files(), QStringList{QString::fromUtf8("café.jpg")});

    h.AddFile(QString::fromUtf8("café.jpg"));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_EQ(h.Entries(), QStringList{QString::fromUtf8("café.jpg")});
    EXPECT_FALSE(h.Displayed().isNull()) << "the picture was read and shown";

    // And back up by the level above.
    h.OpenFolder(QString::fromUtf8(QFileInfo(h.Dir()).fileName().toUtf8()));
    EXPECT_EQ(qv::NativePath(h.Form().DirectoryListBox->Directory()), top);
}

}  // namespace
