#pragma once

#include <QString>

namespace fl {

// Facts about the machine and the user that the maker's web service is told.

// A stable identifier of this device; empty when the system offers none.
QString ReadMachineGuid();

// The user's locale as language and country code ("en-US"); "xx" when the
// system names no language or no country.
QString LocaleCode();

// The running system described as "<name> (Version <major>.<minor>, Build
// <build>, <64-bit Edition|32-bit Edition>)".
QString OsDescription();

// The same text from its pieces: kernelVersion is split at its first two dots
// ("6.1.0-18-amd64" gives major 6, minor 1, build "0-18-amd64").
QString formatOsDescription(const QString &productName, const QString &kernelVersion, int wordSize);

} // namespace fl
