#include "GenerateCommand.h"

#include "Copies.h"
#include "Errors.h"
#include "FileIO.h"
#include "FileNames.h"
#include "Generate.h"
#include "PageFormat.h"
#include "PageRecord.h"
#include "ProgressDialog.h"
#include "Targets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <exception>
#include <future>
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

// A long list of names would make the question taller than the screen; the details
// hold them all.
constexpr std::size_t NamesInQuestion = 12;

}  // namespace

TGenerateForm& SettingsDialogOf(QWidget* parent)
{
    // Start-up creates the dialog; a window built without it (a test) gets one that
    // lives as long as the window.
    if (GenerateForm == nullptr)
        GenerateForm = new TGenerateForm(parent ? parent->window() : nullptr);
    return *GenerateForm;
}

QString FooterEditorText(const std::vector<std::string>& footerLines)
{
    // The editor's text is taken line by line: a break after the last line would only
    // leave the editor's cursor below it, unless that line is empty and must come back.
    QString text;
    for (const std::string& line : footerLines)
        text += QString::fromStdString(line) + QLatin1Char('\n');
    if (!footerLines.empty() && !footerLines.back().empty())
        text.chop(1);
    return text;
}

QString ForeignFilesQuestion(const std::vector<std::string>& files)
{
    const std::size_t shown = std::min(files.size(), NamesInQuestion);
    std::vector<std::string> first(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(shown));
    QString text = QString::fromStdString(EForeignFiles(first).what());
    if (files.size() > shown)
        text += QStringLiteral(" and %1 more").arg(files.size() - shown);
    if (!files.empty())
        text += QStringLiteral("\n\nQuiltview did not write them for this page. Replace them?");
    return text;
}

QString ForeignFilesDetails(const std::vector<std::string>& files)
{
    QStringList paths;
    for (const std::string& file : files)
        paths << QString::fromStdString(file);
    return paths.join(QLatin1Char('\n'));
}

