#pragma once

#include <QString>

namespace fl {

// The text between "<tag>" and "</tag>" (tag lower-cased) when the line
// begins and ends with exactly those marks; otherwise empty.
QString extractTagValue(const QString &line, const QString &tag);

// True when the version with every '.' removed reads as a 32-bit integer
// ("1.10" yes; "", "1.2b" no).
bool isNumericVersion(const QString &version);

// Whether the update popup may open an address that came in the service's
// answer. The answer may have come over plain HTTP, so anyone on the way
// could have written it: only https on the web site's own host or one of
// its sub-domains passes, on the default port, without user name, password
// or any '@'. Letter case and a final dot of the host name do not matter.
bool isTrustedDownloadAddress(const QString &address, const QString &webSite);

// What the popup's link opens: the download address when it is trusted
// (written out in its normalised form), else the web site.
QString chooseDownloadAddress(const QString &downloadUrl, const QString &webSite);

} // namespace fl
