/*
 * Drives FormPost, ServicePost and UpdateChecker against an in-process LocalService, whose answer,
 * mode and certificate each test sets before inspecting the requests it recorded. FormPost sends
 * "name=value" fields as a URL-encoded form and reports once through finished(). ServicePost tries
 * HTTPS first and waits for its owner to answer secureAttemptFailed before any plain-HTTP retry.
 * UpdateChecker reads and rewrites settings in a RegistrySettings file around its request, falling
 * back to plain HTTP by itself. The helpers postAndWait and runCheck spin the event loop through
 * QSignalSpy waits, and main sets the locale and calls trustLocalServiceCertificate before any
 * test runs.
 */
#include "localservice.h"

#include "platform/sysinfo.h"
#include "services/postform.h"
#include "services/registrysettings.h"
#include "services/scramble.h"
#include "services/updatechecker.h"

#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace fl;

using Pairs = QList<QPair<QString, QString>>;

namespace {

// The date the checker is told it is today; a stored LastUpdateCheck equal to it continues the
// day's count, while any other value, even the same day in another format, restarts it at 1.
const QString Today = QStringLiteral("15.12.2026");
// Stored scrambled as CurrentURL before each checkAnswers row; rows whose answer is refused must
// leave it in place and expose it decoded in state.downloadUrl.
const QString OldUrl = QStringLiteral("https://old.example/setup");

// A machine identifier as /etc/machine-id holds it, and the device GUID the
// service must be told for it, worked out apart from the program:
//   printf '%s' ID | openssl dgst -sha256 -mac HMAC -macopt hexkey:KEY
const QByteArray KnownMachineId("5f1c3e9a2b7d4c0e8a6f3b2d1e0c9a87");
// checkSendsFields expects this exact string in the guid field only when the request went over
// HTTPS; plain-HTTP rows expect an empty guid.
const QString KnownDeviceGuid = QStringLiteral("6b79e0eb-42f2-a068-06f9-583ba39aec08");

using Certificate = LocalService::Certificate;

// Every checker test starts from this config, so the guid sent is predictable unless a test resets
// or replaces machineId; registryFile names the settings file the checker reads and rewrites.
CheckConfig configFor(const QString &base, const QString &registryFile, int timeoutMs = 3000)
{
    CheckConfig c;
    c.serviceBase = base;
    c.appTitle = QStringLiteral("ZELMORA - Frameloom");
    c.appVersion = QStringLiteral("1.0");
    c.registryFile = registryFile;
    c.today = Today;
    c.timeoutMs = timeoutMs;
    c.machineId = KnownMachineId;
    return c;
}

// Runs a post to its end, as the program's event loop would.
PostResult postAndWait(const QString &address, const QStringList &fields, int timeoutMs)
{
    FormPost post;
    QSignalSpy finished(&post, &FormPost::finished);
    post.start(address, fields, timeoutMs);
    // The spy waits up to 20 s; when finished() has not arrived exactly once by then, a failed
    // result carrying the sentinel error "no single finished()" is returned, which postFailures
    // tells apart from errors the post reports itself.
    if (!finished.wait(20000) || finished.size() != 1)
        return {false, {}, QStringLiteral("no single finished()")};
    return post.result();
}

// Runs the check to its end, as the program's event loop would.
bool runCheck(UpdateChecker &checker)
{
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.start();
    // True only when finished() came within 30 s, exactly once by then, and the checker no longer
    // reports running.
    return finished.wait(30000) && finished.size() == 1 && !checker.isRunning();
}

} // namespace

// A Qt Test object: each private slot is one test function, and a slot ending in _data supplies
// the rows for the slot of the same name.
class TestServicesNetwork : public QObject
{
    Q_OBJECT
private slots:
    void postSendsFormInOrder_data();
    void postSendsFormInOrder();
    void postFailures_data();
    void postFailures();
    void postEndsLaterNeverInsideStart();
    void postCancelled();
    void postDroppedWithItsOwner();
    void servicePostAsksBeforeSendingInClear_data();
    void servicePostAsksBeforeSendingInClear();
    void cancelledServicePostDoesNotFallBack();

