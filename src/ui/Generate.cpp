#include "Generate.h"

namespace qv {

TGenerateForm* GenerateForm = nullptr;

TGenerateForm::TGenerateForm(QWidget* parent) : QDialog(parent) {}

}  // namespace qv
