#pragma once
// Every thumbnail is made the same way: the picture scaled with the Hermite kernel to
// 100 pixels wide, its height in proportion, then encoded as a JPEG picture at the chosen
// quality. This is the one place that knows how; a generation run, the settings dialog's
// preview and the batch tool all come here.

#include "Bitmap.h"
#include "JPEGImage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

constexpr int ThumbnailWidth = 100;
// The second thumbnail of a responsive page, for screens of two or more device pixels to
// the CSS pixel. Made only from pictures at least this wide (upright): a smaller one
// would only be enlarged, and the 100-pixel thumbnail shows all it has.
constexpr int SharpThumbnailWidth = 200;
// Not the kernel's own support of 1: the wider window only sizes the tap search, and
// the taps it finds are the ones every thumbnail has always been made with.
constexpr float ThumbnailSupport = 3.0f;

// Height of the thumbnail of a source of the given size: height * 100 div width in
// 32-bit arithmetic. "Division by zero" for a width of 0.
int ThumbnailHeight(int sourceWidth, int sourceHeight);
// The same rule for a thumbnail `width` pixels wide: height * width div sourceWidth.
int ThumbnailHeightAt(int width, int sourceWidth, int sourceHeight);

// Whether a picture of this upright width gets a sharp thumbnail.
inline bool HasSharpThumbnail(int uprightWidth) { return uprightWidth >= SharpThumbnailWidth; }

// ThumbnailHeight, refused with "Out of memory" when a thumbnail of that height would
// be bigger than any decoded picture may be: a damaged file of a few hundred bytes can
// declare a frame 1 pixel wide and 65500 high, whose thumbnail would need gigabytes.
int BoundedThumbnailHeight(int sourceWidth, int sourceHeight, int width = ThumbnailWidth);

// What a page says of a picture's thumbnails, known from the picture's header alone: the
// 100-pixel thumbnail's size and whether a sharp one goes beside it (when the page has
// them). Fails as ThumbnailHeight does.
struct ThumbnailShape {
    int Width = ThumbnailWidth;
    int Height = 0;
    bool Sharp = false;
};
ThumbnailShape ThumbnailShapeOf(const TJPEGImage& picture, bool upright);
// ThumbnailShapeOf(...).Sharp, which never fails.
bool HasSharpThumbnail(const TJPEGImage& picture, bool upright);

// A picture's thumbnails, encoded: the 100-pixel one, and the sharp one when it was asked
// for and the picture is wide enough (else empty).
struct EncodedThumbnails {
    std::vector<std::uint8_t> Thumbnail;
    std::vector<std::uint8_t> Sharp;
};

// Makes thumbnails one after another and keeps its scratch space between them. The
// picture's rows go straight into the resampler as they are decoded (or as the picture
// holds them), so the full-size picture never has to exist. Pictures are only read:
// thumbnailers on different threads may work on different pictures at once.
//
// Failures, in this order: decoding ("JPEG error #%d", "Out of memory" for a frame beyond
// the decoding limit), "Division by zero" for an empty picture, then the resampler's
// (a picture too flat for a thumbnail of at least one row); `thumb` is then sized as the
// thumbnail would be and none of its pixels is written.
class Thumbnailer {
public:
    // Pictures are turned upright by their EXIF orientation before they are scaled, as
    // browsers show them; `upright` false scales them as stored (for scripts that relied
    // on that). The thumbnail is 100 pixels wide with the upright height in proportion.
    explicit Thumbnailer(bool upright = true) : upright_(upright) {}

    // Looked at between batches of rows while Scale decodes: once it is set, Scale stops
    // with EAbort (a preview nobody waits for any more). Null: never.
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // The thumbnail's pixels into `thumb`; `source` as for TJPEGImage::DecodeRows. With
    // `sharp`, the sharp thumbnail from the same decoded rows (the exact resampler at
    // SharpThumbnailWidth) goes there when the picture is wide enough; otherwise it is
    // left 0 x 0.
    void Scale(const TJPEGImage& picture, TBitmap& thumb, const std::vector<std::uint8_t>* source = nullptr,
               TBitmap* sharp = nullptr);
    // Encodes thumbnail pixels at `quality` (the settings dialog re-encodes at each change).
    std::vector<std::uint8_t> Encode(const TBitmap& thumb, int quality);
    // Scale, then Encode.
    std::vector<std::uint8_t> Encoded(const TJPEGImage& picture, int quality,
                                      const std::vector<std::uint8_t>* source = nullptr);
    // Both thumbnails from one decoding, at the same quality and by the same encoder.
    EncodedThumbnails EncodedWithSharp(const TJPEGImage& picture, int quality,
                                       const std::vector<std::uint8_t>* source = nullptr);

    // What libjpeg warned about while the last picture was scaled (damaged or missing
    // data: the thumbnail shows what could be read), as one line: the first warning's
    // text ("Premature end of JPEG file"). Empty when it did not warn.
    const std::string& LastWarning() const { return lastWarning_; }
    // Forgets it, for a thumbnail that comes from elsewhere (a cache) than Scale.
    void ClearWarning() { lastWarning_.clear(); }

private:
    bool upright_;
    const std::atomic<bool>* cancel_ = nullptr;
    TBitmap thumb_;
    TBitmap sharp_;
    TJPEGImage encoder_;
    std::string lastWarning_;
};

// The thumbnail of pixels already decoded into `source` (as stored), turned by
// `orientation`: `thumb` is sized by the rule above and filled by the resampler.
void ScaleToThumbnail(const TBitmap& source, TBitmap& thumb, Orientation orientation = Orientation::Normal);
// The sharp thumbnail of such pixels: SharpThumbnailWidth wide, by the same rule.
void ScaleToSharpThumbnail(const TBitmap& source, TBitmap& sharp, Orientation orientation = Orientation::Normal);

// The thumbnail through a whole bitmap: decodes `picture` into `sourceBitmap` (the
// picture keeps its decoded bitmap, as stored), scales it upright into `thumbBitmap` and
// assigns the result to `thumbPicture`, which then holds the pixels and no encoded bytes.
// Same pixels and failures as Thumbnailer::Scale.
void MakeThumbnail(TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap, TJPEGImage& thumbPicture);

// Sets the quality and compresses.
void EncodeThumbnail(TJPEGImage& thumbPicture, int quality);

}  // namespace qv
