#include "localservice.h"

#include "core/identity.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"
#include "services/aboutwindow.h"
#include "services/feedbackwindow.h"
#include "services/registrysettings.h"
#include "services/serviceaddress.h"
#include "services/updatenotifier.h"
#include "services/updatepopup.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace fl;

namespace {

QList<MessageRequest> g_boxes;
QList<ShellRequest> g_shell;

// Presses, moves and releases as a user would, in screen coordinates.
void dragWidget(QWidget *w, Qt::MouseButton button, const QPoint &from, const QPoint &to)
{
    const QPoint local = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, local, from, button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent move(QEvent::MouseMove, local, to, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, to, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

class TestServicesWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void feedbackToggles_data();
    void feedbackToggles();
    void feedbackSending_data();
    void feedbackSending();
    void feedbackWhileServiceIsSilent();

    void notifierOutcome_data();
    void notifierOutcome();
    void menuEntryStoresChoice();
    void closingWhileCheckWaits();

    void popupCountdownAndPlace();
    void popupLink_data();
    void popupLink();
    void popupDrag_data();
    void popupDrag();

    void aboutTexts();
    void aboutHiddenPicture();
    void aboutLinks_data();
    void aboutLinks();
    void aboutMenuSwallowsClosingClick();
    void aboutRainAndClosing();
};

void TestServicesWindows::initTestCase()
{
    setIdentity({QStringLiteral("ZELMORA"), QStringLiteral("Frameloom"),
                 QStringLiteral("ZELMORA - Frameloom"), QStringLiteral("1.0")});
    MessageBoxes::setHook([](const MessageRequest &r) {
        g_boxes.append(r);
        return 0;
    });
    Shell::setHook([](const ShellRequest &r) {
        g_shell.append(r);
        return true;
    });
}

void TestServicesWindows::init()
{
    g_boxes.clear();
    g_shell.clear();
}

void TestServicesWindows::feedbackToggles_data()
{
    QTest::addColumn<QStringList>("clicks"); // L/D: panels, IL/ID: their pictures, R: right button
    QTest::addColumn<bool>("like");
    QTest::addColumn<bool>("dislike");
    QTest::newRow("none") << QStringList{} << false << false;
    QTest::newRow("like") << QStringList{"L"} << true << false;
    QTest::newRow("like twice unselects") << QStringList{"L", "L"} << false << false;
    QTest::newRow("moves to dislike") << QStringList{"L", "D"} << false << true;
    QTest::newRow("moves back to like") << QStringList{"D", "IL"} << true << false;
    QTest::newRow("picture of dislike") << QStringList{"ID"} << false << true;
    QTest::newRow("right button does nothing") << QStringList{"RL"} << false << false;
    QTest::newRow("right button keeps selection") << QStringList{"D", "RD", "RL"} << false << true;
}

void TestServicesWindows::feedbackToggles()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, like);
    QFETCH(bool, dislike);
    FeedbackWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(525, 326));
    QCOMPARE(form.windowTitle(), QStringLiteral("Frameloom feedback"));
    for (QString c : clicks) {
        Qt::MouseButton button = Qt::LeftButton;
        if (c.startsWith(QLatin1Char('R'))) {
            button = Qt::RightButton;
            c.remove(0, 1);
        }
        QWidget *target = c == QLatin1String("L")    ? static_cast<QWidget *>(form.Panel4)
                          : c == QLatin1String("D")  ? static_cast<QWidget *>(form.Panel5)
                          : c == QLatin1String("IL") ? static_cast<QWidget *>(form.Image1)
                                                     : static_cast<QWidget *>(form.Image2);
        QTest::mousePress(target, button, {}, QPoint(5, 5));
        QTest::mouseRelease(target, button, {}, QPoint(5, 5));
    }
    QCOMPARE(form.isSelected(form.Panel4), like);
    QCOMPARE(form.isSelected(form.Panel5), dislike);
    QCOMPARE(form.Panel4->frameShadow(), like ? QFrame::Sunken : QFrame::Raised);
}

