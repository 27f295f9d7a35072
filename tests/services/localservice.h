#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Stands in for the maker's web service: a plain HTTP server on 127.0.0.1 at
// a free port that records every request and gives one fixed answer. Bytes
// that are not an HTTP request (a TLS handshake, say) get the connection
// closed, which makes an https:// attempt at this port fail.
class LocalService : public QObject
{
    Q_OBJECT
public:
    enum Mode
    {
        Answer,
        Silent
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    explicit LocalService(QObject *parent = nullptr);
    ~LocalService() override;

    bool listen();
    quint16 port() const;
    QString base() const; // "127.0.0.1:<port>"

    void setAnswer(const QByteArray &body, int status = 200);
    void setMode(Mode mode) { m_mode = mode; }

    QList<Request> requests;
    int refusedConnections = 0; // connections that did not speak HTTP

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QByteArray m_body;
    int m_status = 200;
    Mode m_mode = Answer;
};

// The form body split back into (name, value) pairs the way a server reads
// it: "+" is a space, then percent-decoding as UTF-8.
QList<QPair<QString, QString>> decodeForm(const QByteArray &body);

// A host:port where nothing listens.
QString closedPortBase();
