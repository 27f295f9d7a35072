#include "localservice.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

LocalService::LocalService(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalService::onNewConnection);
}

LocalService::~LocalService() = default;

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

void LocalService::setAnswer(const QByteArray &body, int status)
{
    m_body = body;
    m_status = status;
    m_mode = Answer;
}

void LocalService::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LocalService::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (!buffer.startsWith("POST ") && !buffer.startsWith("GET ")) {
        if (buffer.size() >= 4) {
            ++refusedConnections;
            m_buffers.remove(socket);
            socket->abort();
        }
        return;
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < end + 4 + length)
        return;
    r.body = buffer.mid(end + 4, length);
    buffer.clear();
    requests.append(r);
    if (m_mode == Silent)
        return; // keeps the connection open and never answers

    const QByteArray reason = m_status == 200 ? "OK" : "Error";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason + "\r\n" +
                       "Content-Type: text/plain; charset=UTF-8\r\n" +
                       "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n" +
                       "Connection: close\r\n\r\n" + m_body;
    socket->write(reply);
    socket->disconnectFromHost();
}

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
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}
