// Every dialog's texts fit their controls, at the desktop's font and at a much wider one
// (as a desktop with a wide face, or larger letters, gives them): no label, check box or
// button shows a text cut off or running into its neighbour.

#include "Dialogs.h"
#include "Generate.h"
#include "ProgressDialog.h"
#include "QualitySlider.h"
#include "UiSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The texts of `dialog` that do not fit their controls, each as "name: text".
QStringList CutTexts(QWidget* dialog)
{
    QStringList cut;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const QRect room = label->contentsRect();
        bool fits = true;
        if (label->wordWrap()) {
            fits = label->heightForWidth(label->width()) <= label->height();
        } else {
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000),
                                                                   static_cast<int>(label->alignment()), label->text());
            fits = needed.width() <= room.width() && needed.height() <= room.height();
        }
        if (!fits)
            cut << label->objectName() + ": " + label->text();
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const QSize needed = button->sizeHint();
        if (needed.width() > button->width() || needed.height() > button->height())
            cut << button->objectName() + ": " + button->text();
    }
    return cut;
}

struct FontCase {
    const char* Name;
    std::function<void(QFont&)> Change;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.Name; }

// The application's font for the test's time, in place before the dialogs are made.
class TextsFit : public testing::TestWithParam<FontCase> {
protected:
    void SetUp() override
    {
        saved_ = QApplication::font();
        QFont font = saved_;
        GetParam().Change(font);
        QApplication::setFont(font);
    }
    void TearDown() override { QApplication::setFont(saved_); }

    // Shows `dialog` as it is shown in use and returns what does not fit.
    static QStringList CutWhenShown(QDialog& dialog)
    {
        dialog.show();
        if (dialog.layout())
            dialog.layout()->activate();
        QApplication::processEvents();
        const QStringList cut = CutTexts(&dialog);
        dialog.hide();
        return cut;
    }

private:
    QFont saved_;
};

TEST_P(TextsFit, InThePageSettingsDialog)
{
    qv::TGenerateForm form;
    form.CompressionSlider->setValue(100);  // the widest number
    EXPECT_EQ(CutWhenShown(form).join("; ").toStdString(), "");
}

TEST_P(TextsFit, InTheProgressWindow)
{
    qv::TProgressDialog progress(400);
    progress.SetProgress(400, 400, QStringLiteral("IMG_20240501_103000.jpg"));
    EXPECT_EQ(CutWhenShown(progress).join("; ").toStdString(), "");
}

// The boxes the window asks and tells with (the trash's questions, the rename box, the
// error box), shown for real and looked at before they are closed.
TEST_P(TextsFit, InTheQuestionAndMessageBoxes)
{
    const QString path = QStringLiteral("/home/someone/Pictures/2024 Summer holiday/backgrounds_mate_nature.jpg");
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"the trash's question",
         [&] {
             qv::Dialogs().Ask(nullptr, QStringLiteral("Confirm"),
                               QStringLiteral("Move \"backgrounds_mate_nature.jpg\" to the trash?"),
                               {QStringLiteral("Move to &Trash"), QStringLiteral("Cancel")}, 0, QString());
         }},
        {"deleting for good",
         [&] {
             qv::Dialogs().Ask(nullptr, QStringLiteral("Confirm"),
                               QStringLiteral("Delete it for good? It will be gone and cannot be restored."),
                               {QStringLiteral("&Delete for Good"), QStringLiteral("Cancel")}, 1,
                               QStringLiteral("Unable to find or create trash directory"));
         }},
        {"the rename box",
         [&] {
             qv::Dialogs().InputBox(nullptr, QStringLiteral("Rename a file"),
                                    QStringLiteral("Change \"") + path + QStringLiteral("\" to: "),
                                    QStringLiteral("backgrounds_mate_nature.jpg"), 255);
         }},
        {"the error box", [&] { qv::Dialogs().ShowError(nullptr, QStringLiteral("Cannot rename file ") + path); }},
    };
    for (const auto& [what, open] : boxes) {
        SCOPED_TRACE(what);
        QStringList cut;
        bool seen = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || seen)
                return;
            seen = true;
            if (box->layout())
                box->layout()->activate();
            cut = CutTexts(box);
            box->reject();
        });
        look.start();
        open();
        look.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(cut.join("; ").toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, TextsFit,
                         testing::Values(FontCase{"DesktopFont", [](QFont&) {}},
                                         // Half as wide again and a little larger: a wide face at a larger size.
                                         FontCase{"WideFont",
                                                  [](QFont& font) {
                                                      font.setLetterSpacing(QFont::PercentageSpacing, 150);
                                                      font.setPointSizeF(
                                                          font.pointSizeF() > 0 ? font.pointSizeF() * 1.25 : 12.0);
                                                  }}),
                         [](const testing::TestParamInfo<FontCase>& c) { return std::string(c.param.Name); });

}  // namespace
