/*
 * Builds the modal Qt boxes of the windows and turns exceptions from event handlers into an error
 * box. Callers reach the boxes through Dialogs(), which gives the object installed by SetDialogs()
 * or else one shared Qt implementation. Guarded() runs a handler, words what it throws and passes
 * the text to ShowError() of that same object, so an installed substitute receives the errors too.
 * Calls block until the box is answered, and the installed pointer is the only state kept between
 * them.
 */
#include "Dialogs.h"

#include "Errors.h"
#include "FileIO.h"
#include "FileNames.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

class QtDialogs final : public IDialogs {
public:
    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        // Only the captions change here. The buttons keep their standard identity, so exec() still
        // returns Yes or No whatever the translation says.
        box.button(QMessageBox::Yes)->setText(QObject::tr("&Yes"));
        box.button(QMessageBox::No)->setText(QObject::tr("&No"));
        return box.exec() == QMessageBox::Yes;
    }

    std::optional<QString> InputBox(QWidget* parent, const QString& title, const QString& prompt, const QString& value,
                                    int maxLength) override
    {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(prompt);
        dialog.setTextValue(value);
        dialog.setOkButtonText(QObject::tr("OK"));
        dialog.setCancelButtonText(QObject::tr("Cancel"));
        // QInputDialog has no length limit of its own, so the limit goes on the line edit inside
        // it. This comes after setTextValue() because Qt creates that edit on demand; a longer
        // starting value is cut to the limit.
        if (auto* edit = dialog.findChild<QLineEdit*>())
            edit->setMaxLength(maxLength);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        // Accepting an empty field gives an empty string, which callers can tell from the nullopt
        // of Cancel.
        return dialog.textValue();
    }

    int Ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons, int defaultButton,
            const QString& details) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        std::vector<QPushButton*> pushed;
        for (int i = 0; i < buttons.size(); ++i) {
            const bool last = i + 1 == buttons.size();
            // The last button is tested first, so a lone button gets the reject role. Three
            // buttons become accept, destructive and reject in that order. Qt may arrange them on
            // screen by role, so `pushed` keeps the caller's order for the index returned.
            pushed.push_back(box.addButton(buttons[i],
                                           last         ? QMessageBox::RejectRole
                                               : i == 0 ? QMessageBox::AcceptRole
                                                        : QMessageBox::DestructiveRole));
        }
        // Without buttons there is nothing to show, and pushed.back() below needs at least one
        // element.
        if (pushed.empty())
            return -1;
        // An index outside the list, such as -1, leaves the choice of default button to Qt.
        if (defaultButton >= 0 && defaultButton < buttons.size())
            box.setDefaultButton(pushed[static_cast<std::size_t>(defaultButton)]);
        box.setEscapeButton(pushed.back());
        if (!details.isEmpty())
            box.setDetailedText(details);
        box.exec();
        // For buttons added with a role, exec() returns no usable index, so the button is looked
        // up by pointer. One that is not in the list counts as the last button, the same answer as
        // Escape.
        const auto chosen = std::find(pushed.begin(), pushed.end(), box.clickedButton());
        return chosen == pushed.end() ? buttons.size() - 1 : static_cast<int>(chosen - pushed.begin());
    }

    std::optional<QString> SaveFileName(QWidget* parent, const SaveDialogRequest& request) override
    {
        QFileDialog dialog(parent, request.Title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile accepts a name that does not exist yet, as saving a new file needs.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::HideNameFilterDetails, request.HideFilterPatterns);
        dialog.setNameFilter(request.Filter);
        dialog.setDefaultSuffix(request.DefaultSuffix);
        // Qt's option is the negative of the request: it switches the overwrite question off.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.ConfirmOverwrite);
        if (!request.InitialPath.isEmpty())
            dialog.selectFile(request.InitialPath);
        // The folder's existence and the questions about the final name are the
        // caller's (AskPagePath), so that they are the same whichever dialog answers.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    std::optional<QString> OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                        const QString& folder) override
    {
        QFileDialog dialog(parent, title, folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // ExistingFile limits the choice to a single file, so the first entry is the whole answer.
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    int Exec(QDialog& dialog) override { return dialog.exec(); }

    void ShowError(QWidget* parent, const QString& message) override
    {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok, parent);
        box.exec();
    }

    bool ShowInfoWithAction(QWidget* parent, const QString& title, const QString& text,
                            const QString& actionText) override
    {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
        QPushButton* action = box.addButton(actionText, QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Close);
        box.exec();
        // The action button is a custom one, so it is recognised by pointer; Close, Escape and the
        // close box all give false.
        return box.clickedButton() == action;
    }
};

// Null means that the Qt boxes are in use.
IDialogs* installed = nullptr;

}  // namespace

IDialogs& Dialogs()
{
    // Created on the first call and kept until the program ends. The pointer is read at every
    // call, so a change made by SetDialogs() applies from the next call on.
    static QtDialogs real;
    return installed ? *installed : real;
}

void SetDialogs(IDialogs* dialogs) { installed = dialogs; }

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QLatin1Char('.');
    return message;
}

void Guarded(QWidget* parent, const std::function<void()>& handler)
{
    // Filled in by the catch blocks and shown after them, so the exception is already gone when
    // the box starts its own event loop.
    QString message;
    try {
        handler();
        return;
    } catch (const EAbort&) {
        return;
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, which would otherwise catch this and show
        // the library's own text.
        message = QStringLiteral("Out of memory");
    } catch (const Exception& e) {
        message = QString::fromUtf8(MessageInWords(e));
        // A failure put in words names the picture it is about, when the message does not.
        if (!e.Words().empty() && !e.Subject().empty() && e.Message().find(e.Subject()) == std::string::npos)
            message = QString::fromUtf8(NameOf(e.Subject())) + QStringLiteral(": ") + message;
        // The reason becomes a second paragraph with a capital first letter: "Cannot open x" and
        // "no access" give "Cannot open x.", a blank line, then "No access". The first part gets
        // its period here because the final ErrorBoxText() looks only at the end of the whole
        // text.
        if (e.ReasonForTheWindow() && !e.Reason().empty()) {
            const QString reason = QString::fromUtf8(e.Reason());
            message = ErrorBoxText(message) + QStringLiteral("\n\n") + reason.front().toUpper() + reason.mid(1);
        } else if (dynamic_cast<const EFileError*>(&e) && !e.Subject().empty() &&
                   e.Message().find(e.Subject()) == std::string::npos) {
            // A write that failed part way ("Stream write error") names its file here, as
            // every other file error names it in its message.
            message = ErrorBoxText(message) + QStringLiteral("\n\n") + ShownPath(e.Subject());
            if (!e.Reason().empty())
                message += QStringLiteral(": ") + QString::fromUtf8(e.Reason());
        }
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    Dialogs().ShowError(parent, ErrorBoxText(message));
}

}  // namespace qv
