/*
 * Qt Test suite that drives the feedback form, the update notifier with its popup, and the about
 * box through their real widgets, finding each control by object name. Message boxes and shell
 * requests go through hooks, installed once in initTestCase, that append to two global lists and
 * answer from g_choice; init empties those lists before every test function and data row, and
 * cleanup reloads the English texts after each one. Network behaviour comes from one LocalService
 * per test, whose certificate, answer and mode are set before the window or notifier is given its
 * base address. Closed-port addresses come from closedPortBase().
 */
#include "localservice.h"

#include "../localisation/textfit.h"
#include "core/identity.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"
#include "services/aboutwindow.h"
#include "services/feedbackwindow.h"
#include "services/registrysettings.h"
#include "services/updatenotifier.h"
#include "services/updatepopup.h"

#include <QAction>
#include <QApplication>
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
#include <QUrl>

using namespace fl;

namespace {

// Every message box request made while a test runs, in order; tests read title, text, icon,
// buttons and default buttons from it, and its size tells how many boxes appeared.
QList<MessageRequest> g_boxes;
// Every shell request, in order; the hook answers true for each, and tests compare the request's
// kind (URL or path) and target.
QList<ShellRequest> g_shell;
// What the boxes answer: the index of the button pressed (-1: closed).
int g_choice = 0;

using Certificate = LocalService::Certificate;

// The host of the web site the program was built for.
QString siteHost()
{
    return QUrl(QStringLiteral(FRAMELOOM_WEBSITE_URL)).host();
}

// The web site's address as the build gives it, but on https.
QString secureSiteAddress()
{
    // Only the scheme is replaced; host, path and port stay as built. The result is the expected
    // tooltip and target of the about box's site link.
    QUrl site(QStringLiteral(FRAMELOOM_WEBSITE_URL));
    site.setScheme(QStringLiteral("https"));
    return site.toString();
}

// A control of a window by its object name; the test fails when it is missing.
template <typename T> T *child(const QObject *window, const char *name)
{
    // findChild searches all descendants, not only direct children. qFatal ends the whole run
    // instead of failing one row, because every caller dereferences the result at once.
    T *c = window->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("the window has no %s", name);
    return c;
}

// Presses, moves and releases as a user would, in screen coordinates.
void dragWidget(QWidget *w, Qt::MouseButton button, const QPoint &from, const QPoint &to)
{
    // The local position is the widget's centre in all three events; only the global positions
    // differ. Code that measured movement from local positions would see none. A drag from
    // (500,300) to (470,340) should therefore move its target by (-30,40).
    const QPoint local = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, local, from, button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The move names no button of its own, but the held button stays in the buttons mask, as in a
    // real drag.
    QMouseEvent move(QEvent::MouseMove, local, to, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    // The release reports the button that changed, with an empty mask of held buttons.
    QMouseEvent release(QEvent::MouseButtonRelease, local, to, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// A popup whose seconds pass only when the test says so.
UpdatePopup::Timing frozenClock()
{
    UpdatePopup::Timing t;
    // A popup second lasts a day here, so no countdown tick happens during a test; tests advance
    // the count by calling secondPassed themselves. The animation time keeps its default.
    t.secondMs = 24 * 3600 * 1000;
    return t;
}

} // namespace

// QTest runs initTestCase once, then init and cleanup around every test function and around each
// data row of a data-driven one.
class TestServicesWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowSizesAndCutTexts_data();
    void windowSizesAndCutTexts();

    void feedbackToggles_data();
    void feedbackToggles();
    void feedbackSending_data();
    void feedbackSending();
    void feedbackAsksBeforeSendingInClear_data();
    void feedbackAsksBeforeSendingInClear();
    void feedbackStaysResponsiveWhileSending();

    void notifierOutcome_data();
    void notifierOutcome();
    void menuEntryStoresChoice();
    void closingWhileCheckWaits();

    void popupCountdownAndPlace();
    void popupCountsDownByItself();
    void popupGrowsFromItsCentre();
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
    // Runs once, before any test opens an HTTPS connection to a LocalService.
    trustLocalServiceCertificate();
    // Tests compare against these values: "Frameloom" in window titles and popup texts, "ZELMORA -
    // Frameloom" as the appname sent in forms, and "1.0" as the current version.
    setIdentity({QStringLiteral("ZELMORA"), QStringLiteral("Frameloom"),
                 QStringLiteral("ZELMORA - Frameloom"), QStringLiteral("1.0")});
    // Each box is recorded and answered with g_choice without waiting, so a test must set g_choice
    // before the code under test asks; 0 is the first button.
    MessageBoxes::setHook([](const MessageRequest &r) {
        g_boxes.append(r);
        return g_choice;
    });
    // Each request is recorded and the hook reports success.
    Shell::setHook([](const ShellRequest &r) {
        g_shell.append(r);
        return true;
    });
}

void TestServicesWindows::init()
{
    // Clearing per test and per row keeps counts such as g_boxes.size() == 1 about the current row
    // only; g_choice returns to 0, the first button.
    g_boxes.clear();
    g_shell.clear();
    g_choice = 0;
}

void TestServicesWindows::cleanup()
{
    // windowSizesAndCutTexts loads a language with lengthened texts; reloading English after every
    // test keeps the other tests comparing English captions.
    textfit::loadEnglish();
}

// Each window at its designed size in English, larger in a language whose
// texts are three times as long, and no text cut in either.
void TestServicesWindows::windowSizesAndCutTexts_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("designSize");
    QTest::addColumn<QStringList>("texts"); // made long in the test language
    // The design size is compared exactly in English; the listed texts are the ones
    // loadLongLanguage lengthens, which makes them three times as long.
    QTest::newRow("feedback") << "feedback" << QSize(525, 326)
                              << QStringList{"feedback",
                                             "I like it!",
                                             "I dislike it!",
                                             "We would really appreciate your feedback.",
                                             "What did you like or dislike?",
                                             "Include my e-mail:",
                                             "Send",
                                             "Sending..."};
    QTest::newRow("update popup") << "popup" << QSize(320, 68)
                                  << QStringList{"UPDATE AVAILABLE", "Click to download"};
    QTest::newRow("about") << "about" << QSize(446, 374) << QStringList{"About %s", "OK", "Info"};
}

void TestServicesWindows::windowSizesAndCutTexts()
{
    QFETCH(QString, window);
    QFETCH(QSize, designSize);
    QFETCH(QStringList, texts);
    // Holds the long-language files; it lives until the end of the test, past the second window.
    QTemporaryDir folder;
    // Parent for the update popup, which needs one; the other windows are top-level.
    QWidget main;

    // Builds a fresh window on each call, so the second call picks up the language loaded in
    // between. It returns null when the window is never exposed or the popup never reaches its
    // resting size, and the callers' QVERIFY turns that into a failure.
    auto open = [&]() -> std::unique_ptr<QWidget> {
        std::unique_ptr<QWidget> w;
        if (window == QLatin1String("feedback"))
            w = std::make_unique<FeedbackWindow>(nullptr, closedPortBase());
        else if (window == QLatin1String("about"))
            w = std::make_unique<AboutWindow>();
        else
            w = std::make_unique<UpdatePopup>(QStringLiteral("1.1"), QString(), &main,
                                              frozenClock());
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return {};
        // The popup grows by animation, so its size equals the design size only once it has
        // reached restingGeometry.
        if (auto *popup = qobject_cast<UpdatePopup *>(w.get())) {
            // Grown to its place.
            if (!QTest::qWaitFor([&] { return popup->size() == popup->restingGeometry().size(); }))
                return {};
        }
        return w;
    };

    const std::unique_ptr<QWidget> english = open();
    QVERIFY(english);
    // In English the window must be exactly its design size, not merely at least as large.
    QCOMPARE(english->size(), designSize);
    // cutControls returns a description of each control whose text does not fit; joined with "; "
    // they form the failure message.
    QStringList cut = textfit::cutControls(english.get());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));

    QVERIFY(textfit::loadLongLanguage(folder.path(), texts));
    const std::unique_ptr<QWidget> longer = open();
    QVERIFY(longer);
    cut = textfit::cutControls(longer.get());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    // Width must strictly grow with the longer texts; height may stay the same.
    QVERIFY2(longer->width() > designSize.width(), "the window did not grow with its texts");
    QVERIFY(longer->height() >= designSize.height());

    if (auto *feedback = qobject_cast<FeedbackWindow *>(longer.get())) {
        // The longer caption of Send fits as well.
        auto *send = child<QPushButton>(feedback, "sendButton");
        // The send button's caption becomes "Sending..." during a post; setting its long form and
        // comparing with sizeHint checks that the laid-out width already leaves room for it.
        send->setText(textfit::longVersion(QStringLiteral("Sending...")));
        QVERIFY(send->width() >= send->sizeHint().width());
    }
}