void TestServicesWindows::feedbackSending_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("service");   // answer body, or "<closed>"
    QTest::addColumn<QString>("feedback");  // expected field; "<none>": nothing sent
    QTest::addColumn<QString>("sentEmail"); // "<none>": no email field
    QTest::addColumn<QString>("box");       // "", "Success" or "Failure"
    QTest::addColumn<QString>("boxText");   // part of the box's text
    QTest::addColumn<bool>("closed");

    QTest::newRow("only blanks") << " \n \t\n"
                                 << ""
                                 << ""
                                 << "OK"
                                 << "<none>"
                                 << "<none>"
                                 << ""
                                 << "" << false;
    QTest::newRow("toggle alone") << ""
                                  << ""
                                  << "L"
                                  << "OK"
                                  << "<none>"
                                  << "<none>"
                                  << ""
                                  << "" << false;
    QTest::newRow("delivered") << "Hello"
                               << ""
                               << "L"
                               << "OK\r\n  "
                               << "I like it!\rHello"
                               << "<none>"
                               << "Success"
                               << "Your feedback is received." << true;
    QTest::newRow("trimmed, lines, e-mail") << "  a & b = c + d\nsecond line \n\n"
                                            << " ann@mail.example "
                                            << "D"
                                            << "OK"
                                            << "I dislike it!\ra & b = c + d\r\nsecond line"
                                            << "ann@mail.example"
                                            << "Success"
                                            << "Thank you!" << true;
    QTest::newRow("non-ascii") << "Grüße 😀"
                               << ""
                               << ""
                               << "OK"
                               << "Grüße 😀"
                               << "<none>"
                               << "Success"
                               << "" << true;
    QTest::newRow("refused e-mail") << "Hi"
                                    << "ann@localhost"
                                    << ""
                                    << "OK"
                                    << "<none>"
                                    << "<none>"
                                    << "Failure"
                                    << "Invalid e-mail address!" << false;
    QTest::newRow("lower-case ok") << "Hi"
                                   << ""
                                   << ""
                                   << "ok"
                                   << "Hi"
                                   << "<none>"
                                   << "Failure"
                                   << "could not be delivered" << false;
    QTest::newRow("empty answer") << "Hi"
                                  << ""
                                  << ""
                                  << ""
                                  << "Hi"
                                  << "<none>"
                                  << "Failure"
                                  << "Please try again later." << false;
    QTest::newRow("no service") << "Hi"
                                << ""
                                << ""
                                << "<closed>"
                                << "<none>"
                                << "<none>"
                                << "Failure"
                                << "could not be delivered" << false;
}

void TestServicesWindows::feedbackSending()
{
    QFETCH(QString, memo);
    QFETCH(QString, email);
    QFETCH(QString, toggle);
    QFETCH(QString, service);
    QFETCH(QString, feedback);
    QFETCH(QString, sentEmail);
    QFETCH(QString, box);
    QFETCH(QString, boxText);
    QFETCH(bool, closed);

    LocalService server;
    QVERIFY(server.listen());
    server.setAnswer(service.toUtf8());
    const QString base = service == QLatin1String("<closed>") ? closedPortBase() : server.base();
    FeedbackWindow form(nullptr, base);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1->setPlainText(memo);
    form.Edit1->setText(email);
    if (toggle == QLatin1String("L"))
        form.Image1MouseDown(Qt::LeftButton);
    else if (toggle == QLatin1String("D"))
        form.Image2MouseDown(Qt::LeftButton);
    const int beepsBefore = beepCount();

    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    if (feedback == QLatin1String("<none>")) {
        QCOMPARE(server.requests.size(), 0);
    } else {
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].path, QByteArray("/php/feedback.php"));
        const auto pairs = decodeForm(server.requests[0].body);
        QStringList names;
        for (const auto &p : pairs)
            names << p.first;
        QStringList expectedNames{"cmd", "appname", "version", "feedback"};
        if (sentEmail != QLatin1String("<none>"))
            expectedNames << QStringLiteral("email");
        QCOMPARE(names, expectedNames);
        QCOMPARE(pairs[0].second, QStringLiteral("feedback"));
        QCOMPARE(pairs[1].second, QStringLiteral("ZELMORA - Frameloom"));
        QCOMPARE(pairs[2].second, QStringLiteral("1.0"));
        QCOMPARE(pairs[3].second, feedback);
        if (sentEmail != QLatin1String("<none>"))
            QCOMPARE(pairs[4].second, sentEmail);
    }

    if (box.isEmpty()) {
        QVERIFY(g_boxes.isEmpty());
        QCOMPARE(beepCount(), beepsBefore + 1);
    } else {
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(g_boxes[0].title, box);
        QCOMPARE(g_boxes[0].icon,
                 box == QLatin1String("Success") ? MsgIcon::Information : MsgIcon::Error);
        QVERIFY2(g_boxes[0].text.contains(boxText), qPrintable(g_boxes[0].text));
    }
    QCOMPARE(!form.isVisible(), closed);
    if (!closed) {
        // Nothing the user wrote is lost.
        QCOMPARE(form.Memo1->toPlainText(), memo);
        QCOMPARE(form.Edit1->text(), email);
        QCOMPARE(form.isSelected(form.Panel4), toggle == QLatin1String("L"));
    }
    QVERIFY(!QApplication::overrideCursor());
}

