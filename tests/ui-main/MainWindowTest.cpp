// The main window's layout, the display box's pixels, the HTML panel, dropped files,
// the error box and the Generate button.

#include "WindowHarness.h"

#include "ExifBuilder.h"
#include "FileNames.h"
#include "JPEGImage.h"
#include "Kernels.h"
#include "PageFormat.h"
#include "Pictures.h"
#include "Resample.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

using uitest::WhenBoxOpens;
using uitest::WindowHarness;

// ---- layout ----

struct Place {
    // Object name handed to findChild, so it must match the name the control carries at run time.
    const char* Name;
    // Object name of the direct parent. An ancestor further up would fail the check.
    const char* Parent;
    // Measured in the parent's own coordinates, not the window's. For rows whose name begins with
    // "Label" the size is only a lower bound.
    QRect Rect;
};

// Looks up each control by object name and compares its direct parent and geometry with a table,
// so renaming, reparenting or moving a control breaks a row here.
TEST(MainWindowLayout, EveryControlSitsAtItsPlaceUnderItsName)
{
    WindowHarness h;
    h.Start();
    qv::TForm1& form = h.Form();
    EXPECT_EQ(form.windowTitle(), "Quiltview");
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.pos(), QPoint(200, 111));

    // Rows under MemoPanel count from the panel's corner at (8, 8). MemoOKButton at (223, 296)
    // therefore sits at (231, 304) in the window.
    const Place places[] = {
        {"DisplayImage", "Form1", {144, 8, 185, 185}},
        {"InputFilesList", "Form1", {336, 112, 193, 225}},
        {"GenerateButton", "Form1", {200, 312, 97, 25}},
        {"ScaledCheck", "Form1", {144, 200, 97, 17}},
        {"CaptionEdit", "Form1", {8, 240, 281, 20}},
        {"SelectedFilesList", "Form1", {8, 32, 121, 185}},
        {"DirectoryListBox", "Form1", {336, 8, 193, 97}},
        {"ViewHTMLButton", "Form1", {96, 312, 97, 25}},
        {"MemoPanel", "Form1", {8, 8, 521, 329}},
        {"PrelimMemo", "MemoPanel", {8, 24, 505, 105}},
        {"EndMemo", "MemoPanel", {8, 184, 505, 105}},
        {"Panel2", "MemoPanel", {8, 136, 505, 33}},
        {"MemoOKButton", "MemoPanel", {223, 296, 75, 25}},
        // Labels grow to their text, so only where they start and their least size are fixed.
        {"Label1", "Form1", {8, 224, 41, 12}},
        {"Label2", "Form1", {16, 16, 84, 12}},
        {"Label3", "MemoPanel", {8, 10, 92, 12}},
        {"Label4", "MemoPanel", {8, 170, 91, 12}},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.Name);
        auto* widget = form.findChild<QWidget*>(place.Name);
        // Stops the test at a missing control, because the lines below dereference the pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), place.Parent);
        // The test goes by the name alone, so a new control named "Label..." would get the looser
        // check as well.
        if (QString(place.Name).startsWith("Label")) {
            EXPECT_EQ(widget->pos(), place.Rect.topLeft());
            EXPECT_GE(widget->width(), place.Rect.width());
            EXPECT_GE(widget->height(), place.Rect.height());
        } else {
            EXPECT_EQ(widget->geometry(), place.Rect);
        }
    }
    EXPECT_EQ(form.size(), QSize(536, 348));
    // The least size equals the starting size, so a user can enlarge the window but never squeeze
    // the controls closer than the table allows.
    EXPECT_EQ(form.minimumSize(), QSize(536, 348));
    EXPECT_EQ(form.FileListPopup->objectName(), "FileListPopup");
    EXPECT_EQ(form.DeleteImage1->objectName(), "DeleteImage1");
    EXPECT_EQ(form.RenameImage1->objectName(), "RenameImage1");
}

