#include "services/serviceaddress.h"

#include <QUrl>

namespace fl {

QString ServiceHost()
{
    return QStringLiteral(FRAMELOOM_SERVICE_HOST);
}

QString WebSiteURL()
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

} // namespace fl
