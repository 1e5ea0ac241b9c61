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

// `headerText` and `footerText` are the editors' plain texts (lines separated by "\n").
// Errors propagate to the caller's error box; a cancel anywhere ends quietly.
void RunGenerateCommand(QWidget* parent, SaveDialogRequest& saveDialog, const std::vector<PageEntry>& entries,
                        const QString& headerText, const QString& footerText);

// Writes the page on a worker thread while a modal progress window shows "k of n" and
// offers Cancel. A cancelled run ends with EAbort after the pictures finished so far;
// an error of the run is raised here, on the calling (user-interface) thread.
void GenerateWithProgress(QWidget* parent, const std::string& pagePath, const std::vector<PageEntry>& entries,
                          const std::string& headerText, const std::vector<std::string>& footerLines,
                          const PageSettings& settings, bool removeLocation = false);

// For tests: called on the worker thread each time the run reports picture k of n,
// after the progress window has been told. nullptr removes it.
void SetRunProgressObserver(std::function<void(int k, int n)> observer);

}  // namespace qv
