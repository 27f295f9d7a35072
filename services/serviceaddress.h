#pragma once

#include <QString>

namespace fl {

// The maker's web service as host[:port], without a scheme. Fixed at build time.
QString ServiceHost();

// The maker's web site, a full address. Fixed at build time.
QString WebSiteURL();

// The host name of an address ("https://www.x.example/" gives "www.x.example").
QString hostOfAddress(const QString &address);

} // namespace fl