    void checkAnswers_data();
    void checkAnswers();
    void checkSendsFields_data();
    void checkSendsFields();
    void checkWithoutService();
    void fallbackForgetsEarlierFailures();
    void checkerPublishesOnce();
    void checkerStopsWhenAsked();
};

void TestServicesNetwork::postSendsFormInOrder_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<Pairs>("expected");
    // The first "=" splits name from value, so "a & b = c + d" stays whole inside the feedback
    // value; CR, LF, "&" and "+" must come back from decodeForm unchanged.
    QTest::newRow("feedback with marks")
        << QStringList{"cmd=feedback", "appname=ZELMORA - Frameloom", "version=1.0",
                       "feedback=I like it!\ra & b = c + d\r\nnext line", "email=a+b@c.de"}
        << Pairs{{"cmd", "feedback"},
                 {"appname", "ZELMORA - Frameloom"},
                 {"version", "1.0"},
                 {"feedback", "I like it!\ra & b = c + d\r\nnext line"},
                 {"email", "a+b@c.de"}};
    // Non-ASCII text, including a character outside the Basic Multilingual Plane, must survive the
    // UTF-8 encoding named in the content type.
    QTest::newRow("non-ascii") << QStringList{"z=Grüße aus Köln", "a=日本語 😀"}
                               << Pairs{{"z", "Grüße aus Köln"}, {"a", "日本語 😀"}};
    // "guid=" must yield an empty value, and "%25" is sent as literal text, so the service decodes
    // it back to "100%25" rather than "100%".
    QTest::newRow("empty value and percent")
        << QStringList{"guid=", "p=100%25"} << Pairs{{"guid", ""}, {"p", "100%25"}};
}

void TestServicesNetwork::postSendsFormInOrder()
{
    QFETCH(QStringList, fields);
    QFETCH(Pairs, expected);
    LocalService service;
    QVERIFY(service.listen());
    // The body is compared with its CRLF intact, so the post must not trim what it receives.
    service.setAnswer("OK\r\n");
    const PostResult r = postAndWait(QStringLiteral("http://") + service.base() +
                                         QStringLiteral("/php/feedback.php"),
                                     fields, 3000);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QStringLiteral("OK\r\n"));
    QCOMPARE(service.requests.size(), 1);
    const LocalService::Request &req = service.requests.first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, QByteArray("/php/feedback.php"));
    // Both the form encoding and the UTF-8 charset are required in the header.
    QCOMPARE(req.headers.value("content-type"),
             QByteArray("application/x-www-form-urlencoded; charset=UTF-8"));
    // Lower-cased before comparing so any letter case of "close" passes.
    QCOMPARE(req.headers.value("connection").toLower(), QByteArray("close"));
    // Comparing a list of pairs checks the field order as well as the values.
    QCOMPARE(decodeForm(req.body), expected);
}

void TestServicesNetwork::postFailures_data()
{
    QTest::addColumn<QString>("what");
    // Status 500 with an "OK" body checks that success depends on the status, not on the body
    // text.
    QTest::newRow("error status with OK body") << "status500";
    QTest::newRow("nothing listens") << "closed";
    // The silent service accepts the connection and never replies, so only the 400 ms timeout can
    // end this row.
    QTest::newRow("accepts and never answers") << "silent";
    QTest::newRow("not an address") << "garbage";
}

void TestServicesNetwork::postFailures()
{
    QFETCH(QString, what);
    LocalService service;
    QVERIFY(service.listen());
    QString address = QStringLiteral("http://") + service.base() + QStringLiteral("/php/x.php");
    if (what == QLatin1String("status500"))
        service.setAnswer("OK", 500);
    else if (what == QLatin1String("closed"))
        address = QStringLiteral("http://") + closedPortBase() + QStringLiteral("/php/x.php");
    else if (what == QLatin1String("silent"))
        service.setMode(LocalService::Silent);
    else
        address = QStringLiteral("http:// bad host/");

    // A request that never ended would leave the window waiting for ever:
    // postAndWait fails when finished() does not come.
    const PostResult r = postAndWait(address, {QStringLiteral("a=1")}, 400);
    QVERIFY(!r.ok);
    // A non-empty error that is not the sentinel shows the post reported its own failure through a
    // single finished().
    QVERIFY2(!r.error.isEmpty() && r.error != QLatin1String("no single finished()"),
             qPrintable(r.error));
    if (what == QLatin1String("silent"))
        QCOMPARE(service.requests.size(), 1); // it did arrive, and got no answer
}

