#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QSslSocket;
class QTcpServer;
class QTcpSocket;

// Stands in for the maker's web service: an HTTP server on 127.0.0.1 at a
// free port that records every request and gives one fixed answer, like the
// service does on both of its schemes at one host. Without a certificate a
// TLS handshake gets the connection closed, which makes an https:// attempt
// at this port fail. With one, the port speaks HTTPS and plain HTTP alike
// (the first byte of a connection tells which).
class LocalService : public QObject
{
    Q_OBJECT
public:
    enum Mode
    {
        Answer,
        Silent
    };

    enum class Certificate
    {
        None,     // plain HTTP only
        Trusted,  // one that trustLocalServiceCertificate() made trusted
        Untrusted // one that no client trusts: a certificate that does not check out
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        bool secure = false; // came over TLS
    };

    explicit LocalService(QObject *parent = nullptr);
    ~LocalService() override;

    bool listen();
    quint16 port() const;
    QString base() const; // "127.0.0.1:<port>"

    void setAnswer(const QByteArray &body, int status = 200);
    void setMode(Mode mode) { m_mode = mode; }
    void setCertificate(Certificate certificate) { m_certificate = certificate; }

    QList<Request> requests;
    // Connections closed unanswered: bytes that are not HTTP, or a TLS
    // handshake while the service has no certificate.
    int refusedConnections = 0;

    // The requests that came over plain HTTP.
    QList<Request> clearRequests() const;

private:
    void onNewConnection(qintptr descriptor);
    void onReadyRead(QSslSocket *socket);
    // False while the connection's first byte is awaited, when it was closed
    // or when a TLS handshake has just begun; true once HTTP is to be read.
    bool readsAsHttp(QSslSocket *socket);

    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_plain; // connections known to speak plain HTTP
    QByteArray m_body;
    int m_status = 200;
    Mode m_mode = Answer;
    Certificate m_certificate = Certificate::None;
};

// Makes the Trusted certificate one that this process's HTTPS clients accept,
// as if a known authority had signed it. Once, before the first request.
void trustLocalServiceCertificate();

// The form body split back into (name, value) pairs the way a server reads
// it: "+" is a space, then percent-decoding as UTF-8.
QList<QPair<QString, QString>> decodeForm(const QByteArray &body);

// A host:port where nothing listens.
QString closedPortBase();
