// The result window and the controller that joins the runner to the window.
#include "fakepipeline.h"
#include "pipeline/jobrunner.h"
#include "pipeline/pipelinecontroller.h"
#include "pipeline/resultwindow.h"
#include "pipeline/runsummary.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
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
    // Declared first, because members are built in declaration order and every control below is
    // created with &window as its parent, which also deletes them when the window goes.
    QWidget window;
    QPushButton *button = new QPushButton(QStringLiteral("Start"), &window);
    QLabel *status = new QLabel(&window);
    QProgressBar *progress = new QProgressBar(&window);
    QTabWidget *pages = new QTabWidget(&window);
    QLabel *device = new QLabel(&window);
    QProgressBar *batch = new QProgressBar(&window);
    QComboBox *destination = new QComboBox(&window);
    // The model and options live beside the controls. source() reads options afresh on each call,
    // so a test may change them between runs.
    VideoListModel list;
    RunOptions options;

    // Two tabs with the second one current, so a switch to the first (index 0) in emptyListWarns
    // can be seen. The 0–100 range lets runThroughTheButton see the controller change the maximum.
    Window()
    {
        pages->addTab(new QWidget, QStringLiteral("Videos"));
        pages->addTab(new QWidget, QStringLiteral("Options"));
        pages->setCurrentIndex(1);
        progress->setRange(0, 100);
    }
    // The pointers stay owned by window and list. Each test declares its Window before the
    // controller, so the controller is destroyed first and never outlives these controls.
    RunControls controls()
    {
        return {&window, button, status, device, progress, batch, pages, destination, &list};
    }
    // The lambda captures this and returns options by value, so each call copies the options as
    // they are at that moment. The Window must outlive whatever holds the lambda.
    JobRunner::OptionsSource source()
    {
        return [this] { return options; };
    }
};

// Stands in for message boxes while it lives: each request is recorded and answered at once, so no
// box blocks the test.
struct Boxes
{
    QStringList seen; // "title|text"
    Boxes()
    {
        MessageBoxes::setHook([this](const MessageRequest &r) {
            seen << r.title + "|" + r.text;
            // The answer is the index of the button chosen; 0 is the first. In
            // askingToDeleteInsteadNeverHoldsTheRun, that is "Delete permanently".
            return 0;
        });
    }
    // Clearing the hook lets a later test, such as failuresJoinTheOpenBox, meet real boxes.
    ~Boxes() { MessageBoxes::setHook({}); }
};

// Finds a descendant by object name and type, QLabel unless stated. A missing one stops the whole
// run with qFatal rather than returning null to a caller that dereferences it.
template <typename T = QLabel> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s", name);
    return c;
}

// Records each ResultWindow that would be shown modally, then answers 0 without running its event
// loop. Any other dialog is answered the same way and not recorded.
struct ResultWindows
{
    QStringList shown; // count | time | size change (or "hidden") | failed count
    QStringList failureLists;
    ResultWindows()
    {
        ModalWindows::setHook([this](QDialog &d) {
            auto *f = qobject_cast<ResultWindow *>(&d);
            if (!f)
                return 0;
            // isVisibleTo(f) tells whether the size row would be visible once the dialog is shown.
            // That works even though the hook never shows it.
            QLabel *size = child(f, "sizeValue");
            shown << child(f, "countValue")->text() + "|" + child(f, "timeValue")->text() + "|" +
                         (size->isVisibleTo(f) ? size->text() : QStringLiteral("hidden")) + "|" +
                         child(f, "failedValue")->text();
            failureLists << child<QPlainTextEdit>(f, "failureList")->toPlainText();
            return 0;
        });
    }
    ~ResultWindows() { ModalWindows::setHook({}); }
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
    void failuresJoinTheOpenBox();
    void askingToDeleteInsteadNeverHoldsTheRun();
    void closingTheWindowEndsTheTool();
};

