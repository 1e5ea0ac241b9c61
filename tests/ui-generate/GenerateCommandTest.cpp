// The Generate command from the save dialog to the files on disk.

#include "GenerateCommand.h"
#include "Errors.h"
#include "Generate.h"
#include "GenerateTestSupport.h"
#include "PageFormat.h"
#include "ProgressDialog.h"
#include "QualitySlider.h"
#include "RadioGroup.h"
#include "SpinEdit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace uitest;

namespace {

// The editors' text has bare line feeds, while ExpectedPage has the same lines ending in CR LF, so
// the page comparison also covers that conversion.
const QString HeaderEditorText = "<HTML>\n<HEAD>\n<TITLE>Trip</TITLE>\n</HEAD>\n<BODY>\n";
const QString FooterEditorText = "</BODY>\n</HTML>\n";

std::string Lines(std::initializer_list<const char*> lines)
{
    // The last line gets its ending too: {"a", "b"} gives "a\r\nb\r\n".
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// Three small pictures in one folder, an empty folder for the page, and scripted dialogs in place
// of real ones. A test queues its answers in `dialogs`, runs the command and then compares the
// page folder and the recorded questions, errors and messages.
class GenerateCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pictures.isValid());
        ASSERT_TRUE(pages.isValid());
        // A wide, a tall and a square picture, so thumbnails are made for each shape.
        WriteJpeg(pictures.filePath("a.jpg"), 160, 120, 1);
        WriteJpeg(pictures.filePath("b.jpg"), 90, 150, 2);
        WriteJpeg(pictures.filePath("c.jpg"), 120, 120, 3);
        // The captions cover plain text, none at all, and markup, which ExpectedPage wants on the
        // page unchanged.
        selection.Add(pictures.path(), "a.jpg", "One");
        selection.Add(pictures.path(), "b.jpg", "");
        selection.Add(pictures.path(), "c.jpg", "<B>Three</B>");
        saveDialog = qv::DefaultSaveDialog();
        // The window that start-up would have made.
        qv::GenerateForm = new qv::TGenerateForm;
        // The working folder belongs to the whole process, and a test may move it into a temporary
        // folder.
        workingFolder = QDir::currentPath();
    }

    void TearDown() override
    {
        // Runs before the fixture's temporary folders are destroyed, so the process is not left
        // standing in a deleted folder.
        QDir::setCurrent(workingFolder);
        // The observers capture a test's local variables by reference. Those are gone by now, so a
        // later run must not find the observer still set.
        qv::SetRunProgressObserver(nullptr);
        delete qv::GenerateForm;
        // Deleting the form has to clear the global pointer as well, or later code would use a
        // dangling one.
        EXPECT_EQ(qv::GenerateForm, nullptr);
    }

    // What pressing "Generate" does in the main window: the command inside the
    // window's error handling.
    void PressGenerate()
    {
        // Errors end up in the scripted error box, where tests read them from `dialogs.Errors`. A
        // test that wants the exception itself calls RunGenerateCommand directly.
        qv::Guarded(nullptr, [this] {
            qv::RunGenerateCommand(nullptr, saveDialog, selection.Entries, HeaderEditorText, FooterEditorText);
        });
    }

    // The user's settings: 2 columns, border 3, captions on the left, quality 50.
    static void ChooseSettings(QDialog& dialog)
    {
        // The cast is unchecked, so this may be used only as the action for the page settings
        // dialog.
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        form.ColumnSpin->setFocus();
        // Emptied first, so that the typed digit becomes the whole value instead of joining the
        // one already there.
        form.ColumnSpin->SetText(QString());
        Type(form.ColumnSpin, "2");
        form.LineSizeSpin->setFocus();
        form.LineSizeSpin->SetText(QString());
        Type(form.LineSizeSpin, "3");
        form.CaptionAlignRadio->Button(1)->click();
        form.CompressionSlider->setFocus();
        // The slider opens at 100 and each Down key takes 10 off, so five presses give the quality
        // of 50 that the tests expect.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(form.CompressionSlider, Qt::Key_Down);
        // Confirms the dialog, so changes made after this call come too late for this showing.
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    }

    // `align` is the image's ALIGN word.
    static std::string ExpectedPage(const char* border, const char* align)
    {
        const std::string a =
            std::string("        <A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\" ALT=\"\" ALIGN=") + align + "></A>One";
        const std::string b =
            std::string("        <A HREF=\"b.jpg\"><IMG SRC=\"Thumbb.jpg\" ALT=\"\" ALIGN=") + align + "></A>";
        const std::string c = std::string("        <A HREF=\"c.jpg\"><IMG SRC=\"Thumbc.jpg\" ALT=\"\" ALIGN=") + align +
            "></A><B>Three</B>";
        const std::string table = std::string("<TABLE WIDTH = \"100%\" BORDER=\"") + border + "\">";
        // Three pictures in two columns: a and b fill the first row, and c stands alone in the
        // second with no empty cell after it.
        return Lines({"<HTML>",      "<HEAD>",  "<TITLE>Trip</TITLE>", "</HEAD>", "<BODY>",
                      table.c_str(), "<TR>",    "     <TD>",           a.c_str(), "     </TD>",
                      "     <TD>",   b.c_str(), "     </TD>",          "</TR>",   "<TR>",
                      "     <TD>",   c.c_str(), "     </TD>",          "</TR>",   "</TABLE>",
                      "</BODY>",     "</HTML>"});
    }

    void ExpectPicturesWritten(int quality)
    {
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            SCOPED_TRACE(name);
            // The copies must be the originals byte for byte, not pictures encoded again.
            EXPECT_EQ(ReadFile(pages.filePath(name)), ReadFile(pictures.filePath(name)));
            // The thumbnail is made anew from the original at the given quality and compared by
            // bytes, so a wrong quality shows up as well as wrong pixels.
            EXPECT_EQ(ReadFile(pages.filePath(QString("Thumb") + name)),
                      ExpectedThumbnail(pictures.filePath(name), quality));
        }
    }

    QTemporaryDir pictures;
    // Kept apart from the originals, so a listing of this folder shows exactly what a run wrote.
    QTemporaryDir pages;
    LoadedPictures selection;
    FakeDialogs dialogs{GenerateAnswers};
    qv::SaveDialogRequest saveDialog;
    qv::TBitmap workBitmap;
    QString workingFolder;
};