void TestServicesWindows::feedbackToggles_data()
{
    QTest::addColumn<QStringList>("clicks"); // L/D: toggles, IL/ID: their pictures, R: right button
    QTest::addColumn<int>("opinion");
    const int none = int(FeedbackWindow::Opinion::None);
    const int like = int(FeedbackWindow::Opinion::Like);
    const int dislike = int(FeedbackWindow::Opinion::Dislike);
    QTest::newRow("none") << QStringList{} << none;
    QTest::newRow("like") << QStringList{"L"} << like;
    QTest::newRow("like twice unselects") << QStringList{"L", "L"} << none;
    QTest::newRow("moves to dislike") << QStringList{"L", "D"} << dislike;
    QTest::newRow("moves back to like") << QStringList{"D", "IL"} << like;
    QTest::newRow("picture of dislike") << QStringList{"ID"} << dislike;
    // "CL" clicks the like caption, a code the column comment above leaves out.
    QTest::newRow("caption of like") << QStringList{"CL"} << like;
    // An "R" prefix is stripped and the rest looked up as usual, but the right button is pressed.
    QTest::newRow("right button does nothing") << QStringList{"RL"} << none;
    QTest::newRow("right button keeps selection") << QStringList{"D", "RD", "RL"} << dislike;
}

void TestServicesWindows::feedbackToggles()
{
    QFETCH(QStringList, clicks);
    QFETCH(int, opinion);
    FeedbackWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Frameloom feedback"));
    // Each code is taken by value so the "R" prefix can be removed from the copy.
    for (QString c : clicks) {
        Qt::MouseButton button = Qt::LeftButton;
        if (c.startsWith(QLatin1Char('R'))) {
            button = Qt::RightButton;
            c.remove(0, 1);
        }
        // Built once for the whole run; maps each click code to the object name of the control it
        // clicks.
        static const QHash<QString, const char *> names{{"L", "likeToggle"},
                                                        {"D", "dislikeToggle"},
                                                        {"IL", "likePicture"},
                                                        {"ID", "dislikePicture"},
                                                        {"CL", "likeCaption"}};
        QWidget *target = child<QWidget>(&form, names.value(c));
        // Press and release are sent as two events at the same point, five pixels inside the
        // control's top-left corner.
        QTest::mousePress(target, button, {}, QPoint(5, 5));
        QTest::mouseRelease(target, button, {}, QPoint(5, 5));
    }
    QCOMPARE(int(form.opinion()), opinion);
    // The chosen toggle looks pressed and highlighted, the other raised.
    const QPalette base = form.palette();
    // Pairs each toggle's object name with the opinion it stands for; both toggles are checked in
    // every row, so the "none" rows expect both raised and in the Button colour.
    for (const auto &[name, mine] :
         {std::pair{"likeToggle", int(FeedbackWindow::Opinion::Like)},
          std::pair{"dislikeToggle", int(FeedbackWindow::Opinion::Dislike)}}) {
        auto *toggle = child<QFrame>(&form, name);
        const bool chosen = opinion == mine;
        QCOMPARE(toggle->frameShadow(), chosen ? QFrame::Sunken : QFrame::Raised);
        QCOMPARE(toggle->palette().color(QPalette::Window),
                 base.color(chosen ? QPalette::Highlight : QPalette::Button));
    }
}

