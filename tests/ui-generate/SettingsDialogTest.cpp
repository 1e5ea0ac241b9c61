// The page settings dialog on its own: its controls, the quality slider, the spin
// edits and the preview.

#include "ExifBuilder.h"
#include "Generate.h"
#include "GenerateTestSupport.h"
#include "QualitySlider.h"
#include "RadioGroup.h"
#include "SpinEdit.h"
#include "Thumbnail.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace uitest;

namespace {

// Gives a test its own folder with two photos and a dialog that holds them but is not shown yet.
// Tests call Show() when they need the preview, or form->show() when they look at the time before
// it is ready.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // folder.
        ASSERT_TRUE(folder.isValid());
        // The sizes are chosen for their thumbnails, which are 100 wide: 160 x 120 gives 100 x 75,
        // and 90 x 150 gives 100 x 166, since 15000 / 90 is cut to a whole number.
        WriteJpeg(folder.filePath("wide.jpg"), 160, 120, 1);
        WriteJpeg(folder.filePath("tall.jpg"), 90, 150, 2);
        selection.Add(folder.path(), "wide.jpg", "");
        selection.Add(folder.path(), "tall.jpg", "");
        form = std::make_unique<qv::TGenerateForm>();
        form->SetEntries(selection.Entries);
    }

    // The pointer can be empty here, as one test destroys the dialog itself to see what it leaves
    // on disk.
    void TearDown() override
    {
        if (form)
            form->hide();
    }

    // Shows the dialog as the modal loop does: the show handler builds the preview, which
    // fills in from a worker.
    void Show()
    {
        ShowAndActivate(*form);
        EXPECT_TRUE(WaitForPreview(*form));
    }

    // The order matters: members are destroyed from the last to the first, so the dialog goes
    // before the fake boxes, the pictures and the folder it works with.
    QTemporaryDir folder;
    LoadedPictures selection;
    FakeDialogs dialogs{GenerateAnswers};
    std::unique_ptr<qv::TGenerateForm> form;
};

// A control's place in the dialog's coordinates.
QRect InDialog(const QWidget* widget, const QWidget* dialog)
{
    // mapTo needs the dialog to be an ancestor of the widget. Going through it makes controls
    // nested at different depths comparable.
    return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
}

// Places are compared with one another rather than with fixed pixel positions, so a font of
// slightly different size does not matter as long as the arrangement holds.
TEST_F(SettingsDialogTest, ControlsStandInTheirArrangementWithTheirTexts)
{
    Show();
    const struct {
        QWidget* widget;
        const char* name;
        const char* text;
    } texts[] = {
        {form->Label2, "Label2", "Thumbnail Compression"},
        {form->Label5, "Label5", "High Quality/\nLarge Size"},
        {form->Label4, "Label4", "Low Quality/\nSmall Size"},
        {form->Label1, "Label1", "Columns"},
        {form->Label6, "Label6", "Line Size"},
        {form->QualityLabel, "QualityLabel", "Quality 100"},
        {form->BitBtn1, "BitBtn1", "OK"},
        {form->BitBtn2, "BitBtn2", "Cancel"},
        {form->RemoveLocationCheck, "RemoveLocationCheck", "Remove GPS location from copies"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.widget->objectName(), t.name);
        // Whatever is not a label is cast to a button unchecked, so a new row in the table has to
        // be one or the other.
        if (auto* label = qobject_cast<QLabel*>(t.widget))
            EXPECT_EQ(label->text(), QString::fromUtf8(t.text));
        else
            EXPECT_EQ(static_cast<QAbstractButton*>(t.widget)->text(), QString::fromUtf8(t.text));
    }
    const auto at = [&](const QWidget* widget) { return InDialog(widget, form.get()); };

    // Each field beside its label, on its line.
    for (const auto& [label, field] : {std::pair<QWidget*, QWidget*>{form->Label1, form->ColumnSpin},
                                       std::pair<QWidget*, QWidget*>{form->Label6, form->LineSizeSpin}}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_LT(at(label).right(), at(field).left());
        // Centres may differ by up to 4 pixels, because a label and its field need not have the
        // same height.
        EXPECT_LE(std::abs(at(label).center().y() - at(field).center().y()), 4);
    }
    EXPECT_LT(at(form->ColumnSpin).bottom(), at(form->LineSizeSpin).top());
    EXPECT_LT(at(form->LineSizeSpin).bottom(), at(form->CaptionAlignRadio).top());
    // The slider at the left, its ends' labels above and below the preview beside it.
    EXPECT_LT(at(form->CompressionSlider).right(), at(form->Label5).left());
    EXPECT_LT(at(form->Label5).bottom(), at(form->PreviewArea).top());
    EXPECT_LT(at(form->PreviewArea).bottom(), at(form->Label4).top());
    EXPECT_LT(at(form->PreviewArea).right(), at(form->CaptionAlignRadio).left());
    EXPECT_EQ(form->PreviewImage->parentWidget(), form->PreviewArea);
    // The location's check box in the body, above OK and Cancel, which stand side by side
    // at the bottom right.
    EXPECT_LT(at(form->CaptionAlignRadio).bottom(), at(form->RemoveLocationCheck).top());
    EXPECT_LT(at(form->RemoveLocationCheck).bottom(), at(form->BitBtn1).top());
    EXPECT_EQ(at(form->BitBtn1).top(), at(form->BitBtn2).top());
    EXPECT_LT(at(form->BitBtn1).right(), at(form->BitBtn2).left());
    EXPECT_GE(at(form->BitBtn2).right(), form->width() - 12);
    EXPECT_GE(at(form->BitBtn2).bottom(), form->height() - 12);
    // Every control inside the dialog.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Restricted to the dialog's direct children. The preview image sits in PreviewArea and
        // may be larger than it, as the thumbnail of a tall photo is.
        if (widget->isVisible() && widget->parentWidget() == form.get()) {
            EXPECT_TRUE(form->rect().contains(at(widget))) << widget->objectName().toStdString();
        }
    }

    EXPECT_EQ(form->windowTitle(), "Create the HTML Page");
    EXPECT_TRUE(form->Label2->font().bold());
    EXPECT_TRUE(form->Label2->font().underline());
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_TRUE(form->BitBtn1->isDefault());
}

