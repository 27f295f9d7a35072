// The result window and the controller that joins the runner to the window.
#include "fakepipeline.h"
#include "pipeline/jobrunner.h"
#include "pipeline/pipelinecontroller.h"
#include "pipeline/resultform.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>
#include <csignal>

using namespace fl;
using namespace fl::test;

namespace {

// The main window's controls, as the controller sees them.
struct Window
{
    QWidget window;
    QPushButton *button = new QPushButton(QStringLiteral("Start"), &window);
    QLabel *status = new QLabel(&window);
    QProgressBar *progress = new QProgressBar(&window);
    QTabWidget *pages = new QTabWidget(&window);
    QComboBox *action = new QComboBox(&window);
    QComboBox *destination = new QComboBox(&window);
    QRadioButton *recycle = new QRadioButton(&window);
    VideoListModel list;

    Window()
    {
        pages->addTab(new QWidget, QStringLiteral("Videos"));
        pages->addTab(new QWidget, QStringLiteral("Options"));
        pages->setCurrentIndex(1);
        action->addItems(
            {QStringLiteral("Resize Original"), QStringLiteral("Resize and Create Copies")});
        action->setCurrentIndex(1);
        destination->setEditable(true);
        destination->addItem(QStringLiteral("Same Folder as Original"));
        progress->setRange(0, 100);
    }
    PipelineControls controls()
    {
        return {&window, button, status, progress, pages, action, destination, recycle, &list};
    }
};

struct Boxes
{
    QStringList seen; // "title|text"
    Boxes()
    {
        MessageBoxes::setHook([this](const MessageRequest &r) {
            seen << r.title + "|" + r.text;
            return 0;
        });
    }
    ~Boxes() { MessageBoxes::setHook({}); }
};

struct ResultWindows
{
    QStringList shown; // Label4 | Label5 | Label6 (or "hidden")
    ResultWindows()
    {
        TFormResult::setHook([this](TFormResult &f) {
            shown << f.Label4->text() + "|" + f.Label5->text() + "|" +
                         (f.Label6->isVisibleTo(&f) ? f.Label6->text() : QStringLiteral("hidden"));
        });
    }
    ~ResultWindows() { TFormResult::setHook({}); }
};

} // namespace

class TestPipelineWidgets : public QObject
{
    Q_OBJECT
private slots:
    void resultLabels_data();
    void resultLabels();
    void resultFolder_data();
    void resultFolder();
    void dragMovesTheWindow_data();
    void dragMovesTheWindow();
    void escapeCloses_data();
    void escapeCloses();
    void emptyListWarns();
    void runThroughTheButton();
    void stopThroughTheButton();
    void closingTheWindowEndsTheTool();
};

void TestPipelineWidgets::resultLabels_data()
{
    QTest::addColumn<int>("videos");
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("value"); // "" = hidden
    const qint64 MB = 1048576;
    QTest::newRow("nothing placed")
        << 3 << 10 * MB << qint64(0) << quint32(1000) << "Savings on Disk Space:"
        << "";
    QTest::newRow("increase") << 2 << 100 * MB << 250 * MB << quint32(83456)
                              << "Increase in Disk Space:"
                              << "150 MB (150%)";
    QTest::newRow("saving") << 1 << 300 * MB << 200 * MB << quint32(0) << "Savings on Disk Space:"
                            << "100 MB (33%)";
    QTest::newRow("equal") << 1 << 7 * MB << 7 * MB << quint32(0) << "Savings on Disk Space:"
                           << "0%";
}

