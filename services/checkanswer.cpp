#include "services/checkanswer.h"

#include <QUrl>

namespace fl {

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

QString chooseDownloadAddress(const QString &downloadUrl, const QString &webSite)
{
    // The address comes from the network: only web addresses are handed to
    // the desktop, never a file, a script or another program's scheme.
    if (downloadUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        downloadUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        const QUrl url(downloadUrl, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            return downloadUrl;
    }
    return webSite;
}

} // namespace fl
