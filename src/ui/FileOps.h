#pragma once
// Deleting and renaming picture files from the file list's pop-up menu.

#include <QString>

namespace qv {

// "Cannot delete file %s" when the file cannot be deleted.
void DeletePictureFile(const QString& path);

// Renames (moves) `from` to `to`, a relative `to` meaning a name in the working folder.
// Never replaces an existing file, even one created at the same moment by another
// program: "Cannot rename file %s to %s" when `to` exists or the rename fails.
void RenamePictureFile(const QString& from, const QString& to);

}  // namespace qv