void TestPipelineWidgets::resultLabels()
{
    QFETCH(int, videos);
    QFETCH(qint64, input);
    QFETCH(qint64, output);
    QFETCH(quint32, ms);
    QFETCH(QString, caption);
    QFETCH(QString, value);
    QLocale::setDefault(QLocale::c());
    VideoListModel list;
    for (int i = 0; i < videos; ++i)
        list.append(QString("/v/%1.mp4").arg(i));
    FakeOptions options;
    RunSummary s{videos, ms, input, output};
    TFormResult form(s, &options, &list);
    QCOMPARE(form.windowTitle(), QString("Result"));
    QCOMPARE(form.size(), QSize(365, 151));
    QCOMPARE(form.Label4->text(), QString::number(videos));
    RunSummary timeOnly;
    timeOnly.elapsedMs = ms;
    QCOMPARE(form.Label5->text(), timeOnly.elapsedText("seconds", QLocale::c()));
    QCOMPARE(form.Label3->isVisibleTo(&form), !value.isEmpty());
    QCOMPARE(form.Label6->isVisibleTo(&form), !value.isEmpty());
    if (!value.isEmpty()) {
        QCOMPARE(form.Label3->text(), caption);
        QCOMPARE(form.Label6->text(), value);
    }
    QCOMPARE(form.Button1->text(), QString("Open Folder Location..."));
    QCOMPARE(form.Button2->text(), QString("Close"));
}

void TestPipelineWidgets::resultFolder_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QString>("expected");
    const QStringList two{"/home/u/first/a.mp4", "/elsewhere/b.mp4"};
    QTest::newRow("resize original") << "Resize Original"
                                     << "/out" << two << "/home/u/first";
    QTest::newRow("same folder") << "Resize and Create Copies"
                                 << "Same Folder as Original" << two << "/home/u/first";
    QTest::newRow("destination") << "Resize and Create Copies"
                                 << "/out dir" << two << "/out dir";
    QTest::newRow("empty list") << "Resize Original"
                                << "/out" << QStringList{} << "";
}

void TestPipelineWidgets::resultFolder()
{
    QFETCH(QString, action);
    QFETCH(QString, destination);
    QFETCH(QStringList, videos);
    QFETCH(QString, expected);
    VideoListModel list;
    list.append(videos);
    FakeOptions options;
    options.action = action;
    options.destination = destination;
    TFormResult form(RunSummary{}, &options, &list);
    QStringList opened;
    Shell::setHook([&](const ShellRequest &r) {
        opened << r.target;
        return true;
    });
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    Shell::setHook({});
    QCOMPARE(opened, expected.isEmpty() ? QStringList{} : QStringList{expected});
    QVERIFY(form.isVisible()); // stays open
}

void TestPipelineWidgets::dragMovesTheWindow_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("onLabel");
    QTest::addColumn<bool>("moves");
    QTest::newRow("left on the form") << Qt::LeftButton << false << true;
    QTest::newRow("left on a label") << Qt::LeftButton << true << true;
    QTest::newRow("middle") << Qt::MiddleButton << true << true;
    QTest::newRow("right") << Qt::RightButton << false << false;
}

void TestPipelineWidgets::dragMovesTheWindow()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, onLabel);
    QFETCH(bool, moves);
    VideoListModel list;
    FakeOptions options;
    TFormResult form(RunSummary{}, &options, &list);
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *target = onLabel ? static_cast<QWidget *>(form.Label1) : &form;
    const QPoint start = onLabel ? QPoint(2, 2) : QPoint(5, 140);
    const QPoint before = form.pos();
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, target->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, start, button);
    send(QEvent::MouseMove, start + QPoint(30, 20), button);
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::NoButton);
    QCOMPARE(form.pos() - before, moves ? QPoint(30, 20) : QPoint(0, 0));
    QVERIFY(!form.dragging);
    // After release, moving does nothing.
    send(QEvent::MouseMove, start + QPoint(60, 60), Qt::NoButton);
    QCOMPARE(form.pos() - before, moves ? QPoint(30, 20) : QPoint(0, 0));
}

void TestPipelineWidgets::escapeCloses_data()
{
    QTest::addColumn<bool>("focusOnOpenButton");
    QTest::newRow("focus on Close") << false;
    QTest::newRow("focus on Open Folder Location...") << true;
}

