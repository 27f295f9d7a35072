/*
 * Lists one folder's entries and tells `visit` the name and kind of each: file, folder, link to a
 * folder, or special. On Windows Qt's directory iterator supplies each kind. Elsewhere readdir's
 * own type is used, and lstat or stat is called only for entries whose type the listing leaves
 * unknown or that are links.
 */
#include "platform/dirlist.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace fl {

bool listFolder(const QString &folder,
                const std::function<void(const QString &name, EntryKind kind)> &visit)
{
#ifdef Q_OS_WIN
    // A path that is no folder gives false here, just as a failing opendir does in the other
    // branch.
    if (!QFileInfo(folder).isDir())
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        EntryKind kind = EntryKind::File;
        // isDir follows links, so a link or junction to a folder becomes LinkToFolder, while a
        // link to a file stays File.
        if (info.isDir())
            kind =
                info.isSymLink() || info.isJunction() ? EntryKind::LinkToFolder : EntryKind::Folder;
        visit(it.fileName(), kind);
    }
    return true;
#else
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return false;
    // One slash is added only when missing, so the root "/" gives "/name" and not "//name".
    QByteArray prefix = native;
    if (!prefix.endsWith('/'))
        prefix += '/';
    while (const dirent *e = ::readdir(dir)) {
        const char *n = e->d_name;
        // Only "." and ".." are skipped; a hidden name such as ".cache" is still visited.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        EntryKind kind = EntryKind::File;
        unsigned char type = e->d_type;
        auto special = [](mode_t mode) {
            return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
        };
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // The listing does not say (some file systems) or it is a link:
            // ask about the entry itself, and where a link points.
            struct stat st;
            const QByteArray full = prefix + n;
            // lstat's mode is mapped onto the readdir type values so that the checks below treat
            // both sources alike.
            if (type == DT_UNKNOWN && ::lstat(full.constData(), &st) == 0)
                type = S_ISLNK(st.st_mode)   ? DT_LNK
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : special(st.st_mode) ? DT_FIFO
                                             : DT_REG;
            // stat follows the link. A dangling link fails here and is reported as File, and a
            // link to a pipe or device is reported as Special.
            if (type == DT_LNK && ::stat(full.constData(), &st) == 0) {
                if (S_ISDIR(st.st_mode))
                    kind = EntryKind::LinkToFolder;
                else if (special(st.st_mode))
                    kind = EntryKind::Special;
            }
        }
        // A link keeps DT_LNK, so neither branch overrides the kind that stat gave it.
        if (type == DT_DIR)
            kind = EntryKind::Folder;
        else if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK)
            kind = EntryKind::Special;
        visit(QFile::decodeName(n), kind);
    }
    ::closedir(dir);
    return true;
#endif
}

} // namespace fl
