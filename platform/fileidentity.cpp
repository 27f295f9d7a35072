/*
 * Describes a file by device, inode, size and modification time, fingerprints its content, and
 * answers a path's kind and whether it is a link, a real folder, the user's own, or protected from
 * change. Each function has a Windows body and a POSIX body. key() hashes the four identity
 * numbers into 32 hex characters. FileSnapshot::of combines kind, identity and a SHA-256 over the
 * size and up to 1 MiB from each end; on POSIX it takes kind and identity from the same descriptor
 * it reads.
 */
#include "platform/fileidentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

namespace fl {
namespace {

// How much of each end of a file its fingerprint reads.
constexpr qint64 kEdgeBytes = qint64(1) << 20;

// The fingerprint of the file open as `f`, whose size is `size`.
QByteArray fingerprintOf(QFile &f, qint64 size)
{
    // The size is hashed first, so two files with equal edges but different lengths still differ.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(size));
    hash.addData(f.read(kEdgeBytes));
    // Example with 3 MiB: bytes 0 to 1 MiB are read, then the seek goes to 2 MiB for the last 1
    // MiB. With 1.5 MiB the seek goes to max(1 MiB, 0.5 MiB) = 1 MiB, so the remaining 0.5 MiB is
    // read once and no byte is hashed twice.
    if (size > kEdgeBytes) {
        if (!f.seek(std::max(kEdgeBytes, size - kEdgeBytes)))
            return {};
        hash.addData(f.read(kEdgeBytes));
    }
    // A read error yields an empty fingerprint, never a hash of partial data.
    if (f.error() != QFileDevice::NoError)
        return {};
    return hash.result().toHex();
}

} // namespace

QString FileIdentity::key() const
{
    // The ':' separators keep device 1, inode 23 apart from device 12, inode 3.
    const QByteArray id = QByteArray::number(device) + ':' + QByteArray::number(inode) + ':' +
                          QByteArray::number(size) + ':' + QByteArray::number(modifiedNs);
    // Only the first 32 hex characters, 128 bits of the hash, are kept.
    return QString::fromLatin1(
        QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(32));
}

#ifdef Q_OS_WIN

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity id;
    // No access rights are asked for and every sharing mode is allowed, so other handles are not
    // blocked; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened returns a default-constructed identity.
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        // FILETIME counts 100-nanosecond steps, so multiplying by 100 gives nanoseconds.
        id.modifiedNs = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) |
                               info.ftLastWriteTime.dwLowDateTime) *
                        100;
    }
    CloseHandle(h);
    return id;
}

FileKind fileKindOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FileKind::Missing;
    if (info.isDir())
        return FileKind::Folder;
    return info.isFile() ? FileKind::Regular : FileKind::Other;
}

FileSnapshot FileSnapshot::of(const QString &path)
{
    FileSnapshot s;
    s.kind = fileKindOf(path);
    // Only regular files get an identity and a fingerprint; any other kind returns with just its
    // kind.
    if (s.kind != FileKind::Regular)
        return s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    s.identity = FileIdentity::of(path);
    s.fingerprint = fingerprintOf(f, f.size());
    return s;
}

bool isSymlink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

bool isOwnedByCurrentUser(const QString &)
{
    // On Windows every path counts as the current user's.
    return true;
}

bool isProtectedFromChange(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(path.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

#else

namespace {

FileKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Pipe;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    return FileKind::Other;
}

FileIdentity identityOfStat(const struct stat &st)
{
    FileIdentity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

} // namespace

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity id;
    struct stat st;
    // stat follows links, so a link gets its target's identity.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    return identityOfStat(st);
}

FileKind fileKindOf(const QString &path)
{
    struct stat st;
    // Any stat failure, a denied permission included, reads as Missing.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileKind::Missing;
    return kindOfMode(st.st_mode);
}

FileSnapshot FileSnapshot::of(const QString &path)
{
    FileSnapshot s;
    s.kind = fileKindOf(path);
    if (s.kind != FileKind::Regular)
        return s;
    // O_NONBLOCK: should a pipe have taken the name since the look above,
    // opening it returns at once; fstat then says what was opened.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The kind is looked up again, so a name removed since the first look now reads Missing.
    if (fd < 0) {
        s.kind = fileKindOf(path);
        return s;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    // fstat describes what was actually opened, even if the name changed after the first look.
    if (!known || !S_ISREG(st.st_mode)) {
        s.kind = known ? kindOfMode(st.st_mode) : FileKind::Missing;
        ::close(fd);
        return s;
    }
    // Reads wait as usual from here on: it is a regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile f;
    // From here QFile owns the descriptor and closes it when `f` goes.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return s;
    }
    // Identity and fingerprint both come from this one descriptor, so they describe the same file.
    s.identity = identityOfStat(st);
    s.fingerprint = fingerprintOf(f, s.identity.size);
    return s;
}

bool isSymlink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString &path)
{
    struct stat st;
    // lstat does not follow links, so a link to a folder is no real folder.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isOwnedByCurrentUser(const QString &path)
{
    struct stat st;
    // The owner checked is the link's own owner when `path` is a link.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::getuid();
}

bool isProtectedFromChange([[maybe_unused]] const QString &path)
{
#if defined(Q_OS_LINUX)
    // O_NONBLOCK keeps opening a pipe from waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    // An immutable or append-only flag counts; when the flags cannot be read, the file counts as
    // changeable.
    return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
#else
    return false;
#endif
}

#endif

} // namespace fl
