#pragma once
// A JPEG picture: holds a JPEG stream in memory, decodes it to a bitmap the first
// time a bitmap is needed, and encodes pixels handed to it at a chosen quality.

#include "Bitmap.h"
#include "Exif.h"
#include "Orientation.h"
#include "PictureFile.h"
#include "PictureKind.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class JpegRowSink;

// The settings every new picture starts with, fixed once at start-up. Only the pixel
// format can differ from the defaults: a screen of 8 bits per pixel or fewer would
// reduce colour files to a palette of 236 while decoding. The screens we run on are
// deeper, so it stays off; tests and the fuzzer switch it on to reach that path.
struct JPEGDefaults {
    bool PixelFormat8Bit = false;
};
JPEGDefaults& DefaultJPEGSettings();

// Largest decoded bitmap a picture may make, in bytes (3 per pixel). Default 1 GiB;
// QUILTVIEW_MAX_MEGAPIXELS in the environment changes it.
std::size_t MaxDecodedBitmapBytes();

// Whether a decoded bitmap of this size stays within MaxDecodedBitmapBytes().
bool FitsDecodedBitmapLimit(int width, int height);

class TJPEGImage {
public:
    TJPEGImage();
    virtual ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Reads every byte of the file, then the stream's header (not the compressed data).
    // The picture remembers the file, so that it may later drop its bytes (DropBytes).
    void LoadFromFile(const std::string& path);
    // The same from bytes already in memory (the fuzzer and tests use it).
    void LoadFromBytes(std::vector<std::uint8_t> bytes);
    // The header only, from the start of the file (all of it when the header runs that
    // far), with the same failures as LoadFromFile; the picture holds no bytes and reads
    // the file when it needs them. For runs over more pictures than memory could hold.
    void LoadHeaderFromFile(const std::string& path);

    // The bitmap's size when the picture has a bitmap, the header's otherwise. Never decodes.
    int Width() const;
    int Height() const;

    // What the file's EXIF and XMP say, read once with its header: how to turn the
    // picture upright, whether it carries the place it was taken, when it was taken. A
    // picture given pixels (Assign) or encoded by us says nothing.
    const PictureFacts& Facts() const { return facts_; }
    Orientation Upright() const { return static_cast<Orientation>(facts_.Orientation); }
    // False when the picture carries its location where a copy cannot be cleared of it
    // (WithoutLocation would refuse), judged with the facts, so that a run can refuse
    // before it writes anything.
    bool LocationRemovable() const { return locationRemovable_; }

    // The file's bytes as a decoding reads them (held, or read again from the file);
    // null for a picture without encoded bytes.
    std::shared_ptr<const std::vector<std::uint8_t>> Bytes() const { return StreamForReading(); }

    // The destination takes the picture's image (size and pixels); decodes on first need
    // and keeps the decoded bitmap.
    void AssignTo(TBitmap& destination);

    // Whether the file beside a page is the picture's own file, byte for byte (a JPEG),
    // or a JPEG made from its pixels (a HEIC: PageCopyBytes).
    bool CopiesFileBytes() const;
    // The bytes of the file that goes beside a page: the file's own (as Bytes()), or the
    // JPEG made from the pixels, carrying the picture's metadata: the one kept by a
    // decoding asked to (KeepPageCopyFromNextDecoding), or else made now.
    std::shared_ptr<const std::vector<std::uint8_t>> PageCopyBytes() const;
    // A run that decodes a picture for its thumbnail and then writes its copy asks the
    // next DecodeRows to make the copy from the same pixels and keep it, so that a HEIC
    // is decoded once; DropPageCopy lets it go once written. Nothing for a JPEG.
    void KeepPageCopyFromNextDecoding() const;
    void DropPageCopy() const;

    // Decodes into `destination` without keeping a bitmap in the picture (a held bitmap
    // is copied instead). Same pixels and errors as AssignTo.
    void DecodeTo(TBitmap& destination) const;

    // DecodeTo's pixels handed to `sink` a batch of rows at a time, so that the full-size
    // bitmap never has to exist; a held bitmap's rows are handed over as they are. Same
    // errors as DecodeTo, each raised once the rows before it have been handed over.
    // `source`, when given, is what SourceBytes() gave for this picture, so that bytes a
    // caller already read are not read from the file again.
    void DecodeRows(JpegRowSink& sink, const std::vector<std::uint8_t>* source = nullptr) const;

