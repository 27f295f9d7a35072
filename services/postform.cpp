#include "services/postform.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace fl {
namespace {

// The service answers with a few short lines; anything far larger is not an
// answer of ours and is not kept in memory.
constexpr qint64 MaximumAnswerBytes = 1024 * 1024;

} // namespace

QByteArray encodeFormBody(const QStringList &fields)
{
    QByteArray body;
    for (const QString &field : fields) {
        if (!body.isEmpty())
            body += '&';
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        if (eq < 0) {
            body += QUrl::toPercentEncoding(field);
            continue;
        }
        body += QUrl::toPercentEncoding(field.left(eq));
        body += '=';
        body += QUrl::toPercentEncoding(field.mid(eq + 1));
    }
    return body;
}

PostResult PostForm(const QString &address, const QStringList &fields, int timeoutMs)
{
    PostResult result;
    const QUrl url(address);
    const bool secure = address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!url.isValid() || url.host().isEmpty()) {
        result.error = QStringLiteral("Invalid address: ") + address;
        return result;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    request.setRawHeader("Connection", "close");
    // HTTP/2 forbids the Connection header; one short request gains nothing from it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt restarts this timer on every byte moved, so it bounds the silence
    // while waiting for the answer.
    request.setTransferTimeout(timeoutMs);
    if (secure) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply *reply = manager.post(request, encodeFormBody(fields));
    QEventLoop loop;
    QString abortReason;
    auto abortWith = [&](const QString &why) {
        if (abortReason.isEmpty())
            abortReason = why;
        reply->abort();
    };

    // The connection phase ends when the request is on its way (or, for
    // https, when the channel is encrypted).
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, &loop,
                     [&] { abortWith(QStringLiteral("Connection timed out")); });
    auto connected = [&] { connectTimer.stop(); };
    QObject::connect(reply, &QNetworkReply::encrypted, &loop, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64) {
        if (sent > 0 && !secure)
            connected();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, connected);

    // A server that trickles bytes forever would defeat the silence timer.
    QTimer totalTimer;
    totalTimer.setSingleShot(true);
    QObject::connect(&totalTimer, &QTimer::timeout, &loop,
                     [&] { abortWith(QStringLiteral("Answer timed out")); });

    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        connected();
        if (reply->bytesAvailable() > MaximumAnswerBytes)
            abortWith(QStringLiteral("Answer too large"));
    });

    // Lets the program end while a request is still waiting.
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested())
            abortWith(QStringLiteral("Cancelled"));
    });

    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connectTimer.start(timeoutMs);
    totalTimer.start(2 * timeoutMs);
    stopPoll.start(100);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!abortReason.isEmpty()) {
        result.error = abortReason;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Error statuses count as failures too: an error page is no answer.
        result.error = reply->errorString();
    } else {
        result.ok = true;
        result.body = QString::fromUtf8(reply->readAll());
    }
    delete reply;
    return result;
}

PostResult PostToService(const QString &base, const QString &path, const QStringList &fields,
                         int timeoutMs, QString *httpsError)
{
    PostResult answer = PostForm(QStringLiteral("https://") + base + path, fields, timeoutMs);
    if (answer.ok)
        return answer;
    if (httpsError)
        *httpsError = answer.error;
    return PostForm(QStringLiteral("http://") + base + path, fields, timeoutMs);
}

} // namespace fl