void TestServicesWindows::feedbackWhileServiceIsSilent()
{
    LocalService server;
    QVERIFY(server.listen());
    server.setMode(LocalService::Silent);
    FeedbackWindow form(nullptr, server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1->setPlainText(QStringLiteral("Still there?"));

    bool sendingSeen = false, busyCursor = false, stayedOpen = false;
    QTimer::singleShot(500, &form, [&] {
        sendingSeen = form.isSending();
        busyCursor = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        form.close(); // refused while the request runs
        stayedOpen = form.isVisible();
    });
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    QVERIFY(sendingSeen);
    QVERIFY(busyCursor);
    QVERIFY(stayedOpen);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(g_boxes.size(), 1);
    QCOMPARE(g_boxes[0].title, QStringLiteral("Failure"));
    QVERIFY(form.isVisible());
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Still there?"));
    QVERIFY(!QApplication::overrideCursor());
    // Usable again afterwards.
    form.close();
    QVERIFY(!form.isVisible());
}

void TestServicesWindows::notifierOutcome_data()
{
    QTest::addColumn<int>("showUpdate");
    QTest::addColumn<QString>("service"); // answer, or "<closed>"
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("checked");
    const QString newer = QStringLiteral(
        "<version>1.1</version>\r\n<url>https://dl.example/f</url>\r\n\r\n<result>1</result>");
    QTest::newRow("newer version") << 1 << newer << true << true;
    QTest::newRow("same version") << 1 << QString(newer).replace("1.1", "1.0") << false << true;
    QTest::newRow("notifications off") << 0 << newer << false << false;
    QTest::newRow("no service") << 1 << "<closed>" << false << true;
}

void TestServicesWindows::notifierOutcome()
{
    QFETCH(int, showUpdate);
    QFETCH(QString, service);
    QFETCH(bool, popup);
    QFETCH(bool, checked);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    RegistrySettings(file).writeInteger(QStringLiteral("Settings"), QStringLiteral("ShowUpdate"),
                                        showUpdate);
    LocalService server;
    QVERIFY(server.listen());
    server.setAnswer(service.toUtf8());

    QWidget main;
    main.show();
    auto *timer = new QTimer(&main);
    timer->setInterval(20); // a second in the program; shorter here
    auto *item = new QAction(QStringLiteral("Update Notifications"), &main);
    item->setCheckable(true);
    item->setChecked(true);
    item->setEnabled(false);
    CheckConfig config;
    config.serviceBase = service == QLatin1String("<closed>") ? closedPortBase() : server.base();
    config.appTitle = identity().title;
    config.appVersion = identity().version;
    config.registryFile = file;
    config.timeoutMs = 1000;
    UpdateCheckState state;
    auto *notifier = new UpdateNotifier(timer, item, &main, config, state);
    QSignalSpy created(notifier, &UpdateNotifier::popupCreated);
    timer->start();

    QTRY_VERIFY_WITH_TIMEOUT(item->isEnabled(), 10000);
    QVERIFY(!timer->isActive());
    QCOMPARE(item->isChecked(), checked);
    QCOMPARE(server.requests.size(),
             showUpdate == 0 || service == QLatin1String("<closed>") ? 0 : 1);
    QCOMPARE(created.size(), popup ? 1 : 0);
    QCOMPARE(notifier->popup() != nullptr, popup);
    if (popup) {
        UpdatePopup *p = notifier->popup();
        QCOMPARE(p->Label2->text(), QStringLiteral("Click to download Frameloom 1.1"));
        QCOMPARE(p->linkAddress(), QStringLiteral("https://dl.example/f"));
        QTRY_VERIFY(p->isVisible());
    }
    // The timer is done for the run: no second check, no second popup.
    timer->start();
    QTest::qWait(100);
    QCOMPARE(created.size(), popup ? 1 : 0);
}

void TestServicesWindows::menuEntryStoresChoice()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    QWidget main;
    auto *timer = new QTimer(&main);
    auto *item = new QAction(&main);
    item->setCheckable(true);
    item->setChecked(true);
    CheckConfig config;
    config.registryFile = file;
    UpdateCheckState state;
    new UpdateNotifier(timer, item, &main, config, state);
    const QString s = QStringLiteral("Settings"), n = QStringLiteral("ShowUpdate");

    item->trigger();
    QVERIFY(!item->isChecked());
    QCOMPARE(RegistrySettings(file).readInteger(s, n, -1), 0);
    item->trigger();
    QVERIFY(item->isChecked());
    QCOMPARE(RegistrySettings(file).readInteger(s, n, -1), 1);
}

