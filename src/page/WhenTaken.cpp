/*
 * Dates a picture for sorting: the EXIF date wins, and only without one is the file's modification
 * time fetched and broken into local calendar fields, so that both kinds compare alike.
 */
#include "WhenTaken.h"

#include "FileIO.h"
#include "JPEGImage.h"

#include <ctime>

namespace qv {

namespace {

std::optional<TakenAt> ModificationTime(const TJPEGImage& picture)
{
    if (!picture.File())
        return std::nullopt;
    const std::optional<FileStamp> stamp = StampOfFile(picture.File()->Path());
    if (!stamp)
        return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(stamp->ModifiedSeconds);
    std::tm local{};
    // Null when the year does not fit the tm's int; the picture then counts as undated.
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    TakenAt taken;
    // A tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    taken.When =
        DateTaken{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    taken.Nanoseconds = static_cast<std::int32_t>(stamp->ModifiedNanoseconds);
    return taken;
}

}  // namespace

std::optional<TakenAt> WhenTaken(const TJPEGImage& picture)
{
    // Read with the picture's header when it was loaded: sorting touches no file for it.
    if (const std::optional<DateTaken> date = picture.Facts().DateTimeOriginal) {
        // Nanoseconds stays 0, so within one second an EXIF date sorts ahead of a file time with a
        // fraction.
        TakenAt taken;
        taken.When = *date;
        taken.FromExif = true;
        return taken;
    }
    return ModificationTime(picture);
}

}  // namespace qv
