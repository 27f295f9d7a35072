/*
 * Chooses and holds the program-wide data folder. chooseDataFolder picks a path, setDataFolder
 * stores it with a trailing separator in a function-local static, and dataFolder returns it, empty
 * until setDataFolder is called.
 */
#include "core/datafolder.h"

#include "platform/fileutil.h"

#include <QDir>
#include <QStandardPaths>

namespace fl {
namespace {

QString &current()
{
    static QString folder;
    return folder;
}

} // namespace

QString chooseDataFolder(const QString &executableFolder, const QString &company,
                         const QString &product)
{
    // The executable's folder wins whenever it is writable; the company/product path is used
    // otherwise.
    if (isDirectoryWritable(executableFolder))
        return withTrailingSeparator(executableFolder);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir dir(home);
    // Failures (for example because the folders exist) are not reported.
    dir.mkpath(company + QLatin1Char('/') + product);
    return withTrailingSeparator(home + QLatin1Char('/') + company + QLatin1Char('/') + product);
}

const QString &dataFolder()
{
    return current();
}

void setDataFolder(const QString &folder)
{
    current() = withTrailingSeparator(folder);
}

} // namespace fl
