#include "SelectionList.h"

#include "Errors.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QUrl>

namespace qv {

TSelectionListBox::TSelectionListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    connect(this, &QListWidget::itemSelectionChanged, this, &TSelectionListBox::Click);
}

TSelectionListBox::~TSelectionListBox()
{
    const QSignalBlocker quiet(this);
    Clear();
}

QString TSelectionListBox::Name(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return item(index)->text();
}

TJPEGPic& TSelectionListBox::Picture(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return *records_[static_cast<std::size_t>(index)];
}

int TSelectionListBox::Find(const QString& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (QString::compare(item(i)->text(), name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TSelectionListBox::Append(const QString& name, std::unique_ptr<TJPEGPic> picture)
{
    records_.reserve(records_.size() + 1);
    const QSignalBlocker quiet(this);
    addItem(name);
    records_.push_back(std::move(picture));
}

void TSelectionListBox::Remove(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    const QSignalBlocker quiet(this);
    records_.erase(records_.begin() + index);
    delete takeItem(index);
    // Removing the selected row lets the view move the selection on its own; the
    // caller decides what is selected next.
    selectionModel()->clearSelection();
}

void TSelectionListBox::Clear()
{
    const QSignalBlocker quiet(this);
    for (auto& record : records_)
        record.reset();
    records_.clear();
    clear();
}

int TSelectionListBox::ItemIndex() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void TSelectionListBox::SetItemIndex(int index)
{
    const QSignalBlocker quiet(this);
    if (index >= 0 && index < Count()) {
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    } else {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

std::vector<PageEntry> TSelectionListBox::Entries() const
{
    std::vector<PageEntry> entries;
    entries.reserve(records_.size());
    for (int i = 0; i < Count(); ++i)
        entries.push_back(PageEntry{Name(i).toStdString(), records_[static_cast<std::size_t>(i)].get()});
    return entries;
}

void TSelectionListBox::mousePressEvent(QMouseEvent* event)
{
    // A press beside the entries keeps the selected entry, as a press on a blank part
    // of a list box does.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TSelectionListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (indexAt(event->position().toPoint()).isValid())
        QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DblClick();
}

QStringList TSelectionListBox::DroppedFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        const QString suffix = info.suffix();
        if (info.isFile() &&
            (suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
             suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0))
            paths.push_back(info.absoluteFilePath());
    }
    return paths;
}

void TSelectionListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSelectionListBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSelectionListBox::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

}  // namespace qv
