#pragma once
// A whole-number field with up and down arrows whose reading never fails: a text that
// is not an integer reads as the minimum. Enter is refused here (with a beep), so the
// settings dialog can only be confirmed once the focus has left the field, and leaving
// it brings a number back into range.

#include <QAbstractSpinBox>

#include <optional>

namespace qv {

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void SetRange(int minValue, int maxValue);

    // The text read as a decimal integer; the minimum when it is not one. Not clamped.
    int Value() const;
    // Writes the value, clamped to the range, as the text.
    void SetValue(int value);

    QString Text() const;
    void SetText(const QString& text);

    int MaxLength() const;
    void SetMaxLength(int length);

    // Whether a character may be typed into the field: digits, signs, the decimal
    // separator and control characters other than Enter.
    static bool AcceptsCharacter(QChar c);

    // The reading rule on its own: `text` as a decimal integer (an optional sign, then
    // digits, within 32 bits), or nothing.
    static std::optional<int> ParseInteger(const QString& text);

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int min_ = 0;
    int max_ = 100;
};

}  // namespace qv
