#include "FolderList.h"

#include "Errors.h"
#include "FileNames.h"
#include "Icons.h"
#include "Selection.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 2;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int IndentPerLevel = 8;

bool LessIgnoringCase(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// Entries of the folder list are indented by their depth, like a tree whose only
// open branch is the current folder.
class IndentDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(index.data(LevelRole).toInt() * IndentPerLevel, 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += index.data(LevelRole).toInt() * IndentPerLevel;
        return size;
    }
};

// The names in an open folder (`folder`, its bytes) whose entries, links followed, are of
// `type` (S_IFREG, S_IFDIR), as the file system spells them. Hidden ones are left out, as
// folder views leave them out.
std::vector<QByteArray> VisibleNames(DIR* dir, const QByteArray& folder, mode_t type)
{
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        struct stat st {};
        if (::stat((folder + '/' + name).constData(), &st) == 0 && (st.st_mode & S_IFMT) == type)
            names.push_back(name);
    }
    return names;
}

[[noreturn]] void CannotOpenFolder(const QString& folder, int error)
{
    throw EFileError("Cannot open folder " + NativePath(folder) + ": " + std::strerror(error));
}

}  // namespace

// ---- file list ----

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setIconSize(QSize(16, 16));
}

void TFileListBox::SetMask(const QString& mask)
{
    if (mask == mask_)
        return;
    mask_ = mask;
    if (!directory_.isEmpty())
        Read();
}

void TFileListBox::SetDirectory(const QString& folder)
{
    if (folder == directory_)
        return;
    directory_ = folder;
    Read();
}

void TFileListBox::Read()
{
    // Relative names typed later (a rename) are meant relative to the folder on show. A
    // folder that cannot be entered lists nothing either, and a later rename says why.
    [[maybe_unused]] const int entered = ::chdir(NativePath(directory_).c_str());

    std::vector<QRegularExpression> patterns;
    for (const QString& part : mask_.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
    }

    // Names are read as the file system's bytes: Qt's own listing would turn the bytes of
    // a name that is not UTF-8 into replacement marks, and the file could not be opened.
    struct Entry {
        QByteArray bytes;
        QString shown;
    };
    std::vector<Entry> entries;
    const QByteArray folder = QByteArray::fromStdString(NativePath(directory_));
    if (DIR* dir = ::opendir(folder.constData())) {
        for (const QByteArray& name : VisibleNames(dir, folder, S_IFREG)) {
            const QString shown = ShownName(name);
            if (std::any_of(patterns.begin(), patterns.end(),
                            [&](const QRegularExpression& re) { return re.match(shown).hasMatch(); }))
                entries.push_back({name, shown});
        }
        ::closedir(dir);
    }
    std::sort(
        entries.begin(), entries.end(),
        // The engine's name order, which the batch tool's folders and the selection's
        // sort by name use too.
        [](const Entry& a, const Entry& b) { return NameOrderLess(a.bytes.toStdString(), b.bytes.toStdString()); });

    narrowedFrom_.clear();
    narrowedTo_ = QPersistentModelIndex();
    clear();
    for (const Entry& entry : entries) {
        auto* item = new QListWidgetItem(FileIcon(), entry.shown);
        // A name longer than the list is wide is read whole from its tooltip.
        item->setToolTip(entry.shown);
        item->setData(NameRole, entry.bytes);
        addItem(item);
    }
}

int TFileListBox::ItemIndex() const
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current))
        return current.row();
    int first = -1;
    for (const QModelIndex& row : selectionModel()->selectedRows())
        if (first < 0 || row.row() < first)
            first = row.row();
    return first;
}

std::string TFileListBox::SelectedName() const
{
    const int index = ItemIndex();
    if (index < 0)
        throw EListError(index);
    return item(index)->data(NameRole).toByteArray().toStdString();
}

std::vector<std::string> TFileListBox::SelectedNames() const
{
    std::vector<int> rows;
    for (const QModelIndex& row : selectionModel()->selectedRows())
        rows.push_back(row.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const int row : rows)
        names.push_back(item(row)->data(NameRole).toByteArray().toStdString());
    return names;
}

std::vector<std::string> TFileListBox::AllNames() const
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count()));
    for (int row = 0; row < count(); ++row)
        names.push_back(item(row)->data(NameRole).toByteArray().toStdString());
    return names;
}

QString TFileListBox::FileName() const
{
    const int index = ItemIndex();
    if (index < 0)
        return QString();
    QString path = ShownPath(NativePath(directory_));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + item(index)->text();
}

