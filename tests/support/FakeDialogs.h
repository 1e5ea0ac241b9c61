#pragma once
// Answers every box the windows show, in place of a person, and remembers what was asked.
// Installed for its lifetime. Each suite states what a box answers once the answers it
// queued are used up.

#include "Dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QThread;

namespace uitest {

class FakeDialogs final : public qv::IDialogs {
public:
    struct Defaults {
        // The answer to a Yes/No question.
        bool Yes = false;
        // A modal dialog (the page settings) is shown for real: DialogAction acts in it, or
        // its OK button is clicked. Otherwise it is not shown and ends with Cancel.
        bool ShowDialogs = false;
    };

    explicit FakeDialogs(Defaults defaults);
    ~FakeDialogs() override;
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;

    struct Call {
        QString Kind;  // "yesno", "ask", "input", "save", "open", "exec", "error", "info"
        QString Title;
        QString Text;
        int MaxLength = 0;
        QStringList Buttons = {};  // of a question with named buttons
        int DefaultButton = -1;
        QString Details = {};
        QString Value = {};  // what an input box starts with
    };

    // Answers, in order; nullopt is Cancel. Once used up: the Yes/No default, Cancel for
    // the input box and the save dialog.
    std::deque<bool> YesNoAnswers;
    std::deque<std::optional<QString>> InputAnswers;
    std::deque<std::optional<QString>> SaveAnswers;
    std::deque<std::optional<QString>> OpenAnswers;
    // Indexes of the buttons chosen in questions with named buttons. Once used up: the
    // first button when the Yes/No default is Yes, else the last (Cancel).
    std::deque<int> AskAnswers;
    // Results of modal dialogs, returned without showing them; once used up, Defaults.
    std::deque<int> ExecResults;
    // What the user does in a modal dialog shown for real; the dialog's result is
    // returned (a dialog still open afterwards is closed with Cancel).
    std::function<void(QDialog&)> DialogAction;
    // Whether the completion message's action button ("Open in browser") is chosen.
    bool ChooseInfoAction = false;

    // What was asked.
    std::vector<Call> Calls;
    QStringList Questions;  // "title|text" of each Yes/No question
    std::vector<qv::SaveDialogRequest> SaveRequests;
    QStringList Errors;
    std::vector<QThread*> ErrorThreads;
    std::vector<QThread*> AskThreads;
    QStringList Infos;  // "title|text"
    int Shown = 0;      // modal dialogs shown for real

    int CountOf(const QString& kind) const;

    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> InputBox(QWidget* parent, const QString& title, const QString& prompt, const QString& value,
                                    int maxLength) override;
    int Ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons, int defaultButton,
            const QString& details) override;
    std::optional<QString> SaveFileName(QWidget* parent, const qv::SaveDialogRequest& request) override;
    std::optional<QString> OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                        const QString& folder) override;
    int Exec(QDialog& dialog) override;
    void ShowError(QWidget* parent, const QString& message) override;
    bool ShowInfoWithAction(QWidget* parent, const QString& title, const QString& text,
                            const QString& actionText) override;

private:
    Defaults defaults_;
};

}  // namespace uitest