void TestServicesWindows::feedbackSending_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("service");   // the answer, over HTTPS
    QTest::addColumn<bool>("posts");        // the window starts a post
    QTest::addColumn<QString>("feedback");  // expected field; "<none>": nothing arrives
    QTest::addColumn<QString>("sentEmail"); // "<none>": no email field
    QTest::addColumn<QString>("box");       // "", "Success" or "Failure"
    QTest::addColumn<QString>("boxText");   // part of the box's text
    QTest::addColumn<bool>("closed");

    // A memo of only blanks and line breaks with no toggle posts nothing; the empty box column
    // makes the test expect one beep and no box.
    QTest::newRow("only blanks") << " \n \t\n"
                                 << ""
                                 << ""
                                 << "OK" << false << "<none>"
                                 << "<none>"
                                 << ""
                                 << "" << false;
    // A toggle without any text is rejected in the same way.
    QTest::newRow("toggle alone") << ""
                                  << ""
                                  << "L"
                                  << "OK" << false << "<none>"
                                  << "<none>"
                                  << ""
                                  << "" << false;
    // The answer "OK" followed by a line break and blanks still counts as success. The feedback
    // field is the chosen toggle's caption, then "\r", then the memo.
    QTest::newRow("delivered") << "Hello"
                               << ""
                               << "L"
                               << "OK\r\n  " << true << "I like it!\rHello"
                               << "<none>"
                               << "Success"
                               << "Your feedback is received." << true;
    // The memo is trimmed at both ends, its inner line break is sent as "\r\n" and its trailing
    // blank lines are dropped; the e-mail is trimmed too, and "&", "=" and "+" come through the
    // form encoding unchanged.
    QTest::newRow("trimmed, lines, e-mail")
        << "  a & b = c + d\nsecond line \n\n"
        << " ann@mail.example "
        << "D"
        << "OK" << true << "I dislike it!\ra & b = c + d\r\nsecond line"
        << "ann@mail.example"
        << "Success"
        << "Thank you!" << true;
    // Non-ASCII text and an emoji must arrive intact; with no toggle there is no caption line
    // before the memo.
    QTest::newRow("non-ascii") << "Grüße 😀"
                               << ""
                               << ""
                               << "OK" << true << "Grüße 😀"
                               << "<none>"
                               << "Success"
                               << "" << true;
    // This address is refused before any post: a Failure box, nothing sent, and the window stays
    // open with its contents.
    QTest::newRow("refused e-mail") << "Hi"
                                    << "ann@localhost"
                                    << ""
                                    << "OK" << false << "<none>"
                                    << "<none>"
                                    << "Failure"
                                    << "Invalid e-mail address!" << false;
    // A lower-case "ok" is not taken as success: the post happens, but the outcome is a Failure
    // box.
    QTest::newRow("lower-case ok") << "Hi"
                                   << ""
                                   << ""
                                   << "ok" << true << "Hi"
                                   << "<none>"
                                   << "Failure"
                                   << "could not be delivered" << false;
    // An empty answer fails with a box asking to try again later.
    QTest::newRow("empty answer") << "Hi"
                                  << ""
                                  << ""
                                  << "" << true << "Hi"
                                  << "<none>"
                                  << "Failure"
                                  << "Please try again later." << false;
}

void TestServicesWindows::feedbackSending()
{
    QFETCH(QString, memo);
    QFETCH(QString, email);
    QFETCH(QString, toggle);
    QFETCH(QString, service);
    QFETCH(bool, posts);
    QFETCH(QString, feedback);
    QFETCH(QString, sentEmail);
    QFETCH(QString, box);
    QFETCH(QString, boxText);
    QFETCH(bool, closed);

    // A new server for each row; certificate and answer are set before the form is given
    // server.base().
    LocalService server;
    QVERIFY(server.listen());
    server.setCertificate(Certificate::Trusted);
    server.setAnswer(service.toUtf8());
    FeedbackWindow form(nullptr, server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *messageEdit = child<QPlainTextEdit>(&form, "messageEdit");
    auto *emailEdit = child<QLineEdit>(&form, "emailEdit");
    messageEdit->setPlainText(memo);
    emailEdit->setText(email);
    // A press alone selects a toggle here; no release is sent.
    if (!toggle.isEmpty())
        QTest::mousePress(
            child<QWidget>(&form, toggle == QLatin1String("L") ? "likeToggle" : "dislikeToggle"),
            Qt::LeftButton);
    // Read before the click, so a rejected send can be checked as exactly one more beep.
    const int beepsBefore = beepCount();
    // The spy exists before the click, so a post that ends quickly is still counted.
    QSignalSpy ended(&form, &FeedbackWindow::sendingEnded);

    QTest::mouseClick(child<QPushButton>(&form, "sendButton"), Qt::LeftButton);

    // Whatever is sent is sent in the background: the click has returned.
    QCOMPARE(form.isSending(), posts);
    if (posts) {
        // While the post is under way no box has been shown yet.
        QVERIFY(g_boxes.isEmpty());
        // wait returns true once sendingEnded fires; the signal's first argument tells whether the
        // feedback was delivered.
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), box == QLatin1String("Success"));
        QVERIFY(!form.isSending());
    }

    if (feedback == QLatin1String("<none>")) {
        QCOMPARE(server.requests.size(), 0);
    } else {
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(server.requests[0].secure);
        QCOMPARE(server.requests[0].path, QByteArray("/php/feedback.php"));
        // decodeForm gives the name and value pairs in body order, and the order is compared
        // exactly: cmd, appname, version, feedback, then email only when one was given.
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

    // An empty box column means the input was rejected locally: exactly one beep and no box.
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
    // The form closes only after a successful delivery.
    QCOMPARE(!form.isVisible(), closed);
    // After any failure all input stays, the memo is editable again and the send button is
    // enabled.
    if (!closed) {
        // Nothing the user wrote is lost, and it can be edited again.
        QCOMPARE(messageEdit->toPlainText(), memo);
        QCOMPARE(emailEdit->text(), email);
        QCOMPARE(form.opinion(), toggle == QLatin1String("L")   ? FeedbackWindow::Opinion::Like
                                 : toggle == QLatin1String("D") ? FeedbackWindow::Opinion::Dislike
                                                                : FeedbackWindow::Opinion::None);
        QVERIFY(!messageEdit->isReadOnly());
        QVERIFY(child<QPushButton>(&form, "sendButton")->isEnabled());
    }
}

