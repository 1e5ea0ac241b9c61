#include "SelectionList.h"

#include "Errors.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QUrl>

namespace qv {

TSelectionListBox::TSelectionListBox(Selection& selection, QWidget* parent) : QListWidget(parent), selection_(selection)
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
    return QFile::decodeName(QByteArray::fromStdString(selection_.Name(index)));
}

TJPEGPic& TSelectionListBox::Picture(int index) const { return selection_.Picture(index); }

bool TSelectionListBox::Append(const std::string& name, std::unique_ptr<TJPEGPic> picture)
{
    const QString shown = QFile::decodeName(QByteArray::fromStdString(name));
    const QSignalBlocker quiet(this);
    if (!selection_.Append(name, std::move(picture)))
        return false;
    addItem(shown);
    return true;
}

void TSelectionListBox::Remove(int index)
{
    const QSignalBlocker quiet(this);
    selection_.Remove(index);
    delete takeItem(index);
    // Removing the selected row lets the view move the selection on its own; the
    // caller decides what is selected next.
    selectionModel()->clearSelection();
}

void TSelectionListBox::Clear()
{
    const QSignalBlocker quiet(this);
    selection_.Clear();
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
