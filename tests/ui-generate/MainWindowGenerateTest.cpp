// Pressing "Generate" in the main window, through to the files on disk.

#include "Dialogs.h"
#include "Errors.h"
#include "ExifBuilder.h"
#include "FileNames.h"
#include "Generate.h"
#include "GenerateTestSupport.h"
#include "Main.h"
#include "Pictures.h"
#include "QualitySlider.h"
#include "RadioGroup.h"
#include "SpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>

using namespace uitest;

namespace {

// Each test gets its own two folders, three photos and a freshly built window. The windows live in
// the globals qv::Form1 and qv::GenerateForm, so two of these tests cannot share a process at the
// same time. The dialogs member exists before SetUp and goes after TearDown, so it covers the
// whole life of both windows.
class MainWindowGenerateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(pictures.isValid());
        ASSERT_TRUE(pages.isValid());
        // One landscape, one portrait and one square picture, with different content, so a copy or
        // thumbnail written under the wrong name fails the byte comparisons.
        WriteJpeg(pictures.filePath("a.jpg"), 160, 120, 1);
        WriteJpeg(pictures.filePath("b.jpg"), 90, 150, 2);
        WriteJpeg(pictures.filePath("c.jpg"), 120, 120, 3);
        workingFolder = QDir::currentPath();
        // The current folder belongs to the whole process, hence the old one is noted first. It is
        // changed before the window is built; a later test re-reads the file list without naming a
        // folder and expects the files of this one.
        ASSERT_TRUE(QDir::setCurrent(pictures.path()));
        // Start-up: the main window, then the settings dialog, hidden.
        qv::Form1 = new qv::TForm1;
        // The dialog is built on the window, so the window has to exist first.
        qv::GenerateForm = new qv::TGenerateForm(qv::Form1);
        qv::Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qv::Form1));
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the dialog was given the window when built, so it goes while the
        // window still exists.
        delete qv::GenerateForm;
        delete qv::Form1;
        qv::Form1 = nullptr;
        // Leaves the temporary folder before the fixture's QTemporaryDir members remove it, and
        // gives the next test the same starting folder.
        QDir::setCurrent(workingFolder);
    }

    // The program started again: a new window and settings dialog, as at start-up.
    void Restart()
    {
        // The folders and the fake dialogs with their recorded calls survive; whatever the windows
        // held in memory does not. What a test finds afterwards must therefore come from disk.
        // Pointers to the old windows' widgets are dead from here on, so read them again through
        // qv::Form1.
        delete qv::GenerateForm;
        delete qv::Form1;
        qv::Form1 = new qv::TForm1;
        qv::GenerateForm = new qv::TGenerateForm(qv::Form1);
        qv::Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qv::Form1));
    }

    void ClickEntry(int row)
    {
        // The click goes to the viewport because visualItemRect answers in viewport coordinates.
        // Selecting an entry can start loading, so the wait lets the caption box and preview
        // settle before the caller goes on.
        QListWidget* list = qv::Form1->SelectedFilesList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        EXPECT_TRUE(WaitForLoader(*qv::Form1));
    }

    // Leaves three entries in the order a, b, c, the last one selected. The captions cover plain
    // text, none at all, and markup that must reach the page untouched.
    void AddWithCaptions()
    {
        const char* captions[] = {"One", "", "<B>Three</B>"};
        int row = 0;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            qv::Form1->AddFile(pictures.path(), QString::fromLatin1(name));
            // The entry has to be in the list before ClickEntry looks up its row.
            ASSERT_TRUE(WaitForLoader(*qv::Form1));
            ClickEntry(row);
            qv::Form1->CaptionEdit->setFocus();
            // Typing replaces whatever the box holds. For the empty caption no key is sent, so the
            // second entry stays as it was loaded.
            qv::Form1->CaptionEdit->selectAll();
            QTest::keyClicks(qv::Form1->CaptionEdit, QString::fromLatin1(captions[row]));
            ++row;
        }
    }

    // Photos are read from one folder and pages written to the other, so anything a run leaves in
    // the wrong place shows up in a plain listing.
    QTemporaryDir pictures;
    QTemporaryDir pages;
    FakeDialogs dialogs{GenerateAnswers};
    QString workingFolder;
};