void TestServicesWindows::feedbackAsksBeforeSendingInClear_data()
{
    QTest::addColumn<QString>("service"); // "no TLS", "bad certificate" or "closed"
    QTest::addColumn<int>("choice");      // 0: Yes, 1: No, -1: the box closed
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("sentInClear");
    QTest::newRow("no TLS, Yes") << "no TLS" << 0 << true << true;
    QTest::newRow("no TLS, No") << "no TLS" << 1 << false << false;
    QTest::newRow("no TLS, box closed") << "no TLS" << -1 << false << false;
    QTest::newRow("bad certificate, Yes") << "bad certificate" << 0 << true << true;
    QTest::newRow("bad certificate, No") << "bad certificate" << 1 << false << false;
    QTest::newRow("nothing listens, Yes") << "closed" << 0 << false << false;
}

void TestServicesWindows::feedbackAsksBeforeSendingInClear()
{
    QFETCH(QString, service);
    QFETCH(int, choice);
    QFETCH(bool, delivered);
    QFETCH(bool, sentInClear);

    LocalService server;
    QVERIFY(server.listen());
    // "no TLS" serves without a certificate, so the HTTPS attempt fails; "bad certificate" serves
    // an untrusted one, which fails the handshake in the same way.
    server.setCertificate(service == QLatin1String("bad certificate") ? Certificate::Untrusted
                                                                      : Certificate::None);
    server.setAnswer("OK");
    // "closed" points the form at a port where nothing listens, so the clear retry fails too and
    // even a Yes delivers nothing.
    FeedbackWindow form(nullptr,
                        service == QLatin1String("closed") ? closedPortBase() : server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *messageEdit = child<QPlainTextEdit>(&form, "messageEdit");
    auto *emailEdit = child<QLineEdit>(&form, "emailEdit");
    messageEdit->setPlainText(QStringLiteral("Private words"));
    emailEdit->setText(QStringLiteral("ann@mail.example"));
    QSignalSpy ended(&form, &FeedbackWindow::sendingEnded);
    // Set after the setup so the confirmation box gets this answer; -1 is a box closed without a
    // button, treated like No in the rows above.
    g_choice = choice;

    QTest::mouseClick(child<QPushButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended[0][0].toBool(), delivered);

    // First the question, No being the default and the answer to Escape.
    QCOMPARE(g_boxes.size(), 2);
    const MessageRequest &question = g_boxes[0];
    QCOMPARE(question.icon, MsgIcon::Warning);
    QCOMPARE(question.title, QStringLiteral("Confirmation"));
    QCOMPARE(question.text,
             QStringLiteral("The secure connection failed. Send over an unencrypted connection?"));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    QCOMPARE(question.defaultButton, 1);
    QCOMPARE(question.escapeButton, 1);

    // Nothing went in clear unless the user said Yes.
    QCOMPARE(server.clearRequests().size(), sentInClear ? 1 : 0);
    QCOMPARE(server.requests.size(), sentInClear ? 1 : 0);
    if (sentInClear) {
        const auto pairs = decodeForm(server.requests[0].body);
        // QList::value returns an empty pair for a missing index, so a form with fewer fields
        // fails the comparison instead of reading past the end.
        QCOMPARE(pairs.value(3), (QPair<QString, QString>{"feedback", "Private words"}));
        QCOMPARE(pairs.value(4), (QPair<QString, QString>{"email", "ann@mail.example"}));
    }

    // Then the outcome, as for any other feedback.
    QCOMPARE(g_boxes[1].title, delivered ? QStringLiteral("Success") : QStringLiteral("Failure"));
    QCOMPARE(!form.isVisible(), delivered);
    if (!delivered) {
        QVERIFY(g_boxes[1].text.contains(QStringLiteral("could not be delivered")));
        QCOMPARE(messageEdit->toPlainText(), QStringLiteral("Private words"));
        QCOMPARE(emailEdit->text(), QStringLiteral("ann@mail.example"));
        QVERIFY(!form.isSending());
        QVERIFY(child<QPushButton>(&form, "sendButton")->isEnabled());
    }
}

void TestServicesWindows::feedbackStaysResponsiveWhileSending()
{
    // The service takes the request and never answers: the window shows that
    // it is sending, keeps what is being sent unchanged, refuses to close,
    // and is itself again once the post has given up.
    LocalService server;
    QVERIFY(server.listen());
    server.setCertificate(Certificate::Trusted);
    // Silent mode takes the request and never answers.
    server.setMode(LocalService::Silent);
    FeedbackWindow form(nullptr, server.base());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *messageEdit = child<QPlainTextEdit>(&form, "messageEdit");
    auto *sendButton = child<QPushButton>(&form, "sendButton");
    messageEdit->setPlainText(QStringLiteral("Still there?"));
    QSignalSpy ended(&form, &FeedbackWindow::sendingEnded);

    QTest::mouseClick(sendButton, Qt::LeftButton);
    // The form is in its sending state as soon as the click returns, before the server has seen
    // anything.
    QVERIFY(form.isSending());
    // Waiting for the request proves it went out while the form was still sending.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QVERIFY(form.isSending());
    QCOMPARE(sendButton->text(), QStringLiteral("Sending..."));
    QVERIFY(!sendButton->isEnabled());
    QCOMPARE(form.cursor().shape(), Qt::BusyCursor);
    // The busy cursor is set on the form alone; no application-wide override cursor is pushed.
    QVERIFY(!QApplication::overrideCursor()); // the rest of the program is not busy
    QVERIFY(messageEdit->isReadOnly());
    // A press on a toggle is ignored while sending, so the opinion stays None.
    QTest::mousePress(child<QWidget>(&form, "likeToggle"), Qt::LeftButton);
    QCOMPARE(form.opinion(), FeedbackWindow::Opinion::None);
    // Neither close() nor Escape closes the form while it is sending, and neither raises a box.
    form.close();
    QVERIFY(form.isVisible());
    QTest::keyClick(messageEdit, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QVERIFY(g_boxes.isEmpty());

    // The HTTPS attempt times out; the user declines plain HTTP.
    g_choice = 1;
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(g_boxes.size(), 2);
    QCOMPARE(g_boxes[0].title, QStringLiteral("Confirmation"));
    QCOMPARE(g_boxes[1].title, QStringLiteral("Failure"));
    // After the No, nothing was sent over plain HTTP.
    QCOMPARE(server.clearRequests().size(), 0);
    QVERIFY(form.isVisible());
    QCOMPARE(messageEdit->toPlainText(), QStringLiteral("Still there?"));
    QCOMPARE(sendButton->text(), QStringLiteral("Send"));
    QVERIFY(sendButton->isEnabled());
    QVERIFY(form.cursor().shape() != Qt::BusyCursor);
    // Usable again afterwards.
    form.close();
    QVERIFY(!form.isVisible());
}

void TestServicesWindows::notifierOutcome_data()
{
    // Written to the settings file before the notifier starts; 0 turns checks off and unchecks the
    // menu entry.
    QTest::addColumn<int>("showUpdate");
    QTest::addColumn<QString>("service"); // answer, or "<closed>"
    QTest::addColumn<bool>("secure");     // the service speaks HTTPS
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("link"); // what the popup's link opens
    // The download address is on the site's host over https, the form the popup accepts as it
    // stands.
    const QString download = QStringLiteral("https://") + siteHost() + QStringLiteral("/get/f");
    // The service's answer: version, URL and result elements separated by "\r\n", with a blank
    // line before the result.
    const QString newer = QStringLiteral("<version>1.1</version>\r\n<url>") + download +
                          QStringLiteral("</url>\r\n\r\n<result>1</result>");
    const QString site = QStringLiteral(FRAMELOOM_WEBSITE_URL);
    QTest::newRow("newer version") << 1 << newer << true << true << true << download;
    // Over plain HTTP anyone could have named the address: only the site.
    QTest::newRow("newer version, plain http") << 1 << newer << false << true << true << site;
    // Replacing "1.1" by "1.0" makes the offered version equal to the current one: the check
    // succeeds, no popup appears and the entry stays checked.
    QTest::newRow("same version") << 1 << QString(newer).replace("1.1", "1.0") << true << false
                                  << true << "";
    // With notifications off no request is made at all.
    QTest::newRow("notifications off") << 0 << newer << true << false << false << "";
    // With nothing listening the check fails quietly: no popup, no box, and the entry stays
    // checked.
    QTest::newRow("no service") << 1 << "<closed>" << true << false << true << "";
}

void TestServicesWindows::notifierOutcome()
{
    QFETCH(int, showUpdate);
    QFETCH(QString, service);
    QFETCH(bool, secure);
    QFETCH(bool, popup);
    QFETCH(bool, checked);
    QFETCH(QString, link);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.conf"));
    // The temporary RegistrySettings writes the value and is gone before the notifier reads the
    // same file.
    RegistrySettings(file).writeInteger(QStringLiteral("Settings"), QStringLiteral("ShowUpdate"),
                                        showUpdate);
    LocalService server;
    QVERIFY(server.listen());
    server.setCertificate(secure ? Certificate::Trusted : Certificate::None);
    server.setAnswer(service.toUtf8());

    // main owns the timer, the action and the notifier, so all of them go when it is destroyed at
    // the end of the test.
    QWidget main;
    main.show();
    auto *timer = new QTimer(&main);
    // Every tick of this timer stands for one second of the program, so the check starts within
    // milliseconds.
    timer->setInterval(20); // a second in the program; shorter here
    auto *item = new QAction(QStringLiteral("Update Notifications"), &main);
    item->setCheckable(true);
    item->setChecked(true);
    // The entry starts disabled; it becomes enabled once the check has finished, which the test
    // waits for.
    item->setEnabled(false);
    CheckConfig config;
    config.serviceBase = service == QLatin1String("<closed>") ? closedPortBase() : server.base();
    config.appTitle = identity().title;
    config.appVersion = identity().version;
    config.registryFile = file;
    // A one-second timeout keeps the row with nothing listening short.
    config.timeoutMs = 1000;
    UpdateCheckState state;
    auto *notifier = new UpdateNotifier(timer, item, &main, config, state);
    QSignalSpy created(notifier, &UpdateNotifier::popupCreated);
    timer->start();

    QTRY_VERIFY_WITH_TIMEOUT(item->isEnabled(), 10000);
    // Once its check is over the notifier has stopped the timer.
    QVERIFY(!timer->isActive());
    QCOMPARE(item->isChecked(), checked);
    // No request when checks are off or nothing listens; otherwise exactly one.
    const int requests = showUpdate == 0 || service == QLatin1String("<closed>") ? 0 : 1;
    QCOMPARE(server.requests.size(), requests);
    // Over plain HTTP that one request is counted among the clear requests too.
    QCOMPARE(server.clearRequests().size(), secure ? 0 : requests);
    QCOMPARE(created.size(), popup ? 1 : 0);
    QCOMPARE(notifier->popup() != nullptr, popup);
    if (popup) {
        UpdatePopup *p = notifier->popup();
        QCOMPARE(child<QLabel>(p, "linkLabel")->text(),
                 QStringLiteral("Click to download Frameloom 1.1"));
        QTRY_VERIFY(p->isVisible());
        QTest::mouseClick(child<QLabel>(p, "linkLabel"), Qt::LeftButton);
        QCOMPARE(g_shell.size(), 1);
        // The plain-HTTP row expects the site's own address instead of the offered URL.
        QCOMPARE(g_shell[0].target, link);
    }
    // The timer is done for the run: no second check, no second popup.
    timer->start();
    // 200 ms is ten ticks of 20 ms, so a second check would have had time to start.
    QVERIFY(!created.wait(200));
    QCOMPARE(server.requests.size(), requests);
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
    // Owned by main through its parent; the test needs no pointer to it, only to the action it
    // watches.
    new UpdateNotifier(timer, item, &main, config, state);
    const QString s = QStringLiteral("Settings"), n = QStringLiteral("ShowUpdate");

    // Triggering a checkable action flips its checked state; the notifier then stores 0 or 1 under
    // Settings/ShowUpdate.
    item->trigger();
    QVERIFY(!item->isChecked());
    // The default -1 would show that nothing was stored.
    QCOMPARE(RegistrySettings(file).readInteger(s, n, -1), 0);
    item->trigger();
    QVERIFY(item->isChecked());
    QCOMPARE(RegistrySettings(file).readInteger(s, n, -1), 1);
}

void TestServicesWindows::closingWhileCheckWaits()
{
    // The service accepts and never answers, with the program's long
    // timeout: closing the main window must still end the check thread,
    // which then has had its last word.
    QTemporaryDir dir;
    LocalService server;
    QVERIFY(server.listen());
    server.setMode(LocalService::Silent);
    UpdateCheckState state;
    // Made on the heap so that deleting it in the middle of the test is the closing of the main
    // window.
    auto *main = new QWidget;
    auto *timer = new QTimer(main);
    timer->setInterval(20);
    auto *item = new QAction(main);
    CheckConfig config;
    config.serviceBase = server.base();
    config.registryFile = dir.filePath(QStringLiteral("r.conf"));
    // Sixty seconds lies far beyond the test's waits, so only the deletion of main can end the
    // check in time.
    config.timeoutMs = 60000;
    new UpdateNotifier(timer, item, main, config, state);
    timer->start();
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QVERIFY(!state.checkDone);
    // The delete returns only after the check thread has ended, so checkDone can be read right
    // after it.
    delete main;
    QVERIFY(state.checkDone);
    // A check ended this way counts as failed and leaves no popup due.
    QVERIFY(state.checkFailed);
    QVERIFY(!state.popupDue);
}

void TestServicesWindows::popupCountdownAndPlace()
{
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main, frozenClock());
    QVERIFY(popup.windowFlags().testFlag(Qt::Tool)); // no taskbar entry
    QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    QTRY_VERIFY(popup.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The resting place is the primary screen's top-right corner with 5 px margins: on a
    // 1920-px-wide screen at x 0, left is 1920 - 320 - 5 = 1595 and top is 5.
    QTRY_COMPARE(popup.geometry(), QRect(screen.right() + 1 - 320 - 5, screen.top() + 5, 320, 68));

    QSignalSpy gone(&popup, &UpdatePopup::closedForGood);
    // The count starts at 11 by default, so ten calls leave one second.
    QCOMPARE(popup.secondsLeft(), 11);
    for (int second = 1; second <= 10; ++second)
        popup.secondPassed();
    QCOMPARE(popup.secondsLeft(), 1);
    QVERIFY(popup.isCountingDown());
    // Waiting three animation lengths shows that one remaining second does not close the popup.
    QVERIFY(!gone.wait(UpdatePopup::Timing{}.animationMs * 3)); // still there
    QVERIFY(popup.isVisible());
    // Reaching zero stops the countdown; the closing is animated, so the test waits for
    // closedForGood.
    popup.secondPassed(); // the eleventh second
    QVERIFY(!popup.isCountingDown());
    QVERIFY(gone.wait(5000));
    QCOMPARE(gone.size(), 1);
    QVERIFY(!popup.isVisible());
}

void TestServicesWindows::popupCountsDownByItself()
{
    QWidget main;
    UpdatePopup::Timing fast;
    // Seconds of 10 ms and three of them shown: the popup closes itself after about 30 ms plus its
    // animation.
    fast.secondMs = 10;
    fast.secondsShown = 3;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main, fast);
    QSignalSpy gone(&popup, &UpdatePopup::closedForGood);
    QVERIFY(gone.wait(10000));
    QCOMPARE(popup.secondsLeft(), 0);
    QVERIFY(!popup.isVisible());
}

void TestServicesWindows::popupGrowsFromItsCentre()
{
    // An animation of an hour: the popup has only just begun to grow.
    QWidget main;
    UpdatePopup::Timing slow = frozenClock();
    // With an animation lasting an hour the popup stays near its starting size for the whole test.
    slow.animationMs = 3600 * 1000;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main, slow);
    QTRY_VERIFY(popup.isVisible());
    const QRect resting = popup.restingGeometry();
    QVERIFY2(popup.width() < 10 && popup.height() < 10, qPrintable(QString::number(popup.width())));
    // The growing popup keeps its centre within 10 px, Manhattan distance, of its resting centre.
    QVERIFY((popup.geometry().center() - resting.center()).manhattanLength() <= 10);
    // The content keeps its designed size meanwhile instead of being squeezed.
    QCOMPARE(child<QLabel>(&popup, "linkLabel")->size(), QSize(222, 42));
}