void TestServicesWindows::closingWhileCheckWaits()
{
    // The service accepts and never answers, with the program's long
    // timeout: closing the main window must still end the check thread.
    QTemporaryDir dir;
    LocalService server;
    QVERIFY(server.listen());
    server.setMode(LocalService::Silent);
    UpdateCheckState state;
    auto *main = new QWidget;
    auto *timer = new QTimer(main);
    timer->setInterval(20);
    auto *item = new QAction(main);
    CheckConfig config;
    config.serviceBase = server.base();
    config.registryFile = dir.filePath(QStringLiteral("r.conf"));
    config.timeoutMs = 60000;
    new UpdateNotifier(timer, item, main, config, state);
    timer->start();
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QVERIFY(!state.CheckDone.load());
    QElapsedTimer clock;
    clock.start();
    delete main;
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(state.CheckDone.load(std::memory_order_acquire));
    QVERIFY(!state.PopupDue);
}

void TestServicesWindows::popupCountdownAndPlace()
{
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main);
    QVERIFY(popup.windowFlags().testFlag(Qt::Tool)); // no taskbar entry
    QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QTRY_VERIFY(popup.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTRY_COMPARE(popup.geometry(), QRect(screen.right() + 1 - 320 - 5, screen.top() + 5, 320, 68));

    QSignalSpy gone(&popup, &UpdatePopup::closedForGood);
    for (int tick = 1; tick <= 10; ++tick)
        popup.TimerCloseTimer();
    QVERIFY(popup.TimerClose->isActive() || popup.CloseCountdown == 1);
    QTest::qWait(UpdatePopup::AnimationMs * 2);
    QVERIFY(popup.isVisible());
    QCOMPARE(gone.size(), 0);
    popup.TimerCloseTimer(); // the eleventh second
    QVERIFY(!popup.TimerClose->isActive());
    QTRY_VERIFY(!popup.isVisible());
    QCOMPARE(gone.size(), 1);
}

void TestServicesWindows::popupLink_data()
{
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<QString>("opened");
    QTest::newRow("service's address") << "https://dl.example/f.exe"
                                       << "https://dl.example/f.exe";
    QTest::newRow("plain http") << "http://dl.example/f"
                                << "http://dl.example/f";
    QTest::newRow("empty") << "" << WebSiteURL();
    QTest::newRow("a local file") << "file:///bin/sh" << WebSiteURL();
    QTest::newRow("no scheme") << "dl.example/f" << WebSiteURL();
}

