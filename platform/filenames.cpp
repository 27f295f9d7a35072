/*
 * Converts paths between QString and the system's own form without loss. On Linux, bytes that are
 * not valid UTF-8 are held as single code units in the range U+DC80..U+DCFF, and nativePath()
 * turns them back into the same bytes. URLs, paths from Qt's dialogs and the command line are read
 * through pathFromNative(), so every name reaches the rest of the program in that one form. On
 * Windows most of these functions pass the path through unchanged. escapedText() and shownPath()
 * turn any name into a single printable line for display.
 */
#include "platform/filenames.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace fl {
namespace {

// Adding a byte 0x80..0xff to this gives its escape unit, and subtracting gives the byte back:
// byte 0xff becomes U+DCFF. A byte below 0x80 is always valid UTF-8 on its own, so it is never
// escaped.
constexpr char16_t kEscapedByte = 0xdc00; // + the byte, for bytes 0x80..0xff

bool isEscapedByte(char16_t u)
{
#ifdef Q_OS_WIN
    Q_UNUSED(u);
    return false; // names are UTF-16: such a unit is the name's own
#else
    return u >= 0xdc80 && u <= 0xdcff;
#endif
}

#ifndef Q_OS_WIN
// The length of the valid UTF-8 sequence at `at` (1 to 4), or 0 when the
// byte there does not begin one. Overlong forms, surrogates and code points
// past U+10FFFF are not valid.
int utf8SequenceAt(const QByteArray &bytes, qsizetype at)
{
    // Past the end, byte() reads 0, so b0 never reads outside the array. follows() also checks the
    // bound, so a sequence cut off by the end of the name counts as invalid.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? quint8(bytes.at(i)) : quint8(0); };
    const quint8 b0 = byte(at);
    const auto follows = [&](qsizetype i, quint8 low = 0x80, quint8 high = 0xbf) {
        const quint8 b = byte(i);
        return i < bytes.size() && b >= low && b <= high;
    };
    if (b0 < 0x80)
        return 1;
    // Lead bytes 0xc0 and 0xc1 could only start overlong forms of ASCII characters, so two-byte
    // sequences start at 0xc2.
    if (b0 >= 0xc2 && b0 <= 0xdf)
        return follows(at + 1) ? 2 : 0;
    if (b0 >= 0xe0 && b0 <= 0xef) {
        // After 0xe0, the second byte must be at least 0xa0, or the form would be overlong. After
        // 0xed, it must be at most 0x9f, or it would encode a surrogate. For example, ED A0 80
        // gives 0, and each of its bytes is escaped.
        const quint8 low = b0 == 0xe0 ? 0xa0 : 0x80;
        const quint8 high = b0 == 0xed ? 0x9f : 0xbf;
        return follows(at + 1, low, high) && follows(at + 2) ? 3 : 0;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4) {
        // After 0xf0, the second byte must be at least 0x90, which excludes overlong forms. After
        // 0xf4, it must be at most 0x8f, which caps the code point at U+10FFFF.
        const quint8 low = b0 == 0xf0 ? 0x90 : 0x80;
        const quint8 high = b0 == 0xf4 ? 0x8f : 0xbf;
        return follows(at + 1, low, high) && follows(at + 2) && follows(at + 3) ? 4 : 0;
    }
    // Stray continuation bytes (0x80..0xbf) and lead bytes 0xf5..0xff all land here.
    return 0;
}
#endif

} // namespace

#ifdef Q_OS_WIN

QByteArray nativePath(const QString &path)
{
    return path.toUtf8();
}

