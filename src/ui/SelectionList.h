#pragma once
// The list control of the selection: it shows the window's Selection (the page's
// document, which the window owns) one entry per line, and changes it only through the
// calls below, so that the lines and the entries never disagree. An entry dragged
// within the list asks to be moved; JPEG files dropped from outside ask to be added.

#include "GeneratePage.h"
#include "JPEGImage.h"
#include "Selection.h"

#include <QListWidget>
#include <QStringList>

#include <memory>
#include <vector>

class QMenu;

namespace qv {

class TSelectionListBox : public QListWidget {
    Q_OBJECT
public:
    TSelectionListBox(Selection& selection, QWidget* parent = nullptr);
    ~TSelectionListBox() override;

    const Selection& Entries() const { return selection_; }
    int Count() const { return selection_.Count(); }
    // Both fail with "List index out of bounds (%d)" outside 0..Count()-1.
    QString Name(int index) const;
    TJPEGPic& Picture(int index) const;
    std::shared_ptr<TJPEGPic> Shared(int index) const { return selection_.Shared(index); }
    // Index of the entry whose name (the file system's bytes) equals `name` ignoring case, or -1.
    int Find(const std::string& name) const { return selection_.Find(name); }

    // Appends an entry under `name`, the file system's bytes of the bare file name; the
    // selected entry does not change. False when the name is taken.
    bool Append(const std::string& name, std::shared_ptr<TJPEGPic> picture);
    // Removes entry `index` and lets go of its record.
    void Remove(int index);
    // Releases every record, first to last, and empties the list.
    void Clear();
    // Moves entry `from` to index `to` (Selection::Move) and puts the entries in an order
    // (Selection::Sort); the lines follow. What is selected afterwards is the caller's.
    void Move(int from, int to);
    void Sort(SelectionOrder order);

    // The menu a right click opens (not owned).
    void SetPopupMenu(QMenu* menu) { popup_ = menu; }

    // What dragging entry `row` of this list carries, and the entry a drag's data stands
    // for (-1 when it comes from elsewhere).
    QMimeData* EntryDragData(int row) const;
    int DraggedEntry(const QMimeData* mime) const;
    // Where an entry dropped at `position` (in the viewport) goes in: 0..Count().
    int InsertionRow(const QPoint& position) const;

    // The selected entry, -1 for none. Setting it from code raises no Click.
    int ItemIndex() const;
    void SetItemIndex(int index);

signals:
    // The user changed the selected entry (mouse or keyboard).
    void Click();
    // A left double-click anywhere in the list.
    void DblClick();
    // Local JPEG files dropped onto the list, in the order given, as absolute paths in
    // the file system's bytes.
    void FilesDropped(const QList<QByteArray>& paths);
    // Entry `from` was dragged to index `to` of the list as it will be.
    void MoveRequested(int from, int to);

protected:
    // The selected entry stays selected: Ctrl+click or Ctrl+Space on it would leave the
    // list without one, and the window would then show the first entry instead.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QList<QByteArray> DroppedFiles(const QMimeData* data);
    void ShowInsertion(int row);

    Selection& selection_;
    QMenu* popup_ = nullptr;
    int insertion_ = -1;  // where a dragged entry would go in, shown as a line; -1: no drag
};

}  // namespace qv
