#pragma once
// The modal window shown while a page is written: "k of n", the picture's name and a
// Cancel button. The work runs on another thread; this window only reports and asks it
// to stop, and closes itself when the work is over.

#include <QDialog>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qv {

class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit TProgressDialog(int count, QWidget* parent = nullptr);

    // Picture k (1-based) of n is about to be written. UI thread only.
    void SetProgress(int k, int n, const QString& name);
    // The work is over; closes the window. UI thread only.
    void Finish();

    // Set once Cancel, Escape or the close box asked the work to stop.
    bool CancelRequested() const { return cancelled_.load(); }
    // The flag the worker reads; safe from any thread.
    const std::atomic<bool>& CancelFlag() const { return cancelled_; }

    QLabel* CountLabel;
    QLabel* NameLabel;
    QProgressBar* Bar;
    QPushButton* CancelButton;

public slots:
    // Closing the window is a request to stop; the window stays until the work ends.
    void reject() override;

private:
    std::atomic<bool> cancelled_{false};
    bool finished_ = false;
};

}  // namespace qv
