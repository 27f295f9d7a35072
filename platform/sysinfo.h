#pragma once

#include <QByteArray>
#include <QString>

class QLocale;

namespace fl {

// The kind of script this system runs by itself: POSIX sh, or a Windows
// batch file opened by the shell.
enum class ScriptKind
{
    PosixShell,
    WindowsBatch,
};
ScriptKind nativeScriptKind();

// Facts about the machine and the user that the maker's web service is told.

// The system's own identifier of this machine (the content of
// /etc/machine-id, the registry's MachineGuid on Windows); empty when the
// system offers none. It must never leave the machine as it is: send
// deviceGuidOf() of it.
QByteArray readMachineId();

// The device identifier the maker's web service is told: a keyed hash of the
// machine identifier, written like a Windows GUID in lower case
// ("8-4-4-4-12" hex digits, no braces). The same machine always gives the
// same text, but it cannot be turned back into the machine identifier nor
// matched with what other programs derive from it. Empty for an empty one.
QString deviceGuidOf(const QByteArray &machineId);

// deviceGuidOf(readMachineId()).
QString deviceGuid();

// The user's locale as language and country code ("en-US"), taken once
// when first asked; "xx" when the system names no language or no country.
QString localeCode();

// The same for a given locale ("de-DE", "es-419"; "xx" for the C locale).
QString localeCodeOf(const QLocale &locale);

// The running system described as "<name> (Version <major>.<minor>, Build
// <build>, <64-bit Edition|32-bit Edition>)".
QString osDescription();

// The same text from its pieces: kernelVersion is split at its first two dots
// ("6.1.0-18-amd64" gives major 6, minor 1, build "0-18-amd64").
QString formatOsDescription(const QString &productName, const QString &kernelVersion, int wordSize);

} // namespace fl