void TestPipelineWidgets::escapeCloses()
{
    QFETCH(bool, focusOnOpenButton);
    VideoListModel list;
    FakeOptions options;
    TFormResult form(RunSummary{}, &options, &list);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *focus = focusOnOpenButton ? static_cast<QWidget *>(form.Button1) : form.Button2;
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

void TestPipelineWidgets::emptyListWarns()
{
    Boxes boxes;
    Window w;
    Sandbox box;
    PipelineController c(w.controls(), box.tools, box.data, box.temp);
    w.button->click();
    QCOMPARE(boxes.seen, QStringList{"WARNING|No image files have been added!"});
    QCOMPARE(w.pages->currentIndex(), 0);
    QCOMPARE(w.button->text(), QString("Start"));
    QVERIFY(!c.runner()->isRunning());
}

void TestPipelineWidgets::runThroughTheButton()
{
    Boxes boxes;
    ResultWindows results;
    Window w;
    Sandbox box;
    w.list.append({box.video("a.mp4", QByteArray(4000, 'x')), box.video("emptyenc.mp4", "yy")});
    PipelineController c(w.controls(), box.tools, box.data, box.temp);
    QSignalSpy ended(c.runner(), &JobRunner::runEnded);
    w.button->click();
    QCOMPARE(w.button->text(), QString("STOP"));
    QCOMPARE(w.progress->maximum(), 0); // marquee
    QVERIFY(w.list.isRunActive());
    QVERIFY(ended.wait(20000));

    QCOMPARE(w.button->text(), QString("Start"));
    QCOMPARE(w.progress->maximum(), 100);
    QCOMPARE(w.status->text(), QString("Completed"));
    QCOMPARE(boxes.seen, QStringList{"WARNING|Failed to encode video!"});
    QCOMPARE(results.shown.size(), 1);
    // Two videos counted, the failed one included; the saving is shown.
    QVERIFY2(results.shown.at(0).startsWith("2|"), qPrintable(results.shown.at(0)));
    QVERIFY2(results.shown.at(0).contains(" seconds|"), qPrintable(results.shown.at(0)));
    QVERIFY2(results.shown.at(0).endsWith("%)"), qPrintable(results.shown.at(0)));
}

void TestPipelineWidgets::stopThroughTheButton()
{
    Boxes boxes;
    ResultWindows results;
    Window w;
    Sandbox box;
    w.list.append({box.video("a slowup.mp4"), box.video("b.mp4")});
    PipelineController c(w.controls(), box.tools, box.data, box.temp);
    w.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box.tools + "/upscaler.pid"), 20000);
    w.button->click();
    QCOMPARE(w.button->text(), QString("Start"));
    QCOMPARE(w.status->text(), QString("Aborted"));
    QCOMPARE(w.progress->maximum(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(w.list.status(0), QString("Aborted"), 10000);
    QCOMPARE(w.list.status(1), QString());
    QVERIFY(results.shown.isEmpty());
    QVERIFY(boxes.seen.isEmpty());
}

void TestPipelineWidgets::closingTheWindowEndsTheTool()
{
    Window w;
    Sandbox box;
    w.list.append(box.video("a slowup.mp4"));
    PipelineController c(w.controls(), box.tools, box.data, box.temp);
    w.button->click();
    const QString pidFile = box.tools + "/upscaler.pid";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) && QFileInfo(pidFile).size() > 0, 20000);
    const pid_t pid = pid_t(readAll(pidFile).trimmed().toLongLong());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), 0); // running
    c.windowClosing();
    QCOMPARE(::kill(pid, 0), -1); // gone (and reaped) by the time the call returns
    QVERIFY(!c.runner()->isRunning());
    QVERIFY(!w.list.isRunActive());
}

QTEST_MAIN(TestPipelineWidgets)
#include "tst_pipeline_widgets.moc"
