#pragma once
// Captions from what the photos already say of themselves: the description a camera, a
// phone or a photo manager stored in the file (ReadPhotoDescriptions), for pictures the
// user has not captioned.

#include "Exif.h"
#include "JPEGImage.h"

#include <string>
#include <string_view>

namespace qv {

// Whether a description is text a camera writes into every picture ("OLYMPUS DIGITAL
// CAMERA", "SONY DSC", "DCIM\100MEDIA", ...) rather than one a person wrote.
bool IsCameraBoilerplate(std::string_view text);

// The caption a photo's descriptions give: the XMP one, else the IPTC one, else the EXIF
// one, each taken only when it is neither blank nor camera boilerplate; its blanks at
// either end trimmed, and escaped for HTML ('<', '>', '&'), since a description is text,
// not markup. "" when none serves.
std::string CaptionFromDescriptions(const PhotoDescriptions& descriptions);

// The same for the picture's own file or bytes; "" when they cannot be read.
std::string CaptionFromPhoto(const TJPEGImage& picture);

}  // namespace qv