void TestServicesWindows::popupLink_data()
{
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<QString>("opened");
    const QString site = QStringLiteral(FRAMELOOM_WEBSITE_URL);
    const QString host = siteHost();
    // Only https addresses on the site's host or one of its sub-domains are opened as given; every
    // other row falls back to the site's address.
    QTest::newRow("https on the site") << "https://" + host + "/get/f.exe"
                                       << "https://" + host + "/get/f.exe";
    QTest::newRow("https on a sub-domain") << "https://dl." + host + "/f"
                                           << "https://dl." + host + "/f";
    QTest::newRow("plain http on the site") << "http://" + host + "/get/f" << site;
    QTest::newRow("another host") << "https://dl.example/f.exe" << site;
    // Here the site's host stands in the user-info part, while the URL's host is another one, so
    // the site is opened instead.
    QTest::newRow("user-info trick") << "https://" + host + "@evil.example/f" << site;
    // An empty download address falls back to the site as well.
    QTest::newRow("empty") << "" << site;
    QTest::newRow("a local file") << "file:///bin/sh" << site;
}

void TestServicesWindows::popupLink()
{
    QFETCH(QString, downloadUrl);
    QFETCH(QString, opened);
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), downloadUrl, &main, frozenClock());
    QSignalSpy gone(&popup, &UpdatePopup::closedForGood);
    QTRY_VERIFY(popup.isVisible());
    // A click on the link opens the address and closes the popup.
    QTest::mouseClick(child<QLabel>(&popup, "linkLabel"), Qt::LeftButton);
    QCOMPARE(g_shell.size(), 1);
    QCOMPARE(g_shell[0].kind, ShellRequest::OpenUrl);
    QCOMPARE(g_shell[0].target, opened);
    QVERIFY(gone.wait(5000));
    QVERIFY(!popup.isVisible());

    // The close button closes without opening anything.
    UpdatePopup second(QStringLiteral("2.0"), downloadUrl, &main, frozenClock());
    QSignalSpy secondGone(&second, &UpdatePopup::closedForGood);
    QTRY_VERIFY(second.isVisible());
    // The second popup has the same download address, but its close button is used instead.
    child<QToolButton>(&second, "closeButton")->click();
    QVERIFY(secondGone.wait(5000));
    QVERIFY(!second.isVisible());
    // The count stays at the one request from the first popup.
    QCOMPARE(g_shell.size(), 1);
}