void TestServicesNetwork::postEndsLaterNeverInsideStart()
{
    // Whoever started the post is not re-entered from start(): even an
    // address that fails at once reports from the event loop.
    FormPost post;
    QSignalSpy finished(&post, &FormPost::finished);
    post.start(QStringLiteral("http:// bad host/"), {QStringLiteral("a=1")}, 1000);
    // Right after start() the post still runs and nothing was emitted, even though the address can
    // never work: the failure is queued to the event loop.
    QVERIFY(post.isRunning());
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(5000));
    QVERIFY(!post.isRunning());
    QVERIFY(!post.result().ok);
    // Only the prefix is fixed; the rest of the message may carry details.
    QVERIFY(post.result().error.startsWith(QStringLiteral("Invalid address")));
}

// A silent service and a 60 s timeout leave abort() as the only way the post can end within the
// test's waits.
void TestServicesNetwork::postCancelled()
{
    LocalService service;
    QVERIFY(service.listen());
    service.setMode(LocalService::Silent);
    FormPost post;
    QSignalSpy finished(&post, &FormPost::finished);
    post.start(QStringLiteral("http://") + service.base() + QStringLiteral("/php/x.php"),
               {QStringLiteral("a=1")}, 60000);
    // Waiting until the service has recorded the request makes the abort land mid-flight rather
    // than before the connection.
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    post.abort();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!post.result().ok);
    // An abort must be reported with exactly this error text.
    QCOMPARE(post.result().error, QStringLiteral("Cancelled"));
}

