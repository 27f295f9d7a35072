#include "pipeline/fileops.h"

#include "platform/trash.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fl {
namespace {

// The errno left by the failing call, or a general one when Qt gave none.
OsError lastOr(int fallback)
{
    const int e = errno;
    return OsError::fromCode(e ? e : fallback);
}

bool flushToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

bool FileOps::copy(const QString &from, const QString &to, OsError *error)
{
    QFile in(from);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly)) {
        *error = lastOr(ENOENT);
        return false;
    }
    QFile out(to);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = lastOr(EEXIST);
        return false;
    }
    auto fail = [&](int fallback) {
        *error = lastOr(fallback);
        out.close();
        QFile::remove(to);
        return false;
    };
    QByteArray buffer;
    for (;;) {
        errno = 0;
        buffer = in.read(1 << 20);
        if (buffer.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return fail(EIO);
            break;
        }
        errno = 0;
        if (out.write(buffer) != buffer.size())
            return fail(EIO);
    }
    errno = 0;
    if (!flushToDisk(out))
        return fail(EIO);
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(EIO);
    return true;
}

bool FileOps::remove(const QString &path, OsError *error)
{
    errno = 0;
    if (QFile::remove(path))
        return true;
    *error = lastOr(QFileInfo::exists(path) ? EACCES : ENOENT);
    return false;
}

bool FileOps::rename(const QString &from, const QString &to, OsError *error)
{
    errno = 0;
    if (QFile::rename(from, to))
        return true;
    *error = lastOr(QFileInfo::exists(to) ? EEXIST : EIO);
    return false;
}

bool FileOps::moveToTrash(const QString &path, OsError *error)
{
    int code = 0;
    if (moveFileToTrash(path, &code))
        return true;
    *error = OsError::fromCode(code);
    return false;
}

bool FileOps::exists(const QString &path)
{
    // A dangling link or a folder also blocks the name.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

FileOps &FileOps::system()
{
    static FileOps ops;
    return ops;
}

} // namespace fl
