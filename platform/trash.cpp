#include "platform/trash.h"

#include "platform/fileutil.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#ifndef Q_OS_WIN
// GIO's headers use the word as a member name; nothing here is a QObject.
#undef signals
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>
#endif

namespace fl {
namespace {

#ifndef Q_OS_WIN
// The error number GIO translated the system's error from, where there is
// one; its message stays the reason shown to the user.
int errnoOf(const GError *error)
{
    if (error->domain != G_IO_ERROR)
        return 0;
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
        return ENOENT;
    case G_IO_ERROR_EXISTS:
        return EEXIST;
    case G_IO_ERROR_IS_DIRECTORY:
        return EISDIR;
    case G_IO_ERROR_NOT_DIRECTORY:
        return ENOTDIR;
    case G_IO_ERROR_FILENAME_TOO_LONG:
        return ENAMETOOLONG;
    case G_IO_ERROR_INVALID_FILENAME:
        return EINVAL;
    case G_IO_ERROR_TOO_MANY_LINKS:
        return ELOOP;
    case G_IO_ERROR_NO_SPACE:
        return ENOSPC;
    case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    case G_IO_ERROR_BUSY:
        return EBUSY;
    case G_IO_ERROR_READ_ONLY:
        return EROFS;
    default:
        return 0;
    }
}
#endif

} // namespace

bool moveFileToTrash(const QString &path, int *errorCode, QString *reason)
{
    int code = 0;
    QString words;
    bool moved = false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        code = ENOENT;
    } else {
#ifdef Q_OS_WIN
        errno = 0;
        moved = QFile::moveToTrash(path);
        if (!moved)
            code = errno ? errno : EIO;
#else
        // Qt's own moveToTrash (6.4) puts the file under the current folder
        // when the user's trash does not exist yet, and retries without end
        // on a name whose trash entry would pass the length limit.
        GFile *file = g_file_new_for_path(QFile::encodeName(path).constData());
        GError *error = nullptr;
        moved = g_file_trash(file, nullptr, &error) != FALSE;
        g_object_unref(file);
        if (error) {
            code = errnoOf(error);
            words = QString::fromUtf8(error->message);
            g_error_free(error);
        }
#endif
    }
    if (errorCode)
        *errorCode = moved ? 0 : code;
    if (reason)
        *reason = moved ? QString() : words;
    return moved;
}

