#include "services/postform.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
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

FormPost::FormPost(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_connectTimer(new QTimer(this)),
      m_totalTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this,
            [this] { abortWith(QStringLiteral("Connection timed out")); });
    // A server that trickles bytes forever would defeat the silence timer.
    m_totalTimer->setSingleShot(true);
    connect(m_totalTimer, &QTimer::timeout, this,
            [this] { abortWith(QStringLiteral("Answer timed out")); });
}

FormPost::~FormPost()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FormPost::start(const QString &address, const QStringList &fields, int timeoutMs)
{
    if (m_running)
        return;
    m_running = true;
    m_result = PostResult{};
    m_abortReason.clear();

    const QUrl url(address);
    m_secure = address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!url.isValid() || url.host().isEmpty()) {
        m_result.error = QStringLiteral("Invalid address: ") + address;
        finishLater();
        return;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    request.setRawHeader("Connection", "close");
    // HTTP/2 forbids the Connection header; one short request gains nothing from it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt restarts this timer on every byte moved, so it bounds the silence
    // while waiting for the answer.
    request.setTransferTimeout(timeoutMs);
    if (m_secure) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }

    m_reply = m_manager->post(request, encodeFormBody(fields));
    QNetworkReply *reply = m_reply;
    // The connection phase ends when the request is on its way (or, for
    // https, when the channel is encrypted).
    connect(reply, &QNetworkReply::encrypted, this, &FormPost::connectionMade);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0 && !m_secure)
            connectionMade();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &FormPost::connectionMade);
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        connectionMade();
        if (m_reply && m_reply->bytesAvailable() > MaximumAnswerBytes)
            abortWith(QStringLiteral("Answer too large"));
    });
    connect(reply, &QNetworkReply::finished, this, &FormPost::replyFinished);
    m_connectTimer->start(timeoutMs);
    m_totalTimer->start(2 * timeoutMs);
}

void FormPost::abort()
{
    abortWith(QStringLiteral("Cancelled"));
}

void FormPost::abortWith(const QString &why)
{
    if (!m_reply)
        return;
    if (m_abortReason.isEmpty())
        m_abortReason = why;
    m_reply->abort(); // finishes the reply: replyFinished follows
}

void FormPost::connectionMade()
{
    m_connectTimer->stop();
}

void FormPost::replyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    m_connectTimer->stop();
    m_totalTimer->stop();
    if (!m_abortReason.isEmpty()) {
        m_result.error = m_abortReason;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Error statuses count as failures too: an error page is no answer.
        m_result.error = reply->errorString();
    } else {
        m_result.ok = true;
        m_result.body = QString::fromUtf8(reply->readAll());
    }
    reply->disconnect(this);
    reply->deleteLater();
    finishLater();
}

void FormPost::finishLater()
{
    // Queued, so that whoever receives finished() runs from the event loop
    // and not inside start() or the reply's signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_running = false;
            emit finished();
        },
        Qt::QueuedConnection);
}

ServicePost::ServicePost(QObject *parent) : QObject(parent), m_post(new FormPost(this))
{
    connect(m_post, &FormPost::finished, this, &ServicePost::attemptFinished);
}

void ServicePost::start(const QString &base, const QString &path, const QStringList &fields,
                        int timeoutMs)
{
    if (isRunning())
        return;
    m_stage = Stage::Secure;
    m_aborted = false;
    m_wentInClear = false;
    m_httpsError.clear();
    m_httpAddress = QStringLiteral("http://") + base + path;
    m_fields = fields;
    m_timeoutMs = timeoutMs;
    m_post->start(QStringLiteral("https://") + base + path, fields, timeoutMs);
}

void ServicePost::sendInClear()
{
    if (m_stage != Stage::AwaitingChoice || m_aborted)
        return;
    m_stage = Stage::Clear;
    m_wentInClear = true;
    m_post->start(m_httpAddress, m_fields, m_timeoutMs);
}

void ServicePost::abort()
{
    if (m_stage == Stage::AwaitingChoice) {
        // No attempt runs that could report the end: the post does it.
        if (!m_aborted)
            finishLater();
        m_aborted = true;
        return;
    }
    m_aborted = true;
    m_post->abort();
}

void ServicePost::attemptFinished()
{
    if (m_stage == Stage::Secure && !m_aborted && !m_post->result().ok) {
        m_httpsError = m_post->result().error;
        m_stage = Stage::AwaitingChoice;
        emit secureAttemptFailed();
        return;
    }
    m_stage = Stage::Idle;
    emit finished();
}

void ServicePost::finishLater()
{
    // Whoever called abort() is not re-entered through finished().
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stage = Stage::Idle;
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace fl
