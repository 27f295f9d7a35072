#pragma once

#include <QString>

namespace fl {

// The maker's web service as host[:port], without a scheme. Fixed at build time.
QString serviceHost();

// The maker's web site, a full address. Fixed at build time.
QString webSiteUrl();

// The host name of an address ("https://www.x.example/" gives "www.x.example").
QString hostOfAddress(const QString &address);

// A page of the maker's web site: always https, on the site's host and port,
// with the given path ("/blog/"); with none, the site's own address.
QString webSitePage(const QString &path = {});

} // namespace fl
