#include "Generate.h"

#include "BitmapImage.h"
#include "Dialogs.h"
#include "Errors.h"
#include "QualitySlider.h"
#include "RadioGroup.h"
#include "SpinEdit.h"
#include "Thumbnail.h"

#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace qv {

TGenerateForm* GenerateForm = nullptr;

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Encoding a thumbnail at quality 100, writing it, reading it back and decoding it runs
// at about 17 megapixels a second even on pure noise, so a thumbnail of up to this many
// pixels takes at most 6 ms, well within a frame. Only a very tall picture's (a panorama
// on its side) goes to a worker.
constexpr std::int64_t QuickEncodingPixels = 100'000;

// The preview as the user sees it: encoded at `quality`, written to `file`, read back
// and decoded from there.
std::vector<std::uint8_t> WriteAndReadBack(TJPEGImage& preview, int quality, const std::string& file, QImage& image)
{
    EncodeThumbnail(preview, quality);
    preview.SaveToFile(file);
    TJPEGImage written;
    written.LoadFromFile(file);
    TBitmap decoded;
    written.DecodeTo(decoded);
    image = BitmapToImage(decoded);
    return written.EncodedBytes();
}

}  // namespace

TGenerateForm::TGenerateForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GenerateForm"));
    previewPool_.setMaxThreadCount(1);
    BuildControls();
    FormCreate();
    connect(&thumbnailWatcher_, &QFutureWatcherBase::finished, this, &TGenerateForm::ThumbnailMade);
    connect(&encodingWatcher_, &QFutureWatcherBase::finished, this, &TGenerateForm::EncodingDone);
}

TGenerateForm::~TGenerateForm()
{
    FormDestroy();
    if (GenerateForm == this)
        GenerateForm = nullptr;
}

