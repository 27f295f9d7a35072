#include "platform/namedlock.h"

#include <QDir>
#include <QLockFile>

namespace fl {

void createNamedLock(const QString &name)
{
    // Held until the process ends; released by the static's destructor.
    static QLockFile lock(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    (void)lock.tryLock(0);
}

} // namespace fl
