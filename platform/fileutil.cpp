/*
 * Collects file system helpers: a writability probe, sizes, path forms, name-length limits,
 * durable writes, and renames that never replace an existing file. Durable saving is flushToDisk()
 * on the file, then flushFolderOf() after its rename. renameNoReplace() tries renameat2 with its
 * no-replace flag on Linux, then link() and unlink(), and finally a check followed by rename().
 * Failures are reported through errno, and isUnsupportedError() decides when to fall back.
 * FolderHandle keeps a Linux folder open and reads its current name through /proc.
 */
#include "platform/fileutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fl {

bool isDirectoryWritable(const QString &folder)
{
    // withTrailingSeparator() lets the folder be given with or without a final separator.
    const QString probe = withTrailingSeparator(folder) + QStringLiteral("chk.tmp");
#ifdef Q_OS_WIN
    // CREATE_NEW fails on an existing file, and the delete-on-close flag removes the probe when
    // the handle closes.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(probe).utf16()),
                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
#else
    const QByteArray native = QFile::encodeName(probe);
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
    // QFileInfo follows symlinks, so a link that leads nowhere counts as missing.
    const QFileInfo info(path);
    if (!info.exists())
        return -1;
    return info.size();
}

QString withTrailingSeparator(const QString &folder)
{
    // For example, "C:\\data" becomes "C:/data/", and "a/" stays "a/".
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
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool fileNameFits(const QString &name)
{
#ifdef Q_OS_WIN
    // Windows counts UTF-16 units, Linux counts bytes. For example, 128 "é" make 128 units (fit on
    // Windows) but 256 bytes (too long on Linux).
    return name.size() <= 255;
#else
    return QFile::encodeName(name).size() <= 255;
#endif
}

bool flushToDisk(QFile &file)
{
    // flush() first hands Qt's buffer to the system, since fsync() only writes out what the system
    // already holds.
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
    // absolutePath() is the folder that holds the file. Failures to open or fsync it are ignored.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

bool isUnsupportedError(int code)
{
    // These codes mean "not available here", so callers fall back to another way instead of
    // failing.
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
    return int(::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                         QFile::encodeName(to).constData(), flags));
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
    Q_UNUSED(flags);
    // Without the call number, this behaves like a kernel lacking the call, so renameNoReplace()
    // falls back.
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
    // Only these two errors become EEXIST; any other failure leaves errno as the system set it.
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
        errno = EEXIST;
    return false;
#else
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
#if defined(Q_OS_LINUX)
    // The kernel itself refuses with EEXIST when `to` exists, so no check-then-rename gap exists
    // here.
    if (renameWithFlags(from, to, kRenameNoReplace) == 0)
        return true;
    // EEXIST and real errors end here; only "not supported" falls through to link().
    if (!isUnsupportedError(errno))
        return false;
#endif
    // A second name, then the first goes: link() never replaces either.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        // After link() both names lead to the one file, and removing `from` leaves it under `to`
        // only.
        return true;
    }
    // A taken name or a vanished source would fail the same way in the fallback.
    if (errno == EEXIST || errno == ENOENT)
        return false;
    // A file system without links (FAT, exFAT): the look and the rename are
    // two steps there.
    struct stat st;
    // lstat() counts a symlink under `to` as taken, even one that leads nowhere.
    if (::lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(f.constData(), t.constData()) == 0;
#endif
}

bool exchangeFiles([[maybe_unused]] const QString &a, [[maybe_unused]] const QString &b)
{
#if defined(Q_OS_LINUX)
    // The kernel swaps both names in one step; both must already exist.
    return renameWithFlags(a, b, kRenameExchange) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

// m_path is what path() returns wherever the folder cannot be followed.
FolderHandle::FolderHandle(const QString &path) : m_path(withTrailingSeparator(path))
{
#if defined(Q_OS_LINUX)
    // O_PATH only locates the folder, without opening it for reading.
    m_fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    // The link /proc/self/fd/N reads as the folder's current path, even after a rename.
    if (m_fd >= 0) {
        char where[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
        // readlink() does not end the text with a zero, so n gives its length.
        const ssize_t n = ::readlink(link.constData(), where, sizeof where - 1);
        if (n > 0) {
            const QByteArray found(where, n);
            // A removed folder is still open, under its old name and this.
            if (found.endsWith(" (deleted)"))
                return {};
            return withTrailingSeparator(QFile::decodeName(found));
        }
    }
#endif
    // Reached off Linux, when the open failed, or when /proc could not be read.
    return m_path;
}

} // namespace fl
