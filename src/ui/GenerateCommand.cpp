#include "GenerateCommand.h"

#include "Copies.h"
#include "Errors.h"
#include "Generate.h"
#include "PageFormat.h"
#include "ProgressDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace qv {

namespace {

std::mutex observerMutex;
std::function<void(int, int)> progressObserver;

void NotifyObserver(int k, int n)
{
    std::function<void(int, int)> observer;
    {
        std::lock_guard lock(observerMutex);
        observer = progressObserver;
    }
    if (observer)
        observer(k, n);
}

TGenerateForm& SettingsDialog(QWidget* parent)
{
    // Start-up creates the dialog; a window built without it (a test) gets one that
    // lives as long as the window.
    if (GenerateForm == nullptr)
        GenerateForm = new TGenerateForm(parent ? parent->window() : nullptr);
    return *GenerateForm;
}

}  // namespace

SaveDialogRequest DefaultSaveDialog()
{
    SaveDialogRequest request;
    request.Title = QStringLiteral("Place to put the HTML and pictures");
    // Shown as "HTML documents (*.html)"; the last parenthesis holds what it matches.
    request.Filter = QStringLiteral("HTML documents (*.html) (*.html *.htm)");
    request.HideFilterPatterns = true;
    request.DefaultSuffix = QStringLiteral("html");
    request.ConfirmOverwrite = true;
    request.ConfirmCreate = true;
    return request;
}

std::optional<QString> AskPagePath(QWidget* parent, SaveDialogRequest& saveDialog)
{
    // The questions are asked here rather than by the platform's dialog, about the name
    // as it will be written (".html" added), so that they are the same whichever dialog
    // answers: a desktop's own dialog checks the name before the extension is added.
    SaveDialogRequest request = saveDialog;
    request.ConfirmCreate = false;
    request.ConfirmOverwrite = false;
    for (;;) {
        std::optional<QString> answer = Dialogs().SaveFileName(parent, request);
        if (!answer || answer->isEmpty())
            return std::nullopt;
        QString path = *answer;
        QFileInfo info(path);
        if (info.suffix().isEmpty() && !saveDialog.DefaultSuffix.isEmpty()) {
            if (!path.endsWith(QLatin1Char('.')))
                path += QLatin1Char('.');
            path += saveDialog.DefaultSuffix;
            info = QFileInfo(path);
        }
        path = info.absoluteFilePath();
        request.InitialPath = path;
        if (!info.absoluteDir().exists()) {
            Dialogs().ShowError(parent,
                                QStringLiteral("%1\nThe folder does not exist. Check the path and try again.")
                                    .arg(QDir::toNativeSeparators(info.absolutePath())));
            continue;
        }
        if (saveDialog.ConfirmOverwrite && info.exists()) {
            const QString text =
                QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path));
            if (!Dialogs().AskYesNo(parent, saveDialog.Title, text))
                continue;
        } else if (saveDialog.ConfirmCreate && !info.exists()) {
            const QString text =
                QStringLiteral("%1\nThis file does not exist.\nCreate the file?").arg(QDir::toNativeSeparators(path));
            if (!Dialogs().AskYesNo(parent, saveDialog.Title, text))
                continue;
        }
        saveDialog.InitialPath = path;
        return path;
    }
}

std::string HeaderPageText(const QString& editorText) { return PageTextFromEditor(editorText.toStdString()); }

void SetRunProgressObserver(std::function<void(int k, int n)> observer)
{
    std::lock_guard lock(observerMutex);
    progressObserver = std::move(observer);
}

void GenerateWithProgress(QWidget* parent, const std::string& pagePath, const std::vector<PageEntry>& entries,
                          const std::string& headerText, const std::vector<std::string>& footerLines,
                          const PageSettings& settings, bool removeLocation)
{
    TProgressDialog progress(static_cast<int>(entries.size()), parent);
    std::exception_ptr error;
    std::atomic<bool> workDone{false};

    GenerateOptions options;
    options.Jobs = 0;
    options.RemoveLocation = removeLocation;
    options.Cancelled = [&progress] { return progress.CancelFlag().load(); };
    options.Progress = [&progress](int k, int n, const std::string& name) {
        const QString shown = QString::fromStdString(name);
        QMetaObject::invokeMethod(
            &progress, [&progress, k, n, shown] { progress.SetProgress(k, n, shown); }, Qt::QueuedConnection);
        NotifyObserver(k, n);
    };

    // While the window is modal the user cannot change the selection, the editors or
    // the settings, so the worker may read them without locks.
    std::thread worker([&] {
        try {
            GeneratePage(pagePath, entries, headerText, footerLines, settings, options);
        } catch (...) {
            error = std::current_exception();
        }
        workDone = true;
        QMetaObject::invokeMethod(
            &progress, [&progress] { progress.Finish(); }, Qt::QueuedConnection);
    });

    if (!workDone)
        progress.exec();
    worker.join();
    QCoreApplication::removePostedEvents(&progress);

    // A cancelled run ends in EAbort, which the error box lets pass; any other error
    // is reported even when Cancel came too late to prevent it.
    if (error)
        std::rethrow_exception(error);
}

void RunGenerateCommand(QWidget* parent, SaveDialogRequest& saveDialog, const std::vector<PageEntry>& entries,
                        const QString& headerText, const QString& footerText)
{
    const std::optional<QString> pagePath = AskPagePath(parent, saveDialog);
    if (!pagePath)
        return;

    TGenerateForm& form = SettingsDialog(parent);
    form.SetEntries(entries);
    const int result = Dialogs().Exec(form);
    form.SetEntries({});
    if (result != QDialog::Accepted)
        return;
    const PageSettings settings = form.Settings();

    // The run writes the page from a copy: the header editor keeps what the user typed.
    const std::string header = HeaderPageText(headerText);
    const std::vector<std::string> footer = SplitLines(PageTextFromEditor(footerText.toStdString()));
    const bool removeLocation = form.RemoveLocation();
    GenerateWithProgress(parent, QDir::toNativeSeparators(*pagePath).toStdString(), entries, header, footer, settings,
                         removeLocation);

    QString done = QStringLiteral("The page is written:\n%1").arg(QDir::toNativeSeparators(*pagePath));
    const std::string location =
        LocationNotice(CountWithLocation(entries), static_cast<int>(entries.size()), removeLocation);
    if (!location.empty())
        done += QStringLiteral("\n\n") + QString::fromStdString(location) + QLatin1Char('.');
    if (Dialogs().ShowInfoWithAction(parent, QApplication::applicationName(), done, QStringLiteral("Open in browser")))
        QDesktopServices::openUrl(QUrl::fromLocalFile(*pagePath));
}

}  // namespace qv