// Goes through save box, settings dialog and run once, with settings changed from their defaults,
// then compares the page and its copies and thumbnails byte for byte.
TEST_F(MainWindowGenerateTest, GenerateButtonWritesThePageFromTheSelection)
{
    AddWithCaptions();
    ClickEntry(1);  // another entry than the first is selected
    // The user's own header, ending with a line break as the default one does.
    qv::Form1->PrelimMemo->setPlainText("<HTML>\n<HEAD>\n<TITLE>Holiday</TITLE>\n</HEAD>\n<BODY>\n<H1>Holiday</H1>\n");
    // Read back from the editor instead of reusing the literal, so the later comparison is between
    // two readings of the same widget.
    const QString headerBefore = qv::Form1->PrelimMemo->toPlainText();

    dialogs.SaveAnswers = {pages.filePath("album.html")};
    Bytes preview;
    // Runs while the settings dialog is open, inside the click on Generate. Capturing locals by
    // reference works because that click returns before they go out of scope.
    dialogs.DialogAction = [&](QDialog& dialog) {
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        // Taken before the slider moves, so it must match quality 100 and not the 90 chosen below.
        preview = form.PreviewBytes();
        form.ColumnSpin->setFocus();
        // Emptied first, so that the typed 2 becomes the whole value and is not added to the
        // digits already there.
        form.ColumnSpin->SetText(QString());
        QTest::keyClicks(form.ColumnSpin, "2");
        form.CaptionAlignRadio->Button(0)->click();
        form.CompressionSlider->setFocus();
        // One key press moves the slider by 10, from 100 to 90, the quality the written thumbnails
        // are checked against.
        QTest::keyClick(form.CompressionSlider, Qt::Key_Down);
        // Must come last: it confirms the dialog with the values set above.
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    };
    ASSERT_TRUE(qv::Form1->GenerateButton->isEnabled());
    // The click lasts through both dialogs and the run, which is why the files can be read
    // straight after it.
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);

    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    EXPECT_EQ(preview, ExpectedThumbnail(pictures.filePath("a.jpg"), 100)) << "the first entry, not the selected one";
    // One cell for each entry, in list order. The empty caption leaves nothing after the closing
    // link, and the third caption's tags stand in the page as typed.
    const char* cells[] = {
        "        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" ALIGN=Top></A>One",
        "        <A HREF=\"b.jpg\"><IMG SRC=\"Thumbb.jpg\" ALT=\"\" ALIGN=Top></A>",
        "        <A HREF=\"c.jpg\"><IMG SRC=\"Thumbc.jpg\" ALT=\"\" ALIGN=Top></A><B>Three</B>",
    };
    // Three pictures in two columns make one row of two cells and one row of a single cell, with
    // no filler cell. Line breaks typed as a bare newline come out as CR LF, and the header's own
    // final break is not doubled before the table.
    const std::string expected = std::string("<HTML>\r\n<HEAD>\r\n") +
        "<TITLE>Holiday</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<H1>Holiday</H1>\r\n"
        "<TABLE WIDTH = \"100%\" BORDER=\"1\">\r\n<TR>\r\n"
        "     <TD>\r\n" +
        cells[0] +
        "\r\n     </TD>\r\n"
        "     <TD>\r\n" +
        cells[1] +
        "\r\n     </TD>\r\n"
        "</TR>\r\n<TR>\r\n"
        "     <TD>\r\n" +
        cells[2] +
        "\r\n     </TD>\r\n"
        "</TR>\r\n</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
    // ReadText has to keep the CR LF pairs, since the expected text spells them out.
    EXPECT_EQ(ReadText(pages.filePath("album.html")), expected);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        SCOPED_TRACE(name);
        // The copies are the photos' own bytes, not pictures encoded again; only the thumbnails
        // depend on the quality.
        EXPECT_EQ(ReadFile(pages.filePath(name)), ReadFile(pictures.filePath(name)));
        EXPECT_EQ(ReadFile(pages.filePath(QString("Thumb") + name)), ExpectedThumbnail(pictures.filePath(name), 90));
    }
    EXPECT_EQ(qv::Form1->PrelimMemo->toPlainText(), headerBefore) << "the header editor keeps what the user typed";
    EXPECT_EQ(FilesIn(pictures.path()), (QStringList{"a.jpg", "b.jpg", "c.jpg"})) << "no preview in the photos' folder";
    EXPECT_EQ(qv::Form1->SelectedFilesList->currentRow(), 1);
    // The path just saved to becomes the starting point of the next save box.
    EXPECT_EQ(qv::Form1->SaveDialog1.InitialPath, pages.filePath("album.html"));
}

// Cancels each box in turn, which also pins their order: the save box comes first, and the
// settings dialog appears only once a path is chosen.
TEST_F(MainWindowGenerateTest, CancelInEitherDialogLeavesThePageFolderEmpty)
{
    AddWithCaptions();
    // An empty optional stands for Cancel in the save box, so the settings dialog must not be
    // shown and the count stays 0.
    dialogs.SaveAnswers = {std::nullopt};
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.Shown, 0);

    dialogs.SaveAnswers = {pages.filePath("album.html")};
    dialogs.DialogAction = [](QDialog& dialog) {
        // BitBtn2 is the way out without a run, BitBtn1 the one that goes on.
        QTest::mouseClick(static_cast<qv::TGenerateForm&>(dialog).BitBtn2, Qt::LeftButton);
    };
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    // Shown counts over the whole test: 0 from the first click plus 1 from the second.
    EXPECT_EQ(dialogs.Shown, 1);
    EXPECT_TRUE(FilesIn(pages.path()).isEmpty());
    EXPECT_TRUE(dialogs.Errors.isEmpty());
    EXPECT_EQ(FilesIn(pictures.path()), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(MainWindowGenerateTest, TheSettingsDialogOpensOverTheMiddleOfTheWindow)
{
    AddWithCaptions();
    // Moved away from where the window first appeared, so that a dialog placed on its own and not
    // by the window is likely to miss the middle.
    qv::Form1->move(150, 90);
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    QPoint dialogMiddle, windowMiddle;
    dialogs.DialogAction = [&](QDialog& dialog) {
        // Both frames are measured while the dialog is open, as its position means nothing once it
        // has closed. The frame geometry includes the title bars.
        dialogMiddle = dialog.frameGeometry().center();
        windowMiddle = qv::Form1->frameGeometry().center();
        QTest::mouseClick(static_cast<qv::TGenerateForm&>(dialog).BitBtn2, Qt::LeftButton);
    };
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.Shown, 1);
    // The horizontal and vertical differences are added up, so 2 pixels across and 2 down still
    // pass. This leaves room for halves lost when a size is odd.
    EXPECT_LE((dialogMiddle - windowMiddle).manhattanLength(), 4)
        << dialogMiddle.x() << "," << dialogMiddle.y() << " and " << windowMiddle.x() << "," << windowMiddle.y();
}