// The number follows the slider as it moves, dragged or stepped.
TEST_F(SettingsDialogTest, TheQualityIsShownAsANumber)
{
    Show();
    EXPECT_EQ(form->QualityLabel->text(), "Quality 100");
    form->CompressionSlider->setFocus();
    QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
    EXPECT_EQ(form->QualityLabel->text(), "Quality 90");
    // A value set by the program moves the number too, and need not be a multiple of the step.
    form->CompressionSlider->setValue(75);
    EXPECT_EQ(form->QualityLabel->text(), "Quality 75");
}

// The dialog is deliberately not shown here: showing it sets the slider to 100, which would hide
// the designed value of 1.
TEST_F(SettingsDialogTest, ControlsStartWithTheirDesignedRangesAndValues)
{
    EXPECT_EQ(form->CompressionSlider->orientation(), Qt::Vertical);
    EXPECT_EQ(form->CompressionSlider->minimum(), 1);
    EXPECT_EQ(form->CompressionSlider->maximum(), 100);
    EXPECT_EQ(form->CompressionSlider->value(), 1);
    EXPECT_EQ(form->CompressionSlider->pageStep(), 10);
    EXPECT_FALSE(form->CompressionSlider->invertedAppearance());  // 100 at the top

    EXPECT_EQ(form->ColumnSpin->MinValue(), 1);
    EXPECT_EQ(form->ColumnSpin->MaxValue(), 1000);
    EXPECT_EQ(form->ColumnSpin->Text(), "5");
    EXPECT_EQ(form->ColumnSpin->MaxLength(), 10);
    EXPECT_EQ(form->LineSizeSpin->MinValue(), 0);
    EXPECT_EQ(form->LineSizeSpin->MaxValue(), 999);
    EXPECT_EQ(form->LineSizeSpin->Text(), "1");
    EXPECT_EQ(form->LineSizeSpin->MaxLength(), 3);

    EXPECT_EQ(form->CaptionAlignRadio->title(), "Photo Caption Position");
    EXPECT_EQ(form->CaptionAlignRadio->Items(), (QStringList{"Top", "Left", "Right", "Bottom"}));
    EXPECT_EQ(form->CaptionAlignRadio->SelectedText(), "Bottom");

    // Settings() is read from the same controls, so the untouched dialog has to give the values
    // checked above.
    const qv::PageSettings settings = form->Settings();
    EXPECT_EQ(settings.Columns, 5);
    EXPECT_EQ(settings.LineSize, 1);
    EXPECT_EQ(settings.CaptionAlign, "Bottom");
    EXPECT_EQ(settings.Quality, 1);
}

// Compares the relative order of the named controls. Others in the chain, such as the location
// check box or the parts inside a control, are passed over.
TEST_F(SettingsDialogTest, TabOrderRunsFromColumnsToCaptionPosition)
{
    const QStringList expected{"ColumnSpin",        "BitBtn1",      "BitBtn2",
                               "CompressionSlider", "LineSizeSpin", "CaptionAlignRadio"};
    QStringList order;
    QWidget* widget = form->ColumnSpin;
    // The focus chain is a ring, so the walk ends where it began. The test stands at the bottom
    // because at the top it would stop the loop before its first step.
    do {
        if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form->ColumnSpin);
    EXPECT_EQ(order, expected);

    Show();
    EXPECT_TRUE(form->ColumnSpin->hasFocus());
}