TEST_F(GenerateCommandTest, GenerateWritesThePageTheThumbnailsAndTheCopies)
{
    // The working folder is the pictures' folder, as after browsing to it.
    ASSERT_TRUE(QDir::setCurrent(pictures.path()));
    // Given without a suffix; the checks below expect the command to make it album.html.
    dialogs.SaveAnswers = {pages.filePath("album")};
    Bytes previewShown;
    dialogs.DialogAction = [&](QDialog& dialog) {
        // Taken before ChooseSettings moves the slider, which is why it is compared with a
        // thumbnail of quality 100 while the files on disk have 50.
        previewShown = static_cast<qv::TGenerateForm&>(dialog).PreviewBytes();
        ChooseSettings(dialog);
    };
    PressGenerate();

    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    ASSERT_EQ(dialogs.SaveRequests.size(), 1u);
    const qv::SaveDialogRequest& asked = dialogs.SaveRequests[0];
    EXPECT_EQ(asked.Title, "Place to put the HTML and pictures");
    EXPECT_EQ(asked.InitialPath, "");
    EXPECT_FALSE(asked.ConfirmOverwrite) << "the command itself asks before replacing, about the name as written";
    EXPECT_EQ(dialogs.Shown, 1);
    ASSERT_EQ(dialogs.Questions.size(), 1) << "the page file does not exist yet";
    EXPECT_TRUE(dialogs.Questions[0].contains("album.html"));

    EXPECT_EQ(previewShown, ExpectedThumbnail(pictures.filePath("a.jpg"), 100));
    EXPECT_EQ(FilesIn(pages.path()),
              (QStringList{"Thumba.jpg", "Thumbb.jpg", "Thumbc.jpg", "a.jpg", "album.html", "b.jpg", "c.jpg"}));
    // Captions on the left: the image floats right.
    EXPECT_EQ(ReadText(pages.filePath("album.html")), ExpectedPage("3", "Right"));
    ExpectPicturesWritten(50);
    // The originals' folder was also the working folder here, so a temporary file written under a
    // relative name would be found.
    EXPECT_EQ(FilesIn(pictures.path()), (QStringList{"a.jpg", "b.jpg", "c.jpg"})) << "no preview file left behind";
    ASSERT_EQ(dialogs.Infos.size(), 1);
    EXPECT_TRUE(dialogs.Infos[0].contains(QDir::toNativeSeparators(pages.filePath("album.html"))));
}

