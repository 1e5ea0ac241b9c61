#include "JPEGImage.h"

#include "Errors.h"
#include "FileIO.h"
#include "JpegCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace qv {

JPEGDefaults& DefaultJPEGSettings()
{
    static JPEGDefaults defaults;
    return defaults;
}

std::size_t MaxDecodedBitmapBytes()
{
    // 1 GiB is about 357 megapixels, beyond any camera, yet a damaged header claiming
    // 65500 x 65500 is refused at once.
    constexpr std::size_t defaultLimit = std::size_t{1} << 30;
    const char* text = std::getenv("QUILTVIEW_MAX_MEGAPIXELS");
    if (!text || !*text)
        return defaultLimit;
    char* end = nullptr;
    const double megapixels = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(megapixels) || megapixels <= 0)
        return defaultLimit;
    const double bytes = megapixels * 1e6 * 3;
    if (bytes >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(bytes);
}

bool FitsDecodedBitmapLimit(int width, int height)
{
    if (width <= 0 || height <= 0)
        return true;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 <= MaxDecodedBitmapBytes();
}

namespace {

// Blocks of pictures' bytes read again from their files, kept for the next reading. A
// run reads file after file of several megabytes; given back to the allocator, each
// block lands among the small records of the pictures that outlive it, and the holes
// keep the run's peak growing with the number of pictures (a fresh mapping instead
// costs a page fault per 4 KiB, a fifth of a large run's time). A few blocks at most,
// so that an idle window keeps little.
//
// A reading takes the smallest block its file fits in. A file larger than every spare
// would grow one (a fresh mapping, and a copy) and make its pages anew, so it gets a new
// block with some room to spare instead, in place of the largest spare: the room costs
// nothing until a later, larger file is read into it, and a run's blocks soon reach the
// sizes of its files. The starts of files read for their headers use the same blocks.
class SpareBlocks {
public:
    std::vector<std::uint8_t> Take(std::size_t bytes)
    {
        std::vector<std::uint8_t> tooSmall;  // freed after the lock, before its successor is mapped
        {
            const std::lock_guard lock(mutex_);
            auto best = blocks_.end();
            auto largest = blocks_.end();
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
                if (it->capacity() >= bytes && (best == blocks_.end() || it->capacity() < best->capacity()))
                    best = it;
                if (largest == blocks_.end() || it->capacity() > largest->capacity())
                    largest = it;
            }
            if (best == blocks_.end())
                best = largest;
            if (best != blocks_.end()) {
                tooSmall = std::move(*best);
                blocks_.erase(best);
                held_ -= tooSmall.capacity();
                if (tooSmall.capacity() >= bytes)
                    return tooSmall;
            }
        }
        tooSmall = {};
        std::vector<std::uint8_t> block;
        try {
            block.reserve(bytes + bytes / 8);
        } catch (const std::bad_alloc&) {
            // The reading itself reports it, if the exact size cannot be had either.
        } catch (const std::length_error&) {}
        return block;
    }

    void Give(std::vector<std::uint8_t> block)
    {
        block.clear();
        const std::lock_guard lock(mutex_);
        // When full, the smallest block makes room for a larger one: the large files are
        // the ones whose pages cost.
        if (blocks_.size() >= MaxBlocks) {
            const auto smallest = std::min_element(blocks_.begin(), blocks_.end(), [](const auto& a, const auto& b) {
                return a.capacity() < b.capacity();
            });
            if (smallest->capacity() >= block.capacity())
                return;
            held_ -= smallest->capacity();
            blocks_.erase(smallest);
        }
        if (held_ + block.capacity() > MaxBytes)
            return;
        held_ += block.capacity();
        blocks_.push_back(std::move(block));
    }

private:
    // As many as pictures are decoded at once in a run of two workers: more would stay
    // resident beside a run's largest decoder arrays and raise its peak.
    static constexpr std::size_t MaxBlocks = 1;
    static constexpr std::size_t MaxBytes = std::size_t{64} << 20;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> blocks_;
    std::size_t held_ = 0;
};

SpareBlocks& Spares()
{
    // Never destroyed: a block may come back while statics are torn down at exit.
    static SpareBlocks* const spares = new SpareBlocks;
    return *spares;
}

