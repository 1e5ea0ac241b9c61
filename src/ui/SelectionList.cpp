#include "SelectionList.h"

#include "Errors.h"
#include "FileNames.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QUrl>

#include <sys/stat.h>

namespace qv {

TSelectionListBox::TSelectionListBox(Selection& selection, QWidget* parent) : QListWidget(parent), selection_(selection)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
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

QList<QByteArray> TSelectionListBox::DroppedFiles(const QMimeData* data)
{
    QList<QByteArray> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // The path's own bytes: toLocalFile() would read them as UTF-8 and lose a name
        // that is not.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const QByteArray lower = path.toLower();
        struct stat st {};
        if ((lower.endsWith(".jpg") || lower.endsWith(".jpeg")) && path.startsWith('/') &&
            ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            paths.push_back(path);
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
    const QList<QByteArray> paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

}  // namespace qv
