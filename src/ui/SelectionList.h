#pragma once
// The selection list: the pictures chosen for the page, in the order they were added,
// each under the bare name of its file. The list owns the picture records.

#include "GeneratePage.h"
#include "JPEGImage.h"

#include <QListWidget>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv {

class TSelectionListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TSelectionListBox(QWidget* parent = nullptr);
    ~TSelectionListBox() override;

    int Count() const { return static_cast<int>(records_.size()); }
    QString Name(int index) const;
    // Fails with "List index out of bounds (%d)" outside 0..Count()-1.
    TJPEGPic& Picture(int index) const;
    // Index of the entry whose name equals `name` ignoring case, or -1.
    int Find(const QString& name) const;

    // Appends an entry; the selected entry does not change.
    void Append(const QString& name, std::unique_ptr<TJPEGPic> picture);
    // Removes entry `index` and releases its record.
    void Remove(int index);
    // Releases every record, first to last, and empties the list.
    void Clear();

    // The selected entry, -1 for none. Setting it from code raises no Click.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // The entries in order, for a generation run.
    std::vector<PageEntry> Entries() const;

signals:
    // The user changed the selected entry (mouse or keyboard).
    void Click();
    // A left double-click anywhere in the list.
    void DblClick();
    // Local files dropped onto the list, in the order given.
    void FilesDropped(const QStringList& paths);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static QStringList DroppedFiles(const QMimeData* data);

    std::vector<std::unique_ptr<TJPEGPic>> records_;
};

}  // namespace qv
