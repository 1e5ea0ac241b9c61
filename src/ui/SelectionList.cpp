#include "SelectionList.h"

#include "Errors.h"
#include "FileNames.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

namespace qv {

namespace {

// An entry dragged within the list: the list it comes from (so that a drag from another
// window's list is not taken for one of ours) and its row.
const QString EntryFormat = QStringLiteral("application/x-quiltview-entry");

}  // namespace

TSelectionListBox::TSelectionListBox(Selection& selection, QWidget* parent) : QListWidget(parent), selection_(selection)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    connect(this, &QListWidget::itemSelectionChanged, this, &TSelectionListBox::Click);
}

// The selection belongs to the window, which releases it (FormDestroy) and may already be
// gone by the time Qt destroys its child widgets: only the lines go here.
TSelectionListBox::~TSelectionListBox()
{
    const QSignalBlocker quiet(this);
    clear();
}

QString TSelectionListBox::Name(int index) const { return ShownName(selection_.Name(index)); }

TJPEGPic& TSelectionListBox::Picture(int index) const { return selection_.Picture(index); }

bool TSelectionListBox::Append(const std::string& name, std::shared_ptr<TJPEGPic> picture)
{
    const QString shown = ShownName(name);
    const QSignalBlocker quiet(this);
    if (!selection_.Append(name, std::move(picture)))
        return false;
    addItem(shown);
    // A name longer than the list is wide is read whole from its tooltip.
    item(count() - 1)->setToolTip(shown);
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

void TSelectionListBox::Move(int from, int to)
{
    const QSignalBlocker quiet(this);
    selection_.Move(from, to);
    insertItem(to, takeItem(from));
    selectionModel()->clearSelection();
}

void TSelectionListBox::Sort(SelectionOrder order)
{
    const QSignalBlocker quiet(this);
    selection_.Sort(order);
    for (int row = 0; row < Count(); ++row) {
        item(row)->setText(Name(row));
        item(row)->setToolTip(Name(row));
    }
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

QItemSelectionModel::SelectionFlags TSelectionListBox::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return flags;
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

void TSelectionListBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (popup_)
        popup_->exec(event->globalPos());
    event->accept();
}

QMimeData* TSelectionListBox::EntryDragData(int row) const
{
    auto* mime = new QMimeData;
    mime->setData(EntryFormat, QByteArray::number(reinterpret_cast<quintptr>(this)) + ' ' + QByteArray::number(row));
    return mime;
}

int TSelectionListBox::DraggedEntry(const QMimeData* mime) const
{
    if (!mime || !mime->hasFormat(EntryFormat))
        return -1;
    const QList<QByteArray> parts = mime->data(EntryFormat).split(' ');
    bool listOk = false, rowOk = false;
    if (parts.size() != 2 || parts[0].toULongLong(&listOk) != reinterpret_cast<quintptr>(this))
        return -1;
    const int row = parts[1].toInt(&rowOk);
    return listOk && rowOk && row >= 0 && row < Count() ? row : -1;
}

int TSelectionListBox::InsertionRow(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return position.y() < 0 ? 0 : Count();
    const QRect rect = visualRect(index);
    return index.row() + (position.y() >= rect.center().y() ? 1 : 0);
}

void TSelectionListBox::ShowInsertion(int row)
{
    if (row == insertion_)
        return;
    insertion_ = row;
    viewport()->update();
}

void TSelectionListBox::startDrag(Qt::DropActions)
{
    // The list's own drag carries the entry, not the item: the drop moves the entry in
    // the selection (the window's document), and the lines follow.
    const int row = ItemIndex();
    if (row < 0)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(EntryDragData(row));
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    ShowInsertion(-1);
}

QList<QByteArray> TSelectionListBox::DroppedFiles(const QMimeData* data)
{
    return DroppedFilesEndingIn(data, {".jpg", ".jpeg", ".heic", ".heif"});
}

void TSelectionListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (DraggedEntry(event->mimeData()) >= 0) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        ShowInsertion(InsertionRow(event->position().toPoint()));
    } else if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TSelectionListBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (DraggedEntry(event->mimeData()) >= 0) {
        // The view's own handling scrolls the list when the pointer nears its edges; it
        // knows nothing of entries, so the answer is given here.
        QListWidget::dragMoveEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        ShowInsertion(InsertionRow(event->position().toPoint()));
    } else if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TSelectionListBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    ShowInsertion(-1);
    QListWidget::dragLeaveEvent(event);
}

void TSelectionListBox::dropEvent(QDropEvent* event)
{
    const int from = DraggedEntry(event->mimeData());
    if (from >= 0) {
        const int row = InsertionRow(event->position().toPoint());
        ShowInsertion(-1);
        stopAutoScroll();
        setState(NoState);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // Going in before `row` of the list as it is: one place less below the entry's own.
        const int to = row > from ? row - 1 : row;
        if (to != from)
            emit MoveRequested(from, to);
        return;
    }
    const QList<QByteArray> paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

void TSelectionListBox::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (insertion_ < 0 || Count() == 0)
        return;
    const int y = insertion_ < Count() ? visualRect(model()->index(insertion_, 0)).top()
                                       : visualRect(model()->index(Count() - 1, 0)).bottom() + 1;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}

}  // namespace qv
