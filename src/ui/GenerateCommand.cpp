#include "GenerateCommand.h"

#include "Errors.h"

namespace qv {

// Placeholder until the settings dialog lands.
SaveDialogRequest DefaultSaveDialog() { return {}; }

void RunGenerateCommand(QWidget*, SaveDialogRequest&, const std::vector<PageEntry>&, const QString&, const QString&, TBitmap&)
{
    throw Exception("Generate is not available yet");
}

}  // namespace qv