// The file's bytes read again, in a block that goes back to the spares when the last
// user lets go of it.
std::shared_ptr<const std::vector<std::uint8_t>> ReadAgainShared(const PictureFile& file)
{
    auto bytes = std::make_unique<std::vector<std::uint8_t>>(file.ReadAgain(Spares().Take(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), std::numeric_limits<std::size_t>::max() / 2)))));
    return {bytes.release(), [](const std::vector<std::uint8_t>* block) {
                std::unique_ptr<std::vector<std::uint8_t>> owned(const_cast<std::vector<std::uint8_t>*>(block));
                Spares().Give(std::move(*owned));
            }};
}

// Hands the rows on and keeps a copy of them: the pixels a HEIC's page copy is made of,
// taken from the decoding its thumbnail needs.
class TeeRows final : public JpegRowSink {
public:
    explicit TeeRows(JpegRowSink& next) : next_(next) {}
    int Begin(int width, int height) override
    {
        pixels_ = TBitmap(width, height);
        return next_.Begin(width, height);
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        for (int i = 0; i < count; ++i)
            std::copy_n(rows[i], std::size_t{3} * static_cast<std::size_t>(pixels_.Width()),
                        pixels_.ScanLine(row_ + i));
        row_ += count;
        next_.Rows(rows, count);
    }
    void Warnings(int count, const char* first) override { next_.Warnings(count, first); }
    const TBitmap& Pixels() const { return pixels_; }

private:
    JpegRowSink& next_;
    TBitmap pixels_;
    int row_ = 0;
};

// Copies of whole bitmaps are the other large allocations a picture makes; a copy that
// cannot be had fails with "Out of memory" (TBitmap's own copy says so) and leaves the
// destination as it was.
std::unique_ptr<TBitmap> CopyOf(const TBitmap& source)
{
    try {
        return std::make_unique<TBitmap>(source);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

}  // namespace

TJPEGImage::TJPEGImage() : kind_(&PictureKindOf(nullptr, 0)), pixelFormat8Bit_(DefaultJPEGSettings().PixelFormat8Bit) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromFile(const std::string& path)
{
    {
        const std::lock_guard lock(bytesMutex_);
        bytes_.reset();
    }
    file_.reset();
    StampedBytes read = ReadWholeFileStamped(path);
    LoadFromBytes(std::move(read.Bytes));
    const std::lock_guard lock(bytesMutex_);
    file_.emplace(path, read.Stamp, bytes_);
}

void TJPEGImage::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    bitmap_.reset();
    bitmapFromBytes_ = false;
    file_.reset();
    {
        const std::lock_guard lock(bytesMutex_);
        bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    }
    ReadHeader();
}

void TJPEGImage::ReadHeader()
{
    // An empty file loads without complaint; its first decoding fails instead.
    TakeHeader(bytes_->data(), bytes_->size());
}

void TJPEGImage::TakeHeader(const std::uint8_t* data, std::size_t size)
{
    headerWidth_ = headerHeight_ = 0;
    ForgetFacts();
    kind_ = &PictureKindOf(data, size);
    PictureHeader header = kind_->ReadHeader(data, size);
    headerWidth_ = header.Width;
    headerHeight_ = header.Height;
    facts_ = header.Facts;
    locationRemovable_ = header.LocationRemovable;
    copySegments_ = std::move(header.CopySegments);
}

void TJPEGImage::ForgetFacts()
{
    DropPageCopy();
    kind_ = &PictureKindOf(nullptr, 0);
    copySegments_.clear();
    facts_ = PictureFacts();
    locationRemovable_ = true;
}

void TJPEGImage::LoadHeaderFromFile(const std::string& path)
{
    // Enough for the markers of nearly every photograph (EXIF, ICC profiles and previews
    // included); a header that runs further is read from the whole file.
    constexpr std::size_t start = std::size_t{256} << 10;
    bitmap_.reset();
    bitmapFromBytes_ = false;
    file_.reset();
    StampedBytes read = ReadFileStart(path, start, Spares().Take(start));
    const bool whole = read.Bytes.size() >= read.Stamp.Size;
    try {
        TakeHeader(read.Bytes.data(), read.Bytes.size());
    } catch (const Exception&) {
        if (whole)
            throw;
        // Failing on a part may only mean that the header goes on beyond it.
        read = ReadWholeFileStamped(path);
        TakeHeader(read.Bytes.data(), read.Bytes.size());
    }
    {
        const std::lock_guard lock(bytesMutex_);
        bytes_.reset();
    }
    std::optional<std::uint64_t> hash;
    if (read.Bytes.size() >= read.Stamp.Size)
        hash = ContentHash(read.Bytes.data(), read.Bytes.size());
    file_.emplace(path, read.Stamp, hash);
    Spares().Give(std::move(read.Bytes));
}

