#pragma once
// A main window in a scratch folder of its own, with answers for its boxes, and the
// mouse and key actions a user takes in it.

#include "Bitmap.h"
#include "FakeDialogs.h"
#include "Main.h"
#include "UiSupport.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace uitest {

// The desktop's trash of the window tests: $XDG_DATA_HOME points into a scratch folder
// (on the scratch folders' file system) before anything can use the trash, which GIO
// looks up once per process. Every WindowHarness sets it up.
const QString& TrashHome();

// Runs `action` on the first popup or modal box that opens while `trigger` runs.
void WhenBoxOpens(const std::function<void(QWidget*)>& action, const std::function<void()>& trigger);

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
    // Makes the window the active one, as a user's click on it does: its shortcuts work.
    void Activate();
    qv::TForm1& Form() { return *form_; }
    FakeDialogs& Boxes() { return dialogs_; }

    // Mouse and keys. Those that add or show a picture then wait for the window's
    // loader, as a person waits to see the picture.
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

    // Waits until the window's loader is idle (fails the test on a time-out).
    void WaitForLoader();

    // State.
    QStringList Entries();
    QStringList Files();
    QStringList Folders();
    QImage Displayed();

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    // The main window's boxes answer No, Cancel and Rejected unless a test queues answers.
    FakeDialogs dialogs_{FakeDialogs::Defaults{.Yes = false, .ShowDialogs = false}};
    std::unique_ptr<qv::TForm1> form_;
};

}  // namespace uitest
