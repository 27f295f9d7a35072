/*
 * Carries out FileOps's file operations for placing results. Each one clears errno before its
 * system call. On failure it turns the errno left behind into an OsError, or uses a fallback code
 * chosen from the situation when Qt set none. copy, rename, exchange and writeFile finish by
 * flushing the file or calling flushFolderOf before they report success. system() hands out one
 * shared instance.
 */
#include "pipeline/fileops.h"

#include "platform/fileutil.h"
#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>

namespace fl {
namespace {

// The errno left by the failing call, or a general one when Qt gave none.
OsError lastOr(int fallback)
{
    // Read errno straight away, before another call can overwrite it; zero means the failing Qt
    // call set nothing, so the fallback is used.
    const int e = errno;
    return OsError::fromCode(e ? e : fallback);
}

} // namespace

bool FileOps::copy(const QString &from, const QString &to, OsError *error)
{
    QFile in(from);
    // Cleared before each call so a value left by an earlier, unrelated call is not reported as
    // this one's cause.
    errno = 0;
    if (!in.open(QIODevice::ReadOnly)) {
        *error = lastOr(ENOENT);
        return false;
    }
    QFile out(to);
    errno = 0;
    // NewOnly makes the open fail when `to` already exists, so an existing file is never
    // truncated; EEXIST is the likely cause when errno is empty.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = lastOr(EEXIST);
        return false;
    }
    // Only reached after `to` was created here, so removing the partial copy never deletes a file
    // of the user's.
    auto fail = [&](int fallback) {
        *error = lastOr(fallback);
        out.close();
        QFile::remove(to);
        return false;
    };
    QByteArray buffer;
    for (;;) {
        errno = 0;
        // Reads 1 MiB (1 << 20 = 1,048,576 bytes) at a time; an empty buffer means either end of
        // file or a read error, which in.error() tells apart.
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
    // Flushed before close so the copy is on disk before the caller may remove the original.
    if (!flushToDisk(out))
        return fail(EIO);
    out.close();
    // Closing can still report a deferred write error.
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
    if (renameNoReplace(from, to)) {
        flushFolderOf(to);
        return true;
    }
    *error = lastOr(QFileInfo::exists(to) ? EEXIST : EIO);
    return false;
}

bool FileOps::exchange(const QString &a, const QString &b, OsError *error)
{
    errno = 0;
    if (exchangeFiles(a, b)) {
        flushFolderOf(b);
        return true;
    }
    *error = lastOr(EIO);
    return false;
}

bool FileOps::trashAs(const QString &path, const QString &shownAs, OsError *error)
{
    int code = 0;
    QString reason;
    if (moveFileToTrashAs(path, shownAs, &code, &reason))
        return true;
    *error = OsError::fromCode(code);
    if (!reason.isEmpty())
        error->message = reason;
    return false;
}

bool FileOps::exists(const QString &path)
{
    // A dangling link or a folder also blocks the name.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool FileOps::writeFile(const QString &path, const QByteArray &content, OsError *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder)) {
        *error = lastOr(EACCES);
        return false;
    }
    // QSaveFile writes beside the file, syncs it and renames it over the old.
    QSaveFile f(path);
    errno = 0;
    if (!f.open(QIODevice::WriteOnly)) {
        *error = lastOr(EACCES);
        return false;
    }
    errno = 0;
    if (f.write(content) != content.size()) {
        *error = lastOr(EIO);
        return false;
    }
    errno = 0;
    if (!f.commit()) {
        *error = lastOr(EIO);
        return false;
    }
    flushFolderOf(path);
    return true;
}

bool FileOps::canCreateFileIn(const QString &folder, OsError *error)
{
    // A hidden name of our own, so no file of the user's is in the way.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".fl-XXXXXX.part")));
    errno = 0;
    if (probe.open())
        return true;
    *error = lastOr(EACCES);
    return false;
}

FileOps &FileOps::system()
{
    // Built once on first call; the language makes that initialisation thread-safe.
    static FileOps ops;
    return ops;
}

} // namespace fl
