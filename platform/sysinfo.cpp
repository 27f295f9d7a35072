#include "platform/sysinfo.h"

#include <QLocale>
#include <QSysInfo>

namespace fl {

QString readMachineGuid()
{
    return QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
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

} // namespace fl
