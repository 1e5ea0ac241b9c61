#pragma once
// When a picture was taken, for putting a selection in that order.

#include "Exif.h"

#include <cstdint>
#include <optional>

namespace qv {

class TJPEGImage;

struct TakenAt {
    // The EXIF DateTimeOriginal as the camera's clock showed it, or else the file's
    // modification time on this computer's clock in local time, which is how cameras
    // are set: the two compare as well as clocks set by people can.
    DateTaken When;
    std::int32_t Nanoseconds = 0;  // within the second: 0 for an EXIF date
    bool FromExif = false;

    // In time order; where the time comes from plays no part.
    friend bool operator<(const TakenAt& a, const TakenAt& b)
    {
        return a.When != b.When ? a.When < b.When : a.Nanoseconds < b.Nanoseconds;
    }
};

// The picture's EXIF DateTimeOriginal (as read with its header when it was loaded),
// else its file's modification time; nullopt for a picture that has neither (one
// made from pixels or bytes in memory without that tag). Never fails.
std::optional<TakenAt> WhenTaken(const TJPEGImage& picture);

}  // namespace qv