// A picture too wide for a thumbnail of more than one row stops the run: the box names
// it and says why in words, with the failure's own text kept.
TEST_F(MainWindowGenerateTest, APictureTooWideForAThumbnailIsNamedAndPutInWords)
{
    // At 100 pixels wide the height would be 40 * 100 / 2560 = 1.56, which leaves a single row.
    WriteFile(pictures.filePath("pano.jpg"), qvtest::MakeJpeg(2560, 40, 7));
    // The ordinary picture comes first, so the run fails on its second entry, and the message has
    // to name that one.
    for (const char* name : {"a.jpg", "pano.jpg"}) {
        qv::Form1->AddFile(pictures.path(), QString::fromLatin1(name));
        ASSERT_TRUE(WaitForLoader(*qv::Form1));
    }
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    dialogs.DialogAction = [](QDialog& dialog) {
        QTest::mouseClick(static_cast<qv::TGenerateForm&>(dialog).BitBtn1, Qt::LeftButton);
    };
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.Errors.join("|").toStdString(),
              "pano.jpg: too wide for a 100-pixel thumbnail (2560 x 40; Floating point division by zero)");
    // The first picture was fine, yet no page may exist after a run that stopped.
    EXPECT_FALSE(QFile::exists(pages.filePath("album.html")));
}

