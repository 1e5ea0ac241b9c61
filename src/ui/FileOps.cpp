#include "FileOps.h"

#include "Errors.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

// RENAME_NOREPLACE makes "does the target exist?" and the rename one step. File
// systems without it get a hard link (which also refuses an existing target) and the
// removal of the old name.
bool RenameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(from, to) != 0)
        return false;
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

void DeletePictureFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || ::unlink(native.constData()) != 0)
        throw EFileError(FormatMessage("Cannot delete file %s", native.toStdString()));
}

void RenamePictureFile(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (from.isEmpty() || to.isEmpty() || !RenameWithoutReplacing(source.constData(), target.constData()))
        throw EFileError("Cannot rename file " + source.toStdString() + " to " + target.toStdString());
}

}  // namespace qv
