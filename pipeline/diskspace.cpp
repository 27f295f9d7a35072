#include "pipeline/diskspace.h"

#include "localisation/catalogue.h"
#include "pipeline/runsummary.h"
#include "platform/testhook.h"

#include <QDir>
#include <QMap>
#include <QStorageInfo>

namespace fl {
namespace {

struct FreeSpaceTag;
using FreeSpaceHook = TestHook<FreeSpaceTag, qint64(const QString &)>;

// The existing folder nearest to `folder` (a destination may not exist yet).
QString existingFolder(const QString &folder)
{
    QDir d(folder);
    while (!d.exists() && !d.isRoot() && d.cdUp()) {
    }
    return d.absolutePath();
}

} // namespace

qint64 freeBytes(const QString &folder)
{
    if (FreeSpaceHook::isSet())
        return FreeSpaceHook::get()(folder);
    const QStorageInfo storage(existingFolder(folder));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString checkFreeSpace(const QList<SpaceNeed> &needs)
{
    // Needs on the same file system add up.
    struct Volume
    {
        QString folder;
        qint64 need = 0;
        qint64 free = -1;
    };
    QMap<QString, Volume> volumes;
    for (const SpaceNeed &n : needs) {
        QString key = QDir::cleanPath(n.folder);
        if (!FreeSpaceHook::isSet()) {
            const QStorageInfo storage(existingFolder(n.folder));
            if (storage.isValid())
                key = QString::fromUtf8(storage.device()) + QLatin1Char('|') + storage.rootPath();
        }
        Volume &v = volumes[key];
        if (v.folder.isEmpty()) {
            v.folder = n.folder;
            v.free = freeBytes(n.folder);
        }
        v.need += n.bytes;
    }
    for (const Volume &v : std::as_const(volumes)) {
        if (v.free >= 0 && v.need > v.free) {
            return translateText("Not enough free space in %1: %2 needed, %3 free.")
                .arg(QDir::toNativeSeparators(v.folder), sizeToText(v.need), sizeToText(v.free));
        }
    }
    return {};
}

void setFreeSpaceForTests(std::function<qint64(const QString &)> freeSpace)
{
    FreeSpaceHook::set(std::move(freeSpace));
}

} // namespace fl