// Names that are not plain English, one of them not even UTF-8 (a Latin-1 name from an
// old archive), go through the file list, the selection and the run; captions and the
// header keep every character as typed, no-break spaces included.
TEST_F(MainWindowGenerateTest, NamesInEveryLanguageAndTextAsTyped)
{
    // Paths are kept as byte strings here, because a QString cannot carry the Latin-1 name back to
    // the file system unchanged.
    const std::string folder = qv::NativePath(pictures.path());
    // A lone FC byte is the Latin-1 letter but is not valid UTF-8.
    const std::string latin1 = "M\xFCller.jpg";
    const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.jpg";  // Ελλάδα.jpg
    // A colon is allowed in a Linux file name but not unescaped in the first segment of a relative
    // link, hence the %3A expected below.
    const std::string stamp = "2024-05-01T10:30:00.jpg";
    unsigned seed = 10;
    // Seeds 10, 11 and 12 make three different pictures, so copies that swapped names would be
    // noticed.
    for (const std::string& name : {latin1, greek, stamp})
        qvtest::WriteBytes(folder + "/" + name, qvtest::MakeJpeg(120, 90, seed++));
    // The files were written after the window came up, so the list has to be read again to show
    // them.
    qv::Form1->InputFilesList->Read();

    QListWidget* files = qv::Form1->InputFilesList;
    // What the list shows is readable text, also for the Latin-1 name, so here the shown name and
    // the bytes on disk differ.
    for (const QString& shown :
         {QString::fromUtf8("Müller.jpg"), QString::fromUtf8("Ελλάδα.jpg"), QString::fromStdString(stamp)}) {
        const QList<QListWidgetItem*> found = files->findItems(shown, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << shown.toStdString();
        const QPoint at = files->visualItemRect(found.front()).center();
        // The double click adds the file to the selection, which the count of three below
        // confirms.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, at);
    }
    ASSERT_TRUE(WaitForLoader(*qv::Form1));
    // The errors are printed with a wrong count, since a file that could not be loaded would
    // explain it.
    ASSERT_EQ(qv::Form1->SelectedFilesList->count(), 3) << dialogs.Errors.join("; ").toStdString();
    EXPECT_EQ(qv::Form1->SelectedFilesList->item(0)->text(), QString::fromUtf8("Müller.jpg"));

    ClickEntry(0);
    qv::Form1->CaptionEdit->setFocus();
    Type(qv::Form1->CaptionEdit, QString::fromUtf8("Caf\u00E9\u00A0au lait, Stra\u00DFe"));
    ClickEntry(1);
    // The trailing space is deliberate: it must still stand between the word and the pasted
    // character in the page.
    Type(qv::Form1->CaptionEdit, QString::fromUtf8("\u0391\u03B8\u03AE\u03BD\u03B1 "));
    // This character takes two QChars, so it goes in as one piece instead of key by key.
    qv::Form1->CaptionEdit->insert(QString::fromUtf8("\U0001F600"));  // pasted
    // QPlainTextEdit::toPlainText turns a no-break space into an ordinary one. The one in this
    // title therefore shows whether the text reaches the page by a way that keeps it.
    qv::Form1->PrelimMemo->setPlainText(
        QString::fromUtf8("<HTML>\n<HEAD>\n<TITLE>Gr\u00FC\u00DFe\u00A0aus Wien</TITLE>\n</HEAD>\n<BODY>\n"));
    // Ends without a line break, while the page is expected to end with one.
    qv::Form1->EndMemo->setPlainText(QString::fromUtf8("<P>\u00A9\u00A0me</P>\n</BODY>\n</HTML>"));

    dialogs.SaveAnswers = {pages.filePath("album.html")};
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();

    const std::string page = ReadText(pages.filePath("album.html"));
    // The page gains a UTF-8 META line right after HEAD, which the all-ASCII page of the first
    // test does not have. Links escape the name's raw bytes: the Latin-1 letter is %FC, the Greek
    // ones two bytes each. The literals are split after some escapes because a following a or e
    // would be read as another hex digit. ALIGN=Bottom is what an untouched dialog gives.
    for (const std::string& piece : {
             std::string("<HEAD>\r\n<META CHARSET=\"UTF-8\">\r\n<TITLE>Gr\xC3\xBC\xC3\x9F"
                         "e\xC2\xA0"
                         "aus Wien</TITLE>"),
             std::string("<A HREF=\"M%FCller.jpg\"><IMG SRC=\"ThumbM%FCller.jpg\" ALT=\"\" ALIGN=Bottom></A>"
                         "Caf\xC3\xA9\xC2\xA0"
                         "au lait, Stra\xC3\x9F"
                         "e"),
             std::string("<A HREF=\"%CE%95%CE%BB%CE%BB%CE%AC%CE%B4%CE%B1.jpg\">"),
             std::string("\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xF0\x9F\x98\x80\r\n"),
             std::string("<A HREF=\"2024-05-01T10%3A30%3A00.jpg\">"),
             std::string("<P>\xC2\xA9\xC2\xA0me</P>\r\n</BODY>\r\n</HTML>\r\n"),
         })
        EXPECT_NE(page.find(piece), std::string::npos) << piece << "\nin\n" << page;
    const std::string out = qv::NativePath(pages.path());
    // Copies and thumbnails must carry the same raw bytes in their names as the originals, so they
    // are looked up by byte path.
    for (const std::string& name : {latin1, greek, stamp}) {
        EXPECT_EQ(qvtest::ReadBytes(out + "/" + name), qvtest::ReadBytes(folder + "/" + name)) << name;
        EXPECT_TRUE(qvtest::Exists(out + "/Thumb" + name)) << name;
    }
    // QTemporaryDir cannot remove a file whose name Qt cannot spell.
    for (const std::string& path : {folder + "/" + latin1, out + "/" + latin1, out + "/Thumb" + latin1})
        std::remove(path.c_str());
}

// Photographs that carry where they were taken: the completion message says so, and the
// settings dialog's check box (off at first) makes copies without it.
TEST_F(MainWindowGenerateTest, TheLocationIsToldAndRemovedOnRequest)
{
    // The complete file is kept in memory, so that the copy and the original can each be compared
    // with it later.
    const qvtest::Bytes located = qvtest::WithSegments(
        qvtest::MakeJpeg(120, 90, 4), {qvtest::ExifSegment(qvtest::LayTiff(qvtest::PhoneExif(1, true)).Data)});
    WriteFile(pictures.filePath("trip.jpg"), located);
    qv::Form1->AddFile(pictures.path(), QStringLiteral("trip.jpg"));
    // This picture has no location, which is why the messages speak of 1 of 2.
    qv::Form1->AddFile(pictures.path(), QStringLiteral("a.jpg"));
    ASSERT_TRUE(WaitForLoader(*qv::Form1));
    // Keeping comes first: the dialog object is the same in both rounds, so the box can be seen in
    // its starting state only before a round has ticked it. The second round's click then turns it
    // on from off.
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        dialogs.Infos.clear();
        dialogs.SaveAnswers = {pages.filePath(remove ? "removed.html" : "kept.html")};
        dialogs.YesNoAnswers = {true};
        bool offAtFirst = false;
        dialogs.DialogAction = [&](QDialog& dialog) {
            auto& form = static_cast<qv::TGenerateForm&>(dialog);
            // Read before any click. It is noted here and checked after the run.
            offAtFirst = !form.RemoveLocationCheck->isChecked();
            if (remove)
                QTest::mouseClick(form.RemoveLocationCheck, Qt::LeftButton, {}, QPoint(5, 10));
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        };
        QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
        ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
        // The list was emptied at the top of the round, so exactly one message belongs to this
        // run.
        ASSERT_EQ(dialogs.Infos.size(), 1);
        if (!remove) {
            EXPECT_TRUE(offAtFirst);
            // Only the end is compared, as this test does not care how the message begins.
            EXPECT_TRUE(dialogs.Infos[0].endsWith(
                "1 of 2 pictures carries the place where it was taken (GPS): trip.jpg; its copy keeps it (\"Remove GPS "
                "location from copies\" in the page settings removes it)."))
                << dialogs.Infos[0].toStdString();
            // Kept means untouched: the copy equals the source byte for byte, location included.
            EXPECT_EQ(ReadFile(pages.filePath("trip.jpg")), located);
        } else {
            EXPECT_TRUE(dialogs.Infos[0].endsWith(
                "1 of 2 pictures carried the place where it was taken (GPS): trip.jpg; it was removed from its copy."))
                << dialogs.Infos[0].toStdString();
            // Removing changes the bytes, so the copy is read for its facts instead of being
            // compared with the source.
            EXPECT_FALSE(qv::ReadPictureFacts(ReadFile(pages.filePath("trip.jpg"))).HasLocation);
        }
        // Asking for removal must not alter a picture that has no location to remove.
        EXPECT_EQ(ReadFile(pages.filePath("a.jpg")), ReadFile(pictures.filePath("a.jpg")));
        EXPECT_EQ(ReadFile(pictures.filePath("trip.jpg")), located) << "the original keeps it";
    }
}

