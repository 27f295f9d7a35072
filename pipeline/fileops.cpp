#include "pipeline/fileops.h"

#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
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

// A new or renamed name is on disk only once its folder is: without this a
// power cut after a rename can bring back the state before it. Windows
// writes the folder with MOVEFILE_WRITE_THROUGH instead.
void flushFolderOf([[maybe_unused]] const QString &path)
{
#ifndef Q_OS_WIN
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    if (QFile::rename(from, to)) {
        flushFolderOf(to);
        return true;
    }
    *error = lastOr(QFileInfo::exists(to) ? EEXIST : EIO);
    return false;
}

bool FileOps::replace(const QString &from, const QString &to, OsError *error)
{
#ifdef Q_OS_WIN
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = OsError::last();
    return false;
#else
    errno = 0;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        flushFolderOf(to);
        return true;
    }
    *error = lastOr(EIO);
    return false;
#endif
}

bool FileOps::moveToTrash(const QString &path, OsError *error)
{
    int code = 0;
    QString reason;
    if (moveFileToTrash(path, &code, &reason))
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
    static FileOps ops;
    return ops;
}

} // namespace fl
