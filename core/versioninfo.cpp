#include "core/versioninfo.h"

#include "platform/versionresource.h"

#include <QHash>
#include <QStringList>

#ifdef Q_OS_WIN
#include "platform/oserror.h"

#include <vector>
#include <windows.h>
#endif

namespace fl {
namespace {

#ifdef Q_OS_WIN
// The VERSIONINFO resource, read with the system's own calls.
std::vector<char> readVersionResource(const QString &file)
{
    const auto *name = reinterpret_cast<LPCWSTR>(file.utf16());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    if (size == 0)
        throw VersionInfoError(OsError::last().text());
    std::vector<char> buffer(size);
    if (!GetFileVersionInfoW(name, 0, size, buffer.data()))
        throw VersionInfoError(OsError::last().text());
    return buffer;
}

QString queryString(std::vector<char> &block, const QString &path)
{
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), reinterpret_cast<LPCWSTR>(path.utf16()), &value, &length) ||
        length == 0)
        return {};
    return QString::fromWCharArray(static_cast<const wchar_t *>(value)).left(int(length)).trimmed();
}
#endif

#ifndef Q_OS_WIN
// The block is a list of "query=value" lines, the query being the path that
// VerQueryValue takes on Windows ("\StringFileInfo\040904E4\CompanyName").
QHash<QString, QString> parseBlock(const QString &file)
{
    QString error;
    const std::optional<QByteArray> raw = readVersionSection(file, &error);
    if (!raw)
        throw VersionInfoError(QStringLiteral("%1: %2").arg(file, error));
    QByteArray bytes = *raw;
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("FLVI"))
        throw VersionInfoError(QStringLiteral("%1: the version block is damaged").arg(file));
    QHash<QString, QString> values;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).toLower(), line.mid(eq + 1)); // queries ignore case
    }
    return values;
}
#endif

} // namespace

TEXEVersionData GetEXEVersionData(const QString &file)
{
#ifdef Q_OS_WIN
    std::vector<char> resource = readVersionResource(file);
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(resource.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 4)
        throw VersionInfoError(OsError::last().text());
    const auto *words = static_cast<const WORD *>(value);
    const QString prefix = QStringLiteral("\\StringFileInfo\\%1%2\\")
                               .arg(words[0], 4, 16, QLatin1Char('0'))
                               .arg(words[1], 4, 16, QLatin1Char('0'));
    auto field = [&](const char *name) {
        return queryString(resource, prefix + QString::fromLatin1(name));
    };
#else
    const QHash<QString, QString> block = parseBlock(file);
    const QString translation = block.value(QStringLiteral("\\varfileinfo\\translation"));
    bool ok = false;
    const uint both = translation.toUInt(&ok, 16);
    if (translation.size() != 8 || !ok)
        throw VersionInfoError(
            QStringLiteral("%1: the version block has no translation").arg(file));
    // Language word, then code-page word, four hex digits each.
    const QString lang = QStringLiteral("%1%2")
                             .arg(both >> 16, 4, 16, QLatin1Char('0'))
                             .arg(both & 0xFFFF, 4, 16, QLatin1Char('0'));
    const QString prefix = QStringLiteral("\\StringFileInfo\\") + lang + QLatin1Char('\\');
    auto field = [&](const char *name) {
        return block.value((prefix + QString::fromLatin1(name)).toLower(), QString());
    };
#endif
    TEXEVersionData d;
    d.CompanyName = field("CompanyName");
    d.FileDescription = field("FileDescription");
    d.FileVersion = field("FileVersion");
    d.InternalName = field("InternalName");
    d.LegalCopyright = field("LegalCopyright");
    d.LegalTrademarks = field("LegalTrademarks");
    d.OriginalFileName = field("OriginalFilename");
    d.ProductName = field("ProductName");
    d.ProductVersion = field("ProductVersion");
    d.Comments = field("Comments");
    d.PrivateBuild = field("PrivateBuild");
    d.SpecialBuild = field("SpecialBuild");
    return d;
}

FixedFileVersion readFixedFileVersion(const QString &file)
{
    FixedFileVersion v;
#ifdef Q_OS_WIN
    try {
        std::vector<char> resource = readVersionResource(file);
        VS_FIXEDFILEINFO *info = nullptr;
        UINT length = 0;
        if (VerQueryValueW(resource.data(), L"\\", reinterpret_cast<void **>(&info), &length) &&
            info && length >= sizeof(VS_FIXEDFILEINFO)) {
            v.major = int(HIWORD(info->dwFileVersionMS));
            v.minor = int(LOWORD(info->dwFileVersionMS));
        }
    } catch (const VersionInfoError &) {
    }
#else
    try {
        const QStringList parts =
            parseBlock(file).value(QStringLiteral("\\fixedfileversion")).split(QLatin1Char('.'));
        bool okMajor = false, okMinor = false;
        if (parts.size() >= 2) {
            const int major = parts[0].toInt(&okMajor);
            const int minor = parts[1].toInt(&okMinor);
            if (okMajor && okMinor && major >= 0 && major <= 65535 && minor >= 0 &&
                minor <= 65535) {
                v.major = major;
                v.minor = minor;
            }
        }
    } catch (const VersionInfoError &) {
    }
#endif
    return v;
}

} // namespace fl
