#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace qv {

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(false);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    SetValue(0);
}

void TSpinEdit::SetRange(int minValue, int maxValue)
{
    min_ = minValue;
    max_ = std::max(minValue, maxValue);
}

std::optional<int> TSpinEdit::ParseInteger(const QString& text)
{
    // Only an optional sign and decimal digits: no blanks, no fraction, no exponent.
    // The number must fit a 32-bit integer.
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

int TSpinEdit::Value() const { return ParseInteger(Text()).value_or(min_); }

void TSpinEdit::SetValue(int value) { SetText(QString::number(std::clamp(value, min_, max_))); }

QString TSpinEdit::Text() const { return lineEdit()->text(); }

void TSpinEdit::SetText(const QString& text) { lineEdit()->setText(text); }

int TSpinEdit::MaxLength() const { return lineEdit()->maxLength(); }

void TSpinEdit::SetMaxLength(int length) { lineEdit()->setMaxLength(length); }

bool TSpinEdit::AcceptsCharacter(QChar c)
{
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        return false;
    if (c.unicode() < 32 || c.unicode() == 127)
        return true;
    if (c.isDigit() && c.unicode() < 128)
        return true;
    if (c == QLatin1Char('+') || c == QLatin1Char('-'))
        return true;
    return QString(c) == QLocale().decimalPoint();
}

void TSpinEdit::stepBy(int steps)
{
    SetValue(static_cast<int>(std::clamp<long long>(static_cast<long long>(Value()) + steps, min_, max_)));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Both arrows always work: a step clamps instead of being refused.
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TSpinEdit::validate(QString&, int&) const
{
    // Any text may stand: it is read, not checked, and leaving the field fixes numbers.
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        QApplication::beep();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Inside the field Escape is an ordinary control key: it does not cancel the dialog.
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->accept();
        return;
    default:
        break;
    }
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString text = event->text();
    if (!shortcut && !text.isEmpty()) {
        for (const QChar c : text) {
            if (!AcceptsCharacter(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // A number outside the range gives way to the nearer limit; any other text stays.
    if (const auto value = ParseInteger(Text()); value && (*value < min_ || *value > max_))
        SetValue(*value);
    QAbstractSpinBox::focusOutEvent(event);
}

}  // namespace qv
