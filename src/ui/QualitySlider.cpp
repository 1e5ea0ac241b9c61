#include "QualitySlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

namespace qv {

TQualitySlider::TQualitySlider(QWidget* parent) : QSlider(Qt::Vertical, parent), repeat_(new QTimer(this))
{
    setRange(1, 100);
    setSingleStep(10);
    setPageStep(10);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    repeat_->setInterval(RepeatInterval);
    connect(repeat_, &QTimer::timeout, this, [this] {
        if (!StepTowardsPress())
            repeat_->stop();
    });
    // A drag of the thumb ends here; the base class has followed it value by value.
    connect(this, &QSlider::sliderReleased, this, &TQualitySlider::changed);
}

void TQualitySlider::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Home:
        setValue(minimum());
        break;
    case Qt::Key_End:
        setValue(maximum());
        break;
    case Qt::Key_Up:
        setValue(value() + singleStep());
        break;
    case Qt::Key_Down:
        setValue(value() - singleStep());
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Not keys of this slider: a change without a completed-change notice would
        // leave the preview showing another quality than the one chosen.
        event->accept();
        return;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
    emit changed();
}

QRect TQualitySlider::HandleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

bool TQualitySlider::PointOnHandle(const QPoint& point) const { return HandleRect().contains(point); }

bool TQualitySlider::StepTowardsPress()
{
    if (PointOnHandle(pressPoint_))
        return false;
    const QRect handle = HandleRect();
    // The maximum lies at the top: a press above the thumb raises the value.
    const int before = value();
    if (pressPoint_.y() < handle.top())
        setValue(value() + pageStep());
    else if (pressPoint_.y() > handle.bottom())
        setValue(value() - pageStep());
    return value() != before;
}

void TQualitySlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || PointOnHandle(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    event->accept();
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    trackPress_ = true;
    pressPoint_ = event->position().toPoint();
    if (StepTowardsPress())
        repeat_->start();
}

void TQualitySlider::mouseMoveEvent(QMouseEvent* event)
{
    if (trackPress_) {
        // The repeated steps aim at where the pointer is now.
        pressPoint_ = event->position().toPoint();
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void TQualitySlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (trackPress_ && event->button() == Qt::LeftButton) {
        trackPress_ = false;
        repeat_->stop();
        event->accept();
        emit changed();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void TQualitySlider::wheelEvent(QWheelEvent* event)
{
    // The wheel would change the quality without a completed change; leave it to the
    // dialog instead of moving the thumb.
    event->ignore();
}

}  // namespace qv