// The slider, driven as the user drives it.
class SliderTest : public SettingsDialogTest {
protected:
    // The spy is made last, after the dialog has been shown and its slider reset, so it counts
    // just what the test itself does. A test therefore starts at 100 with the preview ready.
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        Show();
        slider = form->CompressionSlider;
        slider->setFocus();
        spy = std::make_unique<QSignalSpy>(slider, &qv::TQualitySlider::changed);
    }

    // Asked anew at each call, because the thumb moves with the value.
    QRect Handle() const { return slider->HandleRect(); }

    // The buttons are those held after the event: the left one for a press or a move, none for a
    // release. sendEvent delivers before it returns, so the slider's value can be checked on the
    // next line.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(at), slider->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    }

    qv::TQualitySlider* slider = nullptr;
    // Belongs to the derived class and so is destroyed before the dialog that owns the slider.
    std::unique_ptr<QSignalSpy> spy;
};

// The value before the key, the key, and the value after it. Steps are 10 and stop at the ends: Up
// from 95 would be 105 and gives 100, Down from 5 gives 1.
struct KeyCase {
    int start;
    int key;
    int expected;
};

TEST_F(SliderTest, HomeEndUpDownEachCompleteAChangeEvenAtTheEnds)
{
    const KeyCase cases[] = {
        {50, Qt::Key_Home, 1}, {1, Qt::Key_Home, 1},  {50, Qt::Key_End, 100}, {100, Qt::Key_End, 100},
        {50, Qt::Key_Up, 60},  {95, Qt::Key_Up, 100}, {100, Qt::Key_Up, 100}, {50, Qt::Key_Down, 40},
        {5, Qt::Key_Down, 1},  {1, Qt::Key_Down, 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << " key " << c.key);
        slider->setValue(c.start);
        // Cleared after the start value is set, so that what is counted comes from the key alone.
        spy->clear();
        QTest::keyClick(slider, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(slider->value(), c.expected);
        // One change even where the value stays the same, as with Home at 1. The preview depends
        // on this to write its file again.
        EXPECT_EQ(spy->count(), 1);
    }
}

TEST_F(SliderTest, OtherKeysTheWheelAndTheProgramChangeNothingThatCounts)
{
    // The spy is not cleared in this test, so the final count of 0 also covers these two calls: a
    // value set by the program does not count as a completed change.
    slider->setValue(50);
    slider->setValue(500);  // clamped
    EXPECT_EQ(slider->value(), 100);
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Left, Qt::Key_Right})
        QTest::keyClick(slider, key);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(spy->count(), 0);
}

