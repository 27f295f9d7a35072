#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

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

// One form post to an address ("https://..." or "http://..."). start()
// returns at once; the answer arrives through the event loop of the thread
// that owns the object, and finished() follows exactly once per start().
// finished() is always delivered from the event loop, never from inside the
// network reply's own signals, so its receiver may open a box or delete the
// post.
//
// timeoutMs bounds the connection phase and, separately, the silence while
// waiting for the answer; the whole answer must be in within twice that.
// Certificates and host names are always verified for https.
class FormPost : public QObject
{
    Q_OBJECT
public:
    explicit FormPost(QObject *parent = nullptr);
    // A post still running is dropped without finished().
    ~FormPost() override;

    // Ignored while a post is running.
    void start(const QString &address, const QStringList &fields, int timeoutMs);
    // Ends a running post; finished() then reports "Cancelled".
    void abort();
    bool isRunning() const { return m_running; }
    const PostResult &result() const { return m_result; }

signals:
    void finished();

private:
    void abortWith(const QString &why);
    void connectionMade();
    void replyFinished();
    void finishLater();

    QNetworkAccessManager *m_manager;
    QTimer *m_connectTimer;
    QTimer *m_totalTimer;
    QPointer<QNetworkReply> m_reply;
    bool m_secure = false;
    bool m_running = false;
    QString m_abortReason;
    PostResult m_result;
};

// One request to the maker's service at base (host[:port]) and path, over
// HTTPS. When that fails (no connection, a certificate that does not check
// out, ...), nothing goes out in clear on its own: the post emits
// secureAttemptFailed() and waits for its owner's choice, sendInClear() to
// post the same fields once more over plain HTTP, or abort() to give up
// with the HTTPS attempt's result. Asynchronous like FormPost, whose rules
// it keeps; secureAttemptFailed() too comes from the event loop, so its
// receiver may ask the user.
class ServicePost : public QObject
{
    Q_OBJECT
public:
    explicit ServicePost(QObject *parent = nullptr);

    void start(const QString &base, const QString &path, const QStringList &fields, int timeoutMs);
    // After secureAttemptFailed(): the same fields over plain HTTP. Ignored
    // at any other time.
    void sendInClear();
    // Ends the running attempt, or the wait for a choice, and makes no
    // further one; finished() follows.
    void abort();
    bool isRunning() const { return m_stage != Stage::Idle; }
    // Between secureAttemptFailed() and the owner's choice.
    bool isAwaitingChoice() const { return m_stage == Stage::AwaitingChoice; }
    // The last attempt's outcome.
    const PostResult &result() const { return m_post->result(); }
    // Why the HTTPS attempt failed; empty when it succeeded.
    const QString &httpsError() const { return m_httpsError; }
    // Whether the fields went out over plain HTTP.
    bool wentInClear() const { return m_wentInClear; }

signals:
    void secureAttemptFailed();
    void finished();

private:
    enum class Stage
    {
        Idle,
        Secure,
        AwaitingChoice,
        Clear
    };

    void attemptFinished();
    void finishLater();

    FormPost *m_post;
    QString m_httpAddress;
    QStringList m_fields;
    int m_timeoutMs = 0;
    QString m_httpsError;
    Stage m_stage = Stage::Idle;
    bool m_aborted = false;
    bool m_wentInClear = false;
};

} // namespace fl
