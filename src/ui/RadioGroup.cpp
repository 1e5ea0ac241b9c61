/*
 * Keeps one radio button per item, with the item's index as its id in the button group, so that
 * the checked id is the item index, or -1 for none. A toggle, whether by the user or by
 * SetItemIndex, runs KeepTabOnChecked.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::buttonToggled, this, [this] { KeepTabOnChecked(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    for (QRadioButton* button : buttons_) {
        group_->removeButton(button);
        delete button;
    }
    buttons_.clear();
    for (const QString& text : items) {
        auto* button = new QRadioButton(text, this);
        // size() is read before the push, so the ids run 0, 1, 2 like the positions in buttons_.
        group_->addButton(button, static_cast<int>(buttons_.size()));
        layout()->addWidget(button);
        buttons_.push_back(button);
    }
    KeepTabOnChecked();
}

void TRadioGroup::KeepTabOnChecked()
{
    // With three items and none checked, -1 becomes 0: the first button takes Tab and the other
    // two take focus only by a click.
    const int checked = std::max(0, ItemIndex());
    for (int i = 0; i < Count(); ++i)
        Button(i)->setFocusPolicy(i == checked ? Qt::StrongFocus : Qt::ClickFocus);
}

QStringList TRadioGroup::Items() const
{
    QStringList items;
    for (const QRadioButton* button : buttons_)
        items << button->text();
    return items;
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index)
{
    if (index >= 0 && index < Count()) {
        Button(index)->setChecked(true);
        return;
    }
    if (QAbstractButton* checked = group_->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so the rule is lifted for that
        // one step.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
    KeepTabOnChecked();
}

QString TRadioGroup::SelectedText() const
{
    const int index = ItemIndex();
    return index < 0 ? QString() : Button(index)->text();
}

}  // namespace qv
