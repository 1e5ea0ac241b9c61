#pragma once
// The Generate command of the main window: save dialog, settings dialog, then the run.

#include "Bitmap.h"
#include "Dialogs.h"
#include "GeneratePage.h"

#include <QString>

#include <vector>

class QWidget;

namespace qv {

// The save dialog's settings for the main window's SaveDialog1; the chosen path is
// kept in InitialPath and offered again next time.
SaveDialogRequest DefaultSaveDialog();

// `headerText` and `footerText` are the editors' plain texts (lines separated by "\n").
// Errors propagate to the caller's error box; a cancel anywhere ends quietly.
void RunGenerateCommand(QWidget* parent,
                        SaveDialogRequest& saveDialog,
                        const std::vector<PageEntry>& entries,
                        const QString& headerText,
                        const QString& footerText,
                        TBitmap& workBitmap);

}  // namespace qv