QString pathFromNative(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Windows has no escape units, so Qt's classes reach every path.
bool qtCanReach(const QString &)
{
    return true;
}

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QUrl urlOfPath(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QString pathFromDisplayedName(const QString &path)
{
    return path;
}


#else

// Encodes each unit to UTF-8 by hand instead of calling toUtf8(), so that an escape unit becomes
// its raw byte again. For example, U+DCFF gives 0xDCFF - 0xDC00 = 0xff.
QByteArray nativePath(const QString &path)
{
    QByteArray out;
    // Three bytes per unit is the most needed: a surrogate pair uses two units for four bytes.
    out.reserve(path.size() * 3);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        if (isEscapedByte(u)) {
            out += char(u - kEscapedByte);
            continue;
        }
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(u, path.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            // A lone surrogate outside the escape range, such as U+D800, is written as U+FFFD (EF
            // BF BD).
            c = 0xfffd; // not a character: no file has it in its name
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The inverse of nativePath(). Valid sequences are decoded, and each invalid byte is escaped on
// its own. For example, bytes FF FE 2E 6D give U+DCFF U+DCFE ".m", and nativePath() returns the
// same four bytes.
QString pathFromNative(const QByteArray &bytes)
{
    QString out;
    // Each byte yields at most one UTF-16 unit: a four-byte sequence gives two units.
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8SequenceAt(bytes, i);
        if (length == 0) {
            out += QChar(char16_t(kEscapedByte + quint8(bytes.at(i))));
            ++i;
            continue;
        }
        // Only a sequence already checked as valid reaches fromUtf8(), so Qt never replaces
        // anything here.
        out += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    return out;
}

// False exactly when the path holds an unpaired surrogate, escape units included, because Qt's
// UTF-8 conversion would replace that unit.
bool qtCanReach(const QString &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(u))
            return false;
    }
    return true;
}

QString pathFromUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    // Without U+FFFD, Qt's decoding lost nothing. A URL with a host is returned as Qt read it.
    if (!path.contains(QChar::ReplacementCharacter) || !url.host().isEmpty())
        return path;
    // Qt decodes the percent-encoded bytes as UTF-8; the bytes themselves
    // are the name.
    return pathFromNative(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl urlOfPath(const QString &path)
{
    if (qtCanReach(path))
        return QUrl::fromLocalFile(path);
    // Percent-encodes the raw bytes but keeps '/', so the separators stay; byte 0xff becomes
    // "%FF". cleanPath() first removes "." and ".." parts and doubled separators.
    return QUrl::fromEncoded("file://" + nativePath(QDir::cleanPath(path)).toPercentEncoding("/"));
}

QString pathFromDisplayedName(const QString &path)
{
    struct stat st;
    // Nothing to recover when the path has no U+FFFD, is relative, or already names something as
    // given.
    if (!path.contains(QChar::ReplacementCharacter) || !path.startsWith(QLatin1Char('/')) ||
        ::lstat(nativePath(path).constData(), &st) == 0)
        return path;
    QString found;
    // Walks from the root, and `found` grows one name at a time.
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString candidate = found + QLatin1Char('/') + name;
        // A name without U+FFFD is taken as written, even if it does not exist. In that case, a
        // later opendir() of `found` fails and the path is returned unchanged.
        if (!name.contains(QChar::ReplacementCharacter) ||
            ::lstat(nativePath(candidate).constData(), &st) == 0) {
            found = candidate;
            continue;
        }
        // The names of the folder that Qt shows the same way.
        DIR *dir = ::opendir(found.isEmpty() ? "/" : nativePath(found).constData());
        // An unreadable folder ends the search with the path as given.
        if (!dir)
            return path;
        QStringList matches;
        // Each entry is decoded as Qt would decode it, with invalid bytes becoming U+FFFD, then
        // compared with the shown name. The lossless form is what gets kept.
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            if (QString::fromUtf8(entry) == name)
                matches << pathFromNative(entry);
        }
        ::closedir(dir);
        // Names that differ only in invalid bytes, such as FF and FE, both read as U+FFFD. Two
        // such matches, or none, leave the path as given.
        if (matches.size() != 1)
            return path;
        found += QLatin1Char('/') + matches.first();
    }
    // split() drops empty parts, so a trailing '/' is added back here.
    return path.endsWith(QLatin1Char('/')) ? found + QLatin1Char('/') : found;
}

#endif

namespace {

QStringList &keptArguments()
{
    static QStringList arguments;
    return arguments;
}

} // namespace

// On Windows nothing is kept, and programArguments() returns QCoreApplication's already lossless
// UTF-16 list.
void keepProgramArguments([[maybe_unused]] int argc, [[maybe_unused]] char **argv)
{
#ifndef Q_OS_WIN
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << pathFromNative(QByteArray(argv[i]));
    // With argc 0 the list stays empty, so programArguments() falls back to QCoreApplication's.
    keptArguments() = arguments;
#endif
}

QStringList programArguments()
{
    return keptArguments().isEmpty() ? QCoreApplication::arguments() : keptArguments();
}

QString escapedText(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // A backslash is doubled, so a name that really contains "\xff" shows as "\\xff" and reads
        // differently from an escaped byte.
        if (u == '\\') {
            s += QStringLiteral("\\\\");
        } else if (u == '\n') {
            s += QStringLiteral("\\n");
        } else if (u == '\r') {
            s += QStringLiteral("\\r");
        } else if (u == '\t') {
            s += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 ||
                   u == 0x2029) {
            // The width of 2 is only a minimum: U+001B gives "\x1b", but U+2028 gives "\x2028".
            s += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            s += text.at(i);
            s += text.at(++i);
        } else if (isEscapedByte(u)) {
            s += QStringLiteral("\\x%1").arg(int(u - kEscapedByte), 2, 16, QLatin1Char('0'));
        } else if (QChar::isSurrogate(u)) {
            s += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            s += text.at(i);
        }
    }
    return s;
}

QString shownPath(const QString &path)
{
    // Converting to '/' first keeps Windows separators from being doubled as backslashes. On Linux
    // both conversions do nothing, so a backslash inside a name shows as "\\".
    return QDir::toNativeSeparators(escapedText(QDir::fromNativeSeparators(path)));
}

} // namespace fl
