#include "platform/namedlock.h"

#include <QDir>

namespace fl {

void createNamedLock(const QString &name)
{
    // Held until the process ends; released by the static's destructor.
    static const std::unique_ptr<QLockFile> lock =
        takeProcessLock(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
}

std::unique_ptr<QLockFile> takeProcessLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

} // namespace fl