// Made larger, the window gives the room to the lists, the caption box and the HTML
// editors; the display box and the buttons keep their size; nothing leaves the window or
// runs into its neighbour. Back at the designed size everything is where it was.
TEST(MainWindowLayout, TheRoomOfALargerWindowGoesToTheListsAndEditors)
{
    WindowHarness h;
    h.Start();
    qv::TForm1& form = h.Form();
    // Dereferences the result of findChild without a check, so each name passed in must belong to
    // an existing control.
    const auto sizeOf = [&](const char* name) { return form.findChild<QWidget*>(name)->size(); };
    const QStringList names = {"SelectedFilesList", "DisplayImage",   "ScaledCheck",      "CaptionEdit",
                               "ViewHTMLButton",    "GenerateButton", "DirectoryListBox", "InputFilesList",
                               "MemoPanel",         "PrelimMemo",     "EndMemo",          "MemoOKButton"};
    // Sizes before the resize, keyed by object name. Each name looked up later must also be in
    // names: operator[] would otherwise add an invalid QSize of -1 x -1, and the growth checks
    // would pass too easily.
    std::map<QString, QSize> designed;
    for (const QString& name : names)
        designed[name] = sizeOf(name.toLatin1().constData());

    // This adds 464 pixels of width and 352 of height. Events are processed before measuring so
    // that pending layout work is done.
    form.resize(1000, 700);
    QApplication::processEvents();
    ASSERT_EQ(form.size(), QSize(1000, 700));
    // The limits sit well below the full gain because neighbours share it. SelectedFilesList, 121
    // x 185 by design, must become wider than 271 and higher than 285.
    for (const char* grows : {"SelectedFilesList", "InputFilesList", "PrelimMemo", "EndMemo", "MemoPanel"}) {
        EXPECT_GT(sizeOf(grows).width(), designed[grows].width() + 150) << grows;
        EXPECT_GT(sizeOf(grows).height(), designed[grows].height() + 100) << grows;
    }
    // For the caption box and the directory list only the width has to grow, so their height is
    // left unchecked.
    EXPECT_GT(sizeOf("CaptionEdit").width(), designed["CaptionEdit"].width() + 150);
    EXPECT_GT(sizeOf("DirectoryListBox").width(), designed["DirectoryListBox"].width() + 150);
    for (const char* keeps : {"DisplayImage", "ScaledCheck", "ViewHTMLButton", "GenerateButton", "MemoOKButton"})
        EXPECT_EQ(sizeOf(keeps), designed[keeps]) << keeps;

    // Inside the window, and the controls of the main surface apart from each other.
    const QStringList surface = {
        "SelectedFilesList", "DisplayImage",     "ScaledCheck",    "CaptionEdit", "ViewHTMLButton",
        "GenerateButton",    "DirectoryListBox", "InputFilesList", "Label1",      "Label2"};
    // MemoPanel and its children are left out of this list, since the panel is meant to lie over
    // the other controls.
    for (const QString& a : surface) {
        const QRect ra = form.findChild<QWidget*>(a)->geometry();
        EXPECT_TRUE(form.rect().contains(ra)) << a.toStdString();
        // The comparison a < b takes each pair once and skips a control against itself: ten names
        // give 45 pairs.
        for (const QString& b : surface)
            if (a < b) {
                EXPECT_FALSE(ra.intersects(form.findChild<QWidget*>(b)->geometry()))
                    << a.toStdString() << " and " << b.toStdString();
            }
    }
    // The button's geometry is relative to MemoPanel, so its bottom-right pixel is mapped to
    // window coordinates first. The last pixel is at width - 1 and height - 1.
    EXPECT_TRUE(form.rect().contains(
        form.MemoOKButton->mapTo(&form, QPoint(form.MemoOKButton->width() - 1, form.MemoOKButton->height() - 1))));

    // Going back must undo the growth exactly. One control from each side of the window is
    // compared with its place in the table of the first test.
    form.resize(536, 348);
    QApplication::processEvents();
    EXPECT_EQ(form.InputFilesList->geometry(), QRect(336, 112, 193, 225));
    EXPECT_EQ(form.CaptionEdit->geometry(), QRect(8, 240, 281, 20));
}

