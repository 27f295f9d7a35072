#include "platform/sysinfo.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace fl {
namespace {

// The machine identifier is confidential: whoever knows it can recognise the
// machine in anything else that uses it, and machine-id(5) forbids sending
// it over a network. Programs that need a stable identifier send an HMAC of
// it under a key of their own instead, so that each program's identifier
// stands apart from every other's. This key is Frameloom's (128 random
// bits, drawn once). It is no secret and must never change: a new key would
// make every machine look new to the service.
const QByteArray DeviceKey = QByteArray::fromHex("d0a9d02a0caf5f7551b53641e50a7f00");

} // namespace

QByteArray readMachineId()
{
    return QSysInfo::machineUniqueId().trimmed();
}

QString deviceGuidOf(const QByteArray &machineId)
{
    // A machine without an identifier is told as such; hashing nothing
    // would give every such machine the same identifier.
    if (machineId.isEmpty())
        return {};
    const QByteArray mac =
        QMessageAuthenticationCode::hash(machineId, DeviceKey, QCryptographicHash::Sha256)
            .left(16)
            .toHex();
    return QString::fromLatin1(mac.left(8) + '-' + mac.mid(8, 4) + '-' + mac.mid(12, 4) + '-' +
                               mac.mid(16, 4) + '-' + mac.mid(20));
}

QString deviceGuid()
{
    return deviceGuidOf(readMachineId());
}

QString localeCodeOf(const QLocale &locale)
{
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage ||
        locale.territory() == QLocale::AnyTerritory)
        return QStringLiteral("xx");
    const QString language = QLocale::languageToCode(locale.language());
    const QString territory = QLocale::territoryToCode(locale.territory());
    if (language.isEmpty() || territory.isEmpty())
        return QStringLiteral("xx");
    return language + QLatin1Char('-') + territory;
}

QString localeCode()
{
    // Taken once: the locale as it was when the program started, so a later
    // change of the system's locale does not change what the service is told.
    static const QString code = localeCodeOf(QLocale::system());
    return code;
}

QString formatOsDescription(const QString &productName, const QString &kernelVersion, int wordSize)
{
    const QStringList parts = kernelVersion.split(QLatin1Char('.'));
    const QString major = parts.value(0, QStringLiteral("0"));
    const QString minor = parts.value(1, QStringLiteral("0"));
    const QString build =
        parts.size() > 2 ? kernelVersion.section(QLatin1Char('.'), 2) : QStringLiteral("0");
    const QString edition =
        wordSize == 64 ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition");
    return productName + QStringLiteral(" (Version ") + major + QLatin1Char('.') + minor +
           QStringLiteral(", Build ") + build + QStringLiteral(", ") + edition + QLatin1Char(')');
}

QString osDescription()
{
    QString name = QSysInfo::prettyProductName();
#ifdef Q_OS_WIN
    // prettyProductName carries the version in parentheses; the pattern
    // wants the release name alone ("Windows 10").
    name = QStringLiteral("Windows ") + QSysInfo::productVersion();
#endif
    return formatOsDescription(name, QSysInfo::kernelVersion(), QSysInfo::WordSize);
}

ScriptKind nativeScriptKind()
{
#ifdef Q_OS_WIN
    return ScriptKind::WindowsBatch;
#else
    return ScriptKind::PosixShell;
#endif
}

} // namespace fl
