#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>

namespace fl {

// Name of the section that carries the version block in our executables
// (the VERSIONINFO resource plays this part on Windows).
inline constexpr const char kVersionSectionName[] = ".fl_version";

// Reads the raw version block of an executable file. Returns nothing and sets
// `error` when the file cannot be read or carries no block.
std::optional<QByteArray> readVersionSection(const QString &file, QString *error);

// An executable's version block, read the platform's way (the VERSIONINFO
// resource on Windows, our own section elsewhere), queried with the paths
// Windows' VerQueryValue takes.
class VersionBlock
{
public:
    // Nothing, with `error` set, when the file has no readable block.
    static std::optional<VersionBlock> read(const QString &file, QString *error);

    // "\StringFileInfo\<lang><codepage>\" of the block's first translation;
    // empty when it names none.
    QString stringPrefix() const;
    // A string field under that prefix ("CompanyName"); empty when absent.
    QString string(const QString &prefix, const QString &name) const;
    // Major and minor of the fixed file version, when the block has one.
    std::optional<std::pair<int, int>> fixedVersion() const;

private:
    QByteArray m_data;                // Windows: the resource
    QHash<QString, QString> m_values; // elsewhere: query (lower case) -> value
};

} // namespace fl
