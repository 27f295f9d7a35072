#include "platform/trash.h"

#include "platform/filenames.h"
#include "platform/fileutil.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#ifndef Q_OS_WIN
// GIO's headers use the word as a member name; nothing here is a QObject.
#undef signals
#include <gio/gio.h>
#endif

namespace fl {
namespace {

#ifndef Q_OS_WIN
// The error number behind a GIO error, so that the number shown and the
// words shown are the same error's. GIO's error codes do not say it (one code
// stands for both EACCES and EPERM), but where the system refused, GIO's
// message ends with the system's own words for the error: the number is
// the one whose words those are. 0 when the message ends otherwise.
int errnoOf(const GError *error)
{
    if (error->domain != G_IO_ERROR || !error->message)
        return 0;
    const QByteArray message(error->message);
    int found = 0;
    qsizetype longest = 0;
    for (int code = 1; code < 200; ++code) {
        const QByteArray words(g_strerror(code));
        // Numbers the system has no words for all read "Unknown error N".
        if (words.size() > longest && message.endsWith(words) &&
            !words.startsWith("Unknown error")) {
            found = code;
            longest = words.size();
        }
    }
    return found;
}
#endif

} // namespace

bool moveFileToTrash(const QString &path, int *errorCode, QString *reason)
{
    int code = 0;
    QString words;
    bool moved = false;
    if (!pathExists(path)) {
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
        GFile *file = g_file_new_for_path(nativePath(path).constData());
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
    const QByteArray name = nativePath(QFileInfo(path).fileName());
    if (name.size() + kTrashInfoSuffix + kNumberRoom > 255)
        return TrashAvailability::NameTooLong;
    // GIO's own answer: false on volumes it will not trash on (system
    // internal mounts such as tmpfs, volumes without a trash folder it may
    // make, read-only ones).
    GFile *file = g_file_new_for_path(nativePath(path).constData());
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