void TestServicesNetwork::postDroppedWithItsOwner()
{
    // A window that goes away takes its running post along, without a word
    // from it afterwards.
    LocalService service;
    QVERIFY(service.listen());
    service.setMode(LocalService::Silent);
    // The post is a child of owner, so deleting owner destroys the running post with it.
    auto *owner = new QObject;
    auto *post = new FormPost(owner);
    QSignalSpy finished(post, &FormPost::finished);
    post->start(QStringLiteral("http://") + service.base() + QStringLiteral("/php/x.php"),
                {QStringLiteral("a=1")}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    delete owner;
    // No finished() may come from the post while it is destroyed along with its owner.
    QVERIFY(!finished.wait(200));
}

// Certificate::Trusted rows never ask and deliver over HTTPS; None and Untrusted rows ask exactly
// once, and the owner's choice decides between a plain-HTTP delivery and giving up.
void TestServicesNetwork::servicePostAsksBeforeSendingInClear_data()
{
    QTest::addColumn<int>("certificate");
    QTest::addColumn<bool>("inClear"); // the owner's choice when asked
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("sentInClear");
    const int none = int(Certificate::None);
    const int trusted = int(Certificate::Trusted);
    const int untrusted = int(Certificate::Untrusted);
    QTest::newRow("https works") << trusted << true << false << true << false;
    QTest::newRow("no TLS, sent in clear") << none << true << true << true << true;
    QTest::newRow("no TLS, given up") << none << false << true << false << false;
    QTest::newRow("bad certificate, sent in clear") << untrusted << true << true << true << true;
    QTest::newRow("bad certificate, given up") << untrusted << false << true << false << false;
}

void TestServicesNetwork::servicePostAsksBeforeSendingInClear()
{
    QFETCH(int, certificate);
    QFETCH(bool, inClear);
    QFETCH(bool, asked);
    QFETCH(bool, delivered);
    QFETCH(bool, sentInClear);
    LocalService service;
    QVERIFY(service.listen());
    service.setCertificate(Certificate(certificate));
    service.setAnswer("OK");
    ServicePost post;
    QSignalSpy finished(&post, &ServicePost::finished);
    int questions = 0;
    // Runs when the HTTPS attempt failed; a failing QVERIFY here only leaves the lambda, but still
    // marks the test failed.
    connect(&post, &ServicePost::secureAttemptFailed, this, [&] {
        ++questions;
        // Until the owner chooses, nothing has gone out in clear.
        QVERIFY(post.isAwaitingChoice());
        QVERIFY(post.isRunning());
        QCOMPARE(service.clearRequests().size(), 0);
        if (inClear) {
            post.sendInClear();
        } else {
            post.abort();
            // A repeated abort must neither change the result nor emit a second finished(), which
            // the wait after the first report checks.
            post.abort(); // a second call changes nothing
        }
    });
    // Unlike FormPost, ServicePost takes the service base and the path apart and chooses the
    // scheme itself.
    post.start(service.base(), QStringLiteral("/php/feedback.php"),
               {QStringLiteral("cmd=feedback")}, 3000);
    QVERIFY(finished.wait(20000));
    // A further 300 ms without a signal shows the result was reported only once.
    QVERIFY(!finished.wait(300)); // and no second report
    QCOMPARE(questions, asked ? 1 : 0);
    QVERIFY(!post.isRunning());
    QCOMPARE(post.result().ok, delivered);
    // httpsError is filled exactly when the HTTPS attempt failed, which is exactly when the owner
    // was asked.
    QCOMPARE(post.httpsError().isEmpty(), !asked);
    QCOMPARE(post.wentInClear(), sentInClear);
    if (delivered)
        QCOMPARE(post.result().body, QStringLiteral("OK"));
    // clearRequests counts only plain-HTTP requests, so none may appear unless the owner chose to
    // send in clear.
    QCOMPARE(service.clearRequests().size(), sentInClear ? 1 : 0);
    // requests holds only requests the service actually read; an HTTPS attempt that fails before
    // that, or a post given up, leaves no entry.
    QCOMPARE(service.requests.size(), delivered ? 1 : 0);
    if (delivered) {
        QCOMPARE(service.requests[0].path, QByteArray("/php/feedback.php"));
        // A delivered request came over TLS unless it went out in clear.
        QCOMPARE(service.requests[0].secure, !sentInClear);
    }
    // sendInClear outside the question does nothing.
    post.sendInClear();
    QVERIFY(!post.isRunning());
}

void TestServicesNetwork::cancelledServicePostDoesNotFallBack()
{
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer("OK");
    ServicePost post;
    QSignalSpy finished(&post, &ServicePost::finished);
    post.start(service.base(), QStringLiteral("/php/feedback.php"),
               {QStringLiteral("cmd=feedback")}, 3000);
    // Aborted before the event loop runs, so the HTTPS attempt is cancelled and no plain-HTTP
    // retry may follow.
    post.abort(); // while the HTTPS attempt runs
    QVERIFY(finished.wait(5000));
    QVERIFY(!finished.wait(300)); // and no second report
    QVERIFY(!post.result().ok);
    // No request reached the service at all, in clear or otherwise.
    QCOMPARE(service.requests.size(), 0);
}

void TestServicesNetwork::checkAnswers_data()
{
    QTest::addColumn<QString>("storedDate");
    QTest::addColumn<int>("storedCount");
    QTest::addColumn<int>("showUpdate"); // -1: absent
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("version"); // CurrentVersion afterwards
    QTest::addColumn<QString>("url");     // CurrentURL afterwards, unscrambled
    QTest::addColumn<int>("count");       // LastUpdateCheckCount afterwards

    // A four-line answer of version, address, free text and result; rows below show that CRLF, LF
    // and CR breaks are all accepted and that result 0 or 1 counts as success.
    const QByteArray newer = "<version>1.1</version>\r\n<url>https://dl.example/f</url>\r\n"
                             "news\r\n<result>1</result>\r\n";
    const QString dl = QStringLiteral("https://dl.example/f");
    const QString yesterday = QStringLiteral("14.12.2026");

    QTest::newRow("first start, newer")
        << QString() << 0 << -1 << newer << true << true << true << "1.1" << dl << 1;
    QTest::newRow("LF line breaks")
        << yesterday << 7 << 1
        << QByteArray(
               "<version>1.10</version>\n<url>https://dl.example/f</url>\n\n<result>0</result>")
        << true << true << true << "1.10" << dl << 1;
    QTest::newRow("CR line breaks")
        << QString() << 0 << 1
        << QByteArray(
               "<version>2.0</version>\r<url>https://dl.example/f</url>\r\r<result>1</result>")
        << true << true << true << "2.0" << dl << 1;
    // Equal to the running version: the answer is stored but no popup is due.
    QTest::newRow("same version") << QString() << 0 << 1
                                  << QByteArray("<version>1.0</version>\r\n<url>https://dl.example/"
                                                "f</url>\r\n\r\n<result>1</result>")
                                  << true << false << true << "1.0" << dl << 1;
    // A lower version still makes a popup due, while a version with letters is stored without one.
    QTest::newRow("lower version") << QString() << 0 << 1
                                   << QByteArray("<version>0.9</version>\r\n<url>https://"
                                                 "dl.example/f</url>\r\n\r\n<result>1</result>")
                                   << true << true << true << "0.9" << dl << 1;
    QTest::newRow("version with letters")
        << QString() << 0 << 1
        << QByteArray("<version>1.1b</version>\r\n<url>https://dl.example/f</"
                      "url>\r\n\r\n<result>1</result>")
        << true << false << true << "1.1b" << dl << 1;
    // A blank after the closing tag costs only the address: the version is kept and the stored
    // address becomes empty instead of OldUrl.
    QTest::newRow("url line malformed")
        << QString() << 0 << 1
        << QByteArray("<version>1.1</version>\r\n<url>https://dl.example/f</url> "
                      "\r\n\r\n<result>1</result>")
        << true << true << true << "1.1"
        << "" << 1;
    // These rows are refused: an unknown result, a result with a blank, a missing fourth line, an
    // answer shifted by a leading ERROR line, and an empty body; each keeps the stored version and
    // address.
    QTest::newRow("status 2") << QString() << 0 << 1
                              << QByteArray(newer).replace("<result>1<", "<result>2<") << true
                              << false << false << "0.5" << OldUrl << 1;
    QTest::newRow("status with blank")
        << QString() << 0 << 1 << QByteArray(newer).replace("<result>1<", "<result>1 <") << true
        << false << false << "0.5" << OldUrl << 1;
    QTest::newRow("no fourth line")
        << QString() << 0 << 1
        << QByteArray("<version>1.1</version>\r\n<url>https://dl.example/f</url>\r\n") << true
        << false << false << "0.5" << OldUrl << 1;
    QTest::newRow("ERROR answer") << QString() << 0 << 1 << QByteArray("ERROR\r\n") + newer << true
                                  << false << false << "0.5" << OldUrl << 1;
    QTest::newRow("empty answer") << QString() << 0 << 1 << QByteArray() << true << false << false
                                  << "0.5" << OldUrl << 1;
    // Same-day counting: the third and fourth requests go out, but only up to the third raises a
    // popup; with five already stored the sixth is skipped and the count stays at 5.
    QTest::newRow("third of the day")
        << Today << 2 << 1 << newer << true << true << true << "1.1" << dl << 3;
    QTest::newRow("fourth of the day")
        << Today << 3 << 1 << newer << true << false << true << "1.1" << dl << 4;
    QTest::newRow("fifth of the day")
        << Today << 4 << 1 << newer << true << false << true << "1.1" << dl << 5;
    QTest::newRow("sixth of the day")
        << Today << 5 << 1 << newer << false << false << false << "0.5" << OldUrl << 5;
    QTest::newRow("new day restarts the count")
        << yesterday << 5 << 1 << newer << true << true << true << "1.1" << dl << 1;
    QTest::newRow("date format changed") << QStringLiteral("2026-12-15") << 5 << 1 << newer << true
                                         << true << true << "1.1" << dl << 1;
    // ShowUpdate 0 skips the request, leaves the count at 0 and is no failure, since checkFailed
    // is only set for a refused answer.
    QTest::newRow("notifications off")
        << QString() << 0 << 0 << newer << false << false << false << "0.5" << OldUrl << 0;
}

void TestServicesNetwork::checkAnswers()
{
    QFETCH(QString, storedDate);
    QFETCH(int, storedCount);
    QFETCH(int, showUpdate);
    QFETCH(QByteArray, answer);
    QFETCH(bool, requested);
    QFETCH(bool, popup);
    QFETCH(bool, accepted);
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reg.conf"));
    {
        // The settings are written and flushed inside their own scope, so this object is gone
        // before the checker opens the same file.
        RegistrySettings reg(file);
        const QString s = QStringLiteral("Settings");
        if (!storedDate.isEmpty())
            reg.writeString(s, QStringLiteral("LastUpdateCheck"), storedDate);
        if (storedCount)
            reg.writeInteger(s, QStringLiteral("LastUpdateCheckCount"), storedCount);
        if (showUpdate >= 0)
            reg.writeInteger(s, QStringLiteral("ShowUpdate"), showUpdate);
        reg.writeString(s, QStringLiteral("CurrentVersion"), QStringLiteral("0.5"));
        // Stored scrambled; reads below undo it with unscrambleText to compare plain addresses.
        reg.writeString(s, QStringLiteral("CurrentURL"), scrambleText(OldUrl));
        QVERIFY(reg.flush());
    }

    LocalService service;
    QVERIFY(service.listen());
    // With this certificate the HTTPS attempt succeeds, so no plain-HTTP request may appear for
    // any row.
    service.setCertificate(Certificate::Trusted);
    service.setAnswer(answer);
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), file), state);
    QVERIFY(runCheck(checker));

    QVERIFY(state.checkDone);
    QCOMPARE(service.requests.size(), requested ? 1 : 0);
    QCOMPARE(service.clearRequests().size(), 0);
    QCOMPARE(state.popupDue, popup);
    // checkFailed is set exactly when a request went out and its answer was refused; a skipped
    // request is no failure.
    QCOMPARE(!state.checkFailed, accepted || !requested);
    if (accepted) {
        QCOMPARE(state.latestVersion, version);
        QCOMPARE(state.downloadUrl, url);
    } else {
        QVERIFY(state.latestVersion.isEmpty());
        QCOMPARE(state.downloadUrl, OldUrl); // the stored address, decoded
    }
    // An absent ShowUpdate reads as 1, otherwise the stored value is passed through.
    QCOMPARE(state.showUpdate, showUpdate < 0 ? 1 : showUpdate);

    RegistrySettings after(file);
    const QString s = QStringLiteral("Settings");
    QCOMPARE(after.readString(s, QStringLiteral("CurrentVersion"), {}), version);
    QCOMPARE(unscrambleText(after.readString(s, QStringLiteral("CurrentURL"), {})), url);
    QCOMPARE(after.readInteger(s, QStringLiteral("LastUpdateCheckCount"), 0), count);
    if (requested)
        QCOMPARE(after.readString(s, QStringLiteral("LastUpdateCheck"), {}), Today);
}

