#pragma once

#include <QString>

namespace fl {

// The folder of per-user files (settings.ini, the restart script, the
// videos' work folders, the records of placements under way and of results
// put in place), ending in '/': the executable's folder when a file can be
// created there, else the user's data folder + company + product.
QString chooseDataFolder(const QString &executableFolder, const QString &company,
                         const QString &product);

const QString &dataFolder();
void setDataFolder(const QString &folder);

} // namespace fl
