#pragma once
// The quality slider of the settings dialog. Encoding the preview is the slow part of
// a slider change, so listeners hear about a change once, when the user has finished
// it, and never while the thumb is being dragged nor when the program sets the value.

#include <QSlider>

class QTimer;

namespace qv {

class TQualitySlider : public QSlider {
    Q_OBJECT
public:
    explicit TQualitySlider(QWidget* parent = nullptr);

    // Milliseconds between the repeated steps of a press held on the track.
    static constexpr int RepeatInterval = 400;

    // Where the thumb is drawn now, in the slider's coordinates.
    QRect HandleRect() const;

signals:
    // A change by the user is complete: the thumb was released after a drag, a press on
    // the track was released, or Home, End, Up or Down was pressed (even when the value
    // stayed the same).
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool PointOnHandle(const QPoint& point) const;
    // One step towards the held press; false when the thumb has reached the pointer.
    bool StepTowardsPress();

    QTimer* repeat_;
    bool trackPress_ = false;
    QPoint pressPoint_;
};

}  // namespace qv
