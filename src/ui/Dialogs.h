#pragma once
// Every modal box the windows show goes through one small interface, so that tests
// can answer the boxes instead of a person. The program installs the real one.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace qv {

struct SaveDialogRequest {
    QString Title;
    QString Filter;         // Qt filter text, e.g. "HTML documents (*.html *.htm)"
    QString DefaultSuffix;  // without the dot, added to a name typed without one
    QString InitialPath;    // the path offered, or empty
    bool ConfirmOverwrite = true;
    bool ConfirmCreate = true;        // ask before creating a file that does not exist yet
    bool HideFilterPatterns = false;  // show the filter's name without its last "(patterns)"
};

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // Question box with Yes (default) and No; true only for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& title, const QString& text) = 0;

    // One-line input box starting with `value` (selected, so typing replaces it); nullopt
    // on Cancel.
    virtual std::optional<QString> InputBox(QWidget* parent, const QString& title, const QString& prompt,
                                            const QString& value, int maxLength) = 0;

    // A question whose buttons the caller names, for answers that Yes and No do not say
    // well ("Replace", "Discard Changes"). `defaultButton` is chosen by Enter; the last
    // button by Escape and by the close box. `details`, when not empty, is shown on
    // request below the text. Returns the index of the button chosen. Answering boxes
    // that do not show it answer as the close box does.
    virtual int Ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                    int defaultButton, const QString& details)
    {
        (void)parent, (void)title, (void)text, (void)defaultButton, (void)details;
        return static_cast<int>(buttons.size()) - 1;
    }

    // File-save dialog; nullopt on Cancel.
    virtual std::optional<QString> SaveFileName(QWidget* parent, const SaveDialogRequest& request) = 0;

    // File-open dialog for an existing file, starting in `folder`; nullopt on Cancel
    // (which answering boxes that do not show it give).
    virtual std::optional<QString> OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                                const QString& folder)
    {
        (void)parent, (void)title, (void)filter, (void)folder;
        return std::nullopt;
    }

    // Runs a dialog modally and returns its result (QDialog::Accepted / Rejected).
    virtual int Exec(QDialog& dialog) = 0;

    // The application's error box: modal, titled with the application title, error
    // icon, one OK button. `message` is already in its final form.
    virtual void ShowError(QWidget* parent, const QString& message) = 0;

    // A short information box with an extra action button; true when that button was chosen.
    virtual bool ShowInfoWithAction(QWidget* parent, const QString& title, const QString& text,
                                    const QString& actionText) = 0;
};

// The dialogs in use. Defaults to the real Qt boxes.
IDialogs& Dialogs();
// Installs `dialogs` (not owned) in place of the real ones; nullptr restores them.
void SetDialogs(IDialogs* dialogs);

// The error box's text: the message with "." appended when its last character sorts
// after "." (so "...file x" gets a period, "...(-1)" and "... ." do not).
QString ErrorBoxText(const QString& message);

// Runs an event handler; any error it raises is reported in the error box and goes
// no further (EAbort, a cancelled operation, is dropped silently). Never lets an
// exception reach Qt's event loop.
void Guarded(QWidget* parent, const std::function<void()>& handler);

}  // namespace qv
