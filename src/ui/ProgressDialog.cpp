/*
 * Shows how far the writing has come and turns an attempt to close the window into a request to
 * stop. SetProgress moves the display on until the first such request or Finish; reject only
 * raises the flag the worker reads, and the window stays up until Finish closes it.
 */
#include "ProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

TProgressDialog::TProgressDialog(int count, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QStringLiteral("Writing the page"));
    setModal(true);
    setMinimumWidth(320);

    CountLabel = new QLabel(QStringLiteral("0 of %1").arg(count), this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    NameLabel = new QLabel(this);
    NameLabel->setObjectName(QStringLiteral("NameLabel"));
    // A name with markup characters in it could otherwise be taken for rich text.
    NameLabel->setTextFormat(Qt::PlainText);
    Bar = new QProgressBar(this);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setRange(0, count);
    Bar->setValue(0);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Keeps Enter from pressing Cancel.
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, &TProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CountLabel);
    layout->addWidget(NameLabel);
    layout->addWidget(Bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
}

void TProgressDialog::SetProgress(int k, int n, const QString& name)
{
    if (finished_ || cancelled_)
        return;
    CountLabel->setText(QStringLiteral("%1 of %2").arg(k).arg(n));
    NameLabel->setText(name);
    Bar->setRange(0, n);
    // Picture k is only beginning, so k - 1 are done: at 3 of 5 the bar stands at 2.
    Bar->setValue(k - 1);
}

void TProgressDialog::Finish()
{
    finished_ = true;
    // The result is Accepted even after a request to stop; the caller learns of that from
    // CancelRequested().
    done(QDialog::Accepted);
}

void TProgressDialog::reject()
{
    if (finished_) {
        QDialog::reject();
        return;
    }
    if (!cancelled_.exchange(true)) {
        CountLabel->setText(QStringLiteral("Stopping after the current picture..."));
        CancelButton->setEnabled(false);
    }
}

}  // namespace qv