void TestServicesWindows::popupDrag_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    // The left and middle buttons drag the popup; the right button leaves it in place.
    QTest::newRow("title, left") << "titleLabel" << int(Qt::LeftButton) << true;
    QTest::newRow("picture, middle") << "picture" << int(Qt::MiddleButton) << true;
    QTest::newRow("title, right") << "titleLabel" << int(Qt::RightButton) << false;
}

void TestServicesWindows::popupDrag()
{
    QFETCH(QString, part);
    QFETCH(int, button);
    QFETCH(bool, moves);
    QWidget main;
    UpdatePopup popup(QStringLiteral("2.0"), QString(), &main, frozenClock());
    QTRY_VERIFY(popup.isVisible());
    // Waiting for the full size keeps the growth animation from moving the popup during the drag.
    QTRY_COMPARE(popup.size(), QSize(320, 68));
    const QPoint before = popup.pos();
    dragWidget(child<QWidget>(&popup, qPrintable(part)), Qt::MouseButton(button), QPoint(500, 300),
               QPoint(470, 340));
    // A moving drag shifts the popup by to minus from: (470 - 500, 340 - 300) = (-30, 40).
    QCOMPARE(popup.pos(), moves ? before + QPoint(-30, 40) : before);
}

void TestServicesWindows::aboutTexts()
{
    AboutWindow box;
    // The about box has its fixed size before it is ever shown.
    QCOMPARE(box.size(), QSize(446, 374));
    QCOMPARE(box.windowTitle(), QStringLiteral("About Frameloom"));
    QCOMPARE(child<QLabel>(&box, "productLabel")->text(), QStringLiteral("Frameloom 1.0"));
    auto *site = child<QLabel>(&box, "siteLink");
    QCOMPARE(site->text(), siteHost());
    QCOMPARE(site->toolTip(), secureSiteAddress());
    // The visible panel and the hidden one have fixed places; the hidden panel starts out hidden.
    QCOMPARE(child<QWidget>(&box, "panel")->geometry(), QRect(48, 41, 350, 291));
    auto *hidden = child<QWidget>(&box, "hiddenPanel");
    QCOMPARE(hidden->geometry(), QRect(61, 77, 324, 220));
    QVERIFY(!hidden->isVisibleTo(&box));
    QStringList entries;
    // Entries are compared in menu order.
    for (QAction *a : child<QMenu>(&box, "infoMenu")->actions())
        entries << a->text();
    QCOMPARE(entries, (QStringList{"Acknowledgements...", "How to uninstall...", "License..."}));
}