std::string TFileListBox::FilePath() const
{
    const int index = ItemIndex();
    if (index < 0)
        return std::string();
    std::string path = NativePath(directory_);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + SelectedName();
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
    // The release of a plain click on a selected file narrows the selection to it.
    if (event && event->type() == QEvent::MouseButtonRelease && index.isValid() &&
        (flags & QItemSelectionModel::Clear) && selectionModel()->isSelected(index) &&
        selectionModel()->selectedRows().size() > 1) {
        narrowedFrom_ = selectionModel()->selectedRows();
        narrowedTo_ = index;
    }
    return flags;
}

void TFileListBox::mousePressEvent(QMouseEvent* event)
{
    // A right click selects the file under the pointer, so the menu acts on the file the
    // user sees it opened for. One of several selected files stays with the others and
    // becomes the one the menu acts on; empty space keeps the selection.
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            selectionModel()->setCurrentIndex(index,
                                              selectionModel()->isSelected(index)
                                                  ? QItemSelectionModel::NoUpdate
                                                  : QItemSelectionModel::ClearAndSelect);
        event->accept();
        return;
    }
    narrowedFrom_.clear();
    narrowedTo_ = QPersistentModelIndex();
    QListWidget::mousePressEvent(event);
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && narrowedTo_.isValid() &&
        indexAt(event->position().toPoint()) == narrowedTo_) {
        QItemSelection restored;
        for (const QModelIndex& row : narrowedFrom_)
            if (row.isValid())
                restored.select(row, row);
        selectionModel()->select(restored, QItemSelectionModel::ClearAndSelect);
    }
    narrowedFrom_.clear();
    narrowedTo_ = QPersistentModelIndex();
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DblClick();
}

void TFileListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit KeyPress(QChar(13));
    else if (!event->text().isEmpty())
        emit KeyPress(event->text().front());
    QListWidget::keyPressEvent(event);
}

void TFileListBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (popup_)
        popup_->exec(event->globalPos());
    event->accept();
}

// ---- folder list ----

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
    setItemDelegate(new IndentDelegate(this));
}

QString TDirectoryListBox::EntryPath(const QListWidgetItem* item)
{
    return item ? item->data(PathRole).toString() : QString();
}

void TDirectoryListBox::SetDirectory(const QString& requested)
{
    const QString folder =
        QDir::cleanPath(QDir(directory_.isEmpty() ? CurrentFolder() : directory_).absoluteFilePath(requested));
    const QByteArray native = QByteArray::fromStdString(NativePath(folder));

    // Check that the folder can be listed and entered before anything changes.
    // Listed by the folder's own bytes, so that a subfolder whose name is not UTF-8 is
    // shown (in Latin-1) and can be opened like any other.
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        CannotOpenFolder(folder, errno);
    if (::chdir(native.constData()) != 0) {
        const int error = errno ? errno : EACCES;
        ::closedir(dir);
        CannotOpenFolder(folder, error);
    }
    struct Subfolder {
        QString path, shown;
    };
    std::vector<Subfolder> subfolders;
    for (const QByteArray& name : VisibleNames(dir, native, S_IFDIR)) {
        QString path = folder;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        subfolders.push_back({path + PathFromNative(name), ShownName(name)});
    }
    ::closedir(dir);
    std::sort(subfolders.begin(), subfolders.end(),
              [](const Subfolder& a, const Subfolder& b) { return LessIgnoringCase(a.shown, b.shown); });

    directory_ = folder;
    clear();
    // One entry per level from the root down to the folder itself.
    QStringList levels;
    for (QString path = folder;;) {
        levels.prepend(path);
        if (QDir(path).isRoot())
            break;
        path = QFileInfo(path).path();
    }
    int level = 0;
    for (const QString& path : levels) {
        const QString name = QDir(path).isRoot() ? path : ShownName(NativePath(QFileInfo(path).fileName()));
        auto* item = new QListWidgetItem(OpenFolderIcon(), name);
        item->setToolTip(name);
        item->setData(PathRole, path);
        item->setData(LevelRole, level++);
        addItem(item);
    }
    QListWidgetItem* current = item(count() - 1);
    for (const Subfolder& subfolder : subfolders) {
        auto* item = new QListWidgetItem(ClosedFolderIcon(), subfolder.shown);
        item->setToolTip(subfolder.shown);
        item->setData(PathRole, subfolder.path);
        item->setData(LevelRole, level);
        addItem(item);
    }
    setCurrentItem(current);
    scrollToItem(current);

    if (fileList_)
        fileList_->SetDirectory(folder);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (QListWidgetItem* entry = itemAt(event->position().toPoint()))
        emit OpenRequested(EntryPath(entry));
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        emit OpenRequested(EntryPath(currentItem()));
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

}  // namespace qv
