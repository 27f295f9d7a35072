#include "platform/trash.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace fl {

bool moveFileToTrash(const QString &path, int *errorCode)
{
    int dummy = 0;
    if (!errorCode)
        errorCode = &dummy;
    *errorCode = 0;
    if (!QFileInfo::exists(path)) {
        *errorCode = ENOENT;
        return false;
    }
    errno = 0;
    if (QFile::moveToTrash(path))
        return true;
    *errorCode = errno ? errno : EIO;
    return false;
}

} // namespace fl
