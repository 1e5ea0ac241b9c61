#include "FileNames.h"

#include <QFile>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

#include <sys/stat.h>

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

QList<QByteArray> DroppedFilesEndingIn(const QMimeData* data, std::initializer_list<const char*> endings)
{
    QList<QByteArray> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // The path's own bytes: toLocalFile() would read them as UTF-8 and lose a name
        // that is not.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const QByteArray lower = path.toLower();
        bool named = false;
        for (const char* ending : endings)
            named = named || lower.endsWith(ending);
        struct stat st {};
        if (named && path.startsWith('/') && ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            paths.push_back(path);
    }
    return paths;
}

}  // namespace qv
