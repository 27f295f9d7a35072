#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace fl {

// Name of the section that carries the version block in our executables
// (the VERSIONINFO resource plays this part on Windows).
inline constexpr const char kVersionSectionName[] = ".fl_version";

// Reads the raw version block of an executable file. Returns nothing and sets
// `error` when the file cannot be read or carries no block.
std::optional<QByteArray> readVersionSection(const QString &file, QString *error);

} // namespace fl