// A worked row: 100 MB in and 250 MB out is an increase of 150 MB, that is 150 % of the input. For
// 300 MB in and 200 MB out, 100 MB is saved, which is 100/300, rounded to 33 %. Times are shown
// with one decimal, so 83456 ms reads 83.5 and 49 ms reads 0.0.
void TestPipelineWidgets::resultLabels_data()
{
    QTest::addColumn<int>("videos");
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("value"); // "" = hidden
    // 1024 × 1024 bytes, so 150 MB in a row means 150 × 1048576 bytes.
    const qint64 MB = 1048576;
    // An output of 0 hides the size caption and value; the caption column is then not checked.
    QTest::newRow("nothing placed") << 3 << 10 * MB << qint64(0) << quint32(1000) << "1.0 seconds"
                                    << "Savings on Disk Space:"
                                    << "";
    QTest::newRow("increase") << 2 << 100 * MB << 250 * MB << quint32(83456) << "83.5 seconds"
                              << "Increase in Disk Space:"
                              << "150 MB (150%)";
    QTest::newRow("saving") << 1 << 300 * MB << 200 * MB << quint32(0) << "0.0 seconds"
                            << "Savings on Disk Space:"
                            << "100 MB (33%)";
    QTest::newRow("equal") << 1 << 7 * MB << 7 * MB << quint32(49) << "0.0 seconds"
                           << "Savings on Disk Space:"
                           << "0%";
}

void TestPipelineWidgets::resultLabels()
{
    QFETCH(int, videos);
    QFETCH(qint64, input);
    QFETCH(qint64, output);
    QFETCH(quint32, ms);
    QFETCH(QString, time);
    QFETCH(QString, caption);
    QFETCH(QString, value);
    // Formats numbers the same way whatever the machine's locale, for example a point and not a
    // comma in "83.5 seconds".
    QLocale::setDefault(QLocale::c());
    VideoListModel list;
    for (int i = 0; i < videos; ++i)
        list.append(QString("/v/%1.mp4").arg(i));
    RunModel run(&list);
    RunSummary s{videos, ms, input, output, input, {}, 0};
    ResultWindow form(s, &run, &list);
    QCOMPARE(form.windowTitle(), QString("Result"));
    // The size is compared after adjustSize(), so it is the one the layout asks for.
    form.adjustSize();
    QCOMPARE(form.size(), QSize(365, 151)); // as designed, at 100 %
    QCOMPARE(child(&form, "countValue")->text(), QString::number(videos));
    QCOMPARE(child(&form, "timeValue")->text(), time);
    QCOMPARE(child(&form, "sizeCaption")->isVisibleTo(&form), !value.isEmpty());
    QCOMPARE(child(&form, "sizeValue")->isVisibleTo(&form), !value.isEmpty());
    if (!value.isEmpty()) {
        QCOMPARE(child(&form, "sizeCaption")->text(), caption);
        QCOMPARE(child(&form, "sizeValue")->text(), value);
    }
    QCOMPARE(child<QPushButton>(&form, "openFolderButton")->text(),
             QString("Open Folder Location..."));
    QCOMPARE(child<QPushButton>(&form, "closeButton")->text(), QString("Close"));
}

// The folder opened is chosen in order: the first video's result folder, else the folder of the
// first completed result, else the folder the first video was to go to, else the folder beside the
// first video. An empty list opens nothing.
void TestPipelineWidgets::resultFolder_data()
{
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QStringList>("results"); // per video: where its result went, "" for none
    QTest::addColumn<QString>("firstFolder"); // the first video's result folder when it started
    QTest::addColumn<QString>("expected");
    const QStringList two{"/home/u/first/a.mp4", "/elsewhere/b.mp4"};
    // Where the run put it, whatever the options say by now.
    QTest::newRow("first result's folder")
        << two << QStringList{"/out dir/a.mp4", "/elsewhere/b (2).mp4"} << "/out dir"
        << "/out dir";
    QTest::newRow("first completed one")
        << two << QStringList{"", "/elsewhere/b (2).mp4"} << "/home/u/first"
        << "/elsewhere";
    QTest::newRow("none completed: where the first was to go")
        << two << QStringList{"", ""} << "/dest"
        << "/dest";
    QTest::newRow("not run: beside the first")
        << two << QStringList{"", ""} << QString() << "/home/u/first";
    QTest::newRow("empty list") << QStringList{} << QStringList{} << QString() << "";
}