// Stands in for the desktop's browser: remembers the addresses it was asked to open.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    // setUrlHandler finds this by its name, so it must remain a slot taking one QUrl. That needs
    // Q_OBJECT and the .moc file included at the end.
    void Open(const QUrl& url) { Opened << url; }
};

TEST_F(GenerateCommandTest, TheCompletionMessageOpensThePageInTheBrowser)
{
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "Open");
    // Both answers to the completion message are tried: first left alone, then with its action
    // chosen. The second pass replaces the page of the first.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        dialogs.SaveAnswers = {pages.filePath("album.html")};
        dialogs.ChooseInfoAction = open;
        browser.Opened.clear();
        PressGenerate();
        // The messages add up over the two passes, one for each run: 1 after the first, 2 after
        // the second.
        EXPECT_EQ(dialogs.Infos.size(), open ? 2 : 1);
        EXPECT_EQ(browser.Opened,
                  open ? QList<QUrl>{QUrl::fromLocalFile(pages.filePath("album.html"))} : QList<QUrl>{});
    }
    // The handler is registered for the whole process, so it is removed before the local `browser`
    // goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(GenerateCommandTest, CancellingTheSaveDialogEndsTheCommand)
{
    // An empty optional stands for a cancelled save dialog.
    dialogs.SaveAnswers = {std::nullopt};
    PressGenerate();
    EXPECT_EQ(dialogs.SaveRequests.size(), 1u);
    EXPECT_EQ(dialogs.Shown, 0);
    EXPECT_TRUE(FilesIn(pages.path()).isEmpty());
    EXPECT_TRUE(dialogs.Errors.isEmpty());
    EXPECT_TRUE(dialogs.Infos.isEmpty());
    // A cancel leaves the request as it was, so the next run is not offered a path nobody chose.
    EXPECT_EQ(saveDialog.InitialPath, "");
}

TEST_F(GenerateCommandTest, EndingTheSettingsDialogWithoutOKWritesNothing)
{
    const std::pair<const char*, std::function<void(qv::TGenerateForm&)>> endings[] = {
        {"Cancel button", [](qv::TGenerateForm& form) { QTest::mouseClick(form.BitBtn2, Qt::LeftButton); }},
        {"Escape",
         [](qv::TGenerateForm& form) {
             // Escape is sent to the slider rather than to the dialog, so the slider has to let
             // the key through for the dialog to close.
             form.CompressionSlider->setFocus();
             QTest::keyClick(form.CompressionSlider, Qt::Key_Escape);
         }},
        {"close box", [](qv::TGenerateForm& form) { form.close(); }},
    };
    for (const auto& [how, ending] : endings) {
        SCOPED_TRACE(how);
        dialogs.SaveAnswers = {pages.filePath("page.html")};
        bool wasOpen = false;
        // A structured binding cannot be captured by name before C++20, so `ending` is copied into
        // a capture of its own.
        dialogs.DialogAction = [&, end = ending](QDialog& dialog) {
            auto& form = static_cast<qv::TGenerateForm&>(dialog);
            ChooseSettings(dialog);  // confirmed settings are kept...
            // ChooseSettings has already confirmed the dialog once. It is shown again so that the
            // ending acts on an open, active window, and this later result must be the one that
            // counts.
            ShowAndActivate(form);
            end(form);  // ...this showing ends without OK
            // Reached only if the whole action ran; without it the checks for no files and no
            // errors could pass with the dialog never tried.
            wasOpen = true;
        };
        // The count would otherwise carry over from the ending before.
        dialogs.Shown = 0;
        PressGenerate();
        EXPECT_TRUE(wasOpen);
        EXPECT_EQ(dialogs.Shown, 1);
        EXPECT_FALSE(qv::GenerateForm->isVisible());
        EXPECT_TRUE(FilesIn(pages.path()).isEmpty());
        EXPECT_TRUE(dialogs.Errors.isEmpty());
        EXPECT_TRUE(dialogs.Infos.isEmpty());
        EXPECT_EQ(saveDialog.InitialPath, pages.filePath("page.html")) << "the chosen path is offered again";
    }
}

