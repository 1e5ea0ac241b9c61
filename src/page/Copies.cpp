/*
 * Writes a picture's copy, with its location removed on request, and words the notice about
 * pictures that carry one. A run can call the check over all entries first, so that a picture
 * whose location cannot be removed stops it before any copy is written; the write repeats the
 * tests it needs and throws the same errors. The counting and naming functions feed the notice,
 * which only builds text.
 */
#include "Copies.h"

#include "Errors.h"
#include "Exif.h"
#include "FileIO.h"

namespace qv {

namespace {

EFileError CannotRemoveLocation(const std::string& path)
{
    return EFileError(FormatMessage("Cannot remove the location from %s", path));
}

// The copy of a picture in the page's own folder is the original itself.
EFileError CopyIsTheOriginal(const std::string& path)
{
    EFileError e = CannotRemoveLocation(path);
    e.SetExplanation("the page goes beside the picture, so its copy is the picture's own file, which is never "
                     "changed; write the page into another folder");
    return e;
}

// A picture whose own metadata keeps the location out of reach (extended XMP, an EXIF
// layout that could not be cleared without touching other tags).
EFileError LocationOutOfReach(const std::string& path)
{
    EFileError e = CannotRemoveLocation(path);
    e.SetExplanation("the picture records it in a form that cannot be cleared without risk to the rest of its "
                     "metadata; keep the locations, or leave the picture out");
    return e;
}

}  // namespace

void WriteCopy(TJPEGImage& picture, const std::string& target, bool removeLocation, bool skipUnchanged)
{
    // With nothing to remove, SaveCopy does all the work, and `skipUnchanged` plays no part.
    if (!removeLocation || !picture.Facts().HasLocation) {
        picture.SaveCopy(target);
        return;
    }
    const std::optional<PictureFile>& file = picture.File();
    // Errors name the picture's own file where there is one, else the target.
    const std::string name = file ? file->Path() : target;
    // Tested before any bytes are fetched or written, because replacing the target here would
    // replace the original.
    if (file && file->IsAt(target))
        throw CopyIsTheOriginal(name);
    const auto bytes = picture.PageCopyBytes();
    if (!bytes)
        throw CannotRemoveLocation(name);
    const WithoutLocationResult stripped = WithoutLocation(bytes->data(), bytes->size());
    switch (stripped.Status) {
    // The facts reported a location, but the bytes to be copied may turn out to hold none; the
    // ordinary copy is then enough.
    case LocationRemoval::NoLocation:
        picture.SaveCopy(target);
        return;
    case LocationRemoval::Removed:
        // The comparison is with the stripped bytes, not the original's, so a second run over the
        // same picture finds its earlier copy and leaves it alone.
        if (!skipUnchanged || !FileHoldsBytes(target, stripped.Bytes.data(), stripped.Bytes.size())) {
            // A picture that came from a file passes that file's modification time along with the
            // bytes; one without a file passes null.
            const std::optional<FileTime> modified = file ? std::optional(file->Modified()) : std::nullopt;
            WriteFileReplacing(target, stripped.Bytes.data(), stripped.Bytes.size(), modified ? &*modified : nullptr);
        }
        return;
    // Leaves the switch for the throw below, with nothing written.
    case LocationRemoval::CannotRemove:
        break;
    }
    throw LocationOutOfReach(name);
}

// `folder` is put directly before each name, so it must be empty or end in a slash. Each entry
// needs a picture here, unlike in the two functions below, which pass over a null one.
void CheckLocationsCanBeRemoved(const std::vector<PageEntry>& entries, const std::string& folder)
{
    for (const PageEntry& entry : entries) {
        if (!entry.Picture->Facts().HasLocation)
            continue;
        const std::optional<PictureFile>& file = entry.Picture->File();
        if (file && file->IsAt(folder + entry.Name))
            throw CopyIsTheOriginal(file->Path());
        // Known since the picture was read, so the run stops before its first file
        // rather than at this picture.
        if (!entry.Picture->LocationRemovable())
            throw LocationOutOfReach(file ? file->Path() : folder + entry.Name);
    }
}

int CountWithLocation(const std::vector<PageEntry>& entries)
{
    int count = 0;
    for (const PageEntry& entry : entries)
        count += entry.Picture && entry.Picture->Facts().HasLocation ? 1 : 0;
    return count;
}

std::vector<std::string> NamesWithLocation(const std::vector<PageEntry>& entries)
{
    std::vector<std::string> names;
    for (const PageEntry& entry : entries) {
        if (entry.Picture && entry.Picture->Facts().HasLocation)
            names.push_back(entry.Name);
    }
    return names;
}

// `total` counts all pictures of the run, and `located` holds the names of those with a location.
// `howToRemove` appears only when the locations were kept.
std::string LocationNotice(const std::vector<std::string>& located, int total, bool removed,
                           const std::string& howToRemove)
{
    const int withLocation = static_cast<int>(located.size());
    if (withLocation <= 0)
        return "";
    // Enough names to find the pictures in a small album, few enough for one line.
    constexpr int named = 3;
    std::string names;
    for (int i = 0; i < withLocation && i < named; ++i)
        names += (i == 0 ? "" : ", ") + located[static_cast<std::size_t>(i)];
    // Five names give "a.jpg, b.jpg, c.jpg and 2 more".
    if (withLocation > named)
        names += " and " + std::to_string(withLocation - named) + " more";
    // The verb and pronouns follow the number of located pictures, the noun follows the total: "1
    // of 40 pictures carries", but "1 of 1 picture carries".
    const bool one = withLocation == 1;
    const std::string pictures =
        std::to_string(withLocation) + " of " + std::to_string(total) + (total == 1 ? " picture" : " pictures");
    const std::string taken =
        std::string(" the place where ") + (one ? "it was" : "they were") + " taken (GPS): " + names + "; ";
    if (removed)
        return pictures + " carried" + taken + "it was removed from " + (one ? "its copy" : "their copies");
    return pictures + (one ? " carries" : " carry") + taken + (one ? "its copy keeps it" : "their copies keep it") +
        " (" + howToRemove + " removes it)";
}

}  // namespace qv
