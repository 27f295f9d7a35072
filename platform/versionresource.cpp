/*
 * Reads an executable's version block and answers queries in the paths that Windows' VerQueryValue
 * takes. On Windows the system's version API supplies the block and answers queries. Elsewhere,
 * readVersionSection maps the file, elfSection finds the named ELF section, and read parses its
 * text into a case-insensitive table. A caller asks stringPrefix first, because its result is the
 * prefix that string expects.
 */
#include "platform/versionresource.h"

#include "platform/oserror.h"

#include <QFile>
#include <QStringList>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fl {
namespace {

// Copies a T from `offset` only when all of its bytes lie inside `data`. The bytes are taken in
// the order they lie, so the file's byte order must match the machine's.
template <typename T> bool readAt(const QByteArray &data, qint64 offset, T *out)
{
    if (offset < 0 || offset + qint64(sizeof(T)) > data.size())
        return false;
    std::memcpy(out, data.constData() + offset, sizeof(T));
    return true;
}

// Minimal ELF reader: finds a section by name in a 64- or 32-bit
// little-endian file.
std::optional<QByteArray> elfSection(const QByteArray &data, const char *name, QString *error)
{
    if (data.size() < 64 || !data.startsWith("\x7f"
                                             "ELF")) {
        *error = QStringLiteral("not an executable file");
        return std::nullopt;
    }
    // Byte 4 of the header is the class: 2 selects the 64-bit field offsets and any other value is
    // read as 32-bit. Byte 5 must be 1, little-endian, because readAt does no swapping.
    const bool is64 = data[4] == 2;
    if (data[5] != 1) {
        *error = QStringLiteral("unsupported byte order");
        return std::nullopt;
    }
    quint64 shoff = 0;
    quint16 shentsize = 0, shnum = 0, shstrndx = 0;
    bool ok = true;
    if (is64) {
        ok = readAt(data, 0x28, &shoff) && readAt(data, 0x3A, &shentsize) &&
             readAt(data, 0x3C, &shnum) && readAt(data, 0x3E, &shstrndx);
    } else {
        quint32 off32 = 0;
        ok = readAt(data, 0x20, &off32) && readAt(data, 0x2E, &shentsize) &&
             readAt(data, 0x30, &shnum) && readAt(data, 0x32, &shstrndx);
        shoff = off32;
    }
    if (!ok || shnum == 0 || shstrndx >= shnum) {
        *error = QStringLiteral("damaged section table");
        return std::nullopt;
    }
    auto section = [&](quint16 i, quint32 *nameOff, quint64 *off, quint64 *size) {
        // Entry i lies at shoff + i × shentsize, so with shoff 0x1000 and 64-byte entries, entry 3
        // starts at 0x10C0. A read past the end fails.
        const qint64 base = qint64(shoff) + qint64(i) * shentsize;
        if (is64)
            return readAt(data, base, nameOff) && readAt(data, base + 0x18, off) &&
                   readAt(data, base + 0x20, size);
        quint32 o = 0, s = 0;
        const bool r = readAt(data, base, nameOff) && readAt(data, base + 0x10, &o) &&
                       readAt(data, base + 0x14, &s);
        *off = o;
        *size = s;
        return r;
    };
    quint32 strName = 0;
    quint64 strOff = 0, strSize = 0;
    if (!section(shstrndx, &strName, &strOff, &strSize) ||
        strOff + strSize > quint64(data.size())) {
        *error = QStringLiteral("damaged section table");
        return std::nullopt;
    }
    const QByteArray wanted(name);
    for (quint16 i = 0; i < shnum; ++i) {
        quint32 nameOff = 0;
        quint64 off = 0, size = 0;
        if (!section(i, &nameOff, &off, &size) || nameOff >= strSize)
            continue;
        const char *n = data.constData() + strOff + nameOff;
        const qsizetype maxLen = qsizetype(strSize - nameOff);
        // qstrnlen stops at the end of the string table, so a name missing its terminator is never
        // read beyond it. The equal-length test stops a longer name that merely starts with the
        // wanted one from matching.
        if (qsizetype(qstrnlen(n, maxLen)) == wanted.size() &&
            wanted == QByteArray(n, wanted.size())) {
            // The first section with the wanted name is the answer. If that section reaches past
            // the end of the file, the result is an error rather than a search for another
            // section.
            if (off + size > quint64(data.size())) {
                *error = QStringLiteral("version block lies outside the file");
                return std::nullopt;
            }
            return data.mid(qsizetype(off), qsizetype(size));
        }
    }
    *error = QStringLiteral("the file has no version block");
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> readVersionSection(const QString &file, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return std::nullopt;
    }
    // Map rather than read: executables can be large and only the headers
    // and one section are needed.
    const qint64 size = f.size();
    uchar *mapped = f.map(0, size);
    if (!mapped) {
        *error = f.errorString();
        return std::nullopt;
    }
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
    std::optional<QByteArray> result = elfSection(view, kVersionSectionName, error);
    if (result)
        result->detach(); // copy out before the mapping goes away
    f.unmap(mapped);
    return result;
}

#ifdef Q_OS_WIN

std::optional<VersionBlock> VersionBlock::read(const QString &file, QString *error)
{
    const auto *name = reinterpret_cast<LPCWSTR>(file.utf16());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    VersionBlock block;
    // A size of 0 means the system found no version data. The buffer then stays empty and the
    // system's last error becomes the message.
    block.m_data.resize(qsizetype(size));
    if (size == 0 || !GetFileVersionInfoW(name, 0, size, block.m_data.data())) {
        *error = OsError::last().text();
        return std::nullopt;
    }
    return block;
}

QString VersionBlock::stringPrefix() const
{
    void *value = nullptr;
    UINT length = 0;
    // The translation table holds pairs of 16-bit words, language then code page. Fewer than 4
    // bytes means not even one pair, and only the first pair is used.
    if (!VerQueryValueW(m_data.constData(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 4)
        return {};
    const auto *words = static_cast<const WORD *>(value);
    return QStringLiteral("\\StringFileInfo\\%1%2\\")
        .arg(words[0], 4, 16, QLatin1Char('0'))
        .arg(words[1], 4, 16, QLatin1Char('0'));
}

QString VersionBlock::string(const QString &prefix, const QString &name) const
{
    void *value = nullptr;
    UINT length = 0;
    const QString path = prefix + name;
    if (!VerQueryValueW(m_data.constData(), reinterpret_cast<LPCWSTR>(path.utf16()), &value,
                        &length) ||
        length == 0)
        return {};
    // The value is read up to its terminator, capped at the reported length in characters, then
    // stripped of surrounding spaces.
    return QString::fromWCharArray(static_cast<const wchar_t *>(value)).left(int(length)).trimmed();
}

std::optional<std::pair<int, int>> VersionBlock::fixedVersion() const
{
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_data.constData(), L"\\", reinterpret_cast<void **>(&info), &length) ||
        !info || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    return std::make_pair(int(HIWORD(info->dwFileVersionMS)), int(LOWORD(info->dwFileVersionMS)));
}

#else

std::optional<VersionBlock> VersionBlock::read(const QString &file, QString *error)
{
    const std::optional<QByteArray> raw = readVersionSection(file, error);
    if (!raw)
        return std::nullopt;
    // A list of "query=value" lines, the query being the path that
    // VerQueryValue takes on Windows ("\StringFileInfo\040904E4\CompanyName").
    QByteArray bytes = *raw;
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // The trimmed first line must be the block's marker. It has no '=', so it never becomes an
    // entry.
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("FLVI")) {
        *error = QStringLiteral("the version block is damaged");
        return std::nullopt;
    }
    VersionBlock block;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=', or beginning with it, are skipped. A value keeps its case and spaces,
        // and a repeated query keeps the last line's value.
        if (eq > 0)
            block.m_values.insert(line.left(eq).toLower(), line.mid(eq + 1)); // queries ignore case
    }
    return block;
}