// The values on the way are compared rather than fixed, since what 60 pixels are worth depends on
// the height of the slider. Downwards means lower, as 100 is at the top.
TEST_F(SliderTest, DragFollowsThePointerAndCompletesOnlyOnRelease)
{
    slider->setValue(100);
    // Kept from before the drag: the moves are measured from where the thumb was taken hold of,
    // not from where it has gone since.
    const QPoint grab = Handle().center();
    Mouse(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown());
    Mouse(QEvent::MouseMove, grab + QPoint(0, 60), Qt::LeftButton);
    const int middle = slider->value();
    EXPECT_LT(middle, 100);
    Mouse(QEvent::MouseMove, grab + QPoint(0, 120), Qt::LeftButton);
    EXPECT_LT(slider->value(), middle);
    EXPECT_EQ(spy->count(), 0) << "no change is complete while the thumb is dragged";
    Mouse(QEvent::MouseButtonRelease, grab + QPoint(0, 120), Qt::NoButton);
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(SliderTest, TrackPressStepsTowardsThePressAndCompletesOnRelease)
{
    slider->setValue(100);
    // Three pixels above the lower edge. With the value at 100 the thumb is at the top, so this
    // point lies on the track and is a press below the thumb.
    const QPoint below(slider->width() / 2, slider->height() - 3);
    Mouse(QEvent::MouseButtonPress, below, Qt::LeftButton);
    EXPECT_EQ(slider->value(), 90) << "one step at once";
    EXPECT_EQ(spy->count(), 0);
    // Held down, it goes on stepping (every 400 ms) towards the pointer.
    for (int waited = 0; slider->value() > 80 && waited < 5000; waited += 50)
        QTest::qWait(50);
    // The loop looks every 50 ms, far more often than the slider steps, so it ends at 80 rather
    // than at a later value. Its limit of 5 seconds keeps a slider that does not step from hanging
    // the test.
    EXPECT_EQ(slider->value(), 80);
    EXPECT_EQ(spy->count(), 0);
    Mouse(QEvent::MouseButtonRelease, below, Qt::NoButton);
    EXPECT_EQ(spy->count(), 1);
    const int released = slider->value();
    // Longer than one interval, so a timer still running after the release would show as another
    // step.
    QTest::qWait(qv::TQualitySlider::RepeatInterval + 200);
    EXPECT_EQ(slider->value(), released) << "the steps stop with the release";

    // The other direction: at 10 the thumb is near the bottom, so a press near the top is above
    // it. Released at once, it gives a single step to 20.
    slider->setValue(10);
    spy->clear();
    const QPoint above(slider->width() / 2, 3);
    Mouse(QEvent::MouseButtonPress, above, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, above, Qt::NoButton);
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(spy->count(), 1);
}

// The thumb starts at the top and comes down in steps of 10 while the button is held on the middle
// of the track.
TEST_F(SliderTest, TrackPressStopsWhenTheThumbReachesThePointer)
{
    slider->setValue(100);
    const QPoint target(slider->width() / 2, slider->height() / 2);
    Mouse(QEvent::MouseButtonPress, target, Qt::LeftButton);
    for (int waited = 0; waited < 8000 && !Handle().contains(target); waited += 100)
        QTest::qWait(100);
    // The loop also ends after 8 seconds, so this tells whether the thumb arrived or the time ran
    // out.
    EXPECT_TRUE(Handle().contains(target));
    const int reached = slider->value();
    EXPECT_GT(reached, 1);
    EXPECT_LT(reached, 100);
    // Two more intervals with the button still down: the thumb must stay under the pointer, not
    // step past it or swing back and forth.
    QTest::qWait(qv::TQualitySlider::RepeatInterval * 2 + 100);
    EXPECT_EQ(slider->value(), reached);
    Mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);
    EXPECT_EQ(spy->count(), 1);
}

// Spin edits: what typing, arrows, leaving the field and reading give.
struct SpinCase {
    // The object name of the spin edit, by which the test finds it in the dialog.
    const char* field;
    const char* start;  // text set before
    const char* typed;  // typed at the end of the text
    int arrow;          // +1 Up, -1 Down, 0 none
    const char* shown;  // text after leaving the field
    int value;          // Value() after leaving the field
};

// Three rules meet in the table. Refused characters drop out as they are typed: "7x y!" leaves
// "7". Leaving the field brings an integer into the range: "1500" becomes "1000". A text that is
// no integer stays as typed but reads as the minimum: "2.5" gives 1. An arrow starts from the
// value read, so Up in an empty ColumnSpin goes from 1 to 2.
TEST_F(SettingsDialogTest, SpinEditsReadTypeStepAndClampAsDesigned)
{
    const SpinCase cases[] = {
        {"ColumnSpin", "", "0", 0, "1", 1},
        {"ColumnSpin", "", "1500", 0, "1000", 1000},
        {"ColumnSpin", "", "12", 0, "12", 12},
        {"ColumnSpin", "", "+7", 0, "+7", 7},
        {"ColumnSpin", "", "-3", 0, "1", 1},
        {"ColumnSpin", "", "", 0, "", 1},
        {"ColumnSpin", "", "-", 0, "-", 1},
        {"ColumnSpin", "", "2.5", 0, "2.5", 1},
        {"ColumnSpin", "", "7x y!", 0, "7", 7},
        {"ColumnSpin", "", "123456789012", 0, "1000", 1000},    // at most 10 characters
        {"ColumnSpin", "", "99999999999", 0, "9999999999", 1},  // beyond 32 bits: not an integer
        {"ColumnSpin", "5", "", +1, "6", 6},
        {"ColumnSpin", "1000", "", +1, "1000", 1000},
        {"ColumnSpin", "1", "", -1, "1", 1},
        {"ColumnSpin", "", "", +1, "2", 2},
        {"ColumnSpin", "5000", "", -1, "1000", 1000},
        {"LineSizeSpin", "", "-5", 0, "0", 0},
        {"LineSizeSpin", "", "5000", 0, "500", 500},  // at most 3 characters
        {"LineSizeSpin", "", "abc", 0, "", 0},
        {"LineSizeSpin", "0", "", -1, "0", 0},
        {"LineSizeSpin", "998", "", +1, "999", 999},
    };
    Show();
    for (const SpinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " '" << c.start << "' + '" << c.typed << "' arrow " << c.arrow);
        auto* spin = form->findChild<qv::TSpinEdit*>(QLatin1String(c.field));
        ASSERT_NE(spin, nullptr);
        spin->setFocus();
        spin->SetText(QString::fromUtf8(c.start));
        Type(spin, QString::fromUtf8(c.typed));
        if (c.arrow > 0)
            QTest::keyClick(spin, Qt::Key_Up);
        if (c.arrow < 0)
            QTest::keyClick(spin, Qt::Key_Down);
        // Moving the focus away is what makes the field clamp its text. The next line makes sure
        // it has left, as otherwise the text would be checked too early.
        form->CompressionSlider->setFocus();
        ASSERT_FALSE(spin->hasFocus());
        EXPECT_EQ(spin->Text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(spin->Value(), c.value);
    }
}