void TestServicesWindows::popupLink()
{
    QFETCH(QString, downloadUrl);
    QFETCH(QString, opened);
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), downloadUrl, &main);
    QTRY_VERIFY(popup.isVisible());
    QTest::mouseClick(popup.Label2, Qt::LeftButton);
    QCOMPARE(g_shell.size(), 1);
    QCOMPARE(g_shell[0].kind, ShellRequest::OpenUrl);
    QCOMPARE(g_shell[0].target, opened);
    QTRY_VERIFY(!popup.isVisible());

    // The close button closes without opening anything.
    UpdatePopup second(QStringLiteral("2.0"), downloadUrl, &main);
    QTRY_VERIFY(second.isVisible());
    second.Button1->click();
    QTRY_VERIFY(!second.isVisible());
    QCOMPARE(g_shell.size(), 1);
}

void TestServicesWindows::popupDrag_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    QTest::newRow("title, left") << "Label1" << int(Qt::LeftButton) << true;
    QTest::newRow("icon, middle") << "Image1" << int(Qt::MiddleButton) << true;
    QTest::newRow("title, right") << "Label1" << int(Qt::RightButton) << false;
}

void TestServicesWindows::popupDrag()
{
    QFETCH(QString, part);
    QFETCH(int, button);
    QFETCH(bool, moves);
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main);
    QTRY_VERIFY(popup.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTRY_COMPARE(popup.size(), QSize(320, 68));
    const QPoint before = popup.pos();
    QWidget *w = part == QLatin1String("Label1") ? popup.Label1 : popup.Image1;
    dragWidget(w, Qt::MouseButton(button), QPoint(500, 300), QPoint(470, 340));
    QCOMPARE(popup.pos(), moves ? before + QPoint(-30, 40) : before);
    Q_UNUSED(screen);
}

void TestServicesWindows::aboutTexts()
{
    AboutWindow box;
    QCOMPARE(box.size(), QSize(446, 374));
    QCOMPARE(box.windowTitle(), QStringLiteral("About Frameloom"));
    QCOMPARE(box.Label2->text(), QStringLiteral("Frameloom 1.0"));
    QCOMPARE(box.Label5->text(), hostOfAddress(WebSiteURL()));
    QCOMPARE(box.Label5->toolTip(), WebSiteURL());
    QCOMPARE(box.Panel1->geometry(), QRect(48, 41, 350, 291));
    QCOMPARE(box.PanelEgg->geometry(), QRect(61, 77, 324, 220));
    QVERIFY(!box.PanelEgg->isVisibleTo(&box));
    QStringList entries;
    for (QAction *a : box.PopupMenu1->actions())
        entries << a->text();
    QCOMPARE(entries, (QStringList{"Acknowledgements...", "How to uninstall...", "License..."}));
}

void TestServicesWindows::aboutHiddenPicture()
{
    AboutWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseDClick(box.Image1, Qt::LeftButton);
    QVERIFY(box.PanelEgg->isVisible());
    QVERIFY(box.TimerEgg->isActive());

    // While sliding, double-clicks on either picture change nothing.
    box.TimerEggTimer();
    const int x = box.Panel1->x();
    QVERIFY(x > 48);
    QTest::mouseDClick(box.ImageEgg, Qt::LeftButton);
    QVERIFY(box.PanelEgg->isVisible());
    QVERIFY(box.Panel1->x() >= x);
    QTest::mouseDClick(box.Image1, Qt::LeftButton);
    QVERIFY(box.Panel1->x() >= x);

    QTRY_VERIFY_WITH_TIMEOUT(!box.TimerEgg->isActive(), 10000);
    QVERIFY(box.Panel1->x() > box.width());
    QVERIFY(box.PanelEgg->isVisible());

    QTest::mouseDClick(box.ImageEgg, Qt::LeftButton);
    QVERIFY(!box.PanelEgg->isVisible());
    QCOMPARE(box.Panel1->x(), 48);
    QVERIFY(!box.TimerEgg->isActive());
}

void TestServicesWindows::aboutLinks_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("licenseThere");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target"); // "" : nothing opened
    const QString host = hostOfAddress(WebSiteURL());
    QTest::newRow("site") << "Label5" << true << int(ShellRequest::OpenUrl) << WebSiteURL();
    QTest::newRow("acknowledgements") << "Acknowledgements..." << true << int(ShellRequest::OpenUrl)
                                      << "https://" + host + "/blog/credits-and-acknowledgements/";
    QTest::newRow("uninstall") << "How to uninstall..." << true << int(ShellRequest::OpenUrl)
                               << "http://" + host + "/blog/how-to-uninstall-zelmora-software/";
    QTest::newRow("license") << "License..." << true << int(ShellRequest::OpenPath) << "<license>";
    QTest::newRow("license missing") << "License..." << false << 0 << "";
}