// A name longer than its list is wide can be read whole from its tooltip.
TEST(MainWindowLayout, EveryNameInTheListsHasItsWholeTextAsTooltip)
{
    WindowHarness h;
    const QString longName = "backgrounds_mate_nature_and_more_of_the_same_long_name.jpg";
    uitest::WritePicture(h.File(longName), uitest::Solid(20, 20, Qt::red));
    h.Start();
    h.AddFile(longName);
    QListWidget* files = h.Form().InputFilesList;
    ASSERT_EQ(files->count(), 1);
    // Guards the premise: if the name fitted the list, the tooltip checks below would show nothing
    // about cut names.
    EXPECT_GT(files->fontMetrics().horizontalAdvance(longName), files->viewport()->width()) << "a name that is cut";
    EXPECT_EQ(files->item(0)->toolTip(), longName);
    ASSERT_EQ(h.Form().SelectedFilesList->count(), 1);
    EXPECT_EQ(h.Form().SelectedFilesList->item(0)->toolTip(), longName);
}

// Pins the wording of the controls and the state before any picture is added. Other tests build on
// both, such as the tab order and the typing in the HTML editors.
TEST(MainWindowLayout, TextsAndStartingState)
{
    WindowHarness h;
    h.Start();
    qv::TForm1& form = h.Form();
    EXPECT_EQ(form.Label1->text(), "Caption:");
    EXPECT_EQ(form.Label2->text(), "Selected Images");
    EXPECT_EQ(form.Label3->text(), "Above the photos:");
    EXPECT_EQ(form.Label4->text(), "Below the photos:");
    EXPECT_EQ(form.Panel2->text(), "Photos here");
    EXPECT_EQ(form.GenerateButton->text(), "Generate");
    EXPECT_EQ(form.ViewHTMLButton->text(), "View HTML");
    EXPECT_EQ(form.MemoOKButton->text(), "OK");
    EXPECT_EQ(form.ScaledCheck->text(), "Scaled");
    EXPECT_EQ(form.DeleteImage1->text(), "Delete Image");
    EXPECT_EQ(form.RenameImage1->text(), "Rename Image");
    // The two file commands come first, as designed; adding the whole folder follows them.
    const QList<QAction*> fileCommands = form.FileListPopup->actions();
    // Has to be fatal, as the entries are indexed up to 3 below.
    ASSERT_EQ(fileCommands.size(), 4);
    EXPECT_EQ(fileCommands.mid(0, 2), (QList<QAction*>{form.DeleteImage1, form.RenameImage1}));
    EXPECT_TRUE(fileCommands[2]->isSeparator());
    EXPECT_EQ(fileCommands[3], form.AddAllImages1);
    EXPECT_EQ(form.AddAllImages1->text(), "Add All Images");
    EXPECT_EQ(form.PrelimMemo->toPlainText(),
              "<HTML>\n<HEAD>\n<META NAME=\"GENERATOR\" CONTENT=\"Quiltview\">\n"
              "<META NAME=\"FORMATTER\" CONTENT=\"Quiltview\">\n<TITLE>Insert your title here</TITLE>\n"
              "</HEAD>\n<BODY>\n");
    // The page's header is the editor's text with CR LF breaks: exactly the default header.
    EXPECT_EQ(form.PrelimMemo->toPlainText().replace("\n", "\r\n").toStdString(), qv::DefaultHeaderText());
    EXPECT_EQ(form.EndMemo->toPlainText(), "</BODY>\n</HTML>");
    EXPECT_EQ(form.PrelimMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form.EndMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // With no picture added there is nothing to generate, scale or caption, so these controls
    // start disabled. View HTML needs no picture and stays enabled.
    EXPECT_FALSE(form.GenerateButton->isEnabled());
    EXPECT_FALSE(form.ScaledCheck->isEnabled());
    EXPECT_FALSE(form.ScaledCheck->isChecked());
    EXPECT_FALSE(form.CaptionEdit->isEnabled());
    EXPECT_TRUE(form.CaptionEdit->text().isEmpty());
    EXPECT_FALSE(form.MemoPanel->isVisible());
    EXPECT_TRUE(form.ViewHTMLButton->isEnabled());
    EXPECT_TRUE(h.Displayed().isNull());
    EXPECT_FALSE(form.GenerateButton->icon().isNull());
    EXPECT_FALSE(form.ViewHTMLButton->icon().isNull());
    EXPECT_FALSE(form.MemoOKButton->icon().isNull());
}

// Measures with each control's own font, so the result depends on the font found at run time.
// findChildren searches all levels, which brings in the controls of the hidden HTML panel too.
TEST(MainWindowLayout, EveryTextFitsItsControl)
{
    WindowHarness h;
    h.Start();
    for (QLabel* label : h.Form().findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics = label->fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LE(metrics.height(), label->contentsRect().height());
    }
    for (QAbstractButton* button : h.Form().findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        // Text width, plus the icon and a gap of 4 pixels if there is an icon. A further 8 pixels
        // are asked for below. On a button 97 wide with a 16 pixel icon, the text may take up to
        // 97 - 8 - 20 = 69 pixels.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
            (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
        // A check box also draws its indicator, which the sum above leaves out, so its own size
        // hint is used instead.
        if (qobject_cast<QCheckBox*>(button))
            EXPECT_LE(button->sizeHint().width(), button->width());
        else
            EXPECT_LE(needed + 8, button->width());
    }
}

TEST(MainWindowLayout, TabGoesThroughTheControlsInOrder)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(20, 20, Qt::red));
    h.Start();
    qv::TForm1& form = h.Form();
    form.activateWindow();
    // Keyboard focus belongs to the active window. Without this wait focusWidget() could be null
    // or not yet follow the Tab keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    h.AddFile("a.jpg");
    h.ClickEntry(0);  // every control enabled now

    // Starts from InputFilesList and sends each Tab to whichever control holds the focus by then,
    // recording where it lands. The starting control is not recorded itself.
    auto walk = [&](int steps) {
        QStringList order;
        form.InputFilesList->setFocus();
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget()->objectName());
        }
        return order;
    };
    // Seven steps end at InputFilesList again, which shows that the order is a closed ring.
    EXPECT_EQ(walk(7),
              (QStringList{"GenerateButton", "ScaledCheck", "CaptionEdit", "SelectedFilesList", "DirectoryListBox",
                           "ViewHTMLButton", "InputFilesList"}));
    // Opening the panel disables ViewHTMLButton, so it drops out of the ring and the panel's three
    // controls follow DirectoryListBox. The controls beneath the panel still take the focus.
    h.Click(form.ViewHTMLButton);
    EXPECT_EQ(walk(8),
              (QStringList{"GenerateButton", "ScaledCheck", "CaptionEdit", "SelectedFilesList", "DirectoryListBox",
                           "PrelimMemo", "EndMemo", "MemoOKButton"}));
}