void TGenerateForm::BuildControls()
{
    setWindowTitle(QStringLiteral("Create the HTML Page"));
    setModal(true);
    QFont formFont = font();
    formFont.setPixelSize(12);
    setFont(formFont);
    // No position of its own: shown over the main window's middle, as dialogs are.

    ColumnSpin = new TSpinEdit(this);
    ColumnSpin->setObjectName(QStringLiteral("ColumnSpin"));
    ColumnSpin->setMinimumSize(49, 21);
    ColumnSpin->SetRange(1, 1000);
    ColumnSpin->SetMaxLength(10);
    ColumnSpin->SetValue(5);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Columns"));

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setMinimumSize(75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setMinimumSize(75, 25);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    Label2 = MakeLabel(this, "Label2", QStringLiteral("Thumbnail Compression"));
    QFont headingFont = Label2->font();
    headingFont.setBold(true);
    headingFont.setUnderline(true);
    Label2->setFont(headingFont);

    CompressionSlider = new TQualitySlider(this);
    CompressionSlider->setObjectName(QStringLiteral("CompressionSlider"));
    CompressionSlider->setFixedWidth(30);
    CompressionSlider->setMinimumHeight(201);
    CompressionSlider->setValue(1);
    connect(CompressionSlider, &TQualitySlider::changed, this,
            [this] { Guarded(this, [this] { CompressionSliderChanged(); }); });

    // The number the slider stands at, which its picture alone does not tell.
    QualityLabel = MakeLabel(this, "QualityLabel", QString());
    const auto showQuality = [this](int quality) { QualityLabel->setText(QStringLiteral("Quality %1").arg(quality)); };
    showQuality(CompressionSlider->value());
    connect(CompressionSlider, &QSlider::valueChanged, this, showQuality);

    Label4 = MakeLabel(this, "Label4", QStringLiteral("Low Quality/\nSmall Size"));
    Label5 = MakeLabel(this, "Label5", QStringLiteral("High Quality/\nLarge Size"));

    // The preview takes the size of its picture; a tall one is cut at the bottom of its
    // place rather than making the dialog grow.
    PreviewArea = new QWidget(this);
    PreviewArea->setObjectName(QStringLiteral("PreviewArea"));
    PreviewArea->setMinimumSize(105, 129);
    PreviewImage = MakeLabel(PreviewArea, "PreviewImage", QString());

    Label6 = MakeLabel(this, "Label6", QStringLiteral("Line Size"));

    LineSizeSpin = new TSpinEdit(this);
    LineSizeSpin->setObjectName(QStringLiteral("LineSizeSpin"));
    LineSizeSpin->setMinimumSize(49, 21);
    LineSizeSpin->SetRange(0, 999);
    LineSizeSpin->SetMaxLength(3);
    LineSizeSpin->SetValue(1);

    CaptionAlignRadio = new TRadioGroup(QStringLiteral("Photo Caption Position"), this);
    CaptionAlignRadio->setObjectName(QStringLiteral("CaptionAlignRadio"));
    CaptionAlignRadio->setMinimumSize(137, 113);
    CaptionAlignRadio->SetItems(
        {QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Bottom")});
    CaptionAlignRadio->SetItemIndex(3);

    RemoveLocationCheck = new QCheckBox(QStringLiteral("Remove GPS location from copies"), this);
    RemoveLocationCheck->setObjectName(QStringLiteral("RemoveLocationCheck"));
    RemoveLocationCheck->setChecked(false);

    ResponsiveCheck = new QCheckBox(QStringLiteral("Responsive page: phones and sharp screens"), this);
    ResponsiveCheck->setObjectName(QStringLiteral("ResponsiveCheck"));
    ResponsiveCheck->setChecked(false);
    ResponsiveCheck->setToolTip(QStringLiteral(
        "Thumbnails flow into as many columns as fit a phone's screen (at most Columns), each with a second "
        "thumbnail twice as wide for sharp screens"));
    connect(ResponsiveCheck, &QCheckBox::toggled, this, [this] { Guarded(this, [this] { StyleChanged(); }); });

    // The designed arrangement, sized by the texts in the desktop's font: the quality
    // with its slider and preview on the left; the fields, each beside its label, and the
    // caption position on the right; the page's options across the dialog, one check box
    // a line; OK and Cancel at the bottom right.
    auto* compression = new QGridLayout;
    compression->setHorizontalSpacing(8);
    compression->addWidget(Label2, 0, 0, 1, 2);
    compression->addWidget(QualityLabel, 1, 0, 1, 2);
    compression->addWidget(CompressionSlider, 2, 0, 3, 1);
    compression->addWidget(Label5, 2, 1);
    compression->addWidget(PreviewArea, 3, 1);
    compression->addWidget(Label4, 4, 1);
    compression->setRowStretch(3, 1);

    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fields->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    fields->addRow(Label1, ColumnSpin);
    fields->addRow(Label6, LineSizeSpin);

    auto* page = new QVBoxLayout;
    page->addLayout(fields);
    page->addWidget(CaptionAlignRadio);
    page->addStretch(1);

    auto* pageOptions = new QVBoxLayout;
    pageOptions->addWidget(RemoveLocationCheck);
    pageOptions->addWidget(ResponsiveCheck);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* columns = new QHBoxLayout;
    columns->addLayout(compression, 1);
    columns->addSpacing(12);
    columns->addLayout(page);

    auto* dialog = new QVBoxLayout(this);
    dialog->setContentsMargins(8, 8, 8, 8);
    dialog->addLayout(columns, 1);
    dialog->addLayout(pageOptions);
    dialog->addLayout(buttons);

    setTabOrder(ColumnSpin, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, CompressionSlider);
    setTabOrder(CompressionSlider, LineSizeSpin);
    setTabOrder(LineSizeSpin, CaptionAlignRadio);
    QWidget* previous = CaptionAlignRadio;
    for (int i = 0; i < CaptionAlignRadio->Count(); ++i) {
        setTabOrder(previous, CaptionAlignRadio->Button(i));
        previous = CaptionAlignRadio->Button(i);
    }
    setTabOrder(previous, RemoveLocationCheck);
    setTabOrder(RemoveLocationCheck, ResponsiveCheck);
    ColumnSpin->setFocus(Qt::OtherFocusReason);
}

void TGenerateForm::FormCreate()
{
    PreviewPic = std::make_unique<TJPEGPic>();
    PreviewBitmap = std::make_unique<TBitmap>();
    previewDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quiltview-XXXXXX"));
}

void TGenerateForm::FormDestroy()
{
    StopPreview();
    PreviewPic.reset();
    PreviewBitmap.reset();
    previewDir_.reset();  // removes the preview file with its folder
}

void TGenerateForm::SetEntries(std::vector<PageEntry> entries)
{
    // A thumbnail of the first picture may still be on its way (the dialog was closed
    // at once); the records go back to their owner only once it has stopped reading.
    StopPreview();
    entries_ = std::move(entries);
}

void TGenerateForm::CancelPreview()
{
    if (previewCancel_)
        *previewCancel_ = true;
}

void TGenerateForm::StopPreview()
{
    CancelPreview();
    previewPool_.waitForDone();
}

bool TGenerateForm::PreviewBusy() const { return thumbnailPending_ || encoding_ || nextQuality_.has_value(); }

void TGenerateForm::SettleIfDone()
{
    if (!PreviewBusy())
        emit PreviewSettled();
}

PageSettings TGenerateForm::Settings() const
{
    PageSettings settings;
    settings.Columns = ColumnSpin->Value();
    settings.LineSize = LineSizeSpin->Value();
    settings.CaptionAlign = CaptionAlignRadio->SelectedText().toStdString();
    settings.Quality = CompressionSlider->value();
    settings.Style = ResponsiveCheck->isChecked() ? PageStyle::Responsive : PageStyle::Classic;
    return settings;
}

void TGenerateForm::SetSettings(const PageSettings& settings)
{
    ColumnSpin->SetValue(settings.Columns);
    LineSizeSpin->SetValue(settings.LineSize);
    for (int i = 0; i < CaptionAlignRadio->Count(); ++i)
        if (CaptionAlignRadio->Button(i)->text().toStdString() == settings.CaptionAlign)
            CaptionAlignRadio->SetItemIndex(i);
    ResponsiveCheck->setChecked(settings.Style == PageStyle::Responsive);
}

bool TGenerateForm::PreviewIsSharp() const
{
    return ResponsiveCheck->isChecked() && devicePixelRatioF() >= 1.5 && sharpBitmap_.Width() > 0;
}

const TBitmap& TGenerateForm::PreviewThumbnail() const { return PreviewIsSharp() ? sharpBitmap_ : *PreviewBitmap; }

void TGenerateForm::StyleChanged()
{
    // Before the thumbnail is there its arrival shows the right one.
    if (thumbnailPending_ || PreviewBitmap->Width() == 0 || PreviewIsSharp() == sharpShown_)
        return;
    PreviewPic->Assign(PreviewThumbnail());
    CompressionSliderChanged();
}

void TGenerateForm::SetStartQuality(int quality) { startQuality_ = std::clamp(quality, 1, 100); }

bool TGenerateForm::RemoveLocation() const { return RemoveLocationCheck->isChecked(); }

QString TGenerateForm::PreviewPath() const
{
    if (!previewDir_ || !previewDir_->isValid())
        return QString();
    return previewDir_->filePath(QStringLiteral("Preview.jpg"));
}

void TGenerateForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a showing by the program rebuilds the preview, not one by the window system
    // (a restore from minimised).
    if (!event->spontaneous())
        Guarded(this, [this] { FormShow(); });
}

void TGenerateForm::FormShow()
{
    if (entries_.empty() || entries_.front().Picture == nullptr)
        return;
    // The quality goes back to where it starts (100) at once, so that a page confirmed
    // before the preview is ready is made at it too. Should the thumbnail fail, the
    // slider is put back as it was, since the reset comes after the thumbnail.
    qualityBeforeShowing_ = CompressionSlider->value();
    changedWhilePending_ = false;
    CompressionSlider->setValue(startQuality_);

    // The thumbnail is made the way a run makes it, straight from the decoder's rows,
    // on a worker; the dialog is there at once and the preview fills in when it is ready.
    const TJPEGImage* picture = entries_.front().Picture;
    const std::uint64_t showing = ++showing_;
    thumbnailPending_ = true;
    // A preview of an earlier showing is of no use any more.
    CancelPreview();
    previewCancel_ = std::make_shared<std::atomic<bool>>(false);
    thumbnailWatcher_.setFuture(QtConcurrent::run(&previewPool_, [picture, showing, cancel = previewCancel_] {
        ThumbnailOutcome outcome;
        outcome.Showing = showing;
        try {
            Thumbnailer thumbnailer;
            thumbnailer.SetCancel(cancel.get());
            // The sharp one from the same rows, for a responsive page on a sharp screen.
            thumbnailer.Scale(*picture, outcome.Thumb, nullptr, &outcome.Sharp);
        } catch (...) {
            outcome.Error = std::current_exception();
        }
        return outcome;
    }));
}

void TGenerateForm::ThumbnailMade()
{
    const ThumbnailOutcome outcome = thumbnailWatcher_.result();
    if (outcome.Showing != showing_)
        return;
    thumbnailPending_ = false;
    // Closed before the thumbnail came: the next showing makes it again.
    if (!isVisible()) {
        SettleIfDone();
        return;
    }
    if (outcome.Error) {
        if (!changedWhilePending_)
            CompressionSlider->setValue(qualityBeforeShowing_);
        Guarded(this, [&] { std::rethrow_exception(outcome.Error); });
    } else {
        *PreviewBitmap = outcome.Thumb;
        sharpBitmap_ = outcome.Sharp;
        PreviewPic->Assign(PreviewThumbnail());
        // At 100, or at whatever the user chose while the thumbnail was being made.
        Guarded(this, [this] { CompressionSliderChanged(); });
    }
    SettleIfDone();
}

std::string TGenerateForm::PreviewFile() const
{
    const QString path = PreviewPath();
    if (path.isEmpty())
        throw CannotCreateFile(QDir::tempPath().toStdString() + "/Preview.jpg");
    return QDir::toNativeSeparators(path).toStdString();
}

void TGenerateForm::CompressionSliderChanged()
{
    // The thumbnail's arrival encodes at the value the slider has then.
    if (thumbnailPending_) {
        changedWhilePending_ = true;
        return;
    }
    const int quality = CompressionSlider->value();
    const TBitmap& shown = PreviewThumbnail();
    if (static_cast<std::int64_t>(shown.Width()) * shown.Height() > QuickEncodingPixels) {
        // The latest change wins: one made while an encoding runs waits for it.
        if (encoding_)
            nextQuality_ = quality;
        else
            StartEncoding(quality);
        return;
    }
    // Shown from the file, as written: the user sees what the chosen quality does.
    QImage image;
    std::vector<std::uint8_t> bytes = WriteAndReadBack(*PreviewPic, quality, PreviewFile(), image);
    ShowPreview(std::move(bytes), image);
}

void TGenerateForm::StartEncoding(int quality)
{
    const std::string file = PreviewFile();
    const auto thumb = std::make_shared<const TBitmap>(PreviewThumbnail());
    PreviewPic->SetCompressionQuality(quality);
    encoding_ = true;
    encodingWatcher_.setFuture(QtConcurrent::run(&previewPool_, [thumb, quality, file] {
        EncodingOutcome outcome;
        try {
            TJPEGImage preview;
            preview.Assign(*thumb);
            outcome.Bytes = WriteAndReadBack(preview, quality, file, outcome.Image);
        } catch (...) {
            outcome.Error = std::current_exception();
        }
        return outcome;
    }));
}

void TGenerateForm::EncodingDone()
{
    encoding_ = false;
    if (nextQuality_) {
        const int quality = *nextQuality_;
        nextQuality_.reset();
        Guarded(this, [&] { StartEncoding(quality); });
        SettleIfDone();
        return;
    }
    const EncodingOutcome outcome = encodingWatcher_.result();
    Guarded(this, [&] {
        if (outcome.Error)
            std::rethrow_exception(outcome.Error);
        ShowPreview(outcome.Bytes, outcome.Image);
    });
    SettleIfDone();
}

void TGenerateForm::ShowPreview(std::vector<std::uint8_t> bytes, const QImage& image)
{
    previewBytes_ = std::move(bytes);
    // The sharp thumbnail takes the 100 pixels the page gives it, in device pixels two
    // to each.
    sharpShown_ = image.width() > ThumbnailWidth;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(sharpShown_ ? 2.0 : 1.0);
    PreviewImage->setPixmap(pixmap);
    PreviewImage->resize(pixmap.deviceIndependentSize().toSize());
}

}  // namespace qv
