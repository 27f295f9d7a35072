#pragma once

#include <QString>
#include <QStringList>

namespace fl {

struct PostResult
{
    bool ok = false; // a complete answer with a success status arrived
    QString body;    // the answer's body as UTF-8 text
    QString error;   // why it failed, for the caller's log
};

// The fields ("name=value", split at the first '=') as an HTML form body:
// name and value percent-encoded from UTF-8, pairs joined by '&', in order.
QByteArray encodeFormBody(const QStringList &fields);

// Posts the fields as a form to the address ("https://..." or "http://...").
// Blocks the caller but keeps its thread's events flowing except user input,
// so a window keeps repainting and takes no clicks or keys meanwhile.
// timeoutMs bounds the connection phase and, separately, the wait for the
// answer. Certificates and host names are always verified for https.
// A running request is abandoned when its thread is asked to stop
// (QThread::requestInterruption).
PostResult PostForm(const QString &address, const QStringList &fields, int timeoutMs);

// One request to the service at base (host[:port]) and path: HTTPS first and,
// when that fails, the same fields once more over plain HTTP. httpsError
// receives the first attempt's failure when there was one.
PostResult PostToService(const QString &base, const QString &path, const QStringList &fields,
                         int timeoutMs, QString *httpsError = nullptr);

} // namespace fl
