/*
 * Runs a local test HTTP server that decides, from the first byte of each accepted connection,
 * whether to speak TLS or plain HTTP, then records each request and replies with one configured
 * answer. SniffingServer hands every raw descriptor to onNewConnection, which wraps it in a
 * QSslSocket and sends its readyRead signals to onReadyRead. onReadyRead first asks readsAsHttp
 * whether HTTP can be read yet, then buffers bytes until a complete request can be parsed. The
 * per-socket state in m_buffers and m_plain lives only until the socket disconnects. The free
 * functions decode form bodies, find an unused port and make the trusted test certificate
 * acceptable to this process's clients.
 */
#include "localservice.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace {

// The first byte of a TLS connection: a handshake record.
constexpr char TlsHandshakeRecord = 0x16;

// Reads from the FRAMELOOM_TEST_TLS_DIR folder; a file that cannot be opened ends the whole test
// process through qFatal instead of handing back empty data.
QByteArray readTlsFile(const char *name)
{
    QFile file(QStringLiteral(FRAMELOOM_TEST_TLS_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the test certificate file %s", name);
    return file.readAll();
}

struct Identity
{
    QSslCertificate certificate;
    QSslKey key;
};

// Both identities are function-local statics, loaded together on the first call and kept for the
// life of the process. Every value other than Trusted, None included, returns the untrusted
// identity, so callers must rule out None first, as readsAsHttp does.
const Identity &identityFor(LocalService::Certificate which)
{
    static const Identity trusted{QSslCertificate(readTlsFile("trusted-cert.pem")),
                                  QSslKey(readTlsFile("trusted-key.pem"), QSsl::Rsa)};
    static const Identity untrusted{QSslCertificate(readTlsFile("untrusted-cert.pem")),
                                    QSslKey(readTlsFile("untrusted-key.pem"), QSsl::Rsa)};
    return which == LocalService::Certificate::Trusted ? trusted : untrusted;
}

// Hands each accepted connection over as it is, so that the service can
// look at its first byte before deciding between TLS and plain HTTP.
class SniffingServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // Must be set before any connection arrives, because incomingConnection calls it
    // unconditionally and an empty std::function throws when called. The constructor sets it.
    std::function<void(qintptr)> accepted;

protected:
    // Overriding incomingConnection skips QTcpServer's pending-connection queue, so no QTcpSocket
    // is created for the descriptor and a QSslSocket can adopt it instead.
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};

} // namespace

LocalService::LocalService(QObject *parent) : QObject(parent)
{
    auto *server = new SniffingServer(this);
    server->accepted = [this](qintptr descriptor) { onNewConnection(descriptor); };
    m_server = server;
}

LocalService::~LocalService() = default;

// Port 0 lets the system pick a free port; port() and base() give a usable value only after this
// has returned true.
bool LocalService::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LocalService::port() const
{
    return m_server->serverPort();
}

QString LocalService::base() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(port());
}

// Also puts the service back into Answer mode, so a Silent service starts replying again.
void LocalService::setAnswer(const QByteArray &body, int status)
{
    m_body = body;
    m_status = status;
    m_mode = Answer;
}

// Keeps the order in which the requests arrived.
QList<LocalService::Request> LocalService::clearRequests() const
{
    QList<Request> clear;
    for (const Request &r : requests)
        if (!r.secure)
            clear.append(r);
    return clear;
}

void LocalService::onNewConnection(qintptr descriptor)
{
    // Parenting on m_server means sockets still open when the service is destroyed go away with
    // the server.
    auto *socket = new QSslSocket(m_server);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The lambda holds the raw socket pointer; it stays valid because the socket is deleted only
    // later, through deleteLater on disconnect.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // Dropping the per-socket entries here keeps m_buffers and m_plain from holding pointers
        // to a socket that deleteLater is about to free.
        m_buffers.remove(socket);
        m_plain.remove(socket);
        socket->deleteLater();
    });
}