// "<system>" rows let the checker read this machine's own identifier; an empty identifier gives an
// empty guid, and without working HTTPS the guid is withheld.
void TestServicesNetwork::checkSendsFields_data()
{
    QTest::addColumn<int>("certificate");
    QTest::addColumn<QByteArray>("machineId"); // "<system>": this machine's own
    QTest::addColumn<bool>("secure");          // the request went over HTTPS
    QTest::addColumn<QString>("guid");         // "<system>": deviceGuid()
    const int none = int(Certificate::None);
    const int trusted = int(Certificate::Trusted);
    const int untrusted = int(Certificate::Untrusted);
    QTest::newRow("https") << trusted << KnownMachineId << true << KnownDeviceGuid;
    QTest::newRow("https, this machine") << trusted << QByteArray("<system>") << true << "<system>";
    QTest::newRow("https, no identifier") << trusted << QByteArray() << true << "";
    QTest::newRow("no TLS, plain http") << none << KnownMachineId << false << "";
    QTest::newRow("bad certificate, plain http") << untrusted << KnownMachineId << false << "";
}

void TestServicesNetwork::checkSendsFields()
{
    QFETCH(int, certificate);
    QFETCH(QByteArray, machineId);
    QFETCH(bool, secure);
    QFETCH(QString, guid);
    const bool system = machineId == "<system>";
    // The raw identifier is kept apart so the body can be searched for it afterwards.
    const QByteArray rawId = system ? readMachineId() : machineId;
    if (guid == QLatin1String("<system>"))
        guid = deviceGuid();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    LocalService service;
    QVERIFY(service.listen());
    service.setCertificate(Certificate(certificate));
    service.setAnswer(
        "<version>1.1</version>\n<url>https://dl.example/f</url>\n\n<result>1</result>");
    UpdateCheckState state;
    CheckConfig config = configFor(service.base(), file);
    // Resetting machineId leaves the checker to read the system's own identifier, as deviceGuid()
    // does for the expected guid.
    if (system)
        config.machineId.reset();
    else
        config.machineId = machineId;
    UpdateChecker checker(config, state);
    QVERIFY(runCheck(checker));

    QCOMPARE(service.requests.size(), 1);
    const LocalService::Request &request = service.requests[0];
    QCOMPARE(request.secure, secure);
    // The check uses its own endpoint, distinct from the feedback path used by the posts.
    QCOMPARE(request.path, QByteArray("/php/check2.php"));
    // main() set the system's locale to German in Germany.
    const Pairs expected{{"cmd", "check"},   {"appname", "ZELMORA - Frameloom"},
                         {"version", "1.0"}, {"os", osDescription()},
                         {"local", "de-DE"}, {"guid", guid}};
    QCOMPARE(decodeForm(request.body), expected);
    // The machine identifier itself never leaves, however it is written
    // (letter case, with or without the dashes of a GUID).
    if (!rawId.isEmpty()) {
        // Dashes are removed and letters lowered on both sides, so an identifier such as "AB-12"
        // is still found as "ab12" in a body that spells it differently.
        const QByteArray bareId = QByteArray(rawId).replace('-', "").toLower();
        const QByteArray bareBody = QByteArray(request.body).replace('-', "").toLower();
        QVERIFY2(!bareBody.contains(bareId), request.body.constData());
    }

    // The answer counts either way; the address it names only when it came
    // over HTTPS, where nobody on the way could have written it.
    QVERIFY2(!state.checkFailed, qPrintable(state.checkLog));
    QCOMPARE(state.latestVersion, QStringLiteral("1.1"));
    QVERIFY(state.popupDue);
    // Over plain HTTP the address is dropped: state holds an empty string, and CurrentURL is
    // written empty rather than left absent, since the "absent" default does not come back.
    const QString url = secure ? QStringLiteral("https://dl.example/f") : QString();
    QCOMPARE(state.downloadUrl, url);
    QCOMPARE(unscrambleText(RegistrySettings(file).readString(QStringLiteral("Settings"),
                                                              QStringLiteral("CurrentURL"),
                                                              QStringLiteral("absent"))),
             url);
}