// A location that cannot be removed is refused before anything is written, and the box
// says why and what to do: beside the pictures the copy would be the original itself; a
// position in extended XMP cannot be cleared safely.
TEST_F(MainWindowGenerateTest, AnUnremovableLocationIsRefusedSayingWhy)
{
    // The same kind of location is removed without trouble in the test above, so only the choice
    // of folder can be the reason for refusing it.
    WriteFile(pictures.filePath("trip.jpg"),
              qvtest::WithSegments(qvtest::MakeJpeg(120, 90, 4),
                                   {qvtest::ExifSegment(qvtest::LayTiff(qvtest::PhoneExif(1, true)).Data)}));
    // This one goes to a separate folder, which leaves the form of its metadata as the only
    // reason.
    WriteFile(pictures.filePath("odd.jpg"),
              qvtest::WithSegments(qvtest::MakeJpeg(60, 40, 5), qvtest::ExtendedXmpLatitude(80)));
    // The page path selects the folder the run writes to, and box is the full text expected in the
    // error box.
    struct Case {
        const char* label;
        QString picture, page, box;
    };
    const Case cases[] = {
        {"beside the pictures", "trip.jpg", pictures.filePath("index.html"),
         "Cannot remove the location from " + pictures.filePath("trip.jpg") +
             ".\n\nThe page goes beside the picture, so its copy is the picture's own file, which is never "
             "changed; write the page into another folder."},
        {"in extended XMP", "odd.jpg", pages.filePath("index.html"),
         "Cannot remove the location from " + pictures.filePath("odd.jpg") +
             ".\n\nThe picture records it in a form that cannot be cleared without risk to the rest of its "
             "metadata; keep the locations, or leave the picture out."},
    };
    // Both cases run in one window, so each has to leave the selection empty and must allow for
    // settings the dialog kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qv::Form1->AddFile(pictures.path(), c.picture);
        qv::Form1->AddFile(pictures.path(), QStringLiteral("a.jpg"));
        ASSERT_TRUE(WaitForLoader(*qv::Form1));
        // Listed after the pictures are added and just before the run, so that a difference can
        // only come from Generate.
        const QStringList picturesBefore = FilesIn(pictures.path()), pagesBefore = FilesIn(pages.path());
        dialogs.Errors.clear();
        dialogs.SaveAnswers = {c.page};
        dialogs.YesNoAnswers = {true};
        dialogs.DialogAction = [](QDialog& dialog) {
            auto& form = static_cast<qv::TGenerateForm&>(dialog);
            // A click toggles the box; without this test the second case would switch removal off
            // and the run would not be refused.
            if (!form.RemoveLocationCheck->isChecked())  // the dialog keeps it from the last showing
                QTest::mouseClick(form.RemoveLocationCheck, Qt::LeftButton, {}, QPoint(5, 10));
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        };
        QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
        // Comparing the whole list also shows that one box appeared, not several.
        EXPECT_EQ(dialogs.Errors, QStringList{c.box});
        EXPECT_EQ(FilesIn(pictures.path()), picturesBefore) << "nothing written";
        EXPECT_EQ(FilesIn(pages.path()), pagesBefore) << "nothing written";
        // Otherwise the first case's picture would still be selected in the second.
        qv::Form1->SelectedFilesList->Clear();
    }
}

// What a file is on disk: its bytes, and which file it is and when it was written, so
// that a file left alone can be told from one written again with the same bytes.
struct FileState {
    Bytes Content;
    // Changes when a file is replaced by a newly created one, even if the bytes are equal.
    ino_t Inode = 0;
    // Catches a file rewritten in place, which keeps its inode. In nanoseconds, since two writes
    // can fall within the same second.
    std::int64_t WrittenNs = 0;
    bool operator==(const FileState&) const = default;
};

