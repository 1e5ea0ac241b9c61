#include "Main.h"

#include "PhotoCaptions.h"

#include "PageFormat.h"

#include "BitmapImage.h"
#include "Errors.h"
#include "FileIO.h"
#include "FileNames.h"
#include "Generate.h"
#include "GenerateCommand.h"
#include "Icons.h"
#include "PictureKind.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextDocument>

#include <algorithm>

namespace qv {

TForm1* Form1 = nullptr;

namespace {

// The page engine owns the default texts; the editors hold them with plain "\n" breaks.
QString EditorText(const std::string& pageText)
{
    return QString::fromStdString(pageText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// An editor's text exactly as typed: toPlainText() would turn no-break spaces into
// plain ones. The document separates its blocks with U+2029.
QString TypedText(const QPlainTextEdit& editor)
{
    QString text = editor.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label grows to its text, as a label that sizes itself does, so no text is cut when
// the desktop's font is wider than the one the layout was drawn with.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height, const char* text)
{
    auto* label = Make<QLabel>(parent, name, left, top, width, height);
    label->setText(QString::fromLatin1(text));
    const QSize hint = label->sizeHint();
    label->resize(std::max(width, hint.width()), std::max(height, hint.height()));
    return label;
}

// How long a single add runs before its progress is shown.
constexpr int AddingDelayMs = 300;

// A page dropped onto the window: the first local .html or .htm file, in the file
// system's bytes; empty when there is none.
std::string DroppedPage(const QMimeData* data)
{
    const QList<QByteArray> pages = DroppedFilesEndingIn(data, {".html", ".htm"});
    return pages.isEmpty() ? std::string() : pages.front().toStdString();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    FormCreate();
    ConnectEvents();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::BuildControls()
{
    setWindowTitle(QStringLiteral("Quiltview"));
    // The layout is drawn for a 12-pixel font; the desktop's own face is used.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    setFont(font);
    move(200, 111);
    resize(DesignedWidth, DesignedHeight);
    setMinimumSize(DesignedWidth, DesignedHeight);

    // Created in this order, so each lies above the ones before; MemoPanel comes last
    // and covers everything when shown.
    DisplayImage = Make<QLabel>(this, "DisplayImage", 144, 8, DisplaySize, DisplaySize);
    DisplayImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DisplayImage->setScaledContents(false);

    Label1 = MakeLabel(this, "Label1", 8, 224, 41, 12, "Caption:");
    Label2 = MakeLabel(this, "Label2", 16, 16, 84, 12, "Selected Images");

    InputFilesList = Make<TFileListBox>(this, "InputFilesList", 336, 112, 193, 225);
    QStringList patterns;
    for (const std::string& pattern : PictureFilePatterns())
        patterns.append(QString::fromStdString(pattern));
    InputFilesList->SetMask(patterns.join(QLatin1Char(';')));

    GenerateButton = Make<QPushButton>(this, "GenerateButton", 200, 312, 97, 25);
    GenerateButton->setText(QStringLiteral("Generate"));
    GenerateButton->setIcon(GenerateIcon());
    GenerateButton->setEnabled(false);

    SaveDialog1 = DefaultSaveDialog();

    ScaledCheck = Make<QCheckBox>(this, "ScaledCheck", 144, 200, 97, 17);
    ScaledCheck->setText(QStringLiteral("Scaled"));
    ScaledCheck->setChecked(false);
    ScaledCheck->setEnabled(false);

    CaptionEdit = Make<QLineEdit>(this, "CaptionEdit", 8, 240, 281, 20);
    // Enabled only while an entry is selected: there is nowhere to keep a caption otherwise.
    CaptionEdit->setEnabled(false);

    SelectedFilesList = new TSelectionListBox(SelectionList, this);
    SelectedFilesList->setObjectName(QStringLiteral("SelectedFilesList"));
    SelectedFilesList->setGeometry(8, 32, 121, 185);

    FileListPopup = new QMenu(this);
    FileListPopup->setObjectName(QStringLiteral("FileListPopup"));
    DeleteImage1 = FileListPopup->addAction(QStringLiteral("Delete Image"));
    DeleteImage1->setObjectName(QStringLiteral("DeleteImage1"));
    RenameImage1 = FileListPopup->addAction(QStringLiteral("Rename Image"));
    RenameImage1->setObjectName(QStringLiteral("RenameImage1"));
    FileListPopup->addSeparator();
    AddAllImages1 = FileListPopup->addAction(QStringLiteral("Add All Images"));
    AddAllImages1->setObjectName(QStringLiteral("AddAllImages1"));
    InputFilesList->SetPopupMenu(FileListPopup);

    SelectionPopup = new QMenu(this);
    SelectionPopup->setObjectName(QStringLiteral("SelectionPopup"));
    const auto command = [this](const char* name, const QString& text, const QKeySequence& keys) {
        QAction* action = SelectionPopup->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        return action;
    };
    OpenPage1 = command("OpenPage1", QStringLiteral("Open page..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    // Ctrl+O opens a page wherever the focus is in the window.
    OpenPage1->setShortcutContext(Qt::WindowShortcut);
    addAction(OpenPage1);
    SelectionPopup->addSeparator();
    MoveUp1 = command("MoveUp1", QStringLiteral("Move Up"), QKeySequence(Qt::ALT | Qt::Key_Up));
    MoveDown1 = command("MoveDown1", QStringLiteral("Move Down"), QKeySequence(Qt::ALT | Qt::Key_Down));
    SelectionPopup->addSeparator();
    SortByName1 = command("SortByName1", QStringLiteral("Sort by Name"), QKeySequence());
    SortByDate1 = command("SortByDate1", QStringLiteral("Sort by Date Taken"), QKeySequence());
    SelectionPopup->addSeparator();
    CaptionsFromPhotos1 = command("CaptionsFromPhotos1", QStringLiteral("Captions from Photos"), QKeySequence());
    SelectedFilesList->SetPopupMenu(SelectionPopup);
    // Alt+Up and Alt+Down move the selected entry while the list has the focus; the
    // editors keep those keys.
    for (QAction* move : {MoveUp1, MoveDown1}) {
        move->setShortcutContext(Qt::WidgetShortcut);
        SelectedFilesList->addAction(move);
    }
    // A page dropped anywhere on the window is opened.
    setAcceptDrops(true);

    DirectoryListBox = Make<TDirectoryListBox>(this, "DirectoryListBox", 336, 8, 193, 97);
    DirectoryListBox->SetFileList(InputFilesList);

    ViewHTMLButton = Make<QPushButton>(this, "ViewHTMLButton", 96, 312, 97, 25);
    ViewHTMLButton->setText(QStringLiteral("View HTML"));
    ViewHTMLButton->setIcon(ViewHtmlIcon());

    AddingPanel = Make<QFrame>(this, "AddingPanel", 8, 266, 321, 40);
    AddingLabel = Make<QLabel>(AddingPanel, "AddingLabel", 0, 2, 220, 16);
    AddingBar = Make<QProgressBar>(AddingPanel, "AddingBar", 0, 21, 220, 12);
    AddingBar->setTextVisible(false);
    AddingCancelButton = Make<QPushButton>(AddingPanel, "AddingCancelButton", 228, 8, 93, 25);
    AddingCancelButton->setText(QStringLiteral("Cancel"));
    AddingPanel->hide();

    MemoPanel = Make<QFrame>(this, "MemoPanel", 8, 8, 521, 329);
    MemoPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    MemoPanel->setAutoFillBackground(true);
    MemoPanel->hide();

    Label3 = MakeLabel(MemoPanel, "Label3", 8, 10, 92, 12, "Above the photos:");
    Label4 = MakeLabel(MemoPanel, "Label4", 8, 170, 91, 12, "Below the photos:");

    PrelimMemo = Make<QPlainTextEdit>(MemoPanel, "PrelimMemo", 8, 24, 505, 105);
    PrelimMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    PrelimMemo->setTabChangesFocus(true);
    // Every header line ends with a line break, the last one too: the page then ends
    // with one after the footer, as a header typed line by line would make it.
    PrelimMemo->setPlainText(EditorText(DefaultHeaderText()));

    EndMemo = Make<QPlainTextEdit>(MemoPanel, "EndMemo", 8, 184, 505, 105);
    EndMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EndMemo->setTabChangesFocus(true);
    // No break after the last footer line: the footer is taken line by line, and a
    // break there would only leave an empty line under the cursor.
    EndMemo->setPlainText(EditorText(DefaultFooterText()).chopped(1));

    Panel2 = Make<QLabel>(MemoPanel, "Panel2", 8, 136, 505, 33);
    Panel2->setText(QStringLiteral("Photos here"));
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);

    MemoOKButton = Make<QPushButton>(MemoPanel, "MemoOKButton", 223, 296, 75, 25);
    MemoOKButton->setText(QStringLiteral("OK"));
    MemoOKButton->setIcon(OkIcon());

    setTabOrder(InputFilesList, GenerateButton);
    setTabOrder(GenerateButton, ScaledCheck);
    setTabOrder(ScaledCheck, CaptionEdit);
    setTabOrder(CaptionEdit, SelectedFilesList);
    setTabOrder(SelectedFilesList, DirectoryListBox);
    setTabOrder(DirectoryListBox, PrelimMemo);
    setTabOrder(PrelimMemo, EndMemo);
    setTabOrder(EndMemo, MemoOKButton);
    setTabOrder(MemoOKButton, ViewHTMLButton);
    InputFilesList->setFocus();

    // Both lists start in the working folder the program was started in.
    Guarded(this, [this] { DirectoryListBox->SetDirectory(CurrentFolder()); });
}

namespace {

// How a control takes its share of the room beyond the designed size: the fractions of
// the extra width and height by which it moves (X, Y) and grows (W, H). The lists, the
// caption box and the HTML editors grow; the display box, the check box and the buttons
// keep their size and move along.
struct Share {
    const char* Name;
    QRect Designed;
    double X, Y, W, H;
};

const Share Shares[] = {
    {"SelectedFilesList", {8, 32, 121, 185}, 0, 0, 0.5, 1},
    {"DisplayImage", {144, 8, 185, 185}, 0.5, 0, 0, 0},
    {"ScaledCheck", {144, 200, 97, 17}, 0.5, 0, 0, 0},
    {"Label1", {8, 224, 41, 12}, 0, 1, 0, 0},
    {"CaptionEdit", {8, 240, 281, 20}, 0, 1, 0.5, 0},
    {"AddingPanel", {8, 266, 321, 40}, 0, 1, 0, 0},
    {"ViewHTMLButton", {96, 312, 97, 25}, 0, 1, 0, 0},
    {"GenerateButton", {200, 312, 97, 25}, 0, 1, 0, 0},
    {"DirectoryListBox", {336, 8, 193, 97}, 0.5, 0, 0.5, 0.3},
    {"InputFilesList", {336, 112, 193, 225}, 0.5, 0.3, 0.5, 0.7},
    {"MemoPanel", {8, 8, 521, 329}, 0, 0, 1, 1},
    {"PrelimMemo", {8, 24, 505, 105}, 0, 0, 1, 0.5},
    {"Panel2", {8, 136, 505, 33}, 0, 0.5, 1, 0},
    {"Label4", {8, 170, 91, 12}, 0, 0.5, 0, 0},
    {"EndMemo", {8, 184, 505, 105}, 0, 0.5, 1, 0.5},
    {"MemoOKButton", {223, 296, 75, 25}, 0.5, 1, 0, 0},
};

}  // namespace

void TForm1::PlaceControls()
{
    const int dx = std::max(0, width() - DesignedWidth);
    const int dy = std::max(0, height() - DesignedHeight);
    for (const Share& share : Shares) {
        auto* widget = findChild<QWidget*>(QLatin1String(share.Name));
        if (!widget)
            continue;
        const QRect r = share.Designed;
        const auto part = [](double fraction, int room) { return static_cast<int>(fraction * room); };
        // A label keeps the size it took for its text.
        const bool label = qobject_cast<QLabel*>(widget) && widget != DisplayImage && widget != Panel2;
        widget->setGeometry(r.x() + part(share.X, dx), r.y() + part(share.Y, dy),
                            label ? widget->width() : r.width() + part(share.W, dx),
                            label ? widget->height() : r.height() + part(share.H, dy));
    }
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TForm1::ConnectEvents()
{
    connect(InputFilesList, &TFileListBox::DblClick, this, &TForm1::InputFilesListDblClick);
    connect(InputFilesList, &TFileListBox::KeyPress, this, &TForm1::InputFilesListKeyPress);
    connect(GenerateButton, &QPushButton::clicked, this, &TForm1::GenerateButtonClick);
    connect(ScaledCheck, &QCheckBox::toggled, this, &TForm1::ScaledCheckClick);
    connect(CaptionEdit, &QLineEdit::textChanged, this, &TForm1::CaptionEditChange);
    connect(SelectedFilesList, &TSelectionListBox::Click, this, &TForm1::SelectedFilesListClick);
    connect(SelectedFilesList, &TSelectionListBox::DblClick, this, &TForm1::SelectedFilesListDblClick);
    connect(SelectedFilesList, &TSelectionListBox::FilesDropped, this, &TForm1::AddDroppedFiles);
    connect(DeleteImage1, &QAction::triggered, this, &TForm1::DeleteImage1Click);
    connect(RenameImage1, &QAction::triggered, this, &TForm1::RenameImage1Click);
    connect(AddAllImages1, &QAction::triggered, this, &TForm1::AddAllImages1Click);
    // The commands on one file wait for a file: a right click on a name selects it.
    connect(FileListPopup, &QMenu::aboutToShow, this, [this] {
        const bool file = InputFilesList->ItemIndex() >= 0;
        DeleteImage1->setEnabled(file);
        RenameImage1->setEnabled(file);
    });
    connect(OpenPage1, &QAction::triggered, this, &TForm1::OpenPage1Click);
    connect(MoveUp1, &QAction::triggered, this, &TForm1::MoveUp1Click);
    connect(MoveDown1, &QAction::triggered, this, &TForm1::MoveDown1Click);
    connect(SortByName1, &QAction::triggered, this, &TForm1::SortByName1Click);
    connect(SortByDate1, &QAction::triggered, this, &TForm1::SortByDate1Click);
    connect(CaptionsFromPhotos1, &QAction::triggered, this, &TForm1::CaptionsFromPhotos1Click);
    connect(SelectedFilesList, &TSelectionListBox::MoveRequested, this, &TForm1::MoveEntry);
    connect(DirectoryListBox, &TDirectoryListBox::OpenRequested, this, &TForm1::OpenFolder);
    connect(ViewHTMLButton, &QPushButton::clicked, this, &TForm1::ViewHTMLButtonClick);
    connect(MemoOKButton, &QPushButton::clicked, this, &TForm1::MemoOKButtonClick);

    connect(loader_.get(), &PictureLoader::Added, this, &TForm1::PictureAdded);
    connect(loader_.get(), &PictureLoader::AddFailed, this, &TForm1::PictureFailed);
    connect(loader_.get(), &PictureLoader::GroupLoaded, this, &TForm1::PageLoaded);
    connect(loader_.get(), &PictureLoader::GroupFailed, this, &TForm1::PageFailed);
    connect(loader_.get(), &PictureLoader::AddProgress, this, &TForm1::ShowAddProgress);
    connect(loader_.get(), &PictureLoader::ViewReady, this, &TForm1::ShowImage);
    connect(loader_.get(), &PictureLoader::ViewFailed, this, &TForm1::PictureFailed);
    connect(AddingCancelButton, &QPushButton::clicked, this, &TForm1::CancelAdds);
    addingDelay_.setSingleShot(true);
    addingDelay_.setInterval(AddingDelayMs);
    connect(&addingDelay_, &QTimer::timeout, this, [this] {
        if (loader_->AddsDone() < loader_->AddsRequested())
            AddingPanel->show();
    });
}

void TForm1::FormCreate()
{
    loader_ = std::make_unique<PictureLoader>(DisplaySize, DisplaySize);
    // Generating a page again makes only the thumbnails whose picture or quality changed.
    thumbnails_ = ThumbnailCache::OpenDefault();
    saved_ = CurrentDocument();
    UpdateSelectionCommands();
}

void TForm1::FormDestroy()
{
    for (int i = 0; i < SelectionList.Count(); ++i)
        loader_->Forget(&SelectionList.Picture(i));
    loader_->CancelAdds();
    SelectedFilesList->Clear();
}

void TForm1::Handle(const std::function<void()>& handler)
{
    // Finished adds wait while a handler runs, and any box it shows, so that none lands
    // in the middle of another action.
    ++handling_;
    loader_->HoldAdds(true);
    Guarded(this, handler);
    CaptionEdit->setEnabled(SelectedFilesList->ItemIndex() >= 0);
    UpdateSelectionCommands();
    if (--handling_ == 0)
        loader_->HoldAdds(false);
}

void TForm1::ShowImage(const QImage& image) { DisplayImage->setPixmap(QPixmap::fromImage(image)); }

void TForm1::ClearDisplay()
{
    ++shownByUser_;
    loader_->DropViewRequest();
    DisplayImage->clear();
}

void TForm1::AddFile(const QString& folder, const QString& name) { AddFile(NativePath(folder), NativePath(name)); }

void TForm1::AddFile(const std::string& folder, const std::string& bareName)
{
    if (SelectionList.Contains(bareName))
        return;
    loader_->Add(folder, bareName, shownByUser_);
}

void TForm1::PictureAdded(const std::string& name, const std::shared_ptr<TJPEGPic>& picture, const QImage& naturalSize,
                          std::uint64_t askedAt)
{
    Handle([&] {
        // A file of the same name may have come in while this one was loading: it was
        // asked for first, so it stays and this one goes, as if added one after the other.
        if (!SelectedFilesList->Append(name, picture)) {
            loader_->Forget(picture.get());
            return;
        }
        // The new entry becomes the one selected and shown, so that the box, the
        // highlighted entry and the caption box belong to one picture; a view still on
        // its way for an earlier click is no longer wanted. But an entry the user showed
        // after asking for this add keeps all three, as a click made while the add ran
        // would have come after it.
        if (askedAt == shownByUser_) {
            const int index = SelectedFilesList->Count() - 1;
            SelectedFilesList->SetItemIndex(index);
            SelectedFilesList->scrollToItem(SelectedFilesList->item(index));
            if (ScaledCheck->isChecked()) {
                ShowEntry(index);
            } else {
                loader_->DropViewRequest();
                ShowImage(naturalSize);
                ShowCaption(*picture);
            }
        }
        ScaledCheck->setEnabled(true);
        GenerateButton->setEnabled(true);
    });
}

void TForm1::PictureFailed(const std::exception_ptr& error)
{
    Handle([&] { std::rethrow_exception(error); });
}

void TForm1::ShowAddProgress()
{
    const int requested = loader_->AddsRequested();
    const int done = loader_->AddsDone();
    if (done >= requested) {
        addingDelay_.stop();
        AddingPanel->hide();
        return;
    }
    AddingLabel->setText(QStringLiteral("Adding %1 of %2").arg(done + 1).arg(requested));
    AddingBar->setRange(0, requested);
    AddingBar->setValue(done);
    if (AddingPanel->isVisible())
        return;
    if (requested > 1) {
        addingDelay_.stop();
        AddingPanel->show();
    } else if (!addingDelay_.isActive()) {
        addingDelay_.start();
    }
}

void TForm1::CancelAdds()
{
    Handle([this] { loader_->CancelAdds(); });
}

void TForm1::AddFiles(const std::vector<std::string>& names)
{
    const std::string folder = NativePath(DirectoryListBox->Directory());
    for (const std::string& name : names)
        AddFile(folder, name);
}

void TForm1::InputFilesListDblClick()
{
    Handle([this] {
        // Every selected file, in the list's order, as if each had been double-clicked.
        const std::vector<std::string> names = InputFilesList->SelectedNames();
        if (names.empty())
            throw EListError(-1);
        AddFiles(names);
    });
}

void TForm1::AddAllImages1Click()
{
    Handle([this] { AddFiles(InputFilesList->AllNames()); });
}

void TForm1::InputFilesListKeyPress(QChar key)
{
    if (key.unicode() == 13)
        InputFilesListDblClick();
}

void TForm1::ShowSelected()
{
    int index = SelectedFilesList->ItemIndex();
    if (index < 0) {
        if (SelectedFilesList->Count() == 0) {
            ClearDisplay();
            return;
        }
        SelectedFilesList->SetItemIndex(0);
        index = 0;
    }
    ++shownByUser_;
    ShowEntry(index);
}

void TForm1::ShowCaption(const TJPEGPic& record)
{
    CaptionEdit->setEnabled(true);
    CaptionEdit->setText(QString::fromStdString(record.Caption));
}

void TForm1::ShowEntry(int index)
{
    const std::shared_ptr<TJPEGPic> record = SelectedFilesList->Shared(index);

    // Scaled: squeezed or stretched to the box on each axis independently. Natural size:
    // drawn from the box's top-left corner, so only the corner that fits is made. A view
    // not at hand is made on a worker; the box keeps what it shows until it is ready.
    const ViewKind kind = ScaledCheck->isChecked() ? ViewKind::Scaled : ViewKind::Corner;
    if (const std::optional<QImage> image = loader_->CachedView(*record, kind)) {
        loader_->DropViewRequest();
        ShowImage(*image);
    } else {
        loader_->RequestView(record, kind);
    }
    // The caption box follows the selected entry at once: what is typed goes into that
    // entry's record, whether or not its picture is on the screen yet.
    ShowCaption(*record);
}

void TForm1::SelectedFilesListClick()
{
    Handle([this] { ShowSelected(); });
}

void TForm1::ScaledCheckClick() { SelectedFilesListClick(); }

void TForm1::SelectedFilesListDblClick()
{
    Handle([this] {
        const int index = SelectedFilesList->ItemIndex();
        if (index < 0)
            throw EListError(index);
        loader_->Forget(&SelectedFilesList->Picture(index));
        SelectedFilesList->Remove(index);
        if (SelectedFilesList->Count() == 0) {
            GenerateButton->setEnabled(false);
            ClearDisplay();
        }
        // The entry that took the removed one's place, or none after the last one;
        // showing then falls back to the first entry.
        SelectedFilesList->SetItemIndex(index);
        ShowSelected();
    });
}

void TForm1::CaptionEditChange()
{
    Handle([this] {
        const int index = SelectedFilesList->ItemIndex();
        if (index < 0)
            throw EListError(index);
        SelectedFilesList->Picture(index).Caption = CaptionEdit->text().toStdString();
    });
}

void TForm1::DeleteImage1Click()
{
    Handle([this] {
        const int index = InputFilesList->ItemIndex();
        if (index < 0)
            throw EListError(index);
        const std::string path = InputFilesList->FilePath();
        const QString name = InputFilesList->item(index)->text();
        const QString title = QStringLiteral("Confirm");
        // The trash gives a file back, so moving it there is the answer Enter gives.
        if (Dialogs().Ask(this, title,
                          QStringLiteral("Move \"%1\" to the trash?\n\nIt is in %2 and can be restored from the trash.")
                              .arg(name, InputFilesList->Directory()),
                          {QStringLiteral("Move to &Trash"), QStringLiteral("Cancel")}, 0, QString()) != 0)
            return;
        const TrashOutcome outcome = TrashFile(path);
        if (!outcome.Moved && outcome.NoTrash) {
            // Deleting for good is what remains; only the user may choose it, and Enter
            // keeps the file.
            if (Dialogs().Ask(this, title,
                              QStringLiteral("\"%1\" cannot be moved to the trash: its drive has none.\n\n"
                                             "Delete it for good? It will be gone and cannot be restored.")
                                  .arg(name),
                              {QStringLiteral("&Delete for Good"), QStringLiteral("Cancel")}, 1,
                              QString::fromStdString(outcome.Reason)) != 0)
                return;
            DeleteFile(path);
        }
        // The list shows the folder as it is now, whatever became of the file.
        InputFilesList->Read();
        if (!outcome.Moved && !outcome.NoTrash) {
            EFileError e(FormatMessage("Cannot move file %s to the trash", path));
            e.SetExplanation(outcome.Reason);
            throw e;
        }
    });
}

void TForm1::RenameImage1Click()
{
    Handle([this] {
        const int index = InputFilesList->ItemIndex();
        if (index < 0)
            throw EListError(index);
        const QString name = InputFilesList->item(index)->text();
        const std::optional<QString> value = Dialogs().InputBox(
            this, QStringLiteral("Rename a file"),
            QStringLiteral("Change \"") + InputFilesList->FileName() + QStringLiteral("\" to: "), name, 255);
        if (!value || value->isEmpty() || *value == name)
            return;
        RenameWithoutReplacing(InputFilesList->FilePath(), NativePath(*value));
        InputFilesList->Read();
    });
}

void TForm1::ViewHTMLButtonClick()
{
    Handle([this] {
        MemoPanel->show();
        MemoPanel->raise();
        ViewHTMLButton->setEnabled(false);
    });
}

void TForm1::MemoOKButtonClick()
{
    Handle([this] {
        MemoPanel->hide();
        ViewHTMLButton->setEnabled(true);
    });
}

void TForm1::GenerateButtonClick()
{
    Handle([this] { Generate(); });
}

TForm1::Document TForm1::CurrentDocument() const
{
    Document document;
    for (int i = 0; i < SelectionList.Count(); ++i) {
        document.Names.push_back(SelectionList.Name(i));
        document.Pictures.push_back(&SelectionList.Picture(i));
        document.Captions.push_back(SelectionList.Picture(i).Caption);
    }
    document.Header = TypedText(*PrelimMemo);
    document.Footer = TypedText(*EndMemo);
    return document;
}

bool TForm1::HasUnsavedChanges() const { return !(CurrentDocument() == saved_); }

bool TForm1::Generate()
{
    // The command's windows are modal: what is generated is the work as it is now.
    Document document = CurrentDocument();
    GenerateCommandOptions options;
    options.StartQuality = pageQuality_.value_or(100);
    options.Cache = thumbnails_.get();
    options.SkipUnchanged = true;
    const std::optional<PageSettings> written =
        RunGenerateCommand(this, SaveDialog1, SelectionList.PageEntries(), document.Header, document.Footer, options);
    if (!written)
        return false;
    saved_ = std::move(document);
    if (pageQuality_)
        pageQuality_ = written->Quality;
    return true;
}

bool TForm1::ConfirmLettingGo(const QString& generateFirst, const QString& withoutPictures)
{
    if (!HasUnsavedChanges())
        return true;
    const QString changed = QStringLiteral(
        "The selection, its captions or the HTML text have changed since the page was last generated or opened.\n\n");
    const QString generate = QStringLiteral("&Generate...");
    const QString discard = QStringLiteral("&Discard Changes");
    const QString cancel = QStringLiteral("Cancel");
    // A page needs pictures: without them the work can only be let go or kept.
    if (SelectionList.Empty())
        return Dialogs().Ask(this, QApplication::applicationName(), changed + withoutPictures, {discard, cancel}, 1,
                             QString()) == 0;
    switch (Dialogs().Ask(this, QApplication::applicationName(), changed + generateFirst, {generate, discard, cancel},
                          0, QString())) {
    case 0:
        return Generate();
    case 1:
        return true;
    default:
        return false;
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool close = false;
    Handle([&] {
        close = ConfirmLettingGo(QStringLiteral("Generate the page before closing?"),
                                 QStringLiteral("There are no pictures to make a page of. Close all the same?"));
    });
    if (close)
        event->accept();
    else
        event->ignore();
}

void TForm1::OpenPage1Click()
{
    Handle([this] {
        const QString folder =
            SaveDialog1.InitialPath.isEmpty() ? QDir::currentPath() : QFileInfo(SaveDialog1.InitialPath).absolutePath();
        const std::optional<QString> chosen =
            Dialogs().OpenFileName(this, QStringLiteral("Open a page made by Quiltview"),
                                   QStringLiteral("HTML documents (*.html *.htm)"), folder);
        if (chosen && !chosen->isEmpty())
            OpenPage(NativePath(QFileInfo(*chosen).absoluteFilePath()));
    });
}

void TForm1::OpenPage(const std::string& requested)
{
    Handle([&] {
        const std::string path =
            !requested.empty() && requested.front() == '/' ? requested : NativePath(CurrentFolder()) + "/" + requested;
        // The page is read before anything is asked: one that cannot be read changes nothing.
        OpenedPage page = ReadPage(path);
        const QString name = ShownName(NameOf(path));
        if (!ConfirmLettingGo(
                QStringLiteral("Generate the page before opening %1?").arg(name),
                QStringLiteral("There are no pictures to make a page of. Open %1 all the same?").arg(name)))
            return;
        // A page asked for while another was still loading takes its place.
        PendingOpen open{++openings_, path, std::move(page)};
        std::vector<std::pair<std::string, std::string>> files;
        const std::string folder = open.Page.Folder.substr(0, open.Page.Folder.size() - 1);
        for (const PagePicture& picture : open.Page.Pictures)
            files.emplace_back(folder, picture.Name);
        const std::uint64_t group = open.Group;
        opening_ = std::move(open);
        if (files.empty())
            PageLoaded(group, {});
        else
            loader_->AddGroup(files, group);
    });
}

void TForm1::PageLoaded(std::uint64_t group, const std::vector<std::shared_ptr<TJPEGPic>>& pictures)
{
    if (!opening_ || opening_->Group != group) {
        for (const std::shared_ptr<TJPEGPic>& picture : pictures)
            loader_->Forget(picture.get());
        return;
    }
    const PendingOpen open = std::move(*opening_);
    opening_.reset();
    Handle([&] {
        for (int i = 0; i < SelectionList.Count(); ++i)
            loader_->Forget(&SelectionList.Picture(i));
        SelectedFilesList->Clear();
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            pictures[k]->Caption = open.Page.Pictures[k].Caption;
            SelectedFilesList->Append(open.Page.Pictures[k].Name, pictures[k]);
        }
        PrelimMemo->setPlainText(EditorText(open.Page.HeaderText));
        EndMemo->setPlainText(FooterEditorText(open.Page.FooterLines));
        TGenerateForm& form = SettingsDialogOf(this);
        const PageSettings settings = SettingsOfPage(open.Page, form.Settings());
        form.SetSettings(settings);
        pageQuality_ = settings.Quality;
        SaveDialog1.InitialPath = QFile::decodeName(QByteArray::fromStdString(open.Path));

        const bool any = SelectedFilesList->Count() > 0;
        GenerateButton->setEnabled(any);
        if (any) {
            ScaledCheck->setEnabled(true);
            SelectedFilesList->SetItemIndex(0);
            ShowSelected();
        } else {
            ClearDisplay();
        }
        saved_ = CurrentDocument();
    });
}

void TForm1::PageFailed(std::uint64_t group, const std::exception_ptr& error)
{
    if (!opening_ || opening_->Group != group)
        return;
    opening_.reset();
    Handle([&] { std::rethrow_exception(error); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPage(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!DroppedPage(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const std::string page = DroppedPage(event->mimeData());
    if (page.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    OpenPage(page);
}

void TForm1::UpdateSelectionCommands()
{
    const int index = SelectedFilesList->ItemIndex();
    const int count = SelectedFilesList->Count();
    MoveUp1->setEnabled(index > 0);
    MoveDown1->setEnabled(index >= 0 && index + 1 < count);
    SortByName1->setEnabled(count > 1);
    SortByDate1->setEnabled(count > 1);
}

void TForm1::MoveEntry(int from, int to)
{
    Handle([&] {
        const bool wasShown = SelectedFilesList->ItemIndex() == from;
        SelectedFilesList->Move(from, to);
        // The moved entry stays (or, dragged, becomes) the selected one, in sight.
        SelectedFilesList->SetItemIndex(to);
        SelectedFilesList->scrollToItem(SelectedFilesList->item(to));
        if (!wasShown)
            ShowSelected();
    });
}

void TForm1::MoveUp1Click()
{
    const int index = SelectedFilesList->ItemIndex();
    if (index > 0)
        MoveEntry(index, index - 1);
}

void TForm1::MoveDown1Click()
{
    const int index = SelectedFilesList->ItemIndex();
    if (index >= 0 && index + 1 < SelectedFilesList->Count())
        MoveEntry(index, index + 1);
}

void TForm1::SortEntries(SelectionOrder order)
{
    Handle([&] {
        const int index = SelectedFilesList->ItemIndex();
        const TJPEGPic* selected = index >= 0 ? &SelectedFilesList->Picture(index) : nullptr;
        SelectedFilesList->Sort(order);
        // The selected entry stays selected wherever it went.
        for (int i = 0; selected && i < SelectedFilesList->Count(); ++i)
            if (&SelectedFilesList->Picture(i) == selected) {
                SelectedFilesList->SetItemIndex(i);
                SelectedFilesList->scrollToItem(SelectedFilesList->item(i));
            }
    });
}

void TForm1::SortByName1Click() { SortEntries(SelectionOrder::Name); }

void TForm1::SortByDate1Click() { SortEntries(SelectionOrder::DateTaken); }

void TForm1::CaptionsFromPhotos1Click()
{
    Handle([&] {
        // Only empty captions: what the user typed always wins, and a caption taken here
        // is the user's to edit or clear like any other.
        for (int i = 0; i < SelectedFilesList->Count(); ++i) {
            TJPEGPic& picture = SelectedFilesList->Picture(i);
            if (picture.Caption.empty())
                picture.Caption = CaptionFromPhoto(picture);
        }
        const int index = SelectedFilesList->ItemIndex();
        if (index >= 0)
            CaptionEdit->setText(QString::fromStdString(SelectedFilesList->Picture(index).Caption));
    });
}

void TForm1::OpenFolder(const QString& folder)
{
    Handle([&] { DirectoryListBox->SetDirectory(folder); });
}

void TForm1::AddDroppedFiles(const QList<QByteArray>& paths)
{
    // One by one, as if each had been double-clicked in the file list: a file that
    // fails is reported in its turn and the others still come in.
    for (const QByteArray& path : paths) {
        const std::string native = path.toStdString();
        Handle([&] { AddFile(FolderOf(native).substr(0, FolderOf(native).size() - 1), NameOf(native)); });
    }
}

}  // namespace qv
