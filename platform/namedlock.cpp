#include "platform/namedlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <filesystem>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fl {

void createNamedLock(const QString &name)
{
    // Held until the process ends; released by the static's destructor.
    static const std::unique_ptr<QLockFile> lock =
        takeProcessLock(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
}

std::unique_ptr<QLockFile> takeProcessLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

std::unique_ptr<QLockFile> takeSharedLock(const QString &path, qint64 staleAfterMs)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(int(std::min<qint64>(staleAfterMs, INT_MAX)));
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

void touchLock(const QString &path)
{
    std::error_code ignored;
    std::filesystem::last_write_time(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                     std::filesystem::file_time_type::clock::now(), ignored);
}

QString userLockFolder()
{
#ifdef Q_OS_WIN
    // The temporary folder is the user's own on Windows.
    const QString folder = QDir::tempPath() + QStringLiteral("/frameloom-locks");
    return QDir().mkpath(folder) ? folder : QString();
#else
    QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    QString name = QStringLiteral("frameloom-locks");
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        // A shared temporary folder: a name of this user's, which another
        // user could have made first; it is used only if it is this user's
        // own real folder that nobody else can write.
        base = QDir::tempPath();
        name += QLatin1Char('-') + QString::number(::getuid());
    }
    const QString folder = base + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return {};
    return folder;
#endif
}

} // namespace fl