QString VersionBlock::stringPrefix() const
{
    const QString translation = m_values.value(QStringLiteral("\\varfileinfo\\translation"));
    bool ok = false;
    const uint both = translation.toUInt(&ok, 16);
    // Exactly eight hex digits are required: "040904E4" gives 0x040904E4, which is split into 0409
    // and 04e4.
    if (translation.size() != 8 || !ok)
        return {};
    // Language word, then code-page word, four hex digits each.
    return QStringLiteral("\\StringFileInfo\\%1%2\\")
        .arg(both >> 16, 4, 16, QLatin1Char('0'))
        .arg(both & 0xFFFF, 4, 16, QLatin1Char('0'));
}

// Lower-casing the whole path lets the mixed-case prefix from stringPrefix match keys, which read
// stored in lower case.
QString VersionBlock::string(const QString &prefix, const QString &name) const
{
    return m_values.value((prefix + name).toLower());
}

std::optional<std::pair<int, int>> VersionBlock::fixedVersion() const
{
    const QStringList parts =
        m_values.value(QStringLiteral("\\fixedfileversion")).split(QLatin1Char('.'));
    bool okMajor = false, okMinor = false;
    if (parts.size() < 2)
        return std::nullopt;
    const int major = parts[0].toInt(&okMajor);
    const int minor = parts[1].toInt(&okMinor);
    if (!okMajor || !okMinor || major < 0 || major > 65535 || minor < 0 || minor > 65535)
        return std::nullopt;
    return std::make_pair(major, minor);
}

#endif

} // namespace fl