TEST_F(SettingsDialogTest, ArrowButtonsStepByOneWithinTheRange)
{
    Show();
    qv::TSpinEdit* spin = form->LineSizeSpin;
    // Points near the right edge, one close to the top and one close to the bottom, where the two
    // arrow buttons are drawn.
    const QPoint up(spin->width() - 6, 4);
    const QPoint down(spin->width() - 6, spin->height() - 4);
    spin->SetText("998");
    QTest::mouseClick(spin, Qt::LeftButton, {}, up);
    EXPECT_EQ(spin->Text(), "999");
    QTest::mouseClick(spin, Qt::LeftButton, {}, up);
    EXPECT_EQ(spin->Text(), "999");
    // SetText takes what typing would refuse, which is how a letter gets into the field.
    spin->SetText("x");
    QTest::mouseClick(spin, Qt::LeftButton, {}, down);
    EXPECT_EQ(spin->Text(), "0") << "a text that is not a number reads as the minimum";
    spin->SetText("1");
    QTest::mouseClick(spin, Qt::LeftButton, {}, down);
    EXPECT_EQ(spin->Text(), "0");
}

// What the caller reads after OK is within the range, although the same call a moment earlier
// gives the 0 that was typed.
TEST_F(SettingsDialogTest, ReadingDoesNotClampButLeavingTheFieldDoes)
{
    Show();
    form->ColumnSpin->setFocus();
    form->ColumnSpin->SetText(QString());
    Type(form->ColumnSpin, "0");
    EXPECT_EQ(form->Settings().Columns, 0) << "read as typed while the focus is inside";
    // The click takes the focus out of the field, and with that the 0 is raised to the minimum of
    // 1.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->Settings().Columns, 1);
}

// The spin edit keeps these keys to itself. If they reached the dialog, Return would press the
// default button, OK, and Escape would reject it.
TEST_F(SettingsDialogTest, EnterInsideASpinEditDoesNotConfirmTheDialog)
{
    Show();
    for (qv::TSpinEdit* spin : {form->ColumnSpin, form->LineSizeSpin}) {
        spin->setFocus();
        spin->SetText("5");
        QTest::keyClick(spin, Qt::Key_Return);
        QTest::keyClick(spin, Qt::Key_Enter);
        QTest::keyClick(spin, Qt::Key_Escape);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(spin->Text(), "5");
    }
    // The counterpart: from a control that does not keep Return, the key does confirm the dialog.
    form->CompressionSlider->setFocus();
    QTest::keyClick(form->CompressionSlider, Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, TypingAcceptsDigitsSignsAndTheDecimalSeparatorOnly)
{
    for (const char c : std::string("0123456789+-"))
        EXPECT_TRUE(qv::TSpinEdit::AcceptsCharacter(QLatin1Char(c))) << c;
    EXPECT_TRUE(qv::TSpinEdit::AcceptsCharacter(QLocale().decimalPoint().at(0)));
    EXPECT_TRUE(qv::TSpinEdit::AcceptsCharacter(QChar(8)));  // backspace
    for (const char c : std::string("aZ !e,/*")) {
        // In a locale that writes decimals with a comma, the comma is a permitted character, so it
        // is left out of the refused ones there.
        if (QString(QLatin1Char(c)) != QLocale().decimalPoint()) {
            EXPECT_FALSE(qv::TSpinEdit::AcceptsCharacter(QLatin1Char(c))) << c;
        }
    }
    EXPECT_FALSE(qv::TSpinEdit::AcceptsCharacter(QLatin1Char('\r')));
}

// A phone picture on its side (EXIF orientation 8) is previewed upright, as its thumbnail
// will be written: 100 wide and as high as the upright picture's proportion.
TEST_F(SettingsDialogTest, ThePreviewIsUpright)
{
    // The stored picture is 160 x 120. Orientation 8 turns it by a quarter, which makes it 120 x
    // 160 when upright.
    qvtest::ExifTree tree;
    tree.Directories = {qvtest::Directory({qvtest::ShortField(qvtest::tiff::Orientation, 8)})};
    WriteFile(folder.filePath("phone.jpg"),
              qvtest::WithSegments(qvtest::MakeJpeg(160, 120, 7), {qvtest::ExifSegment(qvtest::LayTiff(tree).Data)}));
    LoadedPictures phone;
    phone.Add(folder.path(), "phone.jpg", "");
    form->SetEntries(phone.Entries);
    Show();
    // Made from the same file by the helper, so the preview is compared byte for byte and not by
    // its size alone.
    const Bytes expected = ExpectedThumbnail(folder.filePath("phone.jpg"), 100);
    EXPECT_EQ(form->PreviewBytes(), expected);
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 133));  // 160 x 100 div 120
}