void TestServicesWindows::aboutLinks()
{
    QFETCH(QString, action);
    QFETCH(bool, licenseThere);
    QFETCH(int, kind);
    QFETCH(QString, target);
    QTemporaryDir dir;
    const QString license = dir.filePath(QStringLiteral("license.txt"));
    if (licenseThere) {
        QFile f(license);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    AboutWindow box;
    box.setProgramFolder(dir.path());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (action == QLatin1String("Label5")) {
        QTest::mouseClick(box.Label5, Qt::LeftButton);
    } else {
        for (QAction *a : box.PopupMenu1->actions())
            if (a->text() == action)
                a->trigger();
    }
    if (target.isEmpty()) {
        QVERIFY(g_shell.isEmpty());
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(g_boxes[0].title, QStringLiteral("License"));
        QCOMPARE(g_boxes[0].text, QStringLiteral("File not found!"));
        QCOMPARE(g_boxes[0].icon, MsgIcon::Error);
        return;
    }
    QVERIFY(g_boxes.isEmpty());
    QCOMPARE(g_shell.size(), 1);
    QCOMPARE(int(g_shell[0].kind), kind);
    QCOMPARE(g_shell[0].target, target == QLatin1String("<license>") ? license : target);
}

void TestServicesWindows::aboutMenuSwallowsClosingClick()
{
    AboutWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QSignalSpy shown(box.PopupMenu1, &QMenu::aboutToShow);
    QPoint shownAt;
    // The menu closes by itself shortly after it opens, as a click would close it.
    connect(box.PopupMenu1, &QMenu::aboutToShow, &box, [&] {
        QTimer::singleShot(30, box.PopupMenu1, [&] {
            shownAt = box.PopupMenu1->pos();
            box.PopupMenu1->hide();
        });
    });

    box.BitBtn2Click();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shownAt, box.BitBtn2->mapToGlobal(QPoint(0, box.BitBtn2->height())));
    box.BitBtn2Click(); // the closing click, at once: swallowed
    QCOMPARE(shown.size(), 1);
    box.BitBtn2Click(); // the next one opens it again
    QCOMPARE(shown.size(), 2);

    // A slow closing click: pressed at once, released 150 ms later. It is
    // the press that closed the menu, so it is still swallowed.
    QTest::mousePress(box.BitBtn2, Qt::LeftButton);
    QTest::qWait(150); // the user holds the button down
    QTest::mouseRelease(box.BitBtn2, Qt::LeftButton);
    QCOMPARE(shown.size(), 2);
    QTest::mouseClick(box.BitBtn2, Qt::LeftButton);
    QCOMPARE(shown.size(), 3);
}

void TestServicesWindows::aboutRainAndClosing()
{
    AboutWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.rain().matrixWidth(), 446 / 8);
    QCOMPARE(box.rain().drops().size(), 2 * (446 / 8));
    QTRY_VERIFY(box.rain().frame() >= 5);
    // Some glyph has been drawn in a green tint: green the strongest channel.
    const QImage img = box.rainImage();
    bool green = false;
    for (int y = 0; y < img.height() && !green; y += 1)
        for (int x = 0; x < img.width() && !green; x += 1) {
            const QColor c = img.pixelColor(x, y);
            green = c.green() > 60 && c.green() > c.red() && c.red() > c.blue();
        }
    QVERIFY(green);

    // Dragging by the panel moves the window.
    const QPoint before = box.pos();
    dragWidget(box.Panel1, Qt::LeftButton, QPoint(300, 300), QPoint(320, 290));
    QCOMPARE(box.pos(), before + QPoint(20, -10));

    QTest::keyClick(box.BitBtn2, Qt::Key_Escape);
    QVERIFY(!box.isVisible());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.BitBtn1, Qt::LeftButton);
    QVERIFY(!box.isVisible());
}

QTEST_MAIN(TestServicesWindows)
#include "test_services_windows.moc"
