#pragma once
// A framed group of radio buttons, one per item, read as the index and the text of the
// checked item.

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace qv {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString& caption, QWidget* parent = nullptr);

    void SetItems(const QStringList& items);
    QStringList Items() const;

    // -1 when no item is checked.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The checked item's text; empty when none is checked.
    QString SelectedText() const;

    QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(buttons_.size()); }

private:
    // Only the checked button is in the tab chain, so that Tab enters the group where
    // the choice stands (the first button when none is checked); arrows move within it.
    void KeepTabOnChecked();

    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

}  // namespace qv
