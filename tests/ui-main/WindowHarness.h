#pragma once
// A main window in a scratch folder of its own, with answers for its boxes, and the
// mouse and key actions a user takes in it.

#include "Bitmap.h"
#include "Dialogs.h"
#include "Main.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace uitest {

// Encodes `pixels` with our own encoder and writes the file.
void WritePicture(const QString& path, const qv::TBitmap& pixels, int quality = 100);
qv::TBitmap Solid(int width, int height, QColor colour);
void WriteBytes(const QString& path, const QByteArray& bytes);

// Whether two colours are within `tolerance` on every channel (JPEG moves them a little).
bool Near(QColor actual, QColor expected, int tolerance = 12);

class FakeDialogs final : public qv::IDialogs {
public:
    struct Call {
        QString Kind;  // "yesno", "input", "save", "exec", "error", "info"
        QString Title;
        QString Text;
        int MaxLength = 0;
    };

    std::deque<bool> YesNoAnswers;                    // empty: No
    std::deque<std::optional<QString>> InputAnswers;  // empty: Cancel
    std::deque<std::optional<QString>> SaveAnswers;   // empty: Cancel
    std::deque<int> ExecResults;                      // empty: Rejected
    std::vector<Call> Calls;
    QStringList Errors;

    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> InputBox(QWidget* parent, const QString& title, const QString& prompt,
                                    int maxLength) override;
    std::optional<QString> SaveFileName(QWidget* parent, const qv::SaveDialogRequest& request) override;
    int Exec(QDialog& dialog) override;
    void ShowError(QWidget* parent, const QString& message) override;
    bool ShowInfoWithAction(QWidget* parent, const QString& title, const QString& text,
                            const QString& actionText) override;

    int CountOf(const QString& kind) const;
};

class WindowHarness {
public:
    // A fresh scratch folder becomes the working folder; the fake boxes are installed.
    WindowHarness();
    ~WindowHarness();
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    QString Dir() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.filePath(name); }

    // Creates and shows the window (it starts in the working folder).
    void Start();
    qv::TForm1& Form() { return *form_; }
    FakeDialogs& Boxes() { return dialogs_; }

    // Mouse and keys.
    void ClickFile(const QString& name);
    void AddFile(const QString& name);         // click, then double-click
    void AddFileByEnter(const QString& name);  // click, then Enter
    void PressEnterInFileList();
    void ClickEntry(int index);
    void RemoveEntry(int index);  // click, then double-click
    void DoubleClickSelectionBlank();
    void ToggleScaled();
    void TypeCaption(const QString& text);
    void OpenFolder(const QString& entryText);  // double-click in the folder list
    void Click(QWidget* widget);

    // State.
    QStringList Entries();
    QStringList Files();
    QStringList Folders();
    QImage Displayed();

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    FakeDialogs dialogs_;
    std::unique_ptr<qv::TForm1> form_;
};

}  // namespace uitest