TEST_F(GenerateCommandTest, SecondRunOffersThePathAgainAndResetsTheQuality)
{
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    dialogs.DialogAction = ChooseSettings;
    PressGenerate();
    const std::string first = ReadText(pages.filePath("album.html"));
    EXPECT_EQ(first, ExpectedPage("3", "Right"));

    // Second run: the path is taken as offered and the dialog confirmed as it opens.
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    int qualityShown = 0;
    // Changes nothing before confirming, so whatever the second page shows comes from settings the
    // form kept.
    dialogs.DialogAction = [&](QDialog& dialog) {
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        qualityShown = form.CompressionSlider->value();
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    };
    PressGenerate();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    ASSERT_EQ(dialogs.SaveRequests.size(), 2u);
    EXPECT_EQ(dialogs.SaveRequests[1].InitialPath, pages.filePath("album.html"));
    // The page file exists now: no question about creating it, one about replacing it.
    ASSERT_EQ(dialogs.Questions.size(), 2);
    EXPECT_TRUE(dialogs.Questions[1].contains(pages.filePath("album.html") + " already exists."))
        << dialogs.Questions[1].toStdString();
    // The first run ended with 50; quality alone goes back to its starting value, and the
    // thumbnails checked below follow it.
    EXPECT_EQ(qualityShown, 100);
    // Columns, border and caption position carried over; the header editor was not
    // changed by the first run, so the page is the same.
    EXPECT_EQ(ReadText(pages.filePath("album.html")), first);
    ExpectPicturesWritten(100);
}

TEST_F(GenerateCommandTest, SaveDialogRulesOfNamesFoldersAndNewFiles)
{
    // Empty files are enough, since choosing a path looks at the names and not at the contents.
    for (const char* name : {"old.htm", "old.html"}) {
        QFile existing(pages.filePath(name));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.close();
    }
    // One conversation: paths given to the save dialog in turn, replies to the yes/no questions in
    // turn, the path expected at the end (none for a cancel), and how many questions and errors it
    // takes.
    struct Case {
        std::deque<std::optional<QString>> answers;
        std::deque<bool> yesNo;
        std::optional<QString> chosen;
        int questions;
        int errors;
    };
    const QString missingFolder = pages.filePath("no/such/folder/page.html");
    // In the fifth case "old" becomes old.html, which exists, and replacing it is declined; the
    // save dialog returns, "new" becomes new.html, and creating it is accepted: two questions, no
    // error.
    const Case cases[] = {
        {{pages.filePath("album")}, {true}, pages.filePath("album.html"), 1, 0},
        {{pages.filePath("album.html")}, {true}, pages.filePath("album.html"), 1, 0},
        // An existing page is replaced only after a question, asked about the name as it
        // will be written: "old" becomes "old.html", which exists.
        {{pages.filePath("old.htm")}, {true}, pages.filePath("old.htm"), 1, 0},
        {{pages.filePath("old")}, {true}, pages.filePath("old.html"), 1, 0},
        {{pages.filePath("old"), pages.filePath("new")}, {false, true}, pages.filePath("new.html"), 2, 0},
        {{pages.filePath("album.html"), pages.filePath("other")}, {false, true}, pages.filePath("other.html"), 2, 0},
        {{pages.filePath("album.html")}, {false}, std::nullopt, 1, 0},
        {{missingFolder, pages.filePath("x.html")}, {true}, pages.filePath("x.html"), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.front()->toStdString());
        // Fresh dialogs for each case, so the counts start from zero and unused answers do not
        // leak into the next.
        FakeDialogs local{GenerateAnswers};
        local.SaveAnswers = c.answers;
        local.YesNoAnswers = c.yesNo;
        qv::SaveDialogRequest request = qv::DefaultSaveDialog();
        const std::optional<QString> chosen = qv::AskPagePath(nullptr, request);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(local.Questions.size(), c.questions);
        EXPECT_EQ(local.Errors.size(), c.errors);
        // Declining a question brings the save dialog back. When nothing is chosen the scripted
        // answers have run out, and one further request, answered by a cancel, ends the loop:
        // {album.html} with {false} makes two requests.
        EXPECT_EQ(local.SaveRequests.size(), c.answers.size() + (c.chosen ? 0 : 1));
        for (const QString& question : local.Questions) {
            EXPECT_TRUE(question.startsWith("Place to put the HTML and pictures|"));
            const bool replacing = question.contains("already exists.\nDo you want to replace it?");
            const bool creating = question.contains("This file does not exist.\nCreate the file?");
            // For two bools, != means exactly one holds, so a question with both texts or neither
            // fails.
            EXPECT_TRUE(replacing != creating) << question.toStdString();
            // Only the two files made above exist, so a question about replacing must name one of
            // them.
            if (replacing) {
                EXPECT_TRUE(question.contains(pages.filePath("old.htm")) ||
                            question.contains(pages.filePath("old.html")))
                    << question.toStdString();
            }
        }
        if (c.errors > 0) {
            // A missing folder is reported as an error without a question; the single question of
            // that case belongs to x.html.
            EXPECT_TRUE(local.Errors[0].contains(QDir::toNativeSeparators(pages.filePath("no/such/folder"))));
            EXPECT_EQ(local.SaveRequests[1].InitialPath, missingFolder) << "asked again with the same path";
        }
        if (c.chosen) {
            EXPECT_EQ(request.InitialPath, *c.chosen);
        }
        // The default request has both confirmations on. AskPagePath has to turn them off in what
        // it shows, or the user would be asked twice.
        for (const qv::SaveDialogRequest& asked : local.SaveRequests) {
            EXPECT_FALSE(asked.ConfirmCreate) << "the question is asked once, by the command";
            EXPECT_FALSE(asked.ConfirmOverwrite) << "the question is asked once, by the command";
        }
    }
    EXPECT_EQ(FilesIn(pages.path()), (QStringList{"old.htm", "old.html"})) << "choosing a path writes nothing";
}