int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : headerWidth_; }

int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : headerHeight_; }

void TJPEGImage::AssignTo(TBitmap& destination)
{
    if (!bitmap_) {
        // A decoding that fails leaves no bitmap behind, so the next use decodes again
        // and reports the same error instead of handing out a half-filled image.
        auto decoded = std::make_unique<TBitmap>();
        DecodeTo(*decoded);
        bitmap_ = std::move(decoded);
        bitmapFromBytes_ = true;
    }
    destination = *bitmap_;
}

void TJPEGImage::DecodeTo(TBitmap& destination) const
{
    if (bitmap_) {
        destination = *bitmap_;
        return;
    }
    // A new picture has no stream at all; it decodes like an empty file.
    static const std::vector<std::uint8_t> noBytes;
    const Stream stream = StreamForReading();
    const std::vector<std::uint8_t>& bytes = stream ? *stream : noBytes;
    destination = kind_->Decode(bytes.data(), bytes.size(),
                                pixelFormat8Bit_ ? JpegColourReduction::TwoPassPalette : JpegColourReduction::None);
}

void TJPEGImage::DecodeRows(JpegRowSink& sink, const std::vector<std::uint8_t>* source) const
{
    if (bitmap_) {
        PushBitmapRows(*bitmap_, sink);
        return;
    }
    static const std::vector<std::uint8_t> noBytes;
    const Stream stream = source != nullptr ? nullptr : StreamForReading();
    const std::vector<std::uint8_t>& bytes = source != nullptr ? *source : stream ? *stream : noBytes;
    const JpegColourReduction reduction =
        pixelFormat8Bit_ ? JpegColourReduction::TwoPassPalette : JpegColourReduction::None;
    const bool keepCopy = [&] {
        const std::lock_guard lock(copyMutex_);
        return std::exchange(keepPageCopy_, false) && !kind_->CopiesFileBytes();
    }();
    if (!keepCopy) {
        kind_->DecodeRows(bytes.data(), bytes.size(), reduction, sink);
        return;
    }
    TeeRows tee(sink);
    kind_->DecodeRows(bytes.data(), bytes.size(), reduction, tee);
    PictureHeader header;
    header.CopySegments = copySegments_;
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(kind_->PageCopyFromPixels(tee.Pixels(), header));
    const std::lock_guard lock(copyMutex_);
    keptPageCopy_ = std::move(copy);
}

TBitmap TJPEGImage::DecodeRegion(int x, int y, int width, int height) const
{
    if (bitmap_)
        return RegionOf(*bitmap_, x, y, width, height);
    static const std::vector<std::uint8_t> noBytes;
    const Stream stream = StreamForReading();
    const std::vector<std::uint8_t>& bytes = stream ? *stream : noBytes;
    return kind_->DecodeRegion(bytes.data(), bytes.size(),
                               pixelFormat8Bit_ ? JpegColourReduction::TwoPassPalette : JpegColourReduction::None, x, y,
                               width, height);
}

void TJPEGImage::Assign(const TBitmap& source)
{
    auto copy = CopyOf(source);
    file_.reset();
    ForgetFacts();
    {
        const std::lock_guard lock(bytesMutex_);
        bytes_.reset();
    }
    headerWidth_ = headerHeight_ = 0;
    bitmap_ = std::move(copy);
    bitmapFromBytes_ = false;
}

void TJPEGImage::Compress()
{
    file_.reset();
    ForgetFacts();
    auto stream = std::make_shared<std::vector<std::uint8_t>>();
    {
        const std::lock_guard lock(bytesMutex_);
        bytes_ = stream;
    }
    headerWidth_ = headerHeight_ = 0;
    // From here on the bitmap is the source of the stream, not a decoding of it: it
    // must never be dropped in the belief that the stream gives it back.
    bitmapFromBytes_ = false;
    if (!bitmap_ || bitmap_->Width() == 0 || bitmap_->Height() == 0)
        return;
    headerWidth_ = bitmap_->Width();
    headerHeight_ = bitmap_->Height();
    try {
        *stream = EncodeJpeg(*bitmap_, quality_);
    } catch (...) {
        // No half-made stream stays behind: a later save compresses again.
        const std::lock_guard lock(bytesMutex_);
        bytes_.reset();
        throw;
    }
}

