#include "WhenTaken.h"

#include "FileIO.h"
#include "JPEGImage.h"

#include <ctime>
#include <exception>
#include <memory>
#include <vector>

namespace qv {

namespace {

// The metadata segments come before the first scan, within the first few hundred
// kilobytes of any photograph (an EXIF segment is at most 64 KiB).
constexpr std::size_t MetadataBytes = std::size_t{256} << 10;

std::optional<DateTaken> ExifDate(const TJPEGImage& picture)
{
    try {
        if (picture.HeldBytes() > 0) {
            if (const auto bytes = picture.SourceBytes())
                return ReadPictureFacts(*bytes).DateTimeOriginal;
        }
        if (picture.File()) {
            const StampedBytes start = ReadFileStart(picture.File()->Path(), MetadataBytes);
            return ReadPictureFacts(start.Bytes).DateTimeOriginal;
        }
    } catch (const std::exception&) {
        // A file gone or unreadable: no date from it.
    }
    return std::nullopt;
}

std::optional<TakenAt> ModificationTime(const TJPEGImage& picture)
{
    if (!picture.File())
        return std::nullopt;
    const std::optional<FileStamp> stamp = StampOfFile(picture.File()->Path());
    if (!stamp)
        return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(stamp->ModifiedSeconds);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    TakenAt taken;
    taken.When =
        DateTaken{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    taken.Nanoseconds = static_cast<std::int32_t>(stamp->ModifiedNanoseconds);
    return taken;
}

}  // namespace

std::optional<TakenAt> WhenTaken(const TJPEGImage& picture)
{
    if (const std::optional<DateTaken> date = ExifDate(picture)) {
        TakenAt taken;
        taken.When = *date;
        taken.FromExif = true;
        return taken;
    }
    return ModificationTime(picture);
}

}  // namespace qv
