#include "localservice.h"

#include "platform/sysinfo.h"
#include "services/postform.h"
#include "services/registrysettings.h"
#include "services/scramble.h"
#include "services/updatechecker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace fl;

using Pairs = QList<QPair<QString, QString>>;

namespace {

const QString Today = QStringLiteral("15.12.2026");
const QString OldUrl = QStringLiteral("https://old.example/setup");

CheckConfig configFor(const QString &base, const QString &registryFile, int timeoutMs = 3000)
{
    CheckConfig c;
    c.serviceBase = base;
    c.appTitle = QStringLiteral("ZELMORA - Frameloom");
    c.appVersion = QStringLiteral("1.0");
    c.registryFile = registryFile;
    c.today = Today;
    c.timeoutMs = timeoutMs;
    return c;
}

} // namespace

class TestServicesNetwork : public QObject
{
    Q_OBJECT
private slots:
    void postSendsFormInOrder_data();
    void postSendsFormInOrder();
    void postFailures_data();
    void postFailures();
    void httpsFailureFallsBackToHttp();

    void checkAnswers_data();
    void checkAnswers();
    void checkSendsCommonFields();
    void checkWithoutService();
    void fallbackForgetsEarlierFailures();
    void checkerThreadPublishes();
    void checkerStopsWhenAsked();
};

void TestServicesNetwork::postSendsFormInOrder_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<Pairs>("expected");
    QTest::newRow("feedback with marks")
        << QStringList{"cmd=feedback", "appname=ZELMORA - Frameloom", "version=1.0",
                       "feedback=I like it!\ra & b = c + d\r\nnext line", "email=a+b@c.de"}
        << Pairs{{"cmd", "feedback"},
                 {"appname", "ZELMORA - Frameloom"},
                 {"version", "1.0"},
                 {"feedback", "I like it!\ra & b = c + d\r\nnext line"},
                 {"email", "a+b@c.de"}};
    QTest::newRow("non-ascii") << QStringList{"z=Grüße aus Köln", "a=日本語 😀"}
                               << Pairs{{"z", "Grüße aus Köln"}, {"a", "日本語 😀"}};
    QTest::newRow("empty value and percent")
        << QStringList{"guid=", "p=100%25"} << Pairs{{"guid", ""}, {"p", "100%25"}};
}

void TestServicesNetwork::postSendsFormInOrder()
{
    QFETCH(QStringList, fields);
    QFETCH(Pairs, expected);
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer("OK\r\n");
    const PostResult r =
        PostForm(QStringLiteral("http://") + service.base() + QStringLiteral("/php/feedback.php"),
                 fields, 3000);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QStringLiteral("OK\r\n"));
    QCOMPARE(service.requests.size(), 1);
    const LocalService::Request &req = service.requests.first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, QByteArray("/php/feedback.php"));
    QCOMPARE(req.headers.value("content-type"),
             QByteArray("application/x-www-form-urlencoded; charset=UTF-8"));
    QCOMPARE(req.headers.value("connection").toLower(), QByteArray("close"));
    QCOMPARE(decodeForm(req.body), expected);
}

void TestServicesNetwork::postFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("error status with OK body") << "status500";
    QTest::newRow("nothing listens") << "closed";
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

    QElapsedTimer clock;
    clock.start();
    const PostResult r = PostForm(address, {QStringLiteral("a=1")}, 400);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    // Not a speed target: a request that never ends would hang the program.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    if (what == QLatin1String("silent"))
        QCOMPARE(service.requests.size(), 1); // it did arrive, and got no answer
}

