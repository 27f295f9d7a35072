#pragma once

#include <QString>
#include <stdexcept>

namespace fl {

// The string fields of an executable's version block, in block order.
struct TEXEVersionData
{
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString PrivateBuild;
    QString SpecialBuild;
};

class VersionInfoError : public std::runtime_error
{
public:
    explicit VersionInfoError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Reads the version block of the named executable. Throws VersionInfoError
// when the file has no block, it cannot be read, or it has no translation.
TEXEVersionData GetEXEVersionData(const QString &file);

struct FixedFileVersion
{
    int major = 65535;
    int minor = 65535;
};

// Major and minor of the fixed file version; 65535 each when unreadable.
FixedFileVersion readFixedFileVersion(const QString &file);

} // namespace fl
