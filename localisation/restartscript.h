#pragma once

#include <QByteArray>
#include <QString>

namespace fl {

// The small script that starts the program again a second after it ended,
// so that a newly chosen language is loaded. It is written into the data
// folder and never deleted by the program.

// POSIX sh form: two echo lines after turning command tracing off, a one
// second wait, then the executable. The path is single-quoted with every '
// written as '\'' so that no character of it (blank, quote, $, backtick,
// backslash, newline) can change what the script runs. LF line ends.
QByteArray posixRestartScript(const QString &executable);

// Windows batch form: @ECHO OFF, the two ECHO lines, "timeout 1" and the
// executable in double quotes, each line ending with CR LF, in the system's
// 8-bit code page. '%' is doubled because cmd expands it even inside quotes.
QByteArray windowsRestartScript(const QString &executable);

// The script's file name on this platform: start.sh, or start.bat on Windows.
QString restartScriptName();

// Writes this platform's script for `executable` into `folder` (a '/' is
// added when missing), replacing an earlier one. Returns the script's path,
// or an empty string with `error` set when it could not be written.
QString writeRestartScript(const QString &folder, const QString &executable, QString *error);

} // namespace fl