void TestPipelineWidgets::resultFolder()
{
    QFETCH(QStringList, videos);
    QFETCH(QStringList, results);
    QFETCH(QString, firstFolder);
    QFETCH(QString, expected);
    VideoListModel list;
    list.append(videos);
    RunModel run(&list);
    for (int i = 0; i < results.size(); ++i) {
        VideoRun v;
        // An empty result stands for a video that failed. Any other result marks it as completed.
        v.state = results.at(i).isEmpty() ? VideoRun::State::Failed : VideoRun::State::Completed;
        v.result = results.at(i);
        // Only the first video gets a recorded folder, as only its folder takes part in the
        // choice.
        v.resultFolder = i == 0 ? firstFolder : QString();
        run.setVideo(i, v);
    }
    ResultWindow form(RunSummary{}, &run, &list);
    QStringList opened;
    // Records the target instead of opening a file manager. Returning true reports success.
    Shell::setHook([&](const ShellRequest &r) {
        opened << r.target;
        return true;
    });
    form.show();
    QTest::mouseClick(child<QPushButton>(&form, "openFolderButton"), Qt::LeftButton);
    // Cleared before the checks, since a failing QCOMPARE returns from the test at once.
    Shell::setHook({});
    QCOMPARE(opened, expected.isEmpty() ? QStringList{} : QStringList{expected});
    QVERIFY(form.isVisible()); // stays open
}

// Left and middle drags move the window, also when started on a label. A right drag does not.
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
    RunModel run(&list);
    ResultWindow form(RunSummary{}, &run, &list);
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *target = onLabel ? static_cast<QWidget *>(child(&form, "countCaption")) : &form;
    // (2, 2) lies inside the label. On the form, the press is at (5, 140).
    const QPoint start = onLabel ? QPoint(2, 2) : QPoint(5, 140);
    // Movement is measured from the position after showing, not from the (100, 100) asked for,
    // since the window system may place the window elsewhere.
    const QPoint before = form.pos();
    // Sends the event to target at once. A move carries no button of its own but reports the
    // button held in buttons, as real move events do.
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, target->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, start, button);
    send(QEvent::MouseMove, start + QPoint(30, 20), button);
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::NoButton);
    // A drag of (30, 20) moves the form by the same amount: from (100, 100) it would go to (130,
    // 120).
    QCOMPARE(form.pos() - before, moves ? QPoint(30, 20) : QPoint(0, 0));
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

// Escape closes the dialog from either button and counts as a rejection, not as a click on the
// focused button.
void TestPipelineWidgets::escapeCloses()
{
    QFETCH(bool, focusOnOpenButton);
    VideoListModel list;
    RunModel run(&list);
    ResultWindow form(RunSummary{}, &run, &list);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *focus =
        child<QPushButton>(&form, focusOnOpenButton ? "openFolderButton" : "closeButton");
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

// Start with an empty list shows one warning, goes to the Videos tab and starts nothing, so the
// button keeps its text.
void TestPipelineWidgets::emptyListWarns()
{
    Boxes boxes;
    Window w;
    Sandbox box;
    // Built after the Window and the Sandbox, so it is destroyed before both.
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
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
    // A good video of 4,096 bytes and one that is not a video.
    QByteArray description = "frames=3 ";
    description += QByteArray(4095 - description.size(), 'x');
    w.list.append({box.video("a.mp4", description), box.video("broken.mp4", "yy")});
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
    // The probe is replaced so the CPU choice is taken without looking for a graphics device.
    c.runner()->setGpuProbe([] {
        return UpscalerChoice{UpscalerTool::ProcessorTool, QString("CPU")};
    });
    // The spy is made before the click, so a runEnded sent during the run is not missed. wait()
    // runs the event loop for up to 20 s.
    QSignalSpy ended(c.model(), &RunModel::runEnded);
    w.button->click();
    QCOMPARE(w.button->text(), QString("STOP"));
    QCOMPARE(w.progress->maximum(), 0); // a marquee until the frame count is known
    QVERIFY(w.batch->isVisibleTo(&w.window));
    QVERIFY(w.list.isRunActive());
    QVERIFY(ended.wait(20000));

    QCOMPARE(w.button->text(), QString("Start"));
    // A finished run leaves the bar full.
    QCOMPARE(w.progress->value(), w.progress->maximum());
    QVERIFY(!w.batch->isVisibleTo(&w.window));
    // The status bar ends with what happened.
    QCOMPARE(w.status->text(), QString("Completed; 1 failed"));
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen.first().startsWith("WARNING|The video could not be read!"),
             qPrintable(boxes.seen.first()));
    // The result window opens once the runner's call has returned.
    QTRY_COMPARE(results.shown.size(), 1);
    // One video processed; a copy frees nothing and adds its size: of a
    // 4,096-byte original, the stand-in's small result.
    const QStringList shown = results.shown.at(0).split('|');
    QCOMPARE(shown.at(0), QString("1"));
    QVERIFY2(shown.at(1).endsWith(" seconds"), qPrintable(shown.at(1)));
    const qint64 copy = QFileInfo(box.videos + "/a (2).mp4").size();
    // The change in size is the copy's bytes and their share of the original, rounded half to
    // even. For example, a 2048-byte copy reads "2048 bytes (50%)".
    QCOMPARE(shown.at(2),
             QString("%1 bytes (%2%)").arg(copy).arg(roundHalfToEven(copy * 100.0 / 4096)));
    QCOMPARE(shown.at(3), QString("1"));
    // Which video failed, and why.
    const QString failures = results.failureLists.at(0);
    // Each failure starts with the video's native path. The step follows on the next line,
    // indented by four spaces.
    QVERIFY2(failures.startsWith(QDir::toNativeSeparators(box.videos + "/broken.mp4") +
                                 "\n    Reading: "),
             qPrintable(failures));
}

