#pragma once
// File names as the file system spells them (bytes, which need not be UTF-8) and as the
// windows show them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <string>

class QMimeData;

namespace qv {

// A name that is valid UTF-8 shows as such; any other (a Latin-1 name from an old
// archive) shows each byte as its Latin-1 letter, so that "M\xFCller.jpg" reads
// "Müller.jpg" instead of a row of replacement marks. The bytes themselves are kept
// apart and used for every file operation.
QString ShownName(const QByteArray& bytes);
QString ShownName(const std::string& bytes);

// ShownName of each of a path's names, so that one name in Latin-1 does not change how
// the others read.
QString ShownPath(const std::string& path);

// A path from the file system's bytes as the windows carry it: UTF-8 decoded, and each
// byte that is not part of valid UTF-8 kept as the lone surrogate U+DC80 + byte (which no
// valid name decodes to), so that NativePath gives the same bytes back. Show it with
// ShownPath(NativePath(path)).
QString PathFromNative(const QByteArray& bytes);

// The file system's bytes of a path typed or chosen in a window, or made by
// PathFromNative: UTF-8, with each lone surrogate U+DC80..U+DCFF its byte again.
std::string NativePath(const QString& path);

// The working folder, as PathFromNative gives it (empty when it cannot be read).
QString CurrentFolder();

// The regular local files among dropped URLs whose names end in one of `endings` (in
// any case, e.g. ".jpg"), in the order dropped, as the file system's bytes.
QList<QByteArray> DroppedFilesEndingIn(const QMimeData* data, std::initializer_list<const char*> endings);

}  // namespace qv