// The page's style: the check box is off at first, gives the settings' style and takes a
// page's. The preview shows what the page shows on this screen: on a sharp one (the suite
// runs once more with QT_SCALE_FACTOR=2), a responsive page's sharp thumbnail in the
// thumbnail's 100 pixels; elsewhere the 100-pixel thumbnail in both styles.
TEST_F(SettingsDialogTest, TheResponsiveCheckBoxChoosesTheStyleAndThePreviewFollows)
{
    EXPECT_EQ(form->ResponsiveCheck->text(), QStringLiteral("Responsive page: phones and sharp screens"));
    EXPECT_FALSE(form->ResponsiveCheck->isChecked());
    EXPECT_EQ(form->Settings().Style, qv::PageStyle::Classic);

    WriteJpeg(folder.filePath("big.jpg"), 400, 300, 3);
    LoadedPictures big;
    big.Add(folder.path(), "big.jpg", "");
    form->SetEntries(big.Entries);
    Show();
    const Bytes small = ExpectedThumbnail(folder.filePath("big.jpg"), 100);
    EXPECT_EQ(form->PreviewBytes(), small);
    // The expectations below follow the screen the test runs on, so it holds at a scale of 1 and
    // at 2.
    const bool sharpScreen = form->devicePixelRatioF() >= 1.5;
    // Clicked near the left edge, where the box is drawn: a check box reacts over its box and
    // text, and the middle of a wide one can lie outside both.
    QTest::mouseClick(form->ResponsiveCheck, Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_EQ(form->Settings().Style, qv::PageStyle::Responsive);
    // Changing the style makes the preview anew, so its bytes mean nothing until it has settled.
    ASSERT_TRUE(WaitForPreview(*form));
    EXPECT_EQ(form->PreviewIsSharp(), sharpScreen);
    const Bytes sharp = qv::Thumbnailer().EncodedWithSharp(*big.Entries[0].Picture, 100).Sharp;
    EXPECT_EQ(form->PreviewBytes(), sharpScreen ? sharp : small);
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 75)) << "the thumbnail's own size on the page";
    // Lower quality re-encodes the thumbnail on show.
    QTest::keyClick(form->CompressionSlider, Qt::Key_Home);
    ASSERT_TRUE(WaitForPreview(*form));
    EXPECT_EQ(form->PreviewBytes(),
              sharpScreen ? qv::Thumbnailer().EncodedWithSharp(*big.Entries[0].Picture, 1).Sharp
                          : ExpectedThumbnail(folder.filePath("big.jpg"), 1));

    // A copy of the current settings with the style alone changed. The quality of 1 goes back in
    // with it, which is why the last preview is compared at quality 1.
    qv::PageSettings classic = form->Settings();
    classic.Style = qv::PageStyle::Classic;
    form->SetSettings(classic);
    EXPECT_FALSE(form->ResponsiveCheck->isChecked());
    ASSERT_TRUE(WaitForPreview(*form));
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("big.jpg"), 1));
    form->hide();
    // The local pictures are destroyed before the fixture's dialog is. It gets back the fixture's
    // entries, which outlive it.
    form->SetEntries(selection.Entries);
}

// The preview.
TEST_F(SettingsDialogTest, EveryShowingPreviewsTheFirstEntryAtQuality100)
{
    // A value other than 100, so that the reset on showing can be seen.
    form->CompressionSlider->setValue(30);
    Show();
    EXPECT_EQ(form->CompressionSlider->value(), 100);
    const Bytes expected = ExpectedThumbnail(folder.filePath("wide.jpg"), 100);
    EXPECT_EQ(form->PreviewBytes(), expected);
    // The preview is kept in memory and in a file, and the two have to agree.
    EXPECT_EQ(ReadFile(form->PreviewPath()), expected);
    ASSERT_FALSE(form->PreviewImage->pixmap().isNull());
    EXPECT_EQ(form->PreviewImage->pixmap().size(), QSize(100, 75));
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 75));

    // Moves the slider to 1 before hiding, so the second showing has something to reset as well.
    QTest::keyClick(form->CompressionSlider, Qt::Key_Home);
    form->hide();
    // The same selection in another order: the preview follows the first entry.
    std::vector<qv::PageEntry> reordered{selection.Entries[1], selection.Entries[0]};
    form->SetEntries(reordered);
    Show();
    EXPECT_EQ(form->CompressionSlider->value(), 100);
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("tall.jpg"), 100));
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 166));  // larger than its box; the form keeps its size
}

