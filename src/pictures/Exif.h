#pragma once
// What a photograph's metadata says about it (which way up the camera was held, whether
// it records where it was taken, when it was taken) and a copy of the file without the
// position. Only the segments before the first scan are read, never the compressed
// data. Anything damaged, missing or out of place reads as "not there": these are hints
// for showing and sorting pictures, and a bad one must never stop a picture from loading.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A moment as the camera's clock showed it (EXIF keeps no time zone with it). Compares
// in time order.
struct DateTaken {
    int Year = 0;    // 1..9999
    int Month = 0;   // 1..12
    int Day = 0;     // 1..31
    int Hour = 0;    // 0..23
    int Minute = 0;  // 0..59
    int Second = 0;  // 0..59

    friend auto operator<=>(const DateTaken&, const DateTaken&) = default;
    // In the EXIF form, "2021:07:04 18:30:12".
    std::string Text() const;
};

struct PictureFacts {
    // The EXIF orientation, 1..8, as the camera wrote it: how the stored pixels must be
    // turned and mirrored to stand upright. 1 (already upright) when the file has none
    // or has an unusable one.
    int Orientation = 1;
    // The file records where it was taken: an EXIF GPS directory with a latitude, in any
    // EXIF segment, or an XMP exif:GPSLatitude property, in the main packet or in the
    // extended XMP that goes on in further segments.
    bool HasLocation = false;
    // EXIF DateTimeOriginal, when present and well formed.
    std::optional<DateTaken> DateTimeOriginal;
};

// Never fails and never allocates, whatever the bytes.
PictureFacts ReadPictureFacts(const std::uint8_t* data, std::size_t size) noexcept;
inline PictureFacts ReadPictureFacts(const std::vector<std::uint8_t>& bytes) noexcept
{
    return ReadPictureFacts(bytes.data(), bytes.size());
}

// The descriptions a photo carries for people to read, each as UTF-8 text exactly as
// stored (blank and camera-written text included: what counts as a caption is the
// caller's to judge), "" where there is none:
//  - Xmp: the XMP dc:description, its x-default language else its first one, with the
//    XML's character references decoded;
//  - Iptc: the IPTC Caption-Abstract (dataset 2:120) of the Photoshop IPTC-NAA resource
//    in an APP13 segment, read as UTF-8 when its coded character set (1:90) says so and
//    the bytes are UTF-8, else as Latin-1;
//  - Exif: the EXIF ImageDescription of the first EXIF segment's IFD0, as UTF-8 when its
//    bytes are, else as Latin-1.
// Never fails, whatever the bytes, beyond EOutOfMemory for the text.
struct PhotoDescriptions {
    std::string Xmp;
    std::string Iptc;
    std::string Exif;
};
PhotoDescriptions ReadPhotoDescriptions(const std::uint8_t* data, std::size_t size);

enum class LocationRemoval {
    NoLocation,    // HasLocation is false: there is nothing to remove
    Removed,       // the result's Bytes hold the file without it
    CannotRemove,  // the position is there, in a layout that cannot be cleared without
                   // risking the rest of the metadata (extended XMP among them); the file
                   // must not be published as "cleaned"
};

struct WithoutLocationResult {
    LocationRemoval Status = LocationRemoval::NoLocation;
    // With Removed, the whole file: as long as the original and the same byte for byte
    // except that the EXIF GPS directory is unlinked from IFD0 and overwritten with
    // zeros together with every value it points to, and every exif:GPS... property of
    // the XMP packet is overwritten with spaces. Every segment keeps its length, so the
    // compressed data and every other tag stay exactly where and what they were.
    // Empty otherwise.
    std::vector<std::uint8_t> Bytes;
};

// NoLocation exactly when ReadPictureFacts says HasLocation is false; Removed gives a
// file for which it says false and everything else as before. Throws only
// EOutOfMemory, when the copy cannot be made.
WithoutLocationResult WithoutLocation(const std::uint8_t* data, std::size_t size);
inline WithoutLocationResult WithoutLocation(const std::vector<std::uint8_t>& bytes)
{
    return WithoutLocation(bytes.data(), bytes.size());
}

// Whether WithoutLocation would give anything but CannotRemove for the whole file, judged
// from `data`, which may stop anywhere after the segments before the scan. Throws only
// EOutOfMemory.
bool LocationCanBeRemoved(const std::uint8_t* data, std::size_t size);

// Sets the orientation of IFD0 in a TIFF block (the bytes after "Exif\0\0") to 1, in
// place, for a copy whose pixels were turned upright already. Leaves a block without a
// well-formed orientation entry as it is.
void SetOrientationUpright(std::uint8_t* tiff, std::size_t size) noexcept;

}  // namespace qv
