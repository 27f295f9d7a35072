#include "platform/shell.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QProcess>

namespace fl {
namespace {

Shell::Hook &hook()
{
    static Shell::Hook h;
    return h;
}

} // namespace

bool Shell::openUrl(const QUrl &url)
{
    if (hook())
        return hook()({ShellRequest::OpenUrl, url.toString(), {}, {}});
    return QDesktopServices::openUrl(url);
}

bool Shell::openPath(const QString &path)
{
    if (hook())
        return hook()({ShellRequest::OpenPath, path, {}, {}});
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool Shell::showProperties(const QString &path)
{
    if (hook())
        return hook()({ShellRequest::ShowProperties, path, {}, {}});
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface fm(QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1"), bus);
    if (!fm.isValid())
        return false;
    const QDBusMessage reply =
        fm.call(QStringLiteral("ShowItemProperties"),
                QStringList{QUrl::fromLocalFile(path).toString()}, QString());
    return reply.type() == QDBusMessage::ReplyMessage;
#endif
}

bool Shell::startDetached(const QString &program, const QStringList &arguments,
                          const QString &workingFolder)
{
    if (hook())
        return hook()({ShellRequest::StartDetached, program, arguments, workingFolder});
    return QProcess::startDetached(program, arguments, workingFolder);
}

void Shell::setHook(Hook h)
{
    hook() = std::move(h);
}

} // namespace fl