namespace {

// The first few names of `files` and how many more there are.
QString FirstNames(const std::vector<std::string>& files)
{
    QStringList names;
    for (std::size_t i = 0; i < files.size() && i < NamesInQuestion; ++i)
        names << ShownName(NameOf(files[i]));
    QString text = names.join(QStringLiteral(", "));
    if (files.size() > NamesInQuestion)
        text += QStringLiteral(" and %1 more").arg(files.size() - NamesInQuestion);
    return text;
}

QString FilesCount(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

}  // namespace

QString LeftoversQuestion(const std::vector<std::string>& files)
{
    return QStringLiteral("Move the %1 of pictures no longer on the page to the trash?\n\n%2")
        .arg(FilesCount(files.size()), FirstNames(files));
}

QString TellOrMoveLeftovers(QWidget* parent, const std::string& pagePath, const Leftovers& leftovers)
{
    QString text;
    if (!leftovers.Unused.empty()) {
        const bool move = Dialogs().Ask(parent, QApplication::applicationName(), LeftoversQuestion(leftovers.Unused),
                                        {QStringLiteral("&Yes"), QStringLiteral("&No")}, 0,
                                        ForeignFilesDetails(leftovers.Unused)) == 0;
        if (!move) {
            text += QStringLiteral("\n\nThe %1 of pictures no longer on the page stay in its folder: %2.")
                        .arg(FilesCount(leftovers.Unused.size()), FirstNames(leftovers.Unused));
        } else {
            const PruneOutcome outcome = MoveLeftoversToTrash(pagePath, leftovers.Unused);
            if (!outcome.Moved.empty())
                text += QStringLiteral("\n\nMoved %1 of pictures no longer on the page to the trash: %2.")
                            .arg(FilesCount(outcome.Moved.size()), FirstNames(outcome.Moved));
            for (const auto& [path, why] : outcome.Kept)
                text += QStringLiteral("\n\n%1 stays where it is: %2.").arg(ShownPath(path), QString::fromUtf8(why));
        }
    }
    if (!leftovers.Changed.empty())
        text += QStringLiteral("\n\nThese files of pictures no longer on the page were changed since Quiltview "
                               "wrote them, and stay: %1.")
                    .arg(FirstNames(leftovers.Changed));
    return text;
}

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
                          const PageSettings& settings, GenerateOptions options)
{
    TProgressDialog progress(static_cast<int>(entries.size()), parent);
    std::exception_ptr error;
    std::atomic<bool> workDone{false};

    options.Jobs = 0;
    options.Cancelled = [&progress] { return progress.CancelFlag().load(); };
    options.Progress = [&progress](int k, int n, const std::string& name) {
        const QString shown = QString::fromStdString(name);
        QMetaObject::invokeMethod(
            &progress, [&progress, k, n, shown] { progress.SetProgress(k, n, shown); }, Qt::QueuedConnection);
        NotifyObserver(k, n);
    };

    // While the window is modal the user cannot change the selection, the editors or
    // the settings, so the worker may read them without locks.
    // Asked on the user-interface thread, over the progress window, while the worker waits.
    const auto replaceForeign = [&progress](const std::vector<std::string>& foreign) {
        std::promise<bool> answer;
        std::future<bool> answered = answer.get_future();
        QMetaObject::invokeMethod(
            &progress,
            [&progress, &answer, &foreign] {
                bool replace = false;
                Guarded(&progress, [&] {
                    replace = !progress.CancelRequested() &&
                        Dialogs().Ask(&progress, QApplication::applicationName(), ForeignFilesQuestion(foreign),
                                      {QStringLiteral("&Replace"), QStringLiteral("Cancel")}, 1,
                                      ForeignFilesDetails(foreign)) == 0;
                });
                answer.set_value(replace);
            },
            Qt::QueuedConnection);
        return answered.get();
    };

    std::thread worker([&] {
        try {
            // Looking may decode pictures, so it is done here rather than on the
            // window's thread. Once it has found no foreign file, or the user said
            // Replace, the run does not look again: a second look would make every
            // compared thumbnail again, moments later.
            if (options.RemoveLocation)
                CheckLocationsCanBeRemoved(entries, FolderOf(pagePath));
            if (!options.ReplaceForeignFiles) {
                const std::vector<std::string> foreign =
                    ForeignTargets(pagePath, entries, settings, options.TurnUpright, options.Cache,
                                   {options.Progress, options.Cancelled});
                if (!foreign.empty() && !replaceForeign(foreign))
                    throw EAbort();
                options.ReplaceForeignFiles = true;
            }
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

std::optional<PageSettings> RunGenerateCommand(QWidget* parent, SaveDialogRequest& saveDialog,
                                               const std::vector<PageEntry>& entries, const QString& headerText,
                                               const QString& footerText, const GenerateCommandOptions& options)
{
    const std::optional<QString> pagePath = AskPagePath(parent, saveDialog);
    if (!pagePath)
        return std::nullopt;

    TGenerateForm& form = SettingsDialogOf(parent);
    form.SetEntries(entries);
    form.SetStartQuality(options.StartQuality);
    const int result = Dialogs().Exec(form);
    form.SetEntries({});
    if (result != QDialog::Accepted)
        return std::nullopt;
    const PageSettings settings = form.Settings();

    // The run writes the page from a copy: the header editor keeps what the user typed.
    const std::string header = HeaderPageText(headerText);
    const std::vector<std::string> footer = SplitLines(PageTextFromEditor(footerText.toStdString()));
    const bool removeLocation = form.RemoveLocation();
    GenerateOptions run;
    run.RemoveLocation = removeLocation;
    run.Cache = options.Cache;
    run.SkipUnchanged = options.SkipUnchanged;
    Leftovers leftovers;
    run.LeftBehind = [&leftovers](const Leftovers& found) { leftovers = found; };
    const std::string pageFile = QDir::toNativeSeparators(*pagePath).toStdString();
    GenerateWithProgress(parent, pageFile, entries, header, footer, settings, run);

    QString done = QStringLiteral("The page is written:\n%1").arg(QDir::toNativeSeparators(*pagePath));
    const std::string location =
        LocationNotice(NamesWithLocation(entries), static_cast<int>(entries.size()), removeLocation,
                       "\"Remove GPS location from copies\" in the page settings");
    if (!location.empty())
        done += QStringLiteral("\n\n") + QString::fromStdString(location) + QLatin1Char('.');
    done += TellOrMoveLeftovers(parent, pageFile, leftovers);
    if (Dialogs().ShowInfoWithAction(parent, QApplication::applicationName(), done, QStringLiteral("Open in browser")))
        QDesktopServices::openUrl(QUrl::fromLocalFile(*pagePath));
    return settings;
}

}  // namespace qv
