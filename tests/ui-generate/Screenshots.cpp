// Drives the real program the way a person would, for the README's pictures: opens the
// photos' folder, adds each photo, types the captions, presses "Generate", sets the page
// settings and confirms. The settings dialog is photographed while it is open.
//
//   ui_generate_screenshots <photos folder> <page path> <output folder>
//
// Run it under a real X server (xvfb-run); docs/screenshots/make-screenshots.sh does.

#include "Dialogs.h"
#include "Generate.h"
#include "Main.h"
#include "QualitySlider.h"
#include "RadioGroup.h"
#include "SpinEdit.h"

#include "Application.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// The real boxes, except that the save dialog answers with the page path given on the
// command line and the completion message is only acknowledged.
class ScriptedDialogs final : public qv::IDialogs {
public:
    // The wrapped dialogs are held by reference and have to outlive this object. main fetches them
    // with qv::Dialogs() before it installs this one.
    ScriptedDialogs(qv::IDialogs& real, QString pagePath) : real_(real), pagePath_(std::move(pagePath)) {}

    // Answers yes to whatever is asked, so no question holds up the run; the printed text leaves a
    // trace of what was confirmed.
    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override
    {
        std::printf("question: %s\n", qPrintable(text));
        (void)parent;
        (void)title;
        return true;
    }
    std::optional<QString> InputBox(QWidget* parent, const QString& title, const QString& prompt, const QString& value,
                                    int max) override
    {
        return real_.InputBox(parent, title, prompt, value, max);
    }
    std::optional<QString> SaveFileName(QWidget*, const qv::SaveDialogRequest&) override { return pagePath_; }
    // Forwarded so that the settings dialog really opens and can be photographed by the timer in
    // main.
    int Exec(QDialog& dialog) override { return real_.Exec(dialog); }
    // An error box does not stop the run. It is remembered in failed, which main turns into exit
    // status 1 at the end.
    void ShowError(QWidget*, const QString& message) override
    {
        std::fprintf(stderr, "error box: %s\n", qPrintable(message));
        failed = true;
    }
    bool ShowInfoWithAction(QWidget*, const QString&, const QString& text, const QString&) override
    {
        std::printf("%s\n", qPrintable(text));
        return false;
    }

    bool failed = false;

private:
    qv::IDialogs& real_;
    QString pagePath_;
};

// The entry is scrolled into view first, because visualItemRect gives viewport coordinates and a
// row outside the view would put the click outside the widget. The row must exist in the list.
void ClickEntry(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

}  // namespace

int main(int argc, char* argv[])
{
    // Built before the arguments are counted: QApplication takes Qt's own options out of argc and
    // argv, so "-platform xcb" in front of the three paths still leaves argc at 4.
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <photos folder> <page path> <output folder>\n", argv[0]);
        return 2;
    }
    const QString photos = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString page = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QDir output(QString::fromLocal8Bit(argv[3]));
    qv::SetUpApplication(app);

    ScriptedDialogs dialogs(qv::Dialogs(), page);
    qv::SetDialogs(&dialogs);

    qv::Form1 = new qv::TForm1;
    qv::GenerateForm = new qv::TGenerateForm(qv::Form1);
    qv::Form1->show();
    QTest::qWait(300);

    qv::Form1->DirectoryListBox->SetDirectory(photos);
    const struct {
        const char* name;
        const char* caption;
    } pictures[] = {
        {"meadow.jpg", "The meadow behind the house"},
        {"sunset.jpg", "Sunset from the <I>north</I> pier"},
        {"beach.jpg", "Low tide"},
    };
    // Polled by qWaitFor, which keeps the event loop running for up to 20 seconds. The result is
    // dropped, so a slow load delays the run but does not end it.
    const auto loaded = [] { return qv::Form1->Loader().Idle(); };
    for (const auto& picture : pictures)
        qv::Form1->AddFile(photos, QString::fromUtf8(picture.name));
    (void)QTest::qWaitFor(loaded, 20000);
    // The row indexes both the list and the pictures table, so a caption reaches its photo as long
    // as the list keeps the order of adding.
    for (int row = 0; row < 3; ++row) {
        ClickEntry(qv::Form1->SelectedFilesList, row);
        (void)QTest::qWaitFor(loaded, 20000);
        qv::Form1->CaptionEdit->setFocus();
        // Selected first so that the typed caption replaces whatever the field holds.
        qv::Form1->CaptionEdit->selectAll();
        QTest::keyClicks(qv::Form1->CaptionEdit, QString::fromUtf8(pictures[row].caption));
    }
    // The second photo selected: the preview still shows the first.
    ClickEntry(qv::Form1->SelectedFilesList, 1);
    (void)QTest::qWaitFor(loaded, 20000);
    QTest::qWait(200);
    qv::Form1->grab().save(output.filePath(QStringLiteral("main-window.png")));

    bool photographed = false;
    // Armed before "Generate" is clicked, because that click does not return until the modal
    // settings dialog closes. The lambda runs inside the dialog's own loop.
    QTimer::singleShot(600, [&] {
        qv::TGenerateForm* form = qv::GenerateForm;
        (void)QTest::qWaitFor([form] { return !form->PreviewBusy(); }, 20000);
        form->ColumnSpin->setFocus();
        // Emptied first, or the 3 would be typed next to the number already there.
        form->ColumnSpin->SetText(QString());
        QTest::keyClicks(form->ColumnSpin, QStringLiteral("3"));
        form->CaptionAlignRadio->Button(3)->click();
        form->CompressionSlider->setFocus();
        // Showing the dialog sets the slider to 100 and a step is 10, so three presses give 70.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(form->CompressionSlider, Qt::Key_Down);
        QTest::qWait(200);
        // Taken before the click on OK, which closes the dialog.
        photographed = form->grab().save(output.filePath(QStringLiteral("settings-dialog.png")));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(qv::Form1->GenerateButton, Qt::LeftButton);

    // GenerateForm was constructed on Form1, so it is destroyed first.
    delete qv::GenerateForm;
    delete qv::Form1;
    qv::Form1 = nullptr;
    // Uninstalled while the local object still exists, so that no pointer to it is left behind.
    qv::SetDialogs(nullptr);
    if (!photographed || dialogs.failed || !QFileInfo::exists(page)) {
        std::fprintf(stderr, "the run did not complete\n");
        return 1;
    }
    return 0;
}
