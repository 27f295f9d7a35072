#pragma once

#include <QString>

namespace fl {

// The text between "<tag>" and "</tag>" (tag lower-cased) when the line
// begins and ends with exactly those marks; otherwise empty.
QString extractTagValue(const QString &line, const QString &tag);

// True when the version with every '.' removed reads as a 32-bit integer
// ("1.10" yes; "", "1.2b" no).
bool isNumericVersion(const QString &version);

// What the popup's link opens: the service's download address when it is a
// well-formed http(s) address, else the web site.
QString chooseDownloadAddress(const QString &downloadUrl, const QString &webSite);

} // namespace fl
