#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace fl {

// The small per-user store of the update check, read and written by section
// and name. By default the platform's native store under "ZELMORA" /
// "Frameloom" (the registry on Windows, ~/.config/ZELMORA/Frameloom.conf on
// Linux); given a file name, an INI file there instead (used by tests).
class RegistrySettings
{
public:
    explicit RegistrySettings(const QString &iniFile = {});
    ~RegistrySettings();

    // False when the store cannot be written (its folder or key is missing
    // and cannot be created); reads then give their defaults.
    bool isOpen() const;

    QString readString(const QString &section, const QString &name, const QString &def) const;
    int readInteger(const QString &section, const QString &name, int def) const;
    void writeString(const QString &section, const QString &name, const QString &value);
    void writeInteger(const QString &section, const QString &name, int value);
    // Writes pending changes out; false when that failed.
    bool flush();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace fl