// ---- the HTML panel ----

TEST(MemoPanel, CoversTheWindowWhileShownAndKeepsItsEdits)
{
    WindowHarness h;
    h.Start();
    qv::TForm1& form = h.Form();

    h.Click(form.ViewHTMLButton);
    EXPECT_TRUE(form.MemoPanel->isVisible());
    EXPECT_FALSE(form.ViewHTMLButton->isEnabled());
    // childAt gives the topmost visible child at a point in window coordinates. These four are
    // direct children of the window, so their geometry can be used unmapped. The hit must be the
    // panel or something inside it.
    for (QWidget* below : {static_cast<QWidget*>(form.ViewHTMLButton), static_cast<QWidget*>(form.GenerateButton),
                           static_cast<QWidget*>(form.SelectedFilesList), static_cast<QWidget*>(form.DisplayImage)}) {
        QWidget* top = form.childAt(below->geometry().center());
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(top == form.MemoPanel || form.MemoPanel->isAncestorOf(top)) << below->objectName().toStdString();
    }

    // The default header ends in a line break, so text typed at the end starts on a line of its
    // own after <BODY>.
    form.PrelimMemo->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.PrelimMemo, "<H1>Holiday</H1>");
    form.EndMemo->moveCursor(QTextCursor::Start);
    QTest::keyClicks(form.EndMemo, "Bye");
    h.Click(form.MemoOKButton);
    EXPECT_FALSE(form.MemoPanel->isVisible());
    EXPECT_TRUE(form.ViewHTMLButton->isEnabled());

    // Opens the panel a second time to show that closing it with OK neither resets the editors nor
    // drops what was typed.
    h.Click(form.ViewHTMLButton);
    EXPECT_TRUE(form.PrelimMemo->toPlainText().endsWith("<BODY>\n<H1>Holiday</H1>"));
    EXPECT_EQ(form.EndMemo->toPlainText(), "Bye</BODY>\n</HTML>");
}

// ---- the display box ----

const QColor Red(220, 40, 40), Green(40, 180, 60), Blue(40, 60, 210);

