#include "PhotoCaptions.h"

#include "Errors.h"
#include "FileIO.h"
#include "PageFormat.h"

namespace qv {

namespace {

// Text that cameras put into the description of every picture they take, so it tells
// nothing of the picture; compared ignoring ASCII case and the blanks around it. Each
// entry names the cameras whose firmware writes it into EXIF ImageDescription (and
// which photo managers then copy into IPTC and XMP). A string found to be written by a
// camera belongs here, and only here.
constexpr std::string_view CameraBoilerplate[] = {
    "OLYMPUS DIGITAL CAMERA",         // Olympus compacts and Micro Four Thirds bodies
    "SONY DSC",                       // Sony Cyber-shot and Alpha
    "KODAK Digital Still Camera",     // Kodak EasyShare
    "Minolta DSC",                    // Minolta DiMAGE
    "KONICA MINOLTA DIGITAL CAMERA",  // Konica Minolta
    "SAMSUNG DIGITAL CAMERA",         // Samsung compacts
    "DIGITAL CAMERA",                 // unbranded compacts and their OEM makers
    "Exif_JPEG_PICTURE",              // phones and compacts on a common OEM firmware
};
// Folder names a camera wrote where a description belongs: "DCIM\100MEDIA", "DCIM/101_PANA".
constexpr std::string_view CameraFolderPrefix = "DCIM";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool IsCameraBoilerplate(std::string_view text)
{
    text = Trimmed(text);
    for (const std::string_view known : CameraBoilerplate) {
        if (EqualIgnoringAsciiCase(text, known))
            return true;
    }
    return text.size() >= CameraFolderPrefix.size() &&
        EqualIgnoringAsciiCase(text.substr(0, CameraFolderPrefix.size()), CameraFolderPrefix) &&
        (text.size() == CameraFolderPrefix.size() || text[CameraFolderPrefix.size()] == '\\' ||
         text[CameraFolderPrefix.size()] == '/');
}

std::string CaptionFromDescriptions(const PhotoDescriptions& descriptions)
{
    for (const std::string* text : {&descriptions.Xmp, &descriptions.Iptc, &descriptions.Exif}) {
        const std::string_view trimmed = Trimmed(*text);
        if (!trimmed.empty() && !IsCameraBoilerplate(trimmed))
            return EscapedForHtml(trimmed);
    }
    return "";
}

std::string CaptionFromPhoto(const TJPEGImage& picture)
{
    // The descriptions are in the segments before the scan, which the first 256 KiB hold
    // in nearly every photograph, as the picture's header reading assumes.
    constexpr std::size_t start = std::size_t{256} << 10;
    try {
        if (const std::optional<PictureFile>& file = picture.File()) {
            const StampedBytes read = ReadFileStart(file->Path(), start);
            return CaptionFromDescriptions(ReadPhotoDescriptions(read.Bytes.data(), read.Bytes.size()));
        }
        if (const auto bytes = picture.Bytes())
            return CaptionFromDescriptions(ReadPhotoDescriptions(bytes->data(), bytes->size()));
    } catch (const Exception&) {
        // Unreadable now: the run reports the picture itself.
    }
    return "";
}

}  // namespace qv