// Takes a snapshot keyed by file name. Comparing two of them as maps fails on a changed file and
// also on one added or removed.
std::map<QString, FileState> FolderState(const QString& folder)
{
    std::map<QString, FileState> files;
    for (const QString& name : FilesIn(folder)) {
        struct stat st {};
        // encodeName turns the QString into the bytes the system call needs.
        EXPECT_EQ(::stat(QFile::encodeName(folder + "/" + name).constData(), &st), 0);
        // Seconds are scaled up before the nanoseconds are added: 2 s and 5 ns give 2,000,000,005.
        // The 64-bit type is fixed before the multiplication, so the product has room.
        files[name] = {ReadFile(folder + "/" + name), st.st_ino,
                       std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return files;
}

// The user's settings for the album: 3 columns, no border, captions right, quality 60.
void ChooseAlbumSettings(QDialog& dialog)
{
    auto& form = static_cast<qv::TGenerateForm&>(dialog);
    form.ColumnSpin->setFocus();
    // Cleared before typing, here and for the border, so that the typed digit is the whole value.
    form.ColumnSpin->SetText(QString());
    QTest::keyClicks(form.ColumnSpin, "3");
    form.LineSizeSpin->setFocus();
    form.LineSizeSpin->SetText(QString());
    QTest::keyClicks(form.LineSizeSpin, "0");
    // The third choice reads back as "Right". In the page it appears as ALIGN=Left on the image,
    // which puts the caption to its right.
    form.CaptionAlignRadio->Button(2)->click();
    form.CompressionSlider->setFocus();
    // Four steps of 10 from 100 give 60. This counts on a slider still at its starting value, so
    // call it only for a page's first showing.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(form.CompressionSlider, Qt::Key_Down);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
}

// A page made, the program started again, the page read back and generated with no
// change: the same files, none of them written again, every thumbnail from the cache.
// The settings dialog comes up with the page's settings, its quality included.
TEST_F(MainWindowGenerateTest, AReopenedPageGeneratesTheSameFilesAndWritesOnlyWhatChanged)
{
    AddWithCaptions();
    qv::Form1->PrelimMemo->setPlainText("<HTML>\n<HEAD>\n<TITLE>Trip</TITLE>\n</HEAD>\n<BODY>\n<H1>Trip</H1>\n");
    qv::Form1->EndMemo->setPlainText("<P>The end\u00A0&copy;</P>\n</BODY>\n</HTML>");
    const QString page = pages.filePath("album.html");
    dialogs.SaveAnswers = {page};
    dialogs.DialogAction = ChooseAlbumSettings;
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    // Three pictures, three thumbnails made and put into the cache. This is the count that must be
    // 0 once the page is reopened.
    ASSERT_EQ(qv::Form1->Thumbnails()->Statistics().Stored, 3u);
    const std::map<QString, FileState> made = FolderState(pages.path());
    // The page, three copies and three thumbnails: 1 + 3 + 3 = 7.
    ASSERT_EQ(made.size(), 7u);

    // From here the settings, captions and list can only come from the page and other files on
    // disk.
    Restart();
    dialogs.OpenAnswers = {page};
    qv::Form1->OpenPage1->trigger();
    ASSERT_TRUE(WaitForLoader(*qv::Form1));
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();

    struct Shown {
        int Quality = 0, Columns = 0, Border = 0;
        QString Align;
    };
    // Gains one element each time the dialog is confirmed through the lambda below, so an index is
    // the number of the showing since the restart.
    std::vector<Shown> shown;
    // Notes the values before the click that confirms the dialog, and changes none, so the run
    // uses just what the dialog offered.
    const auto confirmAsShown = [&](QDialog& dialog) {
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        shown.push_back({form.CompressionSlider->value(), form.ColumnSpin->Value(), form.LineSizeSpin->Value(),
                         form.CaptionAlignRadio->SelectedText()});
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    };
    dialogs.SaveAnswers = {page};
    dialogs.DialogAction = confirmAsShown;
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    EXPECT_EQ(dialogs.SaveRequests.back().InitialPath, page) << "the save dialog offers the page";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Quality, 60);
    EXPECT_EQ(shown[0].Columns, 3);
    EXPECT_EQ(shown[0].Border, 0);
    EXPECT_EQ(shown[0].Align, "Right");
    // Counts since the start of the test, so it covers the first run as well as this one.
    EXPECT_EQ(dialogs.CountOf("ask"), 0) << "a page regenerated into its own folder asks nothing";
    // Content, inode and time must all agree, so even writing identical bytes again would fail
    // here.
    EXPECT_TRUE(FolderState(pages.path()) == made) << "every file the same, none written again";
    // The counters began anew with the window: all three thumbnails were found in the cache and
    // none was added.
    EXPECT_EQ(qv::Form1->Thumbnails()->Statistics().Hits, 3u);
    EXPECT_EQ(qv::Form1->Thumbnails()->Statistics().Stored, 0u);

    // One caption changed: only the page is written again.
    ClickEntry(1);
    qv::Form1->CaptionEdit->setFocus();
    // The second caption was empty, so what is typed becomes all of it.
    QTest::keyClicks(qv::Form1->CaptionEdit, "Two");
    // Set again before each run, one answer for each save box that will open.
    dialogs.SaveAnswers = {page};
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Quality, 60) << "each showing starts at the page's quality";
    const std::map<QString, FileState> changed = FolderState(pages.path());
    // Walks the earlier snapshot; at() throws if one of its files has gone, which fails the test.
    for (const auto& [name, state] : made) {
        SCOPED_TRACE(name.toStdString());
        if (name == "album.html")
            EXPECT_NE(changed.at(name).Content, state.Content);
        else
            EXPECT_TRUE(changed.at(name) == state);
    }
    // The changed caption still follows ALIGN=Left, so the reopened page kept its alignment
    // through this run too.
    EXPECT_NE(ReadText(page).find("ALIGN=Left></A>Two\r\n"), std::string::npos) << ReadText(page);

    // A quality chosen in the dialog becomes the page's, and the next showing starts there.
    dialogs.SaveAnswers = {page, page};
    dialogs.DialogAction = [&](QDialog& dialog) {
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        form.CompressionSlider->setFocus();
        QTest::keyClick(form.CompressionSlider, Qt::Key_Down);
        // Called after the key press, so it records the new quality, 60 - 10 = 50, and then
        // confirms.
        confirmAsShown(dialog);
    };
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    // The second run touches nothing, so a 50 in the fourth showing can only be remembered from
    // the third.
    dialogs.DialogAction = confirmAsShown;
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].Quality, 50);
    EXPECT_EQ(shown[3].Quality, 50);
    // The written thumbnail follows the new quality, so those made at 60 were not reused.
    EXPECT_EQ(ReadFile(pages.filePath("Thumba.jpg")), ExpectedThumbnail(pictures.filePath("a.jpg"), 50));
}