// 400 x 300: red top-left quarter, green bottom-left, blue right half.
qv::TBitmap Quarters()
{
    qv::TBitmap bitmap(400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const QColor c = x >= 200 ? Blue : y < 150 ? Red : Green;
            // Three bytes a pixel, stored blue, green, red; hence the factor 3 and the order of
            // the assignments below.
            std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    return bitmap;
}

// Covers both ways of drawing a picture larger than the box, first by sampled colours and then,
// for the scaled view, pixel by pixel.
TEST(DisplayBox, ALargePictureIsCutAtNaturalSizeAndSqueezedWhenScaled)
{
    WindowHarness h;
    uitest::WritePicture(h.File("wide.jpg"), Quarters());
    h.Start();
    qv::TForm1& form = h.Form();
    h.AddFile("wide.jpg");
    h.ClickEntry(0);

    // Natural size: only the top-left 185 x 185 is seen, so no blue at all.
    QImage seen = form.DisplayImage->grab().toImage();
    ASSERT_EQ(seen.size(), QSize(185, 185));
    // The box shows x up to 184, short of the blue half at 200, while red turns to green at y =
    // 150. The samples at 140 and 160 keep clear of that edge, where JPEG loss mixes the colours.
    EXPECT_TRUE(uitest::Near(seen.pixelColor(5, 5), Red));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(180, 5), Red));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(5, 140), Red));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(5, 160), Green));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(180, 180), Green));

    // Scaled: the whole picture fills the box on both axes, proportions not kept.
    h.ToggleScaled();
    seen = form.DisplayImage->grab().toImage();
    // Both edges now fall at 92.5: 200 * 185 / 400 across and 150 * 185 / 300 down. The samples at
    // 80 and 105 lie on either side, away from the blended pixels.
    EXPECT_TRUE(uitest::Near(seen.pixelColor(5, 5), Red));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(80, 80), Red));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(5, 180), Green));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(80, 105), Green));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(105, 5), Blue));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(180, 180), Blue));

    // Exactly the Hermite reduction of the decoded picture to 185 x 185.
    qv::TJPEGImage picture;
    // Starts from the saved file and not from Quarters(), because JPEG is lossy and the window
    // only ever sees the decoded pixels.
    picture.LoadFromFile(QFile::encodeName(h.File("wide.jpg")).toStdString());
    qv::TBitmap decoded, expected(185, 185);
    picture.AssignTo(decoded);
    // Kernel and width have to agree with what the window uses, since the comparison below allows
    // no tolerance.
    qv::ResampleBitmap(decoded, expected, qv::HermiteKernel, 3.0f);
    const QImage shown = h.Displayed();
    ASSERT_EQ(shown.size(), QSize(185, 185));
    // Differences are counted so that a failure gives one number instead of up to 34,225 separate
    // messages.
    int differing = 0;
    for (int y = 0; y < 185; ++y)
        for (int x = 0; x < 185; ++x) {
            const std::uint8_t* p = expected.ScanLine(y) + 3 * x;
            // The bitmap holds blue first, so the indices run backwards to give QColor its red,
            // green, blue.
            differing += shown.pixelColor(x, y) != QColor(p[2], p[1], p[0]) ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
}

TEST(DisplayBox, ASmallPictureLeavesTheRestOfTheBoxEmpty)
{
    WindowHarness h;
    uitest::WritePicture(h.File("small.jpg"), uitest::Solid(50, 40, Blue));
    h.Start();
    qv::TForm1& form = h.Form();
    // Taken before any picture is added, so the background can be compared without knowing its
    // colour.
    const QImage empty = form.DisplayImage->grab().toImage();
    h.AddFile("small.jpg");
    const QImage seen = form.DisplayImage->grab().toImage();
    EXPECT_TRUE(uitest::Near(seen.pixelColor(0, 0), Blue));
    EXPECT_TRUE(uitest::Near(seen.pixelColor(49, 39), Blue));
    // (50, 0) is the first pixel to the right of the 50 x 40 picture and (0, 40) the first one
    // below it, so a picture drawn one pixel too large is noticed.
    for (const QPoint at : {QPoint(50, 0), QPoint(0, 40), QPoint(120, 120), QPoint(184, 184)})
        EXPECT_EQ(seen.pixelColor(at), empty.pixelColor(at)) << at.x() << "," << at.y();
}