TEST_F(GenerateCommandTest, SaveDialogFilterShowsHtmlAndMatchesHtmAsWell)
{
    const qv::SaveDialogRequest request = qv::DefaultSaveDialog();
    EXPECT_EQ(request.Title, "Place to put the HTML and pictures");
    EXPECT_TRUE(request.HideFilterPatterns);
    // Qt shows a filter's name without its last parenthesis and matches what is in it.
    EXPECT_TRUE(request.Filter.endsWith("(*.html *.htm)"));
    // chopped() takes the matching part off the end, leaving the name the user sees, which
    // mentions *.html alone.
    EXPECT_EQ(request.Filter.chopped(QString(" (*.html *.htm)").size()), "HTML documents (*.html)");
    EXPECT_EQ(request.DefaultSuffix, "html");
    EXPECT_TRUE(request.ConfirmOverwrite);
    EXPECT_TRUE(request.ConfirmCreate);
    EXPECT_EQ(request.InitialPath, "");
}

TEST_F(GenerateCommandTest, AnErrorOfTheRunReachesTheErrorBoxOnTheWindowThread)
{
    // A file of no bytes cannot be decoded, so the run fails when it reaches this picture.
    WriteFile(pictures.filePath("empty.jpg"), {});
    selection.Add(pictures.path(), "empty.jpg", "");
    // The broken picture moves to second place, so one picture is finished before the error and
    // two are still waiting after it.
    std::swap(selection.Entries[1], selection.Entries[3]);  // a, empty, c, b
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    PressGenerate();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("JPEG error #")) << dialogs.Errors[0].toStdString();
    // The pictures are handled on another thread, but widgets may be used only on the
    // application's thread, so the error has to be carried over before a box is shown.
    EXPECT_EQ(dialogs.ErrorThreads[0], QApplication::instance()->thread());
    EXPECT_TRUE(dialogs.Infos.isEmpty());
    // What an error at the second picture leaves: the first picture's files, no page.
    EXPECT_EQ(FilesIn(pages.path()), (QStringList{"Thumba.jpg", "a.jpg"}));
}