void TestServicesNetwork::httpsFailureFallsBackToHttp()
{
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer("OK");
    QString httpsError;
    const PostResult r = PostToService(service.base(), QStringLiteral("/php/feedback.php"),
                                       {QStringLiteral("cmd=feedback")}, 3000, &httpsError);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.body, QStringLiteral("OK"));
    QVERIFY(!httpsError.isEmpty());
    QVERIFY(service.refusedConnections >= 1); // the TLS handshake came first
    QCOMPARE(service.requests.size(), 1);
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
    QTest::newRow("same version") << QString() << 0 << 1
                                  << QByteArray("<version>1.0</version>\r\n<url>https://dl.example/"
                                                "f</url>\r\n\r\n<result>1</result>")
                                  << true << false << true << "1.0" << dl << 1;
    QTest::newRow("lower version") << QString() << 0 << 1
                                   << QByteArray("<version>0.9</version>\r\n<url>https://"
                                                 "dl.example/f</url>\r\n\r\n<result>1</result>")
                                   << true << true << true << "0.9" << dl << 1;
    QTest::newRow("version with letters")
        << QString() << 0 << 1
        << QByteArray("<version>1.1b</version>\r\n<url>https://dl.example/f</"
                      "url>\r\n\r\n<result>1</result>")
        << true << false << true << "1.1b" << dl << 1;
    QTest::newRow("url line malformed")
        << QString() << 0 << 1
        << QByteArray("<version>1.1</version>\r\n<url>https://dl.example/f</url> "
                      "\r\n\r\n<result>1</result>")
        << true << true << true << "1.1"
        << "" << 1;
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
        RegistrySettings reg(file);
        const QString s = QStringLiteral("Settings");
        if (!storedDate.isEmpty())
            reg.writeString(s, QStringLiteral("LastUpdateCheck"), storedDate);
        if (storedCount)
            reg.writeInteger(s, QStringLiteral("LastUpdateCheckCount"), storedCount);
        if (showUpdate >= 0)
            reg.writeInteger(s, QStringLiteral("ShowUpdate"), showUpdate);
        reg.writeString(s, QStringLiteral("CurrentVersion"), QStringLiteral("0.5"));
        reg.writeString(s, QStringLiteral("CurrentURL"), ScrambleText(OldUrl));
        QVERIFY(reg.flush());
    }

    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer(answer);
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), file), state);
    checker.CheckNow();

    QVERIFY(state.CheckDone.load());
    QCOMPARE(service.requests.size(), requested ? 1 : 0);
    QCOMPARE(state.PopupDue, popup);
    QCOMPARE(!state.CheckFailed, accepted || !requested);
    if (accepted) {
        QCOMPARE(state.LatestVersion, version);
        QCOMPARE(state.DownloadURL, url);
    } else {
        QVERIFY(state.LatestVersion.isEmpty());
        QCOMPARE(state.DownloadURL, OldUrl); // the stored address, decoded
    }
    QCOMPARE(state.ShowUpdate, showUpdate < 0 ? 1 : showUpdate);

    RegistrySettings after(file);
    const QString s = QStringLiteral("Settings");
    QCOMPARE(after.readString(s, QStringLiteral("CurrentVersion"), {}), version);
    QCOMPARE(UnscrambleText(after.readString(s, QStringLiteral("CurrentURL"), {})), url);
    QCOMPARE(after.readInteger(s, QStringLiteral("LastUpdateCheckCount"), 0), count);
    if (requested)
        QCOMPARE(after.readString(s, QStringLiteral("LastUpdateCheck"), {}), Today);
}

void TestServicesNetwork::checkSendsCommonFields()
{
    QTemporaryDir dir;
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer("<version>1.0</version>\n\n\n<result>1</result>");
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), dir.filePath(QStringLiteral("r.conf"))), state);
    checker.CheckNow();
    QCOMPARE(service.requests.size(), 1);
    QCOMPARE(service.requests[0].path, QByteArray("/php/check2.php"));
    const Pairs expected{{"cmd", "check"},        {"appname", "ZELMORA - Frameloom"},
                         {"version", "1.0"},      {"os", OsDescription()},
                         {"local", LocaleCode()}, {"guid", ReadMachineGuid()}};
    QCOMPARE(decodeForm(service.requests[0].body), expected);
    QVERIFY(!state.CheckFailed);
    QVERIFY(!state.PopupDue);
}

void TestServicesNetwork::checkWithoutService()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    UpdateCheckState state;
    UpdateChecker checker(configFor(closedPortBase(), file, 500), state);
    checker.CheckNow();
    QVERIFY(state.CheckDone.load());
    QVERIFY(state.CheckFailed);
    QVERIFY(!state.PopupDue);
    QVERIFY2(state.CheckLog.startsWith(QStringLiteral("HTTPS Response:\r")),
             qPrintable(state.CheckLog));
    QVERIFY(state.CheckLog.contains(QStringLiteral("\r\rHTTP Response:\r")));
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
    checker.CheckNow();
    QVERIFY(service.refusedConnections >= 1);
    QCOMPARE(service.requests.size(), 1);
    QVERIFY2(!state.CheckFailed, qPrintable(state.CheckLog));
    QVERIFY(state.CheckLog.isEmpty());
    QCOMPARE(state.LatestVersion, QStringLiteral("3.0"));
    QVERIFY(state.PopupDue);
}

void TestServicesNetwork::checkerThreadPublishes()
{
    QTemporaryDir dir;
    LocalService service;
    QVERIFY(service.listen());
    service.setAnswer(
        "<version>1.2</version>\r\n<url>https://dl.example/f</url>\r\n\r\n<result>1</result>");
    UpdateCheckState state;
    state.CheckDone = true; // a stale value: the thread clears it first
    auto *checker =
        new UpdateChecker(configFor(service.base(), dir.filePath(QStringLiteral("r.conf"))), state);
    QSignalSpy finished(checker, &QThread::finished);
    checker->start();
    QVERIFY(finished.wait(10000));
    QVERIFY(state.CheckDone.load(std::memory_order_acquire));
    QVERIFY(state.PopupDue);
    QCOMPARE(state.LatestVersion, QStringLiteral("1.2"));
    QCOMPARE(state.DownloadURL, QStringLiteral("https://dl.example/f"));
    checker->wait();
    delete checker;
}

void TestServicesNetwork::checkerStopsWhenAsked()
{
    // A service that never answers and a long timeout: ending the program
    // must not wait for it.
    QTemporaryDir dir;
    LocalService service;
    QVERIFY(service.listen());
    service.setMode(LocalService::Silent);
    UpdateCheckState state;
    UpdateChecker checker(configFor(service.base(), dir.filePath(QStringLiteral("r.conf")), 60000),
                          state);
    checker.start();
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 10000);
    checker.requestInterruption();
    QVERIFY(checker.wait(5000));
    QVERIFY(state.CheckFailed);
    QVERIFY(!state.PopupDue);
}

QTEST_GUILESS_MAIN(TestServicesNetwork)
#include "test_services_network.moc"
