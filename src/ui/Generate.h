#pragma once
// The page settings dialog (placeholder until it lands).

#include <QDialog>

namespace qv {

class TGenerateForm : public QDialog {
    Q_OBJECT
public:
    explicit TGenerateForm(QWidget* parent = nullptr);
};

// Created hidden at start-up right after the main window, kept until the program ends.
extern TGenerateForm* GenerateForm;

}  // namespace qv