TEST_F(GenerateCommandTest, CancellingTheProgressWindowStopsBeforeTheNextPicture)
{
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    QStringList shown;
    // The user presses Cancel while the second picture is reported.
    qv::SetRunProgressObserver([&](int k, int) {
        if (k != 2)
            return;
        // The observer runs on the run's own thread, so the click is handed to the window's
        // thread. Blocking holds the run at picture 2 until Cancel has been pressed; a plain
        // queued call could let it get ahead. On the window's thread itself this would deadlock.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* progress = qobject_cast<qv::TProgressDialog*>(widget);
                        progress && progress->isVisible()) {
                        QApplication::processEvents();  // the queued "2 of 3" first
                        shown << progress->CountLabel->text() + "|" + progress->NameLabel->text();
                        QTest::mouseClick(progress->CancelButton, Qt::LeftButton);
                    }
                }
            },
            Qt::BlockingQueuedConnection);
    });
    PressGenerate();
    EXPECT_EQ(shown, (QStringList{"2 of 3|b.jpg"}));
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << "a cancel is not an error";
    EXPECT_TRUE(dialogs.Infos.isEmpty());
    // The picture in progress is finished before the run stops: both files of b are there, but
    // nothing of c and no page.
    EXPECT_EQ(FilesIn(pages.path()), (QStringList{"Thumba.jpg", "Thumbb.jpg", "a.jpg", "b.jpg"}));
    // Hidden windows are listed as well, so this catches a progress window that was merely hidden
    // and not destroyed.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<qv::TProgressDialog*>(widget), nullptr) << "the progress window is gone";
}

// A page under a new name beside an earlier one: each earlier thumbnail is compared with
// one made for the purpose, as long as a run's, so the progress window follows that look
// too, and Cancel stops it there.
TEST_F(GenerateCommandTest, TheLookAtEarlierThumbnailsShowsProgressAndCanBeCancelled)
{
    dialogs.SaveAnswers = {pages.filePath("index.html")};
    PressGenerate();
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    // Holds the first page, its three copies and three thumbnails, which the cancelled look must
    // leave exactly as they are.
    const QStringList earlier = FilesIn(pages.path());

    std::vector<int> reported;
    // Appended to on the run's thread and read here after PressGenerate has returned, so the two
    // do not overlap.
    qv::SetRunProgressObserver([&](int k, int) { reported.push_back(k); });
    // A new page name in the same folder: the page is new, but the pictures and thumbnails it
    // needs are already there.
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    PressGenerate();
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 1, 2, 3})) << "the look, then the run";
    EXPECT_EQ(dialogs.CountOf("ask"), 0) << "the earlier files hold what the run writes";
    // Brings the folder back to the state listed in `earlier`, so the comparison at the end can be
    // exact.
    ASSERT_TRUE(QFile::remove(pages.filePath("album.html")));

    // Cancel while the look is at its first picture.
    reported.clear();
    // Picture 1 is reported first by the look and only later by the run, so cancelling at the
    // first 1 stops the look.
    qv::SetRunProgressObserver([&](int k, int) {
        reported.push_back(k);
        if (k == 1)
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* progress = qobject_cast<qv::TProgressDialog*>(widget);
                            progress && progress->isVisible())
                            QTest::mouseClick(progress->CancelButton, Qt::LeftButton);
                },
                Qt::BlockingQueuedConnection);
    });
    // Messages of the earlier runs are still in the list, so the test is that the count does not
    // grow.
    const int infos = dialogs.Infos.size();
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    PressGenerate();
    EXPECT_EQ(reported, std::vector<int>{1}) << "stopped before the look's next picture";
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << "a cancel is not an error";
    EXPECT_EQ(dialogs.Infos.size(), infos);
    // Had the cancel led on into the run, album.html or changed names would show here.
    EXPECT_EQ(FilesIn(pages.path()), earlier);
}

TEST_F(GenerateCommandTest, CancelledRunRaisesAbortToTheCaller)
{
    dialogs.SaveAnswers = {pages.filePath("album.html")};
    qv::SetRunProgressObserver([&](int k, int) {
        if (k == 1)
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* progress = qobject_cast<qv::TProgressDialog*>(widget))
                            progress->close();  // the close box counts as Cancel
                },
                Qt::BlockingQueuedConnection);
    });
    // Called without Guarded, which would keep the exception from reaching the test. EAbort is how
    // a cancel is told apart from a real error.
    EXPECT_THROW(qv::RunGenerateCommand(nullptr, saveDialog, selection.Entries, HeaderEditorText, FooterEditorText),
                 qv::EAbort);
    // The cancel came while the first picture was reported, and that picture is still completed.
    EXPECT_EQ(FilesIn(pages.path()), (QStringList{"Thumba.jpg", "a.jpg"}));
}