void TestServicesWindows::aboutHiddenPicture()
{
    AboutWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *panel = child<QWidget>(&box, "panel");
    auto *hidden = child<QWidget>(&box, "hiddenPanel");
    auto *icon = child<QWidget>(&box, "icon");
    auto *hiddenPicture = child<QWidget>(&box, "hiddenPicture");
    auto *slide = child<QTimer>(&box, "slideTimer");
    // The panel's starting x; sliding moves it right, and closing the hidden picture puts it back
    // here.
    const int home = panel->x();

    // A double-click on the icon shows the hidden panel and starts the slide.
    QTest::mouseDClick(icon, Qt::LeftButton);
    QVERIFY(hidden->isVisible());
    QVERIFY(slide->isActive());

    // While sliding, double-clicks on either picture change nothing.
    QTRY_VERIFY(panel->x() > home);
    const int x = panel->x();
    QTest::mouseDClick(hiddenPicture, Qt::LeftButton);
    QVERIFY(hidden->isVisible());
    QVERIFY(panel->x() >= x);
    QTest::mouseDClick(icon, Qt::LeftButton);
    QVERIFY(panel->x() >= x);

    QTRY_VERIFY_WITH_TIMEOUT(!slide->isActive(), 10000);
    // The slide ends with the panel past the window's right edge, uncovering the hidden panel.
    QVERIFY(panel->x() > box.width());
    QVERIFY(hidden->isVisible());

    // A double-click on the hidden picture hides it and returns the panel at once, without
    // sliding.
    QTest::mouseDClick(hiddenPicture, Qt::LeftButton);
    QVERIFY(!hidden->isVisible());
    QCOMPARE(panel->x(), home);
    QVERIFY(!slide->isActive());
}

