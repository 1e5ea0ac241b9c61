#include "Main.h"

#include "PageFormat.h"

#include "BitmapImage.h"
#include "Errors.h"
#include "FileIO.h"
#include "FileNames.h"
#include "GenerateCommand.h"
#include "Icons.h"
#include "Kernels.h"
#include "Resample.h"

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

// Leaves the work bitmap empty when a showing ends, so a large photograph's pixels do
// not stay behind twice (once in the picture's cache, once here).
struct ScratchReleaser {
    TBitmap& bitmap;
    ~ScratchReleaser() { bitmap.Clear(); }
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    ConnectEvents();
    FormCreate();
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
}

void TForm1::FormCreate() { WorkBitmap = TBitmap(); }

void TForm1::FormDestroy()
{
    for (int i = 0; i < SelectionList.Count(); ++i)
        cache_.Forget(&SelectionList.Picture(i));
    SelectedFilesList->Clear();
    WorkBitmap.Clear();
}

void TForm1::Handle(const std::function<void()>& handler)
{
    Guarded(this, handler);
    CaptionEdit->setEnabled(SelectedFilesList->ItemIndex() >= 0);
}

void TForm1::ShowImage(const QImage& image) { DisplayImage->setPixmap(QPixmap::fromImage(image)); }

void TForm1::ClearDisplay() { DisplayImage->clear(); }

void TForm1::AddFile(const QString& folder, const QString& name) { AddFile(NativePath(folder), NativePath(name)); }

void TForm1::AddFile(const std::string& folder, const std::string& bareName)
{
    if (SelectionList.Contains(bareName))
        return;
    auto record = std::make_unique<TJPEGPic>();
    // The separator goes in even after the root folder's "/": "//name" names the same file.
    record->LoadFromFile(folder + "/" + bareName);

    // All or nothing: a picture that cannot be decoded for the display does not join
    // the selection, so the list never holds an entry the buttons do not know about.
    QImage image;
    try {
        const ScratchReleaser release{WorkBitmap};
        cache_.AssignTo(*record, WorkBitmap);
        image = BitmapToImage(WorkBitmap, DisplaySize, DisplaySize);
    } catch (...) {
        cache_.Forget(record.get());
        throw;
    }
    SelectedFilesList->Append(bareName, std::move(record));
    ShowImage(image);
    ScaledCheck->setEnabled(true);
    GenerateButton->setEnabled(true);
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
    TJPEGPic& record = SelectedFilesList->Picture(index);

    QImage image;
    {
        const ScratchReleaser release{WorkBitmap};
        if (ScaledCheck->isChecked()) {
            // Squeezed or stretched to the box on each axis independently.
            TBitmap box(DisplayImage->width(), DisplayImage->height());
            cache_.AssignTo(record, WorkBitmap);
            ResampleBitmap(WorkBitmap, box, HermiteKernel, 3.0f);
            image = BitmapToImage(box, box.Width(), box.Height());
        } else {
            // Natural size, drawn from the top-left corner: only what fits the box is seen,
            // so only that much is converted.
            cache_.AssignTo(record, WorkBitmap);
            image = BitmapToImage(WorkBitmap, DisplaySize, DisplaySize);
        }
    }
    ShowImage(image);
    CaptionEdit->setEnabled(true);
    CaptionEdit->setText(QString::fromStdString(record.Caption));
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
        cache_.Forget(&SelectedFilesList->Picture(index));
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
    // fails is reported and the others still come in.
    for (const QByteArray& path : paths) {
        const std::string native = path.toStdString();
        Handle([&] { AddFile(FolderOf(native).substr(0, FolderOf(native).size() - 1), NameOf(native)); });
    }
}

}  // namespace qv