// Ctrl+click and Ctrl+Space on the selected entry keep it selected and shown; they would
// otherwise clear the selection and the window would jump to the first entry.
TEST(SelectedImages, TheSelectedEntryIsNeverLostToControl)
{
    WindowHarness h;
    uitest::WritePicture(h.File("red.jpg"), uitest::Solid(40, 30, Red));
    uitest::WritePicture(h.File("green.jpg"), uitest::Solid(40, 30, Green));
    h.Start();
    h.AddFile("red.jpg");
    h.AddFile("green.jpg");
    h.ClickEntry(1);
    QListWidget* list = h.Form().SelectedFilesList;
    // visualItemRect answers in viewport coordinates, which is why the clicks go to the viewport
    // while the key press goes to the list itself.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, second);
    h.WaitForLoader();
    // The index and the displayed colour are checked together: the selection could survive while
    // the box changed to the other picture, or the reverse.
    EXPECT_EQ(h.Form().SelectedFilesList->ItemIndex(), 1);
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(5, 5), Green));
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    h.WaitForLoader();
    EXPECT_EQ(h.Form().SelectedFilesList->ItemIndex(), 1);
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(5, 5), Green));
    // Ctrl+click on another entry still moves the selection there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(0)).center());
    h.WaitForLoader();
    EXPECT_EQ(h.Form().SelectedFilesList->ItemIndex(), 0);
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(5, 5), Red));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

// A phone picture stored on its side with EXIF orientation 6 shows upright, at natural
// size and scaled: its stored left half (red) is the top.
TEST(DisplayBox, APhonePictureShowsUpright)
{
    WindowHarness h;
    qv::TBitmap sideways = uitest::Solid(60, 40, Blue);
    const qv::TBitmap red = uitest::Solid(30, 40, Red);
    // Overwrites the first 30 pixels, 90 bytes, of each 60 pixel row, which leaves the right half
    // blue.
    for (int y = 0; y < 40; ++y)
        std::memcpy(sideways.ScanLine(y), red.ScanLine(y), 30 * 3);
    qvtest::ExifTree tree;
    tree.Directories = {qvtest::Directory({qvtest::ShortField(qvtest::tiff::Orientation, 6)})};
    // The orientation field is laid out as TIFF data, wrapped in an EXIF segment and put into a
    // JPEG made from the sideways pixels. The pixels themselves stay stored unturned.
    qvtest::WriteBytes(
        qv::NativePath(h.File("phone.jpg")),
        qvtest::WithSegments(qvtest::OwnJpeg(sideways), {qvtest::ExifSegment(qvtest::LayTiff(tree).Data)}));
    h.Start();
    h.AddFile("phone.jpg");
    h.ClickEntry(0);
    const QImage natural = h.Displayed();
    EXPECT_EQ(natural.size(), QSize(40, 60)) << "upright: 40 wide, 60 high";
    // Upright, red covers rows 0 to 29 and blue rows 30 to 59, so y = 10 and y = 50 fall well
    // inside each.
    EXPECT_TRUE(uitest::Near(natural.pixelColor(20, 10), Red));
    EXPECT_TRUE(uitest::Near(natural.pixelColor(20, 50), Blue));
    h.ToggleScaled();
    const QImage scaled = h.Displayed();
    // Scaling 60 rows to 185 moves the colour edge from 30 to 92.5. The samples at 30 and 160 lie
    // on either side of it.
    EXPECT_TRUE(uitest::Near(scaled.pixelColor(92, 30), Red));
    EXPECT_TRUE(uitest::Near(scaled.pixelColor(92, 160), Blue));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

// Makes more views than the cache can hold and checks after each step that it stays within its
// budget and that the right picture is still shown.
TEST(DisplayBox, ShownViewsStayWithinTheCacheBudget)
{
    const char* old = std::getenv("QUILTVIEW_CACHE_MB");
    // Copied into a string because setenv may invalidate the pointer from getenv. An empty
    // optional records that the variable was not set at all, so that it can be removed again.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("QUILTVIEW_CACHE_MB", "1", 1);
    WindowHarness h;
    const QColor colours[] = {Red,
                              Green,
                              Blue,
                              QColor(200, 200, 40),
                              QColor(30, 200, 200),
                              QColor(200, 40, 200),
                              QColor(120, 120, 120),
                              QColor(240, 140, 40)};
    // Must not exceed the number of colours above, as both are indexed by the same i.
    constexpr int count = 8;
    for (int i = 0; i < count; ++i)
        uitest::WritePicture(h.File(QString("p%1.jpg").arg(i)), uitest::Solid(400, 300, colours[i]));
    h.Start();
    // The budget is in place once the window has started. Restoring the variable here, before the
    // first ASSERT, keeps a failure from leaking the setting into later tests.
    saved ? ::setenv("QUILTVIEW_CACHE_MB", saved->c_str(), 1) : ::unsetenv("QUILTVIEW_CACHE_MB");

    // Every view is 185 x 185 (102 675 bytes): ten fit in 1 MiB, and each picture has
    // two, at natural size and scaled.
    const qv::PictureCache& cache = h.Form().Cache();
    ASSERT_EQ(cache.Budget(), std::size_t{1} << 20);
    // Ten views take 1,026,750 bytes of the 1,048,576 allowed; an eleventh would bring them to
    // 1,129,425.
    constexpr std::size_t fit = 10;
    // Counts the distinct views asked for so far, including those the cache has since dropped.
    // Views() must equal this count until it reaches ten and stay at ten from then on.
    std::size_t made = 0;
    for (int i = 0; i < count; ++i) {
        h.AddFile(QString("p%1.jpg").arg(i));
        EXPECT_LE(cache.HeldBytes(), cache.Budget());
        EXPECT_EQ(cache.Views(), std::min(++made, fit));
    }
    h.ToggleScaled();  // shows the entry on show, the last added, scaled
    // The last entry was just shown scaled, so it is entered beforehand and clicking it must not
    // count as a new view.
    std::set<int> scaled{count - 1};
    EXPECT_EQ(cache.Views(), std::min(++made, fit));
    // The first round starts at 9 views made: entry 7 adds none, entry 0 makes ten and entry 2 is
    // the first to go over the budget. The round ends at 16 made, and the second adds none.
    for (int round = 0; round < 2; ++round)
        for (int i : {7, 0, 2, 1, 3, 6, 4, 5}) {
            h.ClickEntry(i);
            // insert reports true only the first time an entry is seen, so coming back to an entry
            // does not raise the expected count.
            if (scaled.insert(i).second)
                ++made;
            EXPECT_LE(cache.HeldBytes(), cache.Budget());
            EXPECT_EQ(cache.Views(), std::min(made, fit));
            // Whether a view was kept or had to be made again, the box must show the entry
            // clicked.
            EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(100, 100), colours[i])) << "entry " << i;
        }
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