// Nothing listens and each attempt may wait 500 ms, so both the HTTPS attempt and the plain-HTTP
// fallback fail.
void TestServicesNetwork::checkWithoutService()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    UpdateCheckState state;
    UpdateChecker checker(configFor(closedPortBase(), file, 500), state);
    QVERIFY(runCheck(checker));
    QVERIFY(state.checkDone);
    QVERIFY(state.checkFailed);
    QVERIFY(!state.popupDue);
    // The log records both attempts in order, HTTPS first, separated by a blank line written as CR
    // CR.
    QVERIFY2(state.checkLog.startsWith(QStringLiteral("HTTPS Response:\r")),
             qPrintable(state.checkLog));
    QVERIFY(state.checkLog.contains(QStringLiteral("\r\rHTTP Response:\r")));
    RegistrySettings after(file);
    // The request counts although it failed; nothing comes from an answer.
    QCOMPARE(
        after.readInteger(QStringLiteral("Settings"), QStringLiteral("LastUpdateCheckCount"), 0),
        1);
    QCOMPARE(after.readString(QStringLiteral("Settings"), QStringLiteral("CurrentVersion"),
                              QStringLiteral("absent")),
             QStringLiteral("absent"));
}

void TestServicesNetwork::fallbackForgetsEarlierFailures()
{
    // The store cannot be opened (its folder is a file) and HTTPS fails, yet
    // the plain-HTTP answer is used: both failures are forgotten.
    QTemporaryDir dir;
    // A plain file named blocker makes "blocker/r.conf" impossible to create, so the settings
    // store cannot be opened.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer(
        "<version>3.0</version>\r\n<url>https://dl.example/f</url>\r\n\r\n<result>1</result>");
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), dir.filePath(QStringLiteral("blocker/r.conf"))),
                          state);
    QVERIFY(runCheck(checker));
    // At least one refused connection shows the HTTPS attempt failed before the plain-HTTP request
    // that was answered.
    QVERIFY(service.refusedConnections >= 1);
    QCOMPARE(service.requests.size(), 1);
    QVERIFY2(!state.checkFailed, qPrintable(state.checkLog));
    // An empty log shows both earlier failures were discarded once an answer was accepted.
    QVERIFY(state.checkLog.isEmpty());
    QCOMPARE(state.latestVersion, QStringLiteral("3.0"));
    QVERIFY(state.popupDue);
}

