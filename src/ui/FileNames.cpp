/*
 * Converts file names between the file system's bytes and QString in two separate ways.
 * ShownName() and ShownPath() make text for display, from which the bytes cannot be recovered
 * reliably; PathFromNative() and NativePath() form a reversible pair for paths that are used
 * again. CurrentFolder() returns the reversible form, while DroppedFilesEndingIn() leaves the
 * names as bytes.
 */
#include "FileNames.h"

#include "Utf8.h"

#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

QString ShownName(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the name an error instead of a wait for
    // more input. The conversion happens on assignment to the QString, so hasError() has to be
    // asked afterwards.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    // One bad byte switches the whole name to Latin-1: the bytes C3 A9 FC show as "Ã©ü".
    return QString::fromLatin1(bytes);
}

QString ShownName(const std::string& bytes) { return ShownName(QByteArray::fromStdString(bytes)); }

QString ShownPath(const std::string& path)
{
    QString shown;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        // A slash byte never occurs inside a UTF-8 sequence, so the split cannot cut a character.
        // Empty names pass through, which keeps leading, trailing and doubled slashes.
        shown += ShownName(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            return shown;
        shown += QLatin1Char('/');
        from = slash + 1;
    }
}

namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // + the byte, 0x80..0xFF

}  // namespace

QString PathFromNative(const QByteArray& bytes)
{
    QString path;
    path.reserve(bytes.size());
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character c = DecodeUtf8(text, at);
        if (c.Length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: byte FC becomes
            // U+DCFC and the letters after it read normally.
            path += QChar(static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(text[at])));
            ++at;
        } else {
            const char32_t code = c.CodePoint;
            path += QString::fromUcs4(&code, 1);
            at += c.Length;
        }
    }
    return path;
}

std::string NativePath(const QString& path)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(path.size()));
    qsizetype run = 0;  // start of the characters not yet written
    const auto flush = [&](qsizetype end) {
        if (end > run)
            bytes += path.mid(run, end - run).toUtf8().toStdString();
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // A low surrogate after a high one belongs to an ordinary character. U+1F480 is stored as
        // D83D DC80, and its second half must not be taken for the byte 80.
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(path[i - 1].unicode());
        if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF && !pairedLow) {
            // Text before the escape is encoded first to keep the order. For "M", U+DCFC, "ller"
            // this writes "M", then byte FC, and the last flush adds "ller".
            flush(i);
            bytes += static_cast<char>(unit - kEscapedByte);
            run = i + 1;
        }
    }
    flush(path.size());
    return bytes;
}

QString CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer is too short, so it doubles from 4096 to 8192 and so on; other
        // errors end the attempt.
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return PathFromNative(QByteArray(buffer.data()));
}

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
        // Only the path is lowered, so `endings` must be given in lower case.
        const QByteArray lower = path.toLower();
        bool named = false;
        for (const char* ending : endings)
            named = named || lower.endsWith(ending);
        struct stat st {};
        // stat() follows links, so a link to a regular file counts, while a folder named "x.jpg"
        // does not.
        if (named && path.startsWith('/') && ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            paths.push_back(path);
    }
    return paths;
}

}  // namespace qv