bool LocalService::readsAsHttp(QSslSocket *socket)
{
    // A connection already in server encryption, or already marked plain, is not sniffed again, so
    // the decision is made once per connection.
    if (socket->mode() != QSslSocket::UnencryptedMode || m_plain.contains(socket))
        return true;
    // peek() in this mode leaves the bytes in place for the handshake.
    char first = 0;
    if (socket->peek(&first, 1) < 1)
        return false; // nothing to decide on yet
    // Any other first byte marks the connection as plain HTTP for the rest of its life.
    if (first != TlsHandshakeRecord) {
        m_plain.insert(socket);
        return true;
    }
    // abort drops the connection at once, without sending anything, so the client's TLS handshake
    // fails.
    if (m_certificate == Certificate::None) {
        ++refusedConnections;
        socket->abort();
        return false;
    }
    const Identity &identity = identityFor(m_certificate);
    socket->setLocalCertificate(identity.certificate);
    socket->setPrivateKey(identity.key);
    // Decrypted data arrives through later readyRead signals. By then mode() is no longer
    // UnencryptedMode, so the first check returns true.
    socket->startServerEncryption();
    return false; // the request follows, decrypted
}

void LocalService::onReadyRead(QSslSocket *socket)
{
    if (!readsAsHttp(socket))
        return;
    // operator[] creates an empty buffer the first time a socket sends data.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // A prefix of fewer than 4 bytes, such as "PO", is kept and waits for more. From 4 bytes on, a
    // buffer that starts with neither method is counted as refused, and its connection is aborted.
    if (!buffer.startsWith("POST ") && !buffer.startsWith("GET ")) {
        if (buffer.size() >= 4) {
            ++refusedConnections;
            m_buffers.remove(socket);
            socket->abort();
        }
        return;
    }
    // The headers are complete only once the blank line has arrived; until then the buffer keeps
    // growing.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request r;
    r.secure = socket->isEncrypted();
    // Splitting on '\n' leaves a '\r' at the end of each line; trimmed() removes it from the
    // request line and from each header name and value.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.path = first.value(1);
    // Lines with no colon, or with a colon first, are skipped. A repeated header keeps its last
    // value, because QHash::insert replaces.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length means an empty body; a value that is not a number also converts to
    // 0.
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    // Example: if the blank line starts at end = 30, the headers take 34 bytes with the
    // "\r\n\r\n". With Content-Length 10, the request is parsed once 44 bytes are buffered.
    if (buffer.size() < end + 4 + length)
        return;
    r.body = buffer.mid(end + 4, length);
    // The whole buffer is cleared, so any bytes past the declared body are discarded.
    buffer.clear();
    requests.append(r);
    // In Silent mode the request is still recorded in requests before this return.
    if (m_mode == Silent)
        return; // keeps the connection open and never answers

    // Only status 200 gets the reason "OK"; every other status reads "Error".
    const QByteArray reason = m_status == 200 ? "OK" : "Error";
    // The Content-Length comes from m_body. With "Connection: close" and the disconnectFromHost
    // that follows, each connection carries exactly one reply.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason + "\r\n" +
                       "Content-Type: text/plain; charset=UTF-8\r\n" +
                       "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n" +
                       "Connection: close\r\n\r\n" + m_body;
    socket->write(reply);
    socket->disconnectFromHost();
}

// An empty body gives no pairs. A part with no '=' becomes a name with an empty value. '+' is
// replaced before percent-decoding, so "%2B" stays a literal plus: "a+b=%2B1" gives ("a b", "+1").
QList<QPair<QString, QString>> decodeForm(const QByteArray &body)
{
    QList<QPair<QString, QString>> pairs;
    if (body.isEmpty())
        return pairs;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // As a form reader on the server side would: '+' is a space.
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

QString closedPortBase()
{
    // The system hands out a free port and the probe releases it right away, so at that moment
    // nothing listens there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

void trustLocalServiceCertificate()
{
    // Only a copy is changed, then installed as the process-wide default, so it reaches the SSL
    // sockets that take the default configuration after this call.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(identityFor(LocalService::Certificate::Trusted).certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
