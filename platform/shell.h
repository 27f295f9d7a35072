#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace fl {

// What the desktop is asked to do: open an address, a file or a folder with
// its default program, show a file's properties, or start a program detached.
struct ShellRequest
{
    enum Kind
    {
        OpenUrl,
        OpenPath,
        ShowProperties,
        StartDetached
    } kind = OpenUrl;
    QString target; // address, path or program
    QStringList arguments;
    QString workingFolder;
};

class Shell
{
public:
    using Hook = std::function<bool(const ShellRequest &)>;

    static bool openUrl(const QUrl &url);
    static bool openPath(const QString &path);
    // The file manager's Properties window over D-Bus; false when no file
    // manager offers one (the caller then shows its own).
    static bool showProperties(const QString &path);
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingFolder = {});
    // Runs a script of this system's kind (nativeScriptKind) detached, in
    // `workingFolder`: sh runs it, or on Windows the shell opens the batch file.
    static bool startScript(const QString &script, const QString &workingFolder);

    // Tests: requests go to the hook instead of the desktop.
    static void setHook(Hook hook);
};

} // namespace fl
