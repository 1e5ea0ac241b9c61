#include "Thumbnail.h"

#include "Errors.h"
#include "HandOff.h"
#include "JpegCodec.h"
#include "Kernels.h"
#include "Resample.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qv {

namespace {

// Filters rows as they come: touching the fresh pages of a full-size bitmap costs more
// than the decoding itself. The thumbnail's size is known only once the decoder has read
// the frame, so everything is set up in Begin.
//
// Given a helper core, the rows of a large picture are filtered on a helper thread while
// the decoder fills the next batch: two batches of rows the sink owns take turns. The
// filtering is the same and in the same order, so are the pixels; only a failure of the
// filter comes later, at the next batch or at the end (see Thumbnailer::Scale).
class ThumbnailRows final : public JpegRowSink {
public:
    ThumbnailRows(Orientation orientation, bool helper) : orientation_(orientation), helper_(helper) {}
    ~ThumbnailRows() override { handOff_.reset(); }  // before the rows and the resampler it uses

    int Begin(int width, int height) override
    {
        // Sized by the upright picture; the rows still come as stored, and the
        // resampler turns them as it goes.
        const PictureSize upright = UprightSize(width, height, orientation_);
        thumbHeight_ = BoundedThumbnailHeight(upright.Width, upright.Height);
        resampler_ = std::make_unique<TStreamResampler>(width, height, ThumbnailWidth, thumbHeight_, HermiteKernel,
                                                        ThumbnailSupport, orientation_);
        const int preferred = resampler_->PreferredRows();
        if (!helper_)
            return preferred;
        // Whole blocks of the filter, and enough rows that the hand-overs are few (waking
        // the helper costs tens of microseconds on a virtual machine) while the two
        // batches stay near a core's L2 cache (2.3 MB for a 6000-pixel picture).
        constexpr int atLeast = 64;
        const int batch = (atLeast + preferred - 1) / preferred * preferred;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
        try {
            for (Batch& b : batches_) {
                b.Bytes.resize(rowBytes * static_cast<std::size_t>(batch));
                b.Rows.resize(static_cast<std::size_t>(batch));
                for (std::size_t k = 0; k < b.Rows.size(); ++k)
                    b.Rows[k] = b.Bytes.data() + rowBytes * k;
            }
            handOff_ = std::make_unique<HandOff>();
        } catch (const std::bad_alloc&) {
            return Alone();
        } catch (const std::system_error&) {
            return Alone();
        }
        return batch;
    }
    std::uint8_t* const* RowsToFill(int) override
    {
        if (!handOff_)
            return nullptr;
        // The other batch: the helper was done with it before the last batch went over.
        filling_ ^= 1;
        return batches_[filling_].Rows.data();
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        if (handOff_ && rows == batches_[filling_].Rows.data()) {
            handOff_->Post([this, rows, count] { resampler_->PushRows(rows, count); });
            return;
        }
        // Rows that are only lent for the call (a decoded bitmap's).
        if (handOff_)
            handOff_->Wait();
        resampler_->PushRows(rows, count);
    }
    // The first warning says what happened; the ones after it (a data segment cut short
    // by the end the decoder made up) follow from it.
    void Warnings(int, const char* first) override { warning_ = first; }
    const std::string& Warning() const { return warning_; }
    bool HadHelper() const { return handOff_ != nullptr; }

    // Once the decoder has stopped, with a failure: the helper's own failure, if it had
    // one, came first and is the one to report.
    void RethrowHelperFailure()
    {
        if (handOff_)
            if (const std::exception_ptr failure = handOff_->Settle())
                std::rethrow_exception(failure);
    }

    // After the last row. `thumb` is sized first, so that a failure of the resampler's
    // vertical pass leaves it sized and unwritten.
    void Finish(TBitmap& thumb)
    {
        if (handOff_)
            handOff_->Wait();
        thumb.SetSize(ThumbnailWidth, thumbHeight_);
        resampler_->Finish(thumb);
    }

private:
    int Alone()
    {
        for (Batch& b : batches_)
            b = Batch{};
        return resampler_->PreferredRows();
    }