// The dialog is there at once; the thumbnail is made on a worker and fills in.
TEST_F(SettingsDialogTest, ThePreviewFillsInAfterTheDialogIsShown)
{
    form->CompressionSlider->setValue(30);
    // Called directly, because the fixture's Show() would wait for the preview and the time before
    // it could not be looked at.
    form->show();  // the show handler runs here, and returns before the thumbnail is made
    EXPECT_TRUE(form->PreviewBusy());
    EXPECT_TRUE(form->PreviewImage->pixmap().isNull());
    EXPECT_EQ(form->CompressionSlider->value(), 100) << "reset at once: a page confirmed now is made at 100";
    ASSERT_TRUE(WaitForPreview(*form));
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("wide.jpg"), 100));
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 75));
    EXPECT_TRUE(dialogs.Errors.isEmpty());
}

TEST_F(SettingsDialogTest, AQualityChosenBeforeThePreviewIsReadyIsKept)
{
    form->show();
    form->CompressionSlider->setFocus();
    // Pressed while the thumbnail is still being made, so the finished preview has to use the
    // slider's present value, 90, and not the 100 of the moment it was shown.
    QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
    ASSERT_TRUE(WaitForPreview(*form));
    EXPECT_EQ(form->CompressionSlider->value(), 90);
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("wide.jpg"), 90));
    EXPECT_EQ(ReadFile(form->PreviewPath()), form->PreviewBytes());
}

TEST_F(SettingsDialogTest, ClosedBeforeThePreviewIsReadyItIsMadeAtTheNextShowing)
{
    form->show();
    // Closes the dialog straight after it was shown, before anything waits for the thumbnail.
    form->reject();
    form->SetEntries(selection.Entries);  // waits for the thumbnail to stop reading the picture
    ASSERT_TRUE(WaitForPreview(*form));
    // What was made for the closed dialog is not taken over as its preview; the next showing
    // starts from nothing.
    EXPECT_TRUE(form->PreviewBytes().empty());
    Show();
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("wide.jpg"), 100));
    EXPECT_TRUE(dialogs.Errors.isEmpty());
}

// A picture 150 times as high as wide has a thumbnail of 1.5 megapixels: its encodings
// run on a worker, and of quick changes the last one is what is shown and written.
TEST_F(SettingsDialogTest, ALargePreviewEncodesOnAWorkerAndTheLastChangeWins)
{
    // 20 x 3000 becomes 100 x 15000, which is 1.5 million pixels.
    WriteJpeg(folder.filePath("mast.jpg"), 20, 3000, 4);
    LoadedPictures mast;
    mast.Add(folder.path(), "mast.jpg", "");
    form->SetEntries(mast.Entries);
    Show();
    EXPECT_EQ(form->PreviewBytes(), ExpectedThumbnail(folder.filePath("mast.jpg"), 100));
    EXPECT_EQ(form->PreviewImage->size(), QSize(100, 15000));

    form->CompressionSlider->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
    // Checked straight after the keys: the encoding must still be under way, which shows that the
    // key press did not wait for it.
    EXPECT_TRUE(form->PreviewBusy());
    ASSERT_TRUE(WaitForPreview(*form));
    // Three steps from 100. Asserted first, because the bytes expected below are those of quality
    // 70.
    ASSERT_EQ(form->CompressionSlider->value(), 70);
    const Bytes expected = ExpectedThumbnail(folder.filePath("mast.jpg"), 70);
    EXPECT_EQ(form->PreviewBytes(), expected);
    EXPECT_EQ(ReadFile(form->PreviewPath()), expected);
    EXPECT_TRUE(dialogs.Errors.isEmpty());
}