    // The pixels DecodeTo gives inside the rectangle x..x+width-1, y..y+height-1 (cut to
    // the picture), decoding only as much as that needs (DecodeJpegRegion); a held
    // bitmap is copied from. Errors as DecodeTo's, but only those met before the
    // rectangle's last row.
    TBitmap DecodeRegion(int x, int y, int width, int height) const;

    // The picture drops its bytes and its bitmap and takes a copy of the given pixels.
    void Assign(const TBitmap& source);

    void SetCompressionQuality(int quality) { quality_ = static_cast<std::uint8_t>(quality); }
    int CompressionQuality() const { return quality_; }

    // Encodes the held bitmap into new encoded bytes; the bitmap stays.
    void Compress();

    // Writes the encoded bytes (compressing first when there are none) as the file's
    // new content.
    void SaveToFile(const std::string& path);

    // The file that goes beside a page at `path`. For a picture whose copy is made from
    // its pixels, PageCopyBytes() is written, never over the picture's own file ("Cannot
    // create file %s", the picture is never changed). Otherwise a byte-for-byte copy of a
    // loaded picture: the file it was loaded from,
    // unchanged, is left alone when `path` names that very file, and copied by the kernel
    // otherwise; the held bytes are written when the file has changed since; and when
    // neither is possible (or `path` names the changed file itself, which must not be
    // overwritten) it fails with "The picture %s has changed since it was added". A copy
    // gets its file's modification time, as "cp -p" gives it. Any other picture is saved
    // as SaveToFile saves it.
    void SaveCopy(const std::string& path);

    // The encoded bytes, compressing first when there are none (reading the file again,
    // and holding its bytes from then on, when they were dropped).
    const std::vector<std::uint8_t>& EncodedBytes();

    bool HasEncodedBytes() const;
    bool HasBitmap() const { return bitmap_ != nullptr; }

    // The bytes that decoding (DecodeTo, DecodeRows, a thumbnail) takes the picture's pixels
    // from, held or read again from the file: everything those pixels depend on, besides
    // PixelFormat8Bit(). Null when the pixels come from an assigned bitmap instead, or the
    // picture has no stream. Reading again fails as EncodedBytes() does. Only reads the
    // picture, as decoding does.
    std::shared_ptr<const std::vector<std::uint8_t>> SourceBytes() const;
    // Whether decoding reduces colour files to the 8-bit screen palette.
    bool PixelFormat8Bit() const { return pixelFormat8Bit_; }

    // Lets go of the file's bytes when the picture can read them again from its file;
    // returns how many bytes were freed.
    std::size_t DropBytes();
    // Bytes of the file held in memory.
    std::size_t HeldBytes() const;
    // The file the picture was loaded from, if any.
    const std::optional<PictureFile>& File() const { return file_; }

    // Drops a decoded bitmap that can be made again from the held bytes; returns the
    // number of bytes freed (0 when the bitmap is the only copy of the pixels).
    std::size_t DropDecodedBitmap();
    std::size_t BitmapBytes() const;

private:
    using Stream = std::shared_ptr<const std::vector<std::uint8_t>>;
    // The encoded bytes for a decoding: held, or read again from the file; null for none.
    // Safe to call from several threads while no other member changes the picture.
    Stream StreamForReading() const;
    void ReadHeader();
    // The size, Facts() and LocationRemovable() of a file's bytes (its start, up to the
    // scan, is enough), read by the kind those bytes are.
    void TakeHeader(const std::uint8_t* data, std::size_t size);
    void ForgetFacts();

    mutable std::mutex bytesMutex_;  // guards bytes_ against DropBytes on another thread
    mutable std::mutex copyMutex_;   // guards the two below: decodings run on the run's workers
    mutable bool keepPageCopy_ = false;
    mutable std::shared_ptr<const std::vector<std::uint8_t>> keptPageCopy_;
    Stream bytes_;
    std::optional<PictureFile> file_;
    const PictureKind* kind_;
    std::vector<std::uint8_t> copySegments_;  // what the kind's page copy carries
    PictureFacts facts_;
    bool locationRemovable_ = true;
    int headerWidth_ = 0;
    int headerHeight_ = 0;
    std::unique_ptr<TBitmap> bitmap_;
    bool bitmapFromBytes_ = false;  // the bitmap was decoded from bytes_ (so it can be dropped)
    std::uint8_t quality_ = 90;
    bool pixelFormat8Bit_ = false;  // taken from DefaultJPEGSettings() when created
};

// A picture with the caption the user typed for it.
class TJPEGPic : public TJPEGImage {
public:
    std::string Caption;
};

}  // namespace qv
