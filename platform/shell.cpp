/*
 * Sends desktop requests to the desktop, such as opening an address or file, showing properties or
 * starting a program. When a test hook is set, each request goes to the hook instead as a
 * ShellRequest, and the hook's boolean answer is returned. Each public method checks the hook
 * first. startScript goes through openPath or startDetached, so the hook sees it as one of those
 * kinds.
 */
#include "platform/shell.h"

#include "platform/testhook.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QProcess>

namespace fl {
namespace {

using ShellHook = TestHook<Shell, bool(const ShellRequest &)>;

} // namespace

bool Shell::openUrl(const QUrl &url)
{
    // The URL travels as text in target, with no arguments or working folder.
    if (ShellHook::isSet())
        return ShellHook::get()({ShellRequest::OpenUrl, url.toString(), {}, {}});
    return QDesktopServices::openUrl(url);
}

bool Shell::openPath(const QString &path)
{
    if (ShellHook::isSet())
        return ShellHook::get()({ShellRequest::OpenPath, path, {}, {}});
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool Shell::showProperties(const QString &path)
{
    if (ShellHook::isSet())
        return ShellHook::get()({ShellRequest::ShowProperties, path, {}, {}});
#ifdef Q_OS_WIN
    // No properties call is made on Windows, so the result is false and the caller shows its own
    // window.
    Q_UNUSED(path);
    return false;
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, or without a file manager service on it, the result is false.
    if (!bus.isConnected())
        return false;
    QDBusInterface fm(QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1"), bus);
    if (!fm.isValid())
        return false;
    // One file URL in the list, with an empty second argument.
    const QDBusMessage reply =
        fm.call(QStringLiteral("ShowItemProperties"),
                QStringList{QUrl::fromLocalFile(path).toString()}, QString());
    // Only a real reply counts; an error reply, such as for a method the file manager lacks, gives
    // false.
    return reply.type() == QDBusMessage::ReplyMessage;
#endif
}

bool Shell::startDetached(const QString &program, const QStringList &arguments,
                          const QString &workingFolder)
{
    if (ShellHook::isSet())
        return ShellHook::get()({ShellRequest::StartDetached, program, arguments, workingFolder});
    return QProcess::startDetached(program, arguments, workingFolder);
}

void Shell::setHook(Hook h)
{
    ShellHook::set(std::move(h));
}

bool Shell::startScript(const QString &script, const QString &workingFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(workingFolder);
    // The batch file opens with its default program, which uses the script's own folder rather
    // than workingFolder.
    return openPath(script);
#else
    // sh runs the script by its path, so the file needs no execute permission.
    return startDetached(QStringLiteral("/bin/sh"), {script}, workingFolder);
#endif
}

} // namespace fl