void TestServicesWindows::aboutLinks_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("licenseThere");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target"); // "" : nothing opened
    // The menu's web entries open pages on the site's host over https.
    const QString https = QStringLiteral("https://") + siteHost();
    QTest::newRow("site") << "siteLink" << true << int(ShellRequest::OpenUrl)
                          << secureSiteAddress();
    QTest::newRow("acknowledgements") << "Acknowledgements..." << true << int(ShellRequest::OpenUrl)
                                      << https + "/blog/credits-and-acknowledgements/";
    QTest::newRow("uninstall") << "How to uninstall..." << true << int(ShellRequest::OpenUrl)
                               << https + "/blog/how-to-uninstall-zelmora-software/";
    // The license entry opens license.txt from the program folder as a path, not as a URL.
    QTest::newRow("license") << "License..." << true << int(ShellRequest::OpenPath) << "<license>";
    // Without the file nothing is opened and an error box appears instead.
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
        // An empty file is enough; only its presence counts. QFile closes it when it goes out of
        // scope.
        QFile f(license);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    AboutWindow box;
    // The license file is looked for in this folder.
    box.setProgramFolder(dir.path());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (action == QLatin1String("siteLink")) {
        QTest::mouseClick(child<QLabel>(&box, "siteLink"), Qt::LeftButton);
    } else {
        // The matching entry is triggered by its text, without opening the menu.
        for (QAction *a : child<QMenu>(&box, "infoMenu")->actions())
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
    // The license row expects the full path of license.txt in the temporary folder; the others
    // expect their address as given.
    QCOMPARE(g_shell[0].target, target == QLatin1String("<license>") ? license : target);
}

void TestServicesWindows::aboutMenuSwallowsClosingClick()
{
    // A click on Info while its menu is open first closes the menu (the
    // press outside it), then reaches the button: that click must not open
    // the menu again at once. The window's clock is the test's.
    quint32 now = 1000;
    AboutWindow box;
    // The window reads the time only through this clock, so the test moves time by changing now.
    box.setClock([&now] { return now; });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *info = child<QPushButton>(&box, "infoButton");
    auto *menu = child<QMenu>(&box, "infoMenu");
    QSignalSpy shown(menu, &QMenu::aboutToShow);

    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(shown.size(), 1);
    QVERIFY(menu->isVisible());
    // The menu opens just below the button, its left edge at the button's left edge.
    QCOMPARE(menu->pos(), info->mapToGlobal(QPoint(0, info->height())));

    // The closing click, held down for 150 ms: it is the press that closed
    // the menu, so it is swallowed although it ends later.
    menu->hide();
    QTest::mousePress(info, Qt::LeftButton);
    // The release comes 150 ms later and the click is still swallowed, so what counts is the time
    // of the press, not of the release.
    now += 150;
    QTest::mouseRelease(info, Qt::LeftButton);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!menu->isVisible());

    // The next click opens it again.
    now += 500;
    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(shown.size(), 2);

    // A click 100 ms after the menu closed is a click of its own.
    menu->hide();
    // The press now comes 100 ms after the menu closed instead of at the same moment, so it is not
    // taken for the closing click.
    now += 100;
    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(shown.size(), 3);
    menu->hide();
}

void TestServicesWindows::aboutRainAndClosing()
{
    AboutWindow box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // One matrix column for every 8 px of the 446-px width: 55 columns, and two drops per column,
    // 110 in all.
    QCOMPARE(box.rain().matrixWidth(), 446 / 8);
    QCOMPARE(box.rain().drops().size(), 2 * (446 / 8));
    // At least five frames are waited for, so that glyphs have been drawn.
    QTRY_VERIFY(box.rain().frame() >= 5);
    // Some glyph has been drawn in a green tint: green the strongest channel.
    const QImage img = box.rainImage();
    bool green = false;
    // The scan stops at the first pixel whose green is above 60, above red, with red above blue.
    for (int y = 0; y < img.height() && !green; y += 1)
        for (int x = 0; x < img.width() && !green; x += 1) {
            const QColor c = img.pixelColor(x, y);
            green = c.green() > 60 && c.green() > c.red() && c.red() > c.blue();
        }
    QVERIFY(green);

    // Dragging by the panel moves the window.
    const QPoint before = box.pos();
    // A left-button drag on the panel moves the whole window by to minus from: (20, -10).
    dragWidget(child<QWidget>(&box, "panel"), Qt::LeftButton, QPoint(300, 300), QPoint(320, 290));
    QCOMPARE(box.pos(), before + QPoint(20, -10));

    // Escape on the focused Info button hides the about box; shown again, the OK button hides it
    // too.
    QTest::keyClick(child<QPushButton>(&box, "infoButton"), Qt::Key_Escape);
    QVERIFY(!box.isVisible());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(child<QPushButton>(&box, "okButton"), Qt::LeftButton);
    QVERIFY(!box.isVisible());
}

// QTEST_MAIN creates the application and runs the private slots; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestServicesWindows)
#include "test_services_windows.moc"
