#pragma once
// The page settings dialog: columns, table border, caption position and thumbnail
// quality, with a preview of the first selected picture at the chosen quality.
//
// The names are the dialog's fixed names, which tests and documents use:
//   TGenerateForm / GenerateForm   the dialog          CompressionSlider  the thumbnail quality
//   ColumnSpin, Label1             "Columns"           LineSizeSpin, Label6  "Line Size" (table border)
//   CaptionAlignRadio              "Photo Caption Position"
//   BitBtn1, BitBtn2               "OK", "Cancel"      Label2             "Thumbnail Compression"
//   Label5, Label4                 the slider's top ("High Quality/Large Size") and bottom labels
//   PreviewImage                   the preview; PreviewPic and PreviewBitmap hold its picture
//   QualityLabel                   "Quality 75", the slider's value
//   RemoveLocationCheck            "Remove GPS location from copies"

#include "Bitmap.h"
#include "GeneratePage.h"
#include "JPEGImage.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTemporaryDir;

namespace qv {

class TQualitySlider;
class TRadioGroup;
class TSpinEdit;

class TGenerateForm : public QDialog {
    Q_OBJECT
public:
    explicit TGenerateForm(QWidget* parent = nullptr);
    ~TGenerateForm() override;

    TSpinEdit* ColumnSpin;
    QLabel* Label1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QLabel* Label2;
    TQualitySlider* CompressionSlider;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* PreviewImage;
    QLabel* Label6;
    TSpinEdit* LineSizeSpin;
    TRadioGroup* CaptionAlignRadio;
    // Photographs carry where they were taken; the copies may leave it out.
    QCheckBox* RemoveLocationCheck;
    // "Quality 75": the number the slider stands at.
    QLabel* QualityLabel;
    // Where the preview lies; PreviewImage, inside it, takes its picture's size.
    QWidget* PreviewArea;
    // The responsive page (PageStyle::Responsive) instead of the classic table.
    QCheckBox* ResponsiveCheck;

    // The selection whose first entry the preview shows. The command hands it over
    // before each showing and takes it back afterwards; the records are not owned, so
    // taking them back waits for a thumbnail still being made of the first.
    void SetEntries(std::vector<PageEntry> entries);

    // The settings a run takes from the controls.
    PageSettings Settings() const;
    // Puts columns, border, caption position and style into the controls (a page read back);
    // the quality is set by SetStartQuality.
    void SetSettings(const PageSettings& settings);
    // Where each showing puts the quality slider: 100 by default, unless the selection
    // was read back from a page, whose own quality then comes back each time.
    void SetStartQuality(int quality);
    int StartQuality() const { return startQuality_; }
    // Whether the copies are to be made without the place the pictures were taken.
    bool RemoveLocation() const;

    // Where the preview is written: a private file removed with the dialog, so that
    // nothing lands in the user's folders before the page is generated.
    QString PreviewPath() const;

    // Whether the preview shows the sharp thumbnail: a responsive page on a screen of two
    // or more device pixels to the pixel, where the page shows it too. Elsewhere both
    // styles show the 100-pixel thumbnail.
    bool PreviewIsSharp() const;

    // The preview's encoded bytes as last written and read back (empty before the first).
    const std::vector<std::uint8_t>& PreviewBytes() const { return previewBytes_; }

    // Whether the preview is still being made: the thumbnail (on a worker from the
    // showing on), or an encoding that runs on a worker because the thumbnail is large.
    bool PreviewBusy() const;

    void CompressionSliderChanged();
    void FormCreate();
    void FormShow();
    void FormDestroy();

signals:
    // The preview's work has ended: what was asked for is shown, or its error reported.
    void PreviewSettled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ThumbnailOutcome {
        std::uint64_t Showing = 0;
        TBitmap Thumb;
        TBitmap Sharp;  // 0 x 0 for a picture narrower than the sharp thumbnail
        std::exception_ptr Error;
    };
    struct EncodingOutcome {
        std::vector<std::uint8_t> Bytes;
        QImage Image;
        std::exception_ptr Error;
    };

    void BuildControls();
    void ThumbnailMade();
    void StartEncoding(int quality);
    void EncodingDone();
    void ShowPreview(std::vector<std::uint8_t> bytes, const QImage& image);
    // The thumbnail the preview encodes: the 100-pixel one or the sharp one.
    const TBitmap& PreviewThumbnail() const;
    void StyleChanged();
    std::string PreviewFile() const;
    void SettleIfDone();
    // Asks a preview being made to stop at its next rows; StopPreview also waits until
    // the worker is idle.
    void CancelPreview();
    void StopPreview();

    std::unique_ptr<TJPEGPic> PreviewPic;
    std::unique_ptr<TBitmap> PreviewBitmap;
    TBitmap sharpBitmap_;
    bool sharpShown_ = false;  // the preview on show is the sharp thumbnail

    std::vector<PageEntry> entries_;
    std::unique_ptr<QTemporaryDir> previewDir_;
    std::vector<std::uint8_t> previewBytes_;

    // The preview's work: one thread, so that a new showing's thumbnail waits for the
    // last one's rather than racing it.
    QThreadPool previewPool_;
    QFutureWatcher<ThumbnailOutcome> thumbnailWatcher_;
    QFutureWatcher<EncodingOutcome> encodingWatcher_;
    std::uint64_t showing_ = 0;
    // Set when the pictures go back to their owner: a preview still being made stops at
    // its next rows instead of holding the window up until the whole picture is decoded.
    std::shared_ptr<std::atomic<bool>> previewCancel_;
    bool thumbnailPending_ = false;  // from the showing until its thumbnail is taken in
    bool encoding_ = false;          // from an encoding's start on a worker until it is taken in
    int qualityBeforeShowing_ = 1;
    int startQuality_ = 100;
    bool changedWhilePending_ = false;
    std::optional<int> nextQuality_;  // a change made while a large preview was encoding
};

// Created hidden at start-up right after the main window, kept until the program ends.
// Cleared when that dialog is destroyed.
extern TGenerateForm* GenerateForm;

}  // namespace qv
