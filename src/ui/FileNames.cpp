#include "FileNames.h"

#include <QFile>
#include <QStringDecoder>

namespace qv {

QString ShownName(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(bytes);
}

QString ShownName(const std::string& bytes) { return ShownName(QByteArray::fromStdString(bytes)); }

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace qv
