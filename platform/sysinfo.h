#pragma once

#include <QString>

class QLocale;

namespace fl {

// Facts about the machine and the user that the maker's web service is told.

// A stable identifier of this device; empty when the system offers none.
QString readMachineGuid();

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