// Files in the page's folder that Quiltview did not write for this page (another photo
// under a picture's name, an unrelated file under a thumbnail's) are replaced only
// after the user says so; Cancel writes nothing at all.
TEST_F(MainWindowGenerateTest, FilesQuiltviewDidNotWriteAreReplacedOnlyAfterAsking)
{
    AddWithCaptions();
    // Another picture than the b.jpg on the page, with its own size and content.
    WriteJpeg(pages.filePath("b.jpg"), 60, 40, 9);
    WriteBytes(pages.filePath("Thumbc.jpg"), "someone's notes");
    // Taken with the two foreign files in place, so the comparison after Cancel covers them as
    // well.
    const std::map<QString, FileState> before = FolderState(pages.path());
    const QString page = pages.filePath("album.html");

    dialogs.SaveAnswers = {page};
    // Answers are button positions: 1 is Cancel and 0 is Replace, in the order checked below.
    dialogs.AskAnswers = {1};
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.CountOf("ask"), 1);
    // The question must be the last call recorded, so no other box follows it on Cancel.
    const FakeDialogs::Call question = dialogs.Calls.back();
    EXPECT_EQ(question.Text,
              "These files in the folder would be replaced: b.jpg, Thumbc.jpg\n\n"
              "Quiltview did not write them for this page. Replace them?");
    EXPECT_EQ(question.Buttons, (QStringList{"&Replace", "Cancel"}));
    // Cancel is the default, so pressing Enter without reading replaces nothing.
    EXPECT_EQ(question.DefaultButton, 1);
    EXPECT_EQ(question.Details, pages.filePath("b.jpg") + "\n" + pages.filePath("Thumbc.jpg"));
    EXPECT_EQ(dialogs.AskThreads.back(), QThread::currentThread()) << "asked on the window's thread";
    EXPECT_TRUE(FolderState(pages.path()) == before) << "Cancel writes nothing";
    EXPECT_TRUE(dialogs.Infos.isEmpty());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    // A cancelled run must not count as saved, or the captions could be lost without a warning.
    EXPECT_TRUE(qv::Form1->HasUnsavedChanges());

    dialogs.SaveAnswers = {page};
    dialogs.AskAnswers = {0};
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    // The count runs on from the first click: one question then, one now.
    EXPECT_EQ(dialogs.CountOf("ask"), 2);
    EXPECT_EQ(dialogs.Infos.size(), 1);
    EXPECT_EQ(ReadFile(pages.filePath("b.jpg")), ReadFile(pictures.filePath("b.jpg")));
    // No setting was changed in the dialog, so the thumbnail is made at the starting quality of
    // 100.
    EXPECT_EQ(ReadFile(pages.filePath("Thumbc.jpg")), ExpectedThumbnail(pictures.filePath("c.jpg"), 100));
    EXPECT_FALSE(qv::Form1->HasUnsavedChanges());

    // The files are the page's own now.
    dialogs.SaveAnswers = {page};
    // No answer is given for a question because none may come: the files now belong to the page,
    // and the count stays at 2.
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.CountOf("ask"), 2);
    EXPECT_EQ(dialogs.Infos.size(), 2);
}

}  // namespace

