/*
 * Builds the restart script in sh or batch form and writes it into a folder. posixRestartScript
 * and windowsRestartScript only build bytes and can run on any platform. writeRestartScript picks
 * between them with nativeScriptKind, and restartScriptName makes the same test, so the file name
 * always matches the form that is written.
 */
#include "localisation/restartscript.h"

#include "platform/fileutil.h"
#include "platform/sysinfo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>

namespace fl {
namespace {

const char kLine1[] = "This file was created automatically to restart the program.";
const char kLine2[] = "It is safe to delete this file.";

} // namespace

QByteArray posixRestartScript(const QString &executable)
{
    // The path's bytes exactly as the file system knows them.
    QByteArray path = QFile::encodeName(executable);
    // For example, /opt/Bob's/app becomes '/opt/Bob'\''s/app' once it is quoted below.
    path.replace('\'', QByteArrayLiteral("'\\''"));
    QByteArray s;
    s += "set +x\n";
    s += QByteArrayLiteral("echo ") + kLine1 + '\n';
    s += QByteArrayLiteral("echo ") + kLine2 + '\n';
    s += "sleep 1\n";
    s += '\'' + path + "'\n";
    return s;
}

QByteArray windowsRestartScript(const QString &executable)
{
    // The batch form is for Windows whatever platform builds it.
    QString path = executable;
    // C:/Apps/fl.exe becomes C:\Apps\fl.exe, because cmd expects backslashes.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // For example, 50%off is written as 50%%off.
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QString s;
    s += QStringLiteral("@ECHO OFF\r\n");
    s += QStringLiteral("ECHO ") + QLatin1String(kLine1) + QStringLiteral("\r\n");
    s += QStringLiteral("ECHO ") + QLatin1String(kLine2) + QStringLiteral("\r\n");
    s += QStringLiteral("timeout 1\r\n");
    s += QLatin1Char('"') + path + QStringLiteral("\"\r\n");
    QStringEncoder encoder(QStringEncoder::System);
    return encoder.encode(s);
}

QString restartScriptName()
{
    return nativeScriptKind() == ScriptKind::WindowsBatch ? QStringLiteral("start.bat")
                                                          : QStringLiteral("start.sh");
}

QString writeRestartScript(const QString &folder, const QString &executable, QString *error)
{
    const QString path = withTrailingSeparator(folder) + restartScriptName();
    const QByteArray bytes = nativeScriptKind() == ScriptKind::WindowsBatch
                                 ? windowsRestartScript(executable)
                                 : posixRestartScript(executable);
    // Written whole or not at all: a half-written script could start
    // something other than the program.
    QSaveFile file(path);
    // When no temporary file can be created in the folder, Qt writes straight to the target, and
    // then the file is no longer written all or nothing.
    file.setDirectWriteFallback(true);
    // The checks stop at the first failing step; without a commit, QSaveFile throws the temporary
    // file away.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot create file \"%1\". %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return {};
    }
    return path;
}

} // namespace fl