void TJPEGImage::SaveToFile(const std::string& path)
{
    const std::vector<std::uint8_t>& bytes = EncodedBytes();
    WriteFileReplacing(path, bytes.data(), bytes.size());
}

bool TJPEGImage::CopiesFileBytes() const { return kind_->CopiesFileBytes(); }

void TJPEGImage::KeepPageCopyFromNextDecoding() const
{
    const std::lock_guard lock(copyMutex_);
    keepPageCopy_ = !kind_->CopiesFileBytes();
}

void TJPEGImage::DropPageCopy() const
{
    const std::lock_guard lock(copyMutex_);
    keepPageCopy_ = false;
    keptPageCopy_.reset();
}

std::shared_ptr<const std::vector<std::uint8_t>> TJPEGImage::PageCopyBytes() const
{
    {
        const std::lock_guard lock(copyMutex_);
        if (keptPageCopy_)
            return keptPageCopy_;
    }
    const Stream stream = StreamForReading();
    if (kind_->CopiesFileBytes() || !stream)
        return stream;
    PictureHeader header;
    header.CopySegments = copySegments_;
    return std::make_shared<const std::vector<std::uint8_t>>(kind_->PageCopy(stream->data(), stream->size(), header));
}

void TJPEGImage::SaveCopy(const std::string& path)
{
    if (!CopiesFileBytes()) {
        if (file_ && file_->IsAt(path))
            throw CannotCreateFile(path);
        const auto copy = PageCopyBytes();
        WriteFileReplacing(path, copy->data(), copy->size());
        return;
    }
    if (!file_) {
        SaveToFile(path);
        return;
    }
    if (file_->IsAt(path)) {
        // The picture's own file: left as it is, never written over (a photo edited
        // since would be reverted, a read-only one would stop the run for nothing).
        if (!file_->Unchanged())
            throw PictureChanged(file_->Path());
        return;
    }
    if (file_->CopyTo(path))
        return;
    const Stream held = [&] {
        const std::lock_guard lock(bytesMutex_);
        return bytes_;
    }();
    if (!held)
        throw PictureChanged(file_->Path());
    const FileTime modified = file_->Modified();
    WriteFileReplacing(path, held->data(), held->size(), &modified);
}

const std::vector<std::uint8_t>& TJPEGImage::EncodedBytes()
{
    {
        const std::lock_guard lock(bytesMutex_);
        if (bytes_)
            return *bytes_;
    }
    if (file_) {
        auto stream = ReadAgainShared(*file_);
        const std::lock_guard lock(bytesMutex_);
        bytes_ = std::move(stream);
        return *bytes_;
    }
    Compress();
    return *bytes_;
}

bool TJPEGImage::HasEncodedBytes() const
{
    const std::lock_guard lock(bytesMutex_);
    return bytes_ != nullptr || file_.has_value();
}

std::shared_ptr<const std::vector<std::uint8_t>> TJPEGImage::SourceBytes() const
{
    if (bitmap_ && !bitmapFromBytes_)
        return nullptr;
    return StreamForReading();
}

TJPEGImage::Stream TJPEGImage::StreamForReading() const
{
    {
        const std::lock_guard lock(bytesMutex_);
        if (bytes_ || !file_)
            return bytes_;
    }
    return ReadAgainShared(*file_);
}

std::size_t TJPEGImage::DropBytes()
{
    const std::lock_guard lock(bytesMutex_);
    if (!file_ || !bytes_)
        return 0;
    file_->KeepHash();
    const std::size_t freed = bytes_->size();
    bytes_.reset();
    return freed;
}

std::size_t TJPEGImage::HeldBytes() const
{
    const std::lock_guard lock(bytesMutex_);
    return bytes_ ? bytes_->size() : 0;
}

std::size_t TJPEGImage::DropDecodedBitmap()
{
    if (!bitmap_ || !bitmapFromBytes_)
        return 0;
    const std::size_t freed = bitmap_->ByteSize();
    bitmap_.reset();
    bitmapFromBytes_ = false;
    return freed;
}

std::size_t TJPEGImage::BitmapBytes() const { return bitmap_ ? bitmap_->ByteSize() : 0; }

}  // namespace qv