void TestPipelineWidgets::stopThroughTheButton()
{
    Boxes boxes;
    ResultWindows results;
    Window w;
    Sandbox box;
    box.setControl("upscale_hang");
    w.list.append({box.video("a.mp4", "frames=10"), box.video("b.mp4")});
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
    c.runner()->setGpuProbe([] {
        return UpscalerChoice{UpscalerTool::ProcessorTool, QString("CPU")};
    });
    w.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box.tools + "/frameloom-upscale.pid"), 20000);
    // Half the frames of the video's only chunk are enlarged.
    QTRY_COMPARE(w.progress->value(), 500);
    QCOMPARE(w.list.status(0), QString("Upscaling 50 %"));
    QVERIFY2(w.progress->format().startsWith("50 %"), qPrintable(w.progress->format()));
    QCOMPARE(w.device->text(), QString("CPU  \u00b7  \u00d72")); // the device and the scale
    QCOMPARE(w.status->text(), QString("Upscaling in progress, please wait..."));
    // The second click stops the run. The checks that follow run without waiting, so the stop must
    // update the window before click() returns. The second video, never started, keeps an empty
    // status, and neither a box nor the result window appears.
    w.button->click();
    QCOMPARE(w.button->text(), QString("Start"));
    QCOMPARE(w.status->text(), QString("Aborted"));
    QCOMPARE(w.list.status(0), QString("Aborted"));
    QCOMPARE(w.device->text(), QString());
    QCOMPARE(w.list.status(1), QString());
    QVERIFY(results.shown.isEmpty());
    QVERIFY(boxes.seen.isEmpty());
}

