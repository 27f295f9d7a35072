#include "platform/fileutil.h"

#include "platform/filenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fl {

bool isDirectoryWritable(const QString &folder)
{
    const QString probe = withTrailingSeparator(folder) + QStringLiteral("chk.tmp");
#ifdef Q_OS_WIN
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(probe).utf16()),
                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
#else
    const QByteArray native = nativePath(probe);
    // O_EXCL: only a file that does not exist yet; removed at once, as the
    // delete-on-close attribute does elsewhere.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(native.constData());
    return true;
#endif
}

qint64 fileSizeOf(const QString &path)
{
    if (path.isEmpty())
        return -1;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return -1;
    return info.size();
#else
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
#endif
}

QString withTrailingSeparator(const QString &folder)
{
    QString f = QDir::fromNativeSeparators(folder);
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f;
}

QString executableFileName(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

std::filesystem::path toFilesystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(nativePath(path).toStdString());
#endif
}

bool fileNameFits(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size() <= 255;
#else
    return nativePath(name).size() <= 255;
#endif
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

void flushFolderOf([[maybe_unused]] const QString &path)
{
#ifndef Q_OS_WIN
    const QByteArray folder = nativePath(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

bool isUnsupportedError(int code)
{
    return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP;
}

#if defined(Q_OS_LINUX)
namespace {

// renameat2 by its system call: the C library's wrapper came later than the
// call itself.
constexpr unsigned kRenameNoReplace = 1; // RENAME_NOREPLACE
constexpr unsigned kRenameExchange = 2;  // RENAME_EXCHANGE

int renameWithFlags(const QString &from, const QString &to, unsigned flags)
{
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, AT_FDCWD, nativePath(from).constData(), AT_FDCWD,
                         nativePath(to).constData(), flags));
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
    Q_UNUSED(flags);
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace
#endif

bool renameNoReplace(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name.
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
        errno = EEXIST;
    return false;
#else
    const QByteArray f = nativePath(from), t = nativePath(to);
#if defined(Q_OS_LINUX)
    if (renameWithFlags(from, to, kRenameNoReplace) == 0)
        return true;
    if (!isUnsupportedError(errno))
        return false;
#endif
    // A second name, then the first goes: link() never replaces either.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    if (errno == EEXIST || errno == ENOENT)
        return false;
    // A file system without links (FAT, exFAT): the look and the rename are
    // two steps there.
    struct stat st;
    if (::lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(f.constData(), t.constData()) == 0;
#endif
}

QString reachablePath(const QString &path, const QString &link)
{
    if (qtCanReach(path))
        return path;
    removeFile(link); // one an earlier run left
    return makeSymlink(path, link) ? link : QString();
}

#ifdef Q_OS_WIN

bool pathExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

QString canonicalPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool openFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    file.setFileName(path);
    return file.open(mode);
}

bool removeFile(const QString &path)
{
    return QFile::remove(path);
}

bool makeSymlink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

bool canMakeFileIn(const QString &folder)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString probe = withTrailingSeparator(folder) + QStringLiteral(".fl-%1.part").arg(
                                  QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(probe).utf16()),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

#else

bool pathExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(nativePath(path).constData(), &st) == 0;
}

bool isFolder(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

QString canonicalPath(const QString &path)
{
    char resolved[PATH_MAX];
    if (path.isEmpty() || !::realpath(nativePath(path).constData(), resolved))
        return {};
    return pathFromNative(QByteArray(resolved));
}

bool openFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    int flags = O_CLOEXEC;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::WriteOnly) {
        flags |= O_CREAT;
        if (mode & QIODevice::NewOnly)
            flags |= O_EXCL;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
        else if ((mode & QIODevice::Truncate) || !(mode & QIODevice::ReadOnly))
            flags |= O_TRUNC;
    }
    if (mode & QIODevice::ExistingOnly)
        flags &= ~O_CREAT;
    const int fd = ::open(nativePath(path).constData(), flags, 0666);
    if (fd < 0)
        return false;
    const int kept = errno;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = kept ? kept : EIO;
        return false;
    }
    return true;
}

bool removeFile(const QString &path)
{
    return ::unlink(nativePath(path).constData()) == 0;
}

bool makeSymlink(const QString &target, const QString &link)
{
    return ::symlink(nativePath(target).constData(), nativePath(link).constData()) == 0;
}

bool canMakeFileIn(const QString &folder)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QByteArray probe = nativePath(
            withTrailingSeparator(folder) +
            QStringLiteral(".fl-%1.part")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd = ::open(probe.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

#endif

bool exchangeFiles([[maybe_unused]] const QString &a, [[maybe_unused]] const QString &b)
{
#if defined(Q_OS_LINUX)
    return renameWithFlags(a, b, kRenameExchange) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

FolderHandle::FolderHandle(const QString &path) : m_path(withTrailingSeparator(path))
{
#if defined(Q_OS_LINUX)
    m_fd = ::open(nativePath(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
}

FolderHandle::~FolderHandle()
{
#if defined(Q_OS_LINUX)
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

QString FolderHandle::path() const
{
#if defined(Q_OS_LINUX)
    if (m_fd >= 0) {
        char where[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
        const ssize_t n = ::readlink(link.constData(), where, sizeof where - 1);
        if (n > 0) {
            const QByteArray found(where, n);
            // A removed folder is still open, under its old name and this.
            if (found.endsWith(" (deleted)"))
                return {};
            return withTrailingSeparator(pathFromNative(found));
        }
    }
#endif
    return m_path;
}

} // namespace fl