// ---- dropped files ----

void Drop(QWidget* target, const QList<QUrl>& urls)
{
    // The events hold only a pointer to this object. It must outlive both sendEvent calls, which
    // deliver their event before they return.
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused drag ends only this helper, not the test that called it; the failure is still
    // recorded there.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

TEST(DroppedFiles, AreAddedOneByOneLikeADoubleClick)
{
    WindowHarness h;
    // A separate folder lets the dropped files come from outside the one the window lists, and
    // lets A.JPG exist beside a.jpg even where file names ignore case.
    QDir(h.Dir()).mkdir("elsewhere");
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(30, 20, Red));
    uitest::WritePicture(h.File("elsewhere/A.JPG"), uitest::Solid(30, 20, Blue));
    uitest::WritePicture(h.File("elsewhere/d.jpeg"), uitest::Solid(30, 20, Green));
    uitest::WritePicture(h.File("elsewhere/e.JPG"), uitest::Solid(30, 20, Blue));
    uitest::WriteBytes(h.File("elsewhere/empty.jpg"), QByteArray());
    uitest::WriteBytes(h.File("elsewhere/notes.txt"), "not a picture");
    h.Start();
    h.AddFile("a.jpg");

    auto url = [&](const char* name) { return QUrl::fromLocalFile(h.File(QString("elsewhere/") + name)); };
    Drop(h.Form().SelectedFilesList->viewport(),
         {url("d.jpeg"), url("A.JPG"), url("notes.txt"), url("empty.jpg"), url("e.JPG")});
    h.WaitForLoader();

    // d.jpeg is added; A.JPG differs from the listed a.jpg only in case and is left out; notes.txt
    // is passed over; empty.jpg fails to load; e.JPG is still added, so one bad file does not stop
    // the rest.
    EXPECT_EQ(h.Entries(), (QStringList{"a.jpg", "d.jpeg", "e.JPG"}));
    // Exactly one box, for the empty file. The duplicate name and the text file are skipped
    // without a message.
    EXPECT_EQ(h.Boxes().Errors, QStringList{"JPEG error #41."});
    EXPECT_TRUE(uitest::Near(h.Displayed().pixelColor(10, 10), Blue));  // the last one added,
    EXPECT_EQ(h.Form().SelectedFilesList->ItemIndex(), 2);              // which is selected
}

