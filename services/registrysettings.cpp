/*
 * Wraps one QSettings, either the native per-user store or an INI file, and maps each section and
 * name to a "section/name" key; reads fall back to the caller's default, and writes wait in
 * QSettings until flush().
 */
#include "services/registrysettings.h"

namespace fl {
namespace {

QString keyOf(const QString &section, const QString &name)
{
    return section + QLatin1Char('/') + name;
}

} // namespace

RegistrySettings::RegistrySettings(const QString &iniFile)
{
    if (iniFile.isEmpty())
        m_settings =
            std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("ZELMORA"), QStringLiteral("Frameloom"));
    else
        m_settings = std::make_unique<QSettings>(iniFile, QSettings::IniFormat);
}

RegistrySettings::~RegistrySettings() = default;

bool RegistrySettings::isOpen() const
{
    // Both an access error and a read-only store count as not open.
    return m_settings->status() != QSettings::AccessError && m_settings->isWritable();
}

QString RegistrySettings::readString(const QString &section, const QString &name,
                                     const QString &def) const
{
    const QVariant v = m_settings->value(keyOf(section, name));
    // A missing key or a value that cannot become text gives def.
    if (!v.isValid() || !v.canConvert<QString>())
        return def;
    return v.toString();
}

int RegistrySettings::readInteger(const QString &section, const QString &name, int def) const
{
    const QVariant v = m_settings->value(keyOf(section, name));
    if (!v.isValid())
        return def;
    bool ok = false;
    // A stored "abc" fails the conversion and gives def rather than 0.
    const int i = v.toInt(&ok);
    return ok ? i : def;
}

void RegistrySettings::writeString(const QString &section, const QString &name,
                                   const QString &value)
{
    m_settings->setValue(keyOf(section, name), value);
}

void RegistrySettings::writeInteger(const QString &section, const QString &name, int value)
{
    m_settings->setValue(keyOf(section, name), value);
}

bool RegistrySettings::flush()
{
    // sync() writes pending changes and rereads the store; its status then tells whether that
    // worked.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace fl
