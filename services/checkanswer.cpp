#include "services/checkanswer.h"

#include <QUrl>

namespace fl {
namespace {

constexpr int HttpsPort = 443;

// The host name in lower case without the final dot of a fully qualified
// name ("WWW.Example.COM." gives "www.example.com").
QString comparableHost(const QUrl &url)
{
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

QString extractTagValue(const QString &line, const QString &tag)
{
    if (line.isEmpty() || tag.isEmpty())
        return {};
    const QString open = QLatin1Char('<') + tag.toLower() + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag.toLower() + QLatin1Char('>');
    if (line.size() < open.size() + close.size() || !line.startsWith(open) || !line.endsWith(close))
        return {};
    return line.mid(open.size(), line.size() - open.size() - close.size());
}

bool isNumericVersion(const QString &version)
{
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    if (digits.isEmpty())
        return false;
    bool ok = false;
    digits.toInt(&ok, 10);
    return ok;
}

bool isTrustedDownloadAddress(const QString &address, const QString &webSite)
{
    const QUrl url(address, QUrl::StrictMode);
    const QUrl site(webSite, QUrl::StrictMode);
    if (!url.isValid() || !site.isValid())
        return false;
    if (url.scheme() != QLatin1String("https"))
        return false;
    // "https://www.site.example@elsewhere.example/" goes to elsewhere. No
    // '@' anywhere, since browsers and this parser need not agree on where
    // a user name ends; a real download address has no use for one.
    if (!url.userInfo().isEmpty() || address.contains(QLatin1Char('@')))
        return false;
    if (url.port(HttpsPort) != HttpsPort)
        return false;
    const QString host = comparableHost(url);
    const QString siteHost = comparableHost(site);
    if (host.isEmpty() || siteHost.isEmpty() || host.endsWith(QLatin1Char('.')))
        return false;
    // A sub-domain ends with a dot and the whole site host, so that
    // "evil-site.example" does not pass for "site.example".
    return host == siteHost || host.endsWith(QLatin1Char('.') + siteHost);
}

QString chooseDownloadAddress(const QString &downloadUrl, const QString &webSite)
{
    if (!isTrustedDownloadAddress(downloadUrl, webSite))
        return webSite;
    return QUrl(downloadUrl, QUrl::StrictMode).toString(QUrl::FullyEncoded);
}

} // namespace fl
