#pragma once
// Helpers of the settings dialog and Generate command tests: boxes answered by the
// test, JPEG fixtures made with our own encoder, whole files and folder listings.

#include "Bitmap.h"
#include "Dialogs.h"
#include "GeneratePage.h"
#include "JPEGImage.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QThread;
class QWidget;

namespace uitest {

using Bytes = std::vector<std::uint8_t>;

// Answers every box the program shows and remembers what it was asked.
class FakeDialogs final : public qv::IDialogs {
public:
    FakeDialogs() { qv::SetDialogs(this); }
    ~FakeDialogs() override { qv::SetDialogs(nullptr); }

    // Answers of the save dialog, in order; nullopt is Cancel. Once used up, Cancel.
    std::deque<std::optional<QString>> SaveAnswers;
    std::vector<qv::SaveDialogRequest> SaveRequests;

    // Answers of the Yes/No questions, in order; once used up, Yes.
    std::deque<bool> YesNoAnswers;
    QStringList Questions;

    // What the user does in a modal dialog while it is shown; the dialog's result is
    // returned (a dialog still open afterwards is closed with Cancel). Without an
    // action the dialog is confirmed with its OK button.
    std::function<void(QDialog&)> DialogAction;
    int Shown = 0;

    QStringList Errors;
    std::vector<QThread*> ErrorThreads;
    QStringList Infos;
    // Whether the completion message's action button ("Open in browser") is chosen.
    bool ChooseInfoAction = false;

    bool AskYesNo(QWidget*, const QString& title, const QString& text) override;
    std::optional<QString> InputBox(QWidget*, const QString&, const QString&, int) override;
    std::optional<QString> SaveFileName(QWidget*, const qv::SaveDialogRequest& request) override;
    int Exec(QDialog& dialog) override;
    void ShowError(QWidget*, const QString& message) override;
    bool ShowInfoWithAction(QWidget*, const QString& title, const QString& text, const QString&) override;
};

Bytes ReadFile(const QString& path);
// The same bytes as text (pages are compared as text).
std::string ReadText(const QString& path);
void WriteFile(const QString& path, const Bytes& bytes);
// The plain files of a folder, sorted by name.
QStringList FilesIn(const QString& folder);

// A photo-like pattern, different for every seed.
qv::TBitmap Pattern(int width, int height, unsigned seed);

// A JPEG file of Pattern(width, height, seed) written by our encoder at quality 90.
void WriteJpeg(const QString& path, int width, int height, unsigned seed);

// Pictures loaded from files, as the main window keeps them.
struct Selection {
    std::vector<std::unique_ptr<qv::TJPEGPic>> Pictures;
    std::vector<qv::PageEntry> Entries;

    void Add(const QString& folder, const QString& name, const std::string& caption);
};

// The thumbnail a run writes for `picture` at `quality`, made on the side.
Bytes ExpectedThumbnail(const QString& picturePath, int quality);

// Sends a key press and release to the widget.
void Key(QWidget* widget, int key, const QString& text = QString());
// Types the characters one by one.
void Type(QWidget* widget, const QString& text);

// Shows a dialog as the modal loop would and waits until it has the focus.
void ShowAndActivate(QDialog& dialog);

}  // namespace uitest