void TestPipelineWidgets::failuresJoinTheOpenBox()
{
    // Real boxes: none holds the run, and a failure while one is open is
    // added to it instead of stacking another.
    Window w;
    Sandbox box;
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
    // Rows 0 to 500 are named "video 1" to "video 501". report(n) uses these one-based names, so
    // fail(0) matches report(1).
    for (int i = 1; i <= 501; ++i)
        w.list.append(QString("/v/video %1.mp4").arg(i));
    auto fail = [&](int row) {
        VideoRun v;
        v.state = VideoRun::State::Failed;
        v.failure.step = Step::Reading;
        v.failure.cause = Cause::NotAVideo;
        c.model()->setVideo(row, v);
        c.videoFailed(row);
    };
    const auto report = [](int n) {
        // The lambda is called at once, only to build the Failure the report is made from.
        return RunTexts().failureReport(QString("/v/video %1.mp4").arg(n), [] {
            Failure f;
            f.step = Step::Reading;
            f.cause = Cause::NotAVideo;
            return f;
        }());
    };
    fail(0);
    fail(1);
    // Only visible top-level message boxes count. A box already closed and not yet deleted is left
    // out.
    QList<QMessageBox *> boxes;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(top); b && b->isVisible())
            boxes << b;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text(), report(1) + "\n\n" + report(2));
    QCOMPARE(boxes.first()->windowTitle(), QString("WARNING"));
    // A whole folder of failures: the box keeps a few in its text and the
    // rest under its details, and still fits on the screen.
    for (int i = 2; i < 500; ++i)
        fail(i);
    QCOMPARE(boxes.first()->text(), report(1) + "\n\n" + report(2) + "\n\n" + report(3));
    // The details are polled, while the text shown was compared at once. Together, rows 4 to 500
    // end up under the details and the first three stay in the text.
    QTRY_VERIFY(boxes.first()->detailedText().endsWith(report(500)));
    QVERIFY(boxes.first()->detailedText().startsWith(report(4) + "\n\n"));
    QVERIFY(boxes.first()->sizeHint().height() < 600);
    // The QPointer turns null once the box is deleted, which the next check waits for.
    QPointer<QMessageBox> first = boxes.first();
    first->close();
    QTRY_VERIFY(first.isNull()); // a box deletes itself once closed
    // Once it is closed, the next failure opens a box of its own.
    fail(500);
    int open = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(top); b && b->isVisible()) {
            ++open;
            QCOMPARE(b->text(), report(501));
        }
    QCOMPARE(open, 1);
}

void TestPipelineWidgets::askingToDeleteInsteadNeverHoldsTheRun()
{
    QList<MessageRequest> asked;
    // Records the question and picks the first button.
    MessageBoxes::setHook([&](const MessageRequest &r) {
        asked << r;
        return 0; // "Delete permanently"
    });
    Window w;
    Sandbox box;
    w.list.append(box.video("a.mp4"));
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
    Failure why;
    why.step = Step::Preparing;
    why.cause = Cause::NoTrash;
    why.path = box.videos + "/a.mp4";
    int answers = 0;
    bool answer = false;
    // The answer must come later from the event loop, never during the call; QTRY then waits for
    // exactly one answer.
    c.askDeleteInstead(0, why, [&](bool yes) {
        ++answers;
        answer = yes;
    });
    QCOMPARE(answers, 0); // never from inside the call
    QTRY_COMPARE(answers, 1);
    QVERIFY(answer);
    // Cleared before the checks that follow, which return early on failure.
    MessageBoxes::setHook({});
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().buttons, (QStringList{"Delete permanently", "No"}));
    QCOMPARE(asked.first().defaultButton, 1); // keeping the original is the default
    QVERIFY(asked.first().text.contains("has no Recycle Bin"));
}

void TestPipelineWidgets::closingTheWindowEndsTheTool()
{
    Window w;
    Sandbox box;
    box.setControl("upscale_hang");
    w.list.append(box.video("a.mp4"));
    PipelineController c(w.controls(), w.source(), box.tools, box.data, box.temp);
    c.runner()->setGpuProbe([] {
        return UpscalerChoice{UpscalerTool::ProcessorTool, QString("CPU")};
    });
    w.button->click();
    const QString pidFile = box.tools + "/frameloom-upscale.pid";
    // The size check waits for the pid to be written, not just for the file to exist.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) && QFileInfo(pidFile).size() > 0, 20000);
    const pid_t pid = pid_t(readAll(pidFile).trimmed().toLongLong());
    QVERIFY(pid > 0);
    // Signal 0 sends nothing; kill only reports whether the process exists.
    QCOMPARE(::kill(pid, 0), 0); // running
    c.windowClosing();
    // A child that was killed but not reaped still answers 0, so -1 requires that it was also
    // reaped.
    QTRY_COMPARE(::kill(pid, 0), -1); // killed, and reaped without the window waiting
    QVERIFY(!c.runner()->isRunning());
    QVERIFY(!w.list.isRunActive());
}

// QTEST_MAIN makes a full application object, which the widgets here need.
QTEST_MAIN(TestPipelineWidgets)
#include "tst_pipeline_widgets.moc"
