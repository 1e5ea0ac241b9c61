#pragma once
// The folder list and the file list of the main window.
//
// TDirectoryListBox shows the path of the current folder, one entry per level from the
// root down, followed by the current folder's subfolders in sorted order; opening an
// entry (double-click or Enter) makes it the current folder. TFileListBox lists the
// JPEG files of the folder it is given, several of which may be selected at once
// (Ctrl/Shift). Both make the folder they show the process's working folder, so
// relative names typed by the user land beside the pictures.

#include <QListWidget>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QMenu;

namespace qv {

class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    // Wildcard patterns separated by ";", matched against whole names ignoring case.
    QString Mask() const { return mask_; }
    void SetMask(const QString& mask);

    QString Directory() const { return directory_; }
    // Shows the files of `folder` (the working folder is set to it first).
    void SetDirectory(const QString& folder);

    // Reads the folder again: plain, non-hidden files matching the mask, sorted
    // ignoring case.
    void Read();

    // The file that commands on one file act on: the current entry (the one last clicked
    // or moved to) when it is selected, else the first selected one; -1 for none.
    int ItemIndex() const;
    // That file's name as the file system spells it (bytes, not always UTF-8);
    // "List index out of bounds (-1)" when none is selected.
    std::string SelectedName() const;
    // The names of every selected file, and of every file listed, in the list's order.
    std::vector<std::string> SelectedNames() const;
    std::vector<std::string> AllNames() const;
    // Folder, a separator unless the folder ends in one, and the selected name, as shown
    // (FileName) and as the file system's bytes (FilePath); empty when nothing is selected.
    QString FileName() const;
    std::string FilePath() const;

    void SetPopupMenu(QMenu* menu) { popup_ = menu; }

signals:
    void DblClick();
    // A character typed while the list has the focus (Enter is "\r").
    void KeyPress(QChar key);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString directory_;
    QString mask_;
    QMenu* popup_ = nullptr;
    // The first click of a double-click on one of several selected files narrows the
    // selection to it; the double-click that follows puts the others back, so that it
    // adds them all. Rows selected before that click, and the row clicked.
    mutable QModelIndexList narrowedFrom_;
    mutable QPersistentModelIndex narrowedTo_;
};

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The list whose folder follows this one (not owned).
    void SetFileList(TFileListBox* files) { fileList_ = files; }

    QString Directory() const { return directory_; }
    // Makes `folder` the current folder: it becomes the working folder, the list shows
    // it and the linked file list reads it. A folder that cannot be entered fails with
    // the file system's reason, and nothing changes.
    void SetDirectory(const QString& folder);

    // The folder an entry stands for.
    static QString EntryPath(const QListWidgetItem* item);

signals:
    // An entry was opened by the user; the handler calls SetDirectory.
    void OpenRequested(const QString& folder);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString directory_;
    TFileListBox* fileList_ = nullptr;
};

}  // namespace qv
