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

// The file system's bytes of a path typed or chosen in a window.
std::string NativePath(const QString& path);

// The regular local files among dropped URLs whose names end in one of `endings` (in
// any case, e.g. ".jpg"), in the order dropped, as the file system's bytes.
QList<QByteArray> DroppedFilesEndingIn(const QMimeData* data, std::initializer_list<const char*> endings);

}  // namespace qv
