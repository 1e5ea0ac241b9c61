#pragma once
// The Generate command of the main window: save dialog, settings dialog, then the run.

#include "Dialogs.h"
#include "GeneratePage.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class TGenerateForm;
class ThumbnailCache;
struct Leftovers;

// The save dialog's settings for the main window's SaveDialog1; the chosen path is
// kept in InitialPath and offered again next time.
SaveDialogRequest DefaultSaveDialog();

// Shows the save dialog until the user picks a usable page file or cancels: a name
// typed without an extension gets ".html", the folder must exist, and a file that does
// not exist yet is created only after a question. The chosen path becomes the path
// offered next time. nullopt when the user cancels.
std::optional<QString> AskPagePath(QWidget* parent, SaveDialogRequest& saveDialog);

// The header editor's text (lines separated by "\n") as page text: CR LF line breaks, UTF-8.
std::string HeaderPageText(const QString& editorText);

// The footer lines of a page as the footer editor holds them (lines separated by "\n"),
// so that generating from the editor gives the same lines back.
QString FooterEditorText(const std::vector<std::string>& footerLines);

// The settings dialog of the program; a window built without one at start-up (a test)
// gets one that lives as long as `parent`'s window.
TGenerateForm& SettingsDialogOf(QWidget* parent);

struct GenerateCommandOptions {
    // Where the settings dialog's quality starts (TGenerateForm::SetStartQuality).
    int StartQuality = 100;
    // Thumbnails made before are taken from here and new ones kept (not owned; may be null).
    ThumbnailCache* Cache = nullptr;
    // Files that already hold what the run would write are left as they are.
    bool SkipUnchanged = false;
};

// `headerText` and `footerText` are the editors' plain texts (lines separated by "\n").
// Errors propagate to the caller's error box; a cancel anywhere ends quietly. Returns
// the settings the page was written with; nullopt when the command ended without
// writing it (a cancel).
std::optional<PageSettings> RunGenerateCommand(QWidget* parent, SaveDialogRequest& saveDialog,
                                               const std::vector<PageEntry>& entries, const QString& headerText,
                                               const QString& footerText, const GenerateCommandOptions& options = {});

// The question asked before files that Quiltview did not write for this page are
// replaced: the text (the files' names, the first few of a long list), and every path.
QString ForeignFilesQuestion(const std::vector<std::string>& files);
QString ForeignFilesDetails(const std::vector<std::string>& files);

// The question asked after a run that left files of pictures no longer on the page:
// "Move the N files of pictures no longer on the page to the trash?" and their names.
QString LeftoversQuestion(const std::vector<std::string>& files);
// Asks it when there are such files, moves them to the trash on Yes (MoveLeftoversToTrash)
// and returns what the message after Generate adds: what went, what stays and why.
QString TellOrMoveLeftovers(QWidget* parent, const std::string& pagePath, const Leftovers& leftovers);

// Writes the page on a worker thread while a modal progress window shows "k of n" and
// offers Cancel. Before anything is written, the worker looks for files in the page's
// folder that Quiltview did not write for this page (ForeignTargets, which may decode
// pictures); when there are some, the user is asked on this thread whether to replace
// them, and Cancel ends the command with EAbort, nothing written. A cancelled run ends
// with EAbort after the pictures finished so far; an error of the run is raised here, on
// the calling (user-interface) thread. `options` gives the run's cache, location and
// unchanged-file choices; its progress, cancel and threads are set here.
void GenerateWithProgress(QWidget* parent, const std::string& pagePath, const std::vector<PageEntry>& entries,
                          const std::string& headerText, const std::vector<std::string>& footerLines,
                          const PageSettings& settings, GenerateOptions options = {});

// For tests: called on the worker thread each time the run reports picture k of n,
// after the progress window has been told. nullptr removes it.
void SetRunProgressObserver(std::function<void(int k, int n)> observer);

}  // namespace qv