#ifndef Q_OS_WIN
namespace {

// The name the trash gives the n-th file of one name (GIO's way, so that
// the trash's other users read it as their own): "clip.mp4", "clip.2.mp4".
QByteArray trashName(const QByteArray &name, int n)
{
    if (n == 1)
        return name;
    const qsizetype dot = name.indexOf('.');
    if (dot < 0)
        return name + '.' + QByteArray::number(n);
    return name.left(dot) + '.' + QByteArray::number(n) + name.mid(dot);
}

// Renames the trash's entry `trashed` ("<trash>/files/<name>") and its
// record ("<trash>/info/<name>.trashinfo") so that the entry is listed as
// the file `shownAs` of the same folder: a name of its own in the trash,
// and the record's Path with that file name. An errno on failure, 0 when
// done; on failure nothing has changed.
int nameTrashedAs(const QByteArray &trashed, const QString &shownAs)
{
    const qsizetype slash = trashed.lastIndexOf('/');
    const QByteArray filesDir = trashed.left(slash);
    const QByteArray entry = trashed.mid(slash + 1);
    if (!filesDir.endsWith("/files"))
        return EINVAL;
    const QByteArray infoDir = filesDir.chopped(5) + "info";
    const QByteArray oldInfo = infoDir + '/' + entry + ".trashinfo";
    QFile record(QFile::decodeName(oldInfo));
    if (!record.open(QIODevice::ReadOnly))
        return ENOENT;
    QList<QByteArray> lines = record.read(64 * 1024).split('\n');
    record.close();
    const QByteArray name = QFile::encodeName(QFileInfo(shownAs).fileName());
    bool found = false;
    for (QByteArray &line : lines) {
        if (!line.startsWith("Path="))
            continue;
        // The record's path is escaped as a URI's; the file name is its
        // last part whether the path is whole or relative to its volume.
        const qsizetype cut = line.lastIndexOf('/');
        line = (cut >= 5 ? line.left(cut + 1) : QByteArray("Path=")) + name.toPercentEncoding();
        found = true;
    }
    if (!found)
        return EINVAL;
    const QByteArray content = lines.join('\n');
    for (int n = 1; n <= 1000; ++n) {
        const QByteArray candidate = trashName(name, n);
        const QByteArray info = infoDir + '/' + candidate + ".trashinfo";
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const bool written =
            ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size()) &&
            ::fsync(fd) == 0;
        ::close(fd);
        if (written && renameNoReplace(QFile::decodeName(trashed),
                                       QFile::decodeName(filesDir + '/' + candidate))) {
            ::unlink(oldInfo.constData());
            return 0;
        }
        const int e = written ? errno : EIO;
        ::unlink(info.constData());
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

} // namespace
#endif

bool moveFileToTrashAs(const QString &path, const QString &shownAs, int *errorCode, QString *reason)
{
    int code = 0;
    QString words;
#ifdef Q_OS_WIN
    // The Recycle Bin records where a file was: it goes from its own name.
    if (!renameNoReplace(path, shownAs)) {
        code = errno ? errno : EEXIST;
    } else if (!moveFileToTrash(shownAs, &code, &words)) {
        renameNoReplace(shownAs, path);
    } else {
        return true;
    }
#else
    const QByteArray native = QFile::encodeName(path);
    // A handle that follows the file wherever the trash puts it.
    const int fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        code = errno;
    } else if (moveFileToTrash(path, &code, &words)) {
        char where[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), where, sizeof where - 1);
        ::close(fd);
        // Should the system not say where the file went, it is in the trash
        // under the name it had.
        if (n <= 0)
            return true;
        const QByteArray trashed(where, n);
        code = nameTrashedAs(trashed, shownAs);
        if (code == 0)
            return true;
        // The trash cannot list it under its own name: it comes back out,
        // so nothing is in the trash under a name the user never gave it.
        const qsizetype slash = trashed.lastIndexOf('/');
        const QByteArray info =
            trashed.left(slash).chopped(5) + "info/" + trashed.mid(slash + 1) + ".trashinfo";
        if (!renameNoReplace(QFile::decodeName(trashed), path))
            return true;
        ::unlink(info.constData());
        words.clear();
    } else {
        ::close(fd);
    }
#endif
    if (errorCode)
        *errorCode = code;
    if (reason)
        *reason = words;
    return false;
}

TrashAvailability trashAvailability([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_WIN
    // Every local volume has a Recycle Bin; where it has none, the system
    // deletes the file instead, which the placement reports.
    return TrashAvailability::Available;
#else
    // GIO keeps "<name>.trashinfo" beside the file in the trash, and
    // "<name>.<n>.trashinfo" when the name is taken there already: the name
    // must leave room for both within the 255 bytes of a file name.
    constexpr int kTrashInfoSuffix = 10; // ".trashinfo"
    constexpr int kNumberRoom = 3;       // ".<n>" for a name taken up to 99 times
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    if (name.size() + kTrashInfoSuffix + kNumberRoom > 255)
        return TrashAvailability::NameTooLong;
    // GIO's own answer: false on volumes it will not trash on (system
    // internal mounts such as tmpfs, volumes without a trash folder it may
    // make, read-only ones).
    GFile *file = g_file_new_for_path(QFile::encodeName(path).constData());
    GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    g_object_unref(file);
    if (!info)
        return TrashAvailability::Available; // not there: the placement will say so
    const bool can = !g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH) ||
                     g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
    g_object_unref(info);
    return can ? TrashAvailability::Available : TrashAvailability::NoTrashOnVolume;
#endif
}

} // namespace fl
