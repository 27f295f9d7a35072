#pragma once

#include <QString>

namespace fl {

// The folder of per-user files (settings.ini, the encoder's temporary output,
// the restart script), ending in '/': the executable's folder when a file can
// be created there, else the user's data folder + company + product.
QString chooseDataFolder(const QString &executableFolder, const QString &company,
                         const QString &product);

const QString &dataFolder();
void setDataFolder(const QString &folder);

} // namespace fl
