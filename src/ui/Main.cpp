#include "Main.h"

#include "PageFormat.h"

#include "BitmapImage.h"
#include "Errors.h"
#include "FileIO.h"
#include "FileNames.h"
#include "GenerateCommand.h"
#include "Icons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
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
    resize(536, 348);

    // Created in this order, so each lies above the ones before; MemoPanel comes last
    // and covers everything when shown.
    DisplayImage = Make<QLabel>(this, "DisplayImage", 144, 8, DisplaySize, DisplaySize);
    DisplayImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DisplayImage->setScaledContents(false);

    Label1 = MakeLabel(this, "Label1", 8, 224, 41, 12, "Caption:");
    Label2 = MakeLabel(this, "Label2", 16, 16, 84, 12, "Selected Images");

    InputFilesList = Make<TFileListBox>(this, "InputFilesList", 336, 112, 193, 225);
    InputFilesList->SetMask(QStringLiteral("*.jpg;*.jpeg"));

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
    InputFilesList->SetPopupMenu(FileListPopup);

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
    Guarded(this, [this] { DirectoryListBox->SetDirectory(QDir::currentPath()); });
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
    connect(DirectoryListBox, &TDirectoryListBox::OpenRequested, this, &TForm1::OpenFolder);
    connect(ViewHTMLButton, &QPushButton::clicked, this, &TForm1::ViewHTMLButtonClick);
    connect(MemoOKButton, &QPushButton::clicked, this, &TForm1::MemoOKButtonClick);

    connect(loader_.get(), &PictureLoader::Added, this, &TForm1::PictureAdded);
    connect(loader_.get(), &PictureLoader::AddFailed, this, &TForm1::PictureFailed);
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

void TForm1::FormCreate() { loader_ = std::make_unique<PictureLoader>(DisplaySize, DisplaySize); }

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
        // The new picture at natural size, whatever "Scaled" says; a view still on its
        // way for an earlier click is no longer wanted. But an entry the user showed
        // after asking for this add keeps the box, as a click made while the add ran
        // would have come after it.
        if (askedAt == shownByUser_) {
            loader_->DropViewRequest();
            ShowImage(naturalSize);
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

void TForm1::InputFilesListDblClick()
{
    Handle([this] { AddFile(NativePath(DirectoryListBox->Directory()), InputFilesList->SelectedName()); });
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
    const std::shared_ptr<TJPEGPic> record = SelectedFilesList->Shared(index);
    ++shownByUser_;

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
    CaptionEdit->setEnabled(true);
    CaptionEdit->setText(QString::fromStdString(record->Caption));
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
        const QString path = InputFilesList->FileName();
        if (!Dialogs().AskYesNo(this, QStringLiteral("Confirm"),
                                QStringLiteral("Delete") + path + QStringLiteral(" ? Are you sure?")))
            return;
        DeleteFile(InputFilesList->FilePath());
        InputFilesList->Read();
    });
}

void TForm1::RenameImage1Click()
{
    Handle([this] {
        const QString path = InputFilesList->FileName();
        const std::optional<QString> value = Dialogs().InputBox(
            this, QStringLiteral("Rename a file"), QStringLiteral("Change \"") + path + QStringLiteral("\" to: "), 255);
        if (!value || value->isEmpty())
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
    Handle([this] {
        RunGenerateCommand(this, SaveDialog1, SelectionList.PageEntries(), TypedText(*PrelimMemo), TypedText(*EndMemo));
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