namespace {

// A page generated again without some of its pictures: the window asks whether the files
// those pictures had go to the trash, naming them; Yes moves them there, No leaves them
// and the message after Generate names them.
TEST_F(MainWindowGenerateTest, TheFilesOfPicturesTakenOffGoToTheTrashOnYes)
{
    AddWithCaptions();
    // Runs Generate once and confirms the dialog. The answer is the button position for the trash
    // question, or nothing where none is expected. The records are emptied first, so what a test
    // reads afterwards belongs to this run alone.
    const auto generate = [&](std::optional<int> answer) {
        dialogs.SaveAnswers = {pages.filePath("album.html")};
        dialogs.YesNoAnswers = {true};
        dialogs.AskAnswers.clear();
        if (answer)
            dialogs.AskAnswers = {*answer};
        dialogs.Calls.clear();
        dialogs.Infos.clear();
        dialogs.DialogAction = [](QDialog& dialog) {
            QTest::mouseClick(static_cast<qv::TGenerateForm&>(dialog).BitBtn1, Qt::LeftButton);
        };
        QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);
        EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    };
    // Joins each question's text and details with a bar, so one comparison covers wording, file
    // paths and number of questions.
    const auto questions = [&] {
        QStringList asked;
        for (const FakeDialogs::Call& call : dialogs.Calls)
            if (call.Kind == QStringLiteral("ask"))
                asked << call.Text + "|" + call.Details;
        return asked;
    };
    // A double click in the selection takes the entry off. The rows below move up, so removing row
    // 1 twice takes b.jpg and then c.jpg.
    const auto removeEntry = [&](int row) {
        QListWidget* list = qv::Form1->SelectedFilesList;
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    generate(std::nullopt);
    EXPECT_EQ(questions(), QStringList{}) << "a first page leaves nothing behind";
    // Read now, because these two files are about to leave the folder and are compared again in
    // the trash.
    const Bytes b = ReadFile(pages.filePath("b.jpg"));
    const Bytes thumbB = ReadFile(pages.filePath("Thumbb.jpg"));

    removeEntry(1);
    ASSERT_EQ(qv::Form1->SelectedFilesList->count(), 2);
    // Button 0 agrees to the move.
    generate(0);
    EXPECT_EQ(questions(),
              QStringList{"Move the 2 files of pictures no longer on the page to the trash?\n\n"
                          "Thumbb.jpg, b.jpg|" +
                          pages.filePath("Thumbb.jpg") + "\n" + pages.filePath("b.jpg")});
    EXPECT_FALSE(QFileInfo::exists(pages.filePath("b.jpg")));
    EXPECT_FALSE(QFileInfo::exists(pages.filePath("Thumbb.jpg")));
    // The desktop trash lies below XDG_DATA_HOME, so that variable must be set for the test run. A
    // file whose name is already in the trash gets a different one there, so this counts on no
    // earlier b.jpg being in it.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/";
    EXPECT_EQ(ReadFile(trash + "b.jpg"), b);
    EXPECT_EQ(ReadFile(trash + "Thumbb.jpg"), thumbB);
    ASSERT_EQ(dialogs.Infos.size(), 1);
    EXPECT_TRUE(dialogs.Infos[0].endsWith("Moved 2 files of pictures no longer on the page to the trash: "
                                          "Thumbb.jpg, b.jpg."))
        << dialogs.Infos[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(pages.filePath("a.jpg")));
    EXPECT_EQ(ReadFile(pictures.filePath("b.jpg")), b) << "the picture itself stays";

    // Row 1 is c.jpg now that b.jpg is gone.
    removeEntry(1);
    // Button 1 declines, so both files stay and the message lists them.
    generate(1);
    EXPECT_TRUE(QFileInfo::exists(pages.filePath("c.jpg")));
    EXPECT_TRUE(QFileInfo::exists(pages.filePath("Thumbc.jpg")));
    ASSERT_EQ(dialogs.Infos.size(), 1);
    // Only the files of c.jpg are named; those of b.jpg went in the run before and are not brought
    // up again.
    EXPECT_TRUE(dialogs.Infos[0].endsWith("The 2 files of pictures no longer on the page stay in its folder: "
                                          "Thumbc.jpg, c.jpg."))
        << dialogs.Infos[0].toStdString();
}

// "Captions from Photos" fills the empty captions from the photos' descriptions, as
// text, and leaves typed captions alone; the selected entry's box shows its new caption.
TEST_F(MainWindowGenerateTest, CaptionsFromPhotosFillTheEmptyCaptions)
{
    // Builds a small JPEG whose Exif data holds the text in field 0x010E, the TIFF
    // ImageDescription.
    const auto described = [](const std::string& text) {
        qvtest::ExifTree tree;
        tree.Directories = {qvtest::Directory({qvtest::AsciiField(0x010E, text)})};
        return qvtest::WithSegments(qvtest::MakeJpeg(60, 40, 7), {qvtest::ExifSegment(qvtest::LayTiff(tree).Data)});
    };
    WriteFile(pictures.filePath("harbour.jpg"), described("Harbour & <sea>"));
    WriteFile(pictures.filePath("typed.jpg"), described("From the photo"));
    // Stock text a camera writes by itself says nothing about the picture, so this caption is
    // expected to stay empty.
    WriteFile(pictures.filePath("camera.jpg"), described("SONY DSC"));
    for (const char* name : {"harbour.jpg", "typed.jpg", "camera.jpg"}) {
        qv::Form1->AddFile(pictures.path(), QString::fromLatin1(name));
        ASSERT_TRUE(WaitForLoader(*qv::Form1));
    }
    ClickEntry(1);
    qv::Form1->CaptionEdit->setFocus();
    QTest::keyClicks(qv::Form1->CaptionEdit, "Typed");
    // The first entry is selected before the command runs, so the box on screen has to be
    // refreshed with the caption just filled in.
    ClickEntry(0);
    qv::Form1->CaptionsFromPhotos1->trigger();
    // Captions go into the page as markup, so a description taken as text needs its & and angle
    // brackets escaped.
    EXPECT_EQ(qv::Form1->SelectedFilesList->Picture(0).Caption, "Harbour &amp; &lt;sea&gt;");
    EXPECT_EQ(qv::Form1->SelectedFilesList->Picture(1).Caption, "Typed");
    EXPECT_EQ(qv::Form1->SelectedFilesList->Picture(2).Caption, "");
    EXPECT_EQ(qv::Form1->CaptionEdit->text(), QStringLiteral("Harbour &amp; &lt;sea&gt;"));
}

// A write that stops part way (a full disk, a quota, an I/O error) says "Stream write
// error", and the box names the file and the system's reason below it.
TEST_F(MainWindowGenerateTest, AWriteThatStopsPartWayNamesItsFile)
{
    // The error is thrown directly, so no full disk is needed. Guarded has to catch it and turn it
    // into a box; if it escaped, the test would fail.
    qv::Guarded(qv::Form1, [] { throw qv::StreamWriteError("/pages/b.jpg", ENOSPC); });
    ASSERT_EQ(dialogs.Errors.size(), 1);
    // The reason is the system's own text for ENOSPC, so the comparison relies on English system
    // messages.
    EXPECT_EQ(dialogs.Errors[0], QStringLiteral("Stream write error.\n\n/pages/b.jpg: No space left on device."));
}

}  // namespace
