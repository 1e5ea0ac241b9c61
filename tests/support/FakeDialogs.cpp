/*
 * Stands in for the user in tests: constructing the object registers it through qv::SetDialogs,
 * and each box a window then opens lands in one of the overrides. An override first records the
 * request in Calls, then takes its reply from the front of the queue for that kind of box, falling
 * back to defaults_ or a cancel when the queue is empty. Exec can also show a dialog for real and
 * operate it. Tests fill the queues beforehand and read the records afterwards.
 */
#include "FakeDialogs.h"

#include "Generate.h"
#include "UiSupport.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

namespace uitest {

namespace {

std::optional<QString> Next(std::deque<std::optional<QString>>& answers)
{
    // An empty queue and a queued nullopt both give Cancel, but only the second is used up: a
    // queue of "a", nullopt, "b" answers "a", Cancel, "b", then Cancel from there on.
    if (answers.empty() || !answers.front()) {
        if (!answers.empty())
            answers.pop_front();
        return std::nullopt;
    }
    const QString answer = *answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace

FakeDialogs::FakeDialogs(Defaults defaults) : defaults_(defaults) { qv::SetDialogs(this); }

// Clears the registration instead of putting back an earlier one, so two of these objects must not
// overlap in time.
FakeDialogs::~FakeDialogs() { qv::SetDialogs(nullptr); }

int FakeDialogs::CountOf(const QString& kind) const
{
    int count = 0;
    for (const Call& call : Calls)
        count += call.Kind == kind ? 1 : 0;
    return count;
}

bool FakeDialogs::AskYesNo(QWidget*, const QString& title, const QString& text)
{
    Calls.push_back({QStringLiteral("yesno"), title, text});
    Questions << title + "|" + text;
    if (YesNoAnswers.empty())
        return defaults_.Yes;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

std::optional<QString> FakeDialogs::InputBox(QWidget*, const QString& title, const QString& prompt,
                                             const QString& value, int maxLength)
{
    Calls.push_back({QStringLiteral("input"), title, prompt, maxLength, {}, -1, {}, value});
    return Next(InputAnswers);
}

int FakeDialogs::Ask(QWidget*, const QString& title, const QString& text, const QStringList& buttons, int defaultButton,
                     const QString& details)
{
    Calls.push_back({QStringLiteral("ask"), title, text, 0, buttons, defaultButton, details});
    AskThreads.push_back(QThread::currentThread());
    // With three buttons and a No default this gives 2, the last index.
    if (AskAnswers.empty())
        return defaults_.Yes ? 0 : static_cast<int>(buttons.size()) - 1;
    const int answer = AskAnswers.front();
    AskAnswers.pop_front();
    return answer;
}

std::optional<QString> FakeDialogs::OpenFileName(QWidget*, const QString& title, const QString&, const QString& folder)
{
    Calls.push_back({QStringLiteral("open"), title, folder});
    return Next(OpenAnswers);
}

std::optional<QString> FakeDialogs::SaveFileName(QWidget*, const qv::SaveDialogRequest& request)
{
    Calls.push_back({QStringLiteral("save"), request.Title, request.InitialPath});
    SaveRequests.push_back(request);
    return Next(SaveAnswers);
}

int FakeDialogs::Exec(QDialog& dialog)
{
    Calls.push_back({QStringLiteral("exec"), dialog.windowTitle(), QString()});
    // A queued result wins over ShowDialogs: the dialog stays hidden, DialogAction does not run
    // and Shown does not count it.
    if (!ExecResults.empty()) {
        const int result = ExecResults.front();
        ExecResults.pop_front();
        return result;
    }
    if (!defaults_.ShowDialogs)
        return QDialog::Rejected;
    ++Shown;
    // Clears any result left from earlier use, so a dialog that is merely hidden counts as
    // cancelled.
    dialog.setResult(QDialog::Rejected);
    ShowAndActivate(dialog);
    // The settings dialog's preview fills in from a worker: a person would see it before acting.
    if (auto* settings = qobject_cast<qv::TGenerateForm*>(&dialog))
        WaitForPreview(*settings);
    if (DialogAction) {
        DialogAction(dialog);
    } else if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("BitBtn1"))) {
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    // Still visible means the action or the OK click did not finish the dialog. An accepted one is
    // already hidden and keeps its result.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void FakeDialogs::ShowError(QWidget*, const QString& message)
{
    Calls.push_back({QStringLiteral("error"), QString(), message});
    Errors << message;
    ErrorThreads.push_back(QThread::currentThread());
}

bool FakeDialogs::ShowInfoWithAction(QWidget*, const QString& title, const QString& text, const QString&)
{
    Calls.push_back({QStringLiteral("info"), title, text});
    Infos << title + "|" + text;
    return ChooseInfoAction;
}

}  // namespace uitest
