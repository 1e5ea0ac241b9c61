#pragma once
// The copy of each picture that goes beside the page, and what it tells of where the
// picture was taken.

#include "GeneratePage.h"
#include "JPEGImage.h"

#include <string>
#include <vector>

namespace qv {

// Writes the copy of `picture` at `target`: the picture's own bytes (SaveCopy), or, with
// `removeLocation` and a picture that carries the place it was taken, its file with the
// GPS information removed and nothing else changed. Fails, writing nothing, when the
// location cannot be removed safely ("Cannot remove the location from %s") and when the
// copy would be the picture's own file: removing it there would change the original.
// With `skipUnchanged`, a target that already holds the copy's bytes without the location
// is left as it is.
void WriteCopy(TJPEGImage& picture, const std::string& target, bool removeLocation, bool skipUnchanged = false);

// Fails as WriteCopy would, before anything of the run is written, for a picture whose
// location is to be removed but whose copy would be its own file, or whose metadata
// keeps the location where it cannot be cleared (that error has a Reason saying so).
void CheckLocationsCanBeRemoved(const std::vector<PageEntry>& entries, const std::string& folder);

// How many of the pictures carry the place where they were taken, and their names.
int CountWithLocation(const std::vector<PageEntry>& entries);
std::vector<std::string> NamesWithLocation(const std::vector<PageEntry>& entries);

// The line that tells the user so at the end of a run, or "" when none does: "3 of 40
// pictures carry the place where they were taken (GPS): a.jpg, b.jpg, c.jpg; their
// copies keep it (`howToRemove` removes it)", or, after the location was removed, "...;
// it was removed from their copies". A long list names its first few and counts the rest.
std::string LocationNotice(const std::vector<std::string>& located, int total, bool removed,
                           const std::string& howToRemove);

}  // namespace qv