    struct Batch {
        std::vector<std::uint8_t> Bytes;
        std::vector<std::uint8_t*> Rows;
    };

    Orientation orientation_;
    bool helper_;
    int thumbHeight_ = 0;
    std::unique_ptr<TStreamResampler> resampler_;
    std::string warning_;
    std::array<Batch, 2> batches_;
    int filling_ = 0;
    std::unique_ptr<HandOff> handOff_;
};

}  // namespace

int ThumbnailHeight(int sourceWidth, int sourceHeight)
{
    if (sourceWidth == 0)
        throw EDivByZero();
    // 32-bit arithmetic with the product formed first; it wraps instead of overflowing
    // into undefined behaviour for absurd heights.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceHeight) * 100u);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(product) / sourceWidth);
}

int BoundedThumbnailHeight(int sourceWidth, int sourceHeight)
{
    const int height = ThumbnailHeight(sourceWidth, sourceHeight);
    if (!FitsDecodedBitmapLimit(ThumbnailWidth, height))
        throw OutOfMemory();
    return height;
}

void Thumbnailer::Scale(const TJPEGImage& picture, TBitmap& thumb, const std::vector<std::uint8_t>* source)
{
    // A declared size beyond the decoding limit fails before anything is read.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // A decoded picture is never empty (libjpeg refuses a frame of size 0), so the
    // resampler cannot fail before the rows are read: decoding failures come first,
    // then the resampler's, as with a whole bitmap.
    lastWarning_.clear();
    lastHadHelper_ = false;
    // This thread's own core, unless a run counts its workers itself; then a second one
    // for the filter when the picture is worth it and a core is free.
    CoreHold own;
    if (cores_ == nullptr)
        own = CoreHold(CoreBudget::Machine(), CoreHold::Kind::Always);
    CoreHold helper;
    if (!picture.HasBitmap() && std::int64_t{picture.Width()} * picture.Height() >= helperFromPixels_)
        helper = CoreHold(cores_ != nullptr ? *cores_ : CoreBudget::Machine(), CoreHold::Kind::IfFree);
    ThumbnailRows rows(upright_ ? picture.Upright() : Orientation::Normal, helper.Held());
    try {
        picture.DecodeRows(rows, source);
    } catch (...) {
        rows.RethrowHelperFailure();
        throw;
    }
    lastHadHelper_ = rows.HadHelper();
    rows.Finish(thumb);
    lastWarning_ = rows.Warning();
}

std::vector<std::uint8_t> Thumbnailer::Encode(const TBitmap& thumb, int quality)
{
    encoder_.Assign(thumb);
    EncodeThumbnail(encoder_, quality);
    return encoder_.EncodedBytes();
}

std::vector<std::uint8_t> Thumbnailer::Encoded(const TJPEGImage& picture, int quality,
                                               const std::vector<std::uint8_t>* source)
{
    Scale(picture, thumb_, source);
    return Encode(thumb_, quality);
}

void ScaleToThumbnail(const TBitmap& source, TBitmap& thumb, Orientation orientation)
{
    ThumbnailRows rows(orientation, false);
    PushBitmapRows(source, rows);
    rows.Finish(thumb);
}

void MakeThumbnail(TJPEGImage& picture, TBitmap& sourceBitmap, TBitmap& thumbBitmap, TJPEGImage& thumbPicture)
{
    // Sizing the source first only matters when decoding then fails; a declared size
    // beyond the decoding limit would fail anyway, so fail before allocating it.
    if (!FitsDecodedBitmapLimit(picture.Width(), picture.Height()))
        throw OutOfMemory();
    // One resize rather than width then height: each resize allocates and clears a
    // whole block, and the decoded pixels overwrite it in place right after.
    sourceBitmap.SetSize(picture.Width(), picture.Height());
    picture.AssignTo(sourceBitmap);
    ScaleToThumbnail(sourceBitmap, thumbBitmap, picture.Upright());
    thumbPicture.Assign(thumbBitmap);
}

void EncodeThumbnail(TJPEGImage& thumbPicture, int quality)
{
    thumbPicture.SetCompressionQuality(quality);
    thumbPicture.Compress();
}

}  // namespace qv