TEST(ForeignFilesQuestion, NamesTheFilesAndCutsALongListShort)
{
    std::vector<std::string> files;
    for (int i = 1; i <= 15; ++i)
        files.push_back("/photos/page/IMG_" + std::to_string(i) + ".jpg");
    const QString ending = "\n\nQuiltview did not write them for this page. Replace them?";
    // The question shows bare file names; the folder is left out.
    EXPECT_EQ(qv::ForeignFilesQuestion({files[0]}), "These files in the folder would be replaced: IMG_1.jpg" + ending);
    // Twelve names are the most that are listed in full, with no "and more" after them.
    EXPECT_EQ(qv::ForeignFilesQuestion(std::vector<std::string>(files.begin(), files.begin() + 12)),
              "These files in the folder would be replaced: IMG_1.jpg, IMG_2.jpg, IMG_3.jpg, IMG_4.jpg, IMG_5.jpg, "
              "IMG_6.jpg, IMG_7.jpg, IMG_8.jpg, IMG_9.jpg, IMG_10.jpg, IMG_11.jpg, IMG_12.jpg" +
                  ending);
    // With fifteen files the first twelve are named and the other 15 - 12 = 3 are counted.
    EXPECT_EQ(qv::ForeignFilesQuestion(files),
              "These files in the folder would be replaced: IMG_1.jpg, IMG_2.jpg, IMG_3.jpg, IMG_4.jpg, IMG_5.jpg, "
              "IMG_6.jpg, IMG_7.jpg, IMG_8.jpg, IMG_9.jpg, IMG_10.jpg, IMG_11.jpg, IMG_12.jpg and 3 more" +
                  ending);
    // The details are not shortened: one full path on each line, for all fifteen.
    EXPECT_EQ(qv::ForeignFilesDetails(files).split('\n').size(), 15);
    EXPECT_EQ(qv::ForeignFilesDetails(files).split('\n').back(), "/photos/page/IMG_15.jpg");
}

TEST(FooterEditorText, GivesTheSameLinesBack)
{
    // The awkward cases are the empty ones: no lines, one empty line and two empty lines must give
    // three different texts, and an empty line at the end must not be taken for a mere line
    // ending.
    const std::vector<std::vector<std::string>> footers = {
        {}, {"</BODY>", "</HTML>"}, {"<P>x</P>", "", "</HTML>"}, {"</HTML>", ""}, {""}, {"", ""},
    };
    for (const std::vector<std::string>& lines : footers) {
        const QString text = qv::FooterEditorText(lines);
        // Goes the whole way round: lines to editor text, to page text, and split into lines
        // again.
        EXPECT_EQ(qv::SplitLines(qv::PageTextFromEditor(text.toStdString())), lines) << text.toStdString();
    }
    // The last line has no line feed after it, since one there would stand for a further, empty
    // line.
    EXPECT_EQ(qv::FooterEditorText({"</BODY>", "</HTML>"}), "</BODY>\n</HTML>");
}

TEST(HeaderPageText, EditorLinesBecomeCrLfLines)
{
    // LF, CR LF and a lone CR each become one CR LF, and a CR LF pair is not doubled. In "c\n\nd"
    // the empty line survives, a last line without an ending gets none, and é becomes the two
    // UTF-8 bytes C3 A9.
    const std::pair<QString, std::string> cases[] = {
        {"", ""},
        {"<HTML>", "<HTML>"},
        {"<HTML>\n<BODY>\n", "<HTML>\r\n<BODY>\r\n"},
        {"a\r\nb\rc\n\nd", "a\r\nb\r\nc\r\n\r\nd"},
        {QString::fromUtf8("Caf\u00e9\n"), "Caf\xc3\xa9\r\n"},
    };
    for (const auto& [editor, page] : cases)
        EXPECT_EQ(qv::HeaderPageText(editor), page) << editor.toStdString();
}

}  // namespace

#include "GenerateCommandTest.moc"
