#pragma once
// The Generate command of the main window: save dialog, settings dialog, then the run.

#include "Bitmap.h"
#include "GeneratePage.h"

#include <QString>

#include <vector>

class QWidget;

namespace qv {

// `headerText` and `footerText` are the editors' plain texts (lines separated by "\n").
// Errors propagate to the caller's error box; a cancel anywhere ends quietly.
void RunGenerateCommand(QWidget* parent,
                        const std::vector<PageEntry>& entries,
                        const QString& headerText,
                        const QString& footerText,
                        TBitmap& workBitmap);

}  // namespace qv