// A local file that is no picture and a picture that is not a local file: neither can be used, so
// the drag is refused as a whole. In the test before, a text file among usable pictures did not
// prevent the drop.
TEST(DroppedFiles, OtherFilesAreNotTaken)
{
    WindowHarness h;
    uitest::WriteBytes(h.File("notes.txt"), "not a picture");
    h.Start();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(h.File("notes.txt")), QUrl("https://example.org/x.jpg")});
    QWidget* target = h.Form().SelectedFilesList->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// ---- the error box and Generate ----

TEST(ErrorBox, IsTitledQuiltviewWithAnErrorIconAndOneOkButton)
{
    WindowHarness h;
    h.Start();
    qv::SetDialogs(nullptr);  // the real boxes
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    qsizetype buttons = 0;
    // The first callback examines the box and closes it with OK; the second does what makes it
    // appear. The values are copied to locals so that they can be checked after the box has gone.
    WhenBoxOpens(
        [&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            title = message->windowTitle();
            text = message->text();
            icon = message->icon();
            buttons = message->buttons().size();
            QTest::mouseClick(message->button(QMessageBox::Ok), Qt::LeftButton);
        },
        [&] { h.PressEnterInFileList(); });
    // The recording dialogs go back in before the checks, so whatever the window reports from here
    // on opens no real box.
    qv::SetDialogs(&h.Boxes());
    EXPECT_EQ(title, "Quiltview");
    // The folder holds no picture, so Enter in the file list finds no entry selected, hence the
    // index -1.
    EXPECT_EQ(text, "List index out of bounds (-1)");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(h.Form().isVisible());  // the window goes on
}

struct BoxTextCase {
    const char* Message;
    const char* Shown;
};

// GoogleTest finds this by argument lookup and prints the message for a failing case instead of
// the bytes of the struct.
void PrintTo(const BoxTextCase& c, std::ostream* os) { *os << '"' << c.Message << '"'; }

class ErrorBoxText : public testing::TestWithParam<BoxTextCase> {};

// Only the last character decides. '/' comes directly after '.' in ASCII and gets a period, as do
// digits and letters; '-' directly before it and ')' do not. A final '.' is not doubled, and an
// empty message stays empty.
TEST_P(ErrorBoxText, GetsAPeriodOnlyAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(qv::ErrorBoxText(GetParam().Message), QString(GetParam().Shown));
}

INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxText,
                         testing::Values(BoxTextCase{"Cannot open file /x/a.jpg", "Cannot open file /x/a.jpg."},
                                         BoxTextCase{"JPEG error #52", "JPEG error #52."},
                                         BoxTextCase{"List index out of bounds (-1)", "List index out of bounds (-1)"},
                                         BoxTextCase{"Done.", "Done."}, BoxTextCase{"a-", "a-"},
                                         BoxTextCase{"path/", "path/."}, BoxTextCase{"", ""}));

TEST(GenerateButton, AsksForThePageFileWithTheWindowsSaveDialog)
{
    WindowHarness h;
    uitest::WritePicture(h.File("a.jpg"), uitest::Solid(30, 20, Red));
    h.Start();
    h.AddFile("a.jpg");
    h.Click(h.Form().GenerateButton);  // the fake save dialog answers Cancel
    // Fatal because the next line reads the last recorded call, which must exist.
    ASSERT_EQ(h.Boxes().CountOf("save"), 1);
    EXPECT_EQ(h.Boxes().Calls.back().Title, "Place to put the HTML and pictures");
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
    // After Cancel the folder must hold the picture alone: no page and no reduced pictures may
    // have been written before the answer.
    EXPECT_TRUE(QDir(h.Dir()).entryList(QDir::Files) == QStringList{"a.jpg"});
}

}  // namespace
