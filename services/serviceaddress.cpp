#include "services/serviceaddress.h"

#include <QUrl>

namespace fl {

QString serviceHost()
{
    return QStringLiteral(FRAMELOOM_SERVICE_HOST);
}

QString webSiteUrl()
{
    return QStringLiteral(FRAMELOOM_WEBSITE_URL);
}

QString hostOfAddress(const QString &address)
{
    const QUrl url(address);
    if (url.isValid() && !url.host().isEmpty())
        return url.host();
    return address;
}

QString webSitePage(const QString &path)
{
    QUrl url(webSiteUrl());
    // The program's own links never go out as plain text, whatever scheme
    // the build was given.
    url.setScheme(QStringLiteral("https"));
    url.setUserInfo({});
    if (!path.isEmpty()) {
        url.setPath(path);
        url.setQuery(QString());
        url.setFragment(QString());
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace fl