void TestServicesNetwork::checkerPublishesOnce()
{
    QTemporaryDir dir;
    LocalService service;
    QVERIFY(service.listen());
    service.setCertificate(Certificate::Trusted);
    service.setAnswer(
        "<version>1.2</version>\r\n<url>https://dl.example/f</url>\r\n\r\n<result>1</result>");
    UpdateCheckState state;
    // start() must clear this before any network work.
    state.checkDone = true; // a stale value: the check clears it first
    UpdateChecker checker(configFor(service.base(), dir.filePath(QStringLiteral("r.conf"))), state);
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.start();
    // Cleared synchronously inside start(), while finished() is still pending.
    QVERIFY(!state.checkDone);
    QVERIFY(finished.isEmpty()); // never from inside start()
    QVERIFY(finished.wait(10000));
    QVERIFY(state.checkDone);
    QVERIFY(state.popupDue);
    QCOMPARE(state.latestVersion, QStringLiteral("1.2"));
    QCOMPARE(state.downloadUrl, QStringLiteral("https://dl.example/f"));
    // Exactly one finished() and one request for one start().
    QVERIFY(!finished.wait(300)); // and no second report
    QCOMPARE(service.requests.size(), 1);
}

void TestServicesNetwork::checkerStopsWhenAsked()
{
    // A service that never answers and a long timeout: ending the program
    // must not wait for it.
    QTemporaryDir dir;
    LocalService service;
    QVERIFY(service.listen());
    // A silent service with a 60 s timeout means only stop() can end the check quickly.
    service.setMode(LocalService::Silent);
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), dir.filePath(QStringLiteral("r.conf")), 60000),
                          state);
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.start();
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    // stop() completes the state at once: checkDone and checkFailed are set and no popup is due
    // before the call returns.
    checker.stop();
    QVERIFY(state.checkDone);
    QVERIFY(!checker.isRunning());
    QVERIFY(state.checkFailed);
    QVERIFY(!state.popupDue);
    // finished() still arrives once afterwards through the event loop, and no second time.
    QVERIFY(finished.wait(1000));
    QVERIFY(!finished.wait(300));
    // Nothing went out in clear after the stop.
    QCOMPARE(service.requests.size(), 1);
}

int main(int argc, char *argv[])
{
    // The locale the service is told about is the system's, read from the
    // environment; set before anything reads it.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QCoreApplication app(argc, argv);
    // Must run before any test starts a post, since the Certificate::Trusted rows expect the HTTPS
    // attempt to succeed.
    trustLocalServiceCertificate();
    TestServicesNetwork test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_services_network.moc"