// There is no waiting after the keys here, unlike with the large picture: a thumbnail this small
// is encoded and written by the time the key press returns.
TEST_F(SettingsDialogTest, SliderChangesReencodeThePreview)
{
    Show();
    const Bytes at100 = form->PreviewBytes();
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
    // Nine steps of 10 down from 100.
    ASSERT_EQ(form->CompressionSlider->value(), 10);
    const Bytes at10 = form->PreviewBytes();
    EXPECT_NE(at10, at100);
    EXPECT_LT(at10.size(), at100.size());
    EXPECT_EQ(at10, ExpectedThumbnail(folder.filePath("wide.jpg"), 10));
    EXPECT_EQ(ReadFile(form->PreviewPath()), at10);

    // End at the top already: the file is written again all the same.
    QTest::keyClick(form->CompressionSlider, Qt::Key_End);
    // Removed so that its being there afterwards can come from nothing but a new write. The End
    // before this has already brought the slider from 10 to 100, so the next one changes no value.
    ASSERT_TRUE(QFile::remove(form->PreviewPath()));
    QTest::keyClick(form->CompressionSlider, Qt::Key_End);
    EXPECT_EQ(ReadFile(form->PreviewPath()), at100);
    ASSERT_TRUE(QFile::remove(form->PreviewPath()));
    // The first Home goes from 100 to 1, the second from 1 to 1. The file must hold the preview at
    // quality 1 after both.
    QTest::keyClick(form->CompressionSlider, Qt::Key_Home);
    QTest::keyClick(form->CompressionSlider, Qt::Key_Home);
    EXPECT_EQ(ReadFile(form->PreviewPath()), ExpectedThumbnail(folder.filePath("wide.jpg"), 1));
    EXPECT_TRUE(dialogs.Errors.isEmpty());
}

// The photos' folder is made the working folder, so a preview written under a relative name would
// turn up among the photos.
TEST_F(SettingsDialogTest, PreviewStaysOutOfTheWorkingFolderAndGoesWithTheDialog)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    Show();
    QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
    const QString preview = form->PreviewPath();
    form->hide();
    // Put back before the checks, so that the process is not left in a temporary folder that is
    // about to be deleted.
    QDir::setCurrent(before);

    EXPECT_EQ(FilesIn(folder.path()), (QStringList{"tall.jpg", "wide.jpg"}));
    EXPECT_NE(QFileInfo(preview).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    // Hiding keeps the file, as the dialog can be shown again. Destroying it removes the file
    // together with the folder around it.
    EXPECT_TRUE(QFile::exists(preview));
    form.reset();
    EXPECT_FALSE(QFile::exists(preview));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(preview).absolutePath()));
}

TEST_F(SettingsDialogTest, AnUndecodableFirstPictureIsReportedAndTheDialogOpens)
{
    Show();
    // Leaves the slider at 1, so that a reset to 100 could be told from none at the end of the
    // test.
    QTest::keyClick(form->CompressionSlider, Qt::Key_Home);
    form->hide();
    const Bytes shownBefore = form->PreviewBytes();

    // An empty file has the name of a picture but nothing to decode.
    WriteFile(folder.filePath("empty.jpg"), {});
    LoadedPictures broken;
    broken.Add(folder.path(), "empty.jpg", "");
    form->SetEntries(broken.Entries);
    Show();
    EXPECT_TRUE(form->isVisible());
    // The error arrives in the fake boxes, so no real message box holds up the test.
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("JPEG error #")) << dialogs.Errors[0].toStdString();
    EXPECT_EQ(form->CompressionSlider->value(), 1) << "the error came before the slider was reset";
    // The preview of the earlier picture stays in place when the new one cannot be made.
    EXPECT_EQ(form->PreviewBytes(), shownBefore);
}

}  // namespace

namespace {

// Tabbing into "Photo Caption Position" lands on the checked button, whichever it is,
// and Tab goes on out of the group from there; arrows move within it.
TEST_F(SettingsDialogTest, TabEntersTheCaptionPositionAtItsCheckedButton)
{
    Show();
    // Bottom, Left and Top, by their index in the group. The first and the last button are among
    // them, so landing on a fixed button would fail in at least two rounds.
    for (const int checked : {3, 1, 0}) {
        SCOPED_TRACE(checked);
        form->CaptionAlignRadio->SetItemIndex(checked);
        form->LineSizeSpin->setFocus(Qt::TabFocusReason);
        // Sent to whichever widget has the focus, as a real key press would be. The group follows
        // LineSizeSpin in the tab order, so one Tab has to reach it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->CaptionAlignRadio->Button(checked)))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        // One step back leaves the group again: to the Tab key its four buttons are a single stop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->LineSizeSpin));
    }
    // From the checked button, an arrow moves the choice and the focus with it; Tab then
    // leaves the group.
    form->CaptionAlignRadio->SetItemIndex(1);
    form->CaptionAlignRadio->Button(1)->setFocus(Qt::TabFocusReason);
    // From Left at index 1 to Right at index 2: the arrow follows the order of the items, not
    // their meaning.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(form->CaptionAlignRadio->SelectedText(), "Right");
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->CaptionAlignRadio->Button(2)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(form->CaptionAlignRadio->isAncestorOf(QApplication::focusWidget()));
}

}  // namespace
