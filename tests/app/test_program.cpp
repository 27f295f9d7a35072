// The program as start-up assembles it: the main window joined to the job
// runner, the Help menu's windows and the update check.
#include "app/mainwindow.h"
#include "app/previewopener.h"
#include "app/startup.h"
#include "core/datafolder.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "localisation/languagewindow.h"
#include "pipeline/jobrunner.h"
#include "pipeline/previewwindow.h"
#include "pipeline/resultwindow.h"
#include "pipeline/runmodel.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"
#include "services/aboutwindow.h"
#include "services/feedbackwindow.h"
#include "tests/pipeline/fakepipeline.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QAction>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace fl;
using namespace fl::test;

// Each test function gets a fresh Sandbox from init(), builds its own Program from setup() and
// lets it go at the end of the function; cleanup() then removes the hooks and deletes the sandbox.
class TestProgram : public QObject
{
    Q_OBJECT

    Sandbox *m_box = nullptr;
    QStringList m_windows; // class names of the modal windows opened
    // Texts of the message boxes requested, in order; tests that expect no complaint check that it
    // stays empty.
    QStringList m_boxes;

    // Reads m_box, so it is only valid between init() and cleanup().
    ProgramSetup setup() const
    {
        ProgramSetup s;
        s.toolsDir = m_box->tools;
        s.tempFolder = m_box->temp;
        // Nothing listens there: the feedback and the update check fail fast.
        s.serviceBase = QStringLiteral("127.0.0.1:9");
        // The update check uses the same dead address as the feedback service.
        s.updateCheck.serviceBase = s.serviceBase;
        s.updateCheck.registryFile = m_box->data + QStringLiteral("registry.ini");
        // Keeps a failing check well within the 10 s that updateCheckEndsAndFreesItsMenuEntry
        // waits for it.
        s.updateCheck.timeoutMs = 500;
        return s;
    }

    // Finds a child by object name, of any type; qFatal aborts the whole run rather than failing
    // one test, so a renamed object stops every test after it.
    template <typename T> static T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("the main window has no %s", name);
        return c;
    }

private slots:
    void init()
    {
        m_box = new Sandbox;
        // The data folder is set before the settings file inside it is written and opened.
        setDataFolder(m_box->data);
        // The frames are enlarged on the processor, as without a graphics card.
        writeFile(m_box->data + QStringLiteral("settings.ini"),
                  "[Settings]\r\nUpscaleOn=Processor\r\n");
        appSettings().open(m_box->data + QStringLiteral("settings.ini"));
        loadLanguage(QString(), QStringLiteral("/nonexistent"), 0);
        m_windows.clear();
        m_boxes.clear();
        // Modal windows are recorded by class name and the hook returns 0 for each, so tests
        // compare m_windows with lists such as {"fl::ResultWindow"}.
        ModalWindows::setHook([this](QDialog &d) {
            m_windows << QString::fromLatin1(d.metaObject()->className());
            return 0;
        });
        // Message boxes are recorded by their text and answered with 0.
        MessageBoxes::setHook([this](const MessageRequest &r) {
            m_boxes << r.text;
            return 0;
        });
    }
    // The hooks are cleared before the sandbox goes; previewUsesTheChosenUpscaler installs one
    // that captures a local list by reference, which would dangle into the next test otherwise.
    void cleanup()
    {
        ModalWindows::setHook({});
        MessageBoxes::setHook({});
        delete m_box;
    }

    void startCompletesAVideoAndShowsTheResult()
    {
        Program program(setup());

        MainWindow *w = program.window();
        w->show();
        const QString video = m_box->video(QStringLiteral("clip.mp4"));
        w->addPathsFromOutside({video});
        QCOMPARE(w->videoList()->count(), 1);
        auto *start = child<QPushButton>(w, "startButton");
        // While the run lasts, the button reads "STOP".
        start->click();
        QCOMPARE(start->text(), QStringLiteral("STOP"));
        // QTRY polls while spinning the event loop, which the run needs to make progress; the
        // result window is the only modal window expected.
        QTRY_COMPARE_WITH_TIMEOUT(m_windows, QStringList{"fl::ResultWindow"}, 20000);
        QCOMPARE(w->videoList()->status(0), QStringLiteral("Completed"));
        // A video made with no spec holds "frames=3" (as the last test reads back), so the result
        // must be the three-frame sequence, found under "clip (2).mp4" beside the original.
        QCOMPARE(FakeResult::read(m_box->videos + QStringLiteral("/clip (2).mp4")).frames,
                 FakeResult::sequence(3));
        QCOMPARE(start->text(), QStringLiteral("Start"));
        QCOMPARE(child<QLabel>(w, "statusText")->text(), QStringLiteral("Completed"));
        // A completed run requests no message box.
        QVERIFY(m_boxes.isEmpty());
    }

    void startUpTellsWhatItFound()
    {
        // A settings file that is not text, and a result that a crash left
        // beside its original after the original had gone to the trash.
        writeFile(m_box->data + QStringLiteral("settings.ini"), QByteArray("\xff\xfe\x00s\x00", 5));
        appSettings().open(m_box->data + QStringLiteral("settings.ini"));
        const QString original = m_box->videos + QStringLiteral("/clip.mp4");
        const QString partial = m_box->videos + QStringLiteral("/.fl-Ab12Cd.part");
        writeFile(partial, "enlarged");
        // The record's size "8" is the length of "enlarged", the partial file's content; original
        // and target are the same path.
        writeFile(m_box->data + QStringLiteral("placements/abcdefghijkl.placement"),
                  QJsonDocument(QJsonObject{{"format", 1},
                                            {"action", "replace-trash"},
                                            {"original", original},
                                            {"target", original},
                                            {"partial", partial},
                                            {"size", "8"}})
                      .toJson());
        Program program(setup());
        // Both findings must come in one box: the unreadable settings file set aside as
        // "settings.ini.bad" and the restored result.
        QTRY_COMPARE(m_boxes.size(), 1);
        QVERIFY2(m_boxes.first().contains("settings.ini.bad"), qPrintable(m_boxes.first()));
        QVERIFY2(m_boxes.first().contains("After an interruption, the enlarged video of"),
                 qPrintable(m_boxes.first()));
        // The partial has taken the original's place, and no file is left under the partial's
        // name.
        QCOMPARE(readAll(original), QByteArray("enlarged"));
        QVERIFY(!QFile::exists(partial));
    }

    // Each row pairs a QAction object name with the class name of the window it must open.
    void helpMenuOpensEachWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("window");
        QTest::newRow("language") << "languageAction"
                                  << "fl::LanguageWindow";
        QTest::newRow("feedback") << "feedbackAction"
                                  << "fl::FeedbackWindow";
        QTest::newRow("about") << "aboutAction"
                               << "fl::AboutWindow";
    }
    void helpMenuOpensEachWindow()
    {
        QFETCH(QString, action);
        QFETCH(QString, window);
        Program program(setup());
        child<QAction>(program.window(), action.toLatin1().constData())->trigger();
        // Exactly one window opens: the one of that row.
        QCOMPARE(m_windows, QStringList{window});
    }

    void updateCheckEndsAndFreesItsMenuEntry()
    {
        Program program(setup());
        QAction *entry = program.window()->updateNotificationsAction();
        // Checked right after construction, before the event loop has run.
        QVERIFY(!entry->isEnabled()); // until the check has ended
        QTRY_VERIFY_WITH_TIMEOUT(entry->isEnabled(), 10000);
        QVERIFY(entry->isChecked());
    }

    void destinationChangedDuringARunAppliesFromTheNextVideo()
    {
        const QString before = m_box->root.path() + QStringLiteral("/copies before");
        const QString after = m_box->root.path() + QStringLiteral("/copies after");
        QDir().mkpath(before);
        QDir().mkpath(after);
        writeFile(m_box->data + QStringLiteral("settings.ini"),
                  "[Settings]\r\nUpscaleOn=Processor\r\nDestination=" + before.toUtf8() +
                      "\r\n");
        appSettings().open(m_box->data + QStringLiteral("settings.ini"));
        Program program(setup());
        MainWindow *w = program.window();
        w->show();
        QCOMPARE(w->runOptions().destination, before);
        // The second argument of video() sets the clip's content, here 4 and 5 frames.
        w->addPathsFromOutside({m_box->video(QStringLiteral("first.mp4"), "frames=4"),
                                m_box->video(QStringLiteral("second.mp4"), "frames=5")});

        // While the first video's frames are being enlarged, the user picks
        // another folder with Browse, from the event loop as a click comes.
        FileDialogs::setHook([after](const FileDialogRequest &) { return QStringList{after}; });
        RunModel *model = program.pipeline()->model();
        bool asked = false, changedWhileFirstRan = false;
        // `asked` makes this fire once, on the first change of video 0 that finds it in
        // Step::Upscaling.
        connect(model, &RunModel::videoChanged, w, [&](int index) {
            if (asked || index != 0 || model->video(0).step != Step::Upscaling)
                return;
            asked = true;
            // The click is deferred out of the signal handler to the event loop, as a real one
            // would be; changedWhileFirstRan records whether video 0 was still running when it
            // came.
            QTimer::singleShot(0, w, [&] {
                changedWhileFirstRan = model->current() == 0 &&
                                       model->video(0).state == VideoRun::State::Running;
                child<QPushButton>(w, "browseButton")->click();
            });
        });
        child<QPushButton>(w, "startButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_windows, QStringList{"fl::ResultWindow"}, 30000);
        // Cleared before the checks, so a failing one leaves no hook for later tests.
        FileDialogs::setHook({});
        QVERIFY(changedWhileFirstRan);
        QCOMPARE(w->runOptions().destination, after);

        // The first video's result goes where the options said when it started.
        QCOMPARE(FakeResult::read(before + QStringLiteral("/first.mp4")).frames,
                 FakeResult::sequence(4));
        QCOMPARE(FakeResult::read(after + QStringLiteral("/second.mp4")).frames,
                 FakeResult::sequence(5));
        // Each folder holds only its own video's result.
        QCOMPARE(QDir(before).entryList(QDir::Files), QStringList{"first.mp4"});
        QCOMPARE(QDir(after).entryList(QDir::Files), QStringList{"second.mp4"});
        // cleanPath lets paths that differ only in separators compare equal.
        QCOMPARE(QDir::cleanPath(model->video(0).resultFolder), QDir::cleanPath(before));
        QCOMPARE(QDir::cleanPath(model->video(1).resultFolder), QDir::cleanPath(after));
        QCOMPARE(w->videoList()->status(0), QStringLiteral("Completed"));
        QCOMPARE(w->videoList()->status(1), QStringLiteral("Completed"));
        QVERIFY(m_boxes.isEmpty());
    }

    void previewUsesTheChosenUpscaler()
    {
        Program program(setup());
        MainWindow *w = program.window();
        w->show();
        const QString first = m_box->video(QStringLiteral("first.mp4"), "frames=50");
        w->addPathsFromOutside({first, m_box->video(QStringLiteral("second.mp4"))});
        QList<UpscaleOn> probed;
        // Records each setting asked about and answers with a fake tool and device name, so the
        // estimates can be told apart.
        program.previewOpener()->setChoiceSource([&probed](UpscaleOn where) {
            probed << where;
            return where == UpscaleOn::Processor
                       ? UpscalerChoice{UpscalerTool::ProcessorTool, QStringLiteral("Test CPU")}
                       : UpscalerChoice{UpscalerTool::VulkanTool, QStringLiteral("Test GPU")};
        });
        QStringList estimates;
        // Replaces init()'s hook: a PreviewWindow is held open up to 20 s until its estimate
        // arrives, and the label's text is kept; other windows are ignored.
        ModalWindows::setHook([&estimates](QDialog &d) {
            auto *preview = qobject_cast<PreviewWindow *>(&d);
            if (!preview)
                return 0;
            QSignalSpy done(preview->preview(), &FramePreview::estimateReady);
            done.wait(20000);
            estimates << preview->findChild<QLabel *>(QStringLiteral("estimateText"))->text();
            return 0;
        });
        // Three previews: on the processor, the graphics card, then the processor again, so
        // estimate 1 is the GPU one and the third reuses the first choice.
        auto *button = child<QPushButton>(w, "previewButton");
        button->click();
        child<QAction>(w, "upscaleOnGraphicsCard")->trigger();
        button->click();
        child<QAction>(w, "upscaleOnProcessor")->trigger();
        button->click();

        // Each setting's upscaler is asked of the system once.
        QCOMPARE(probed, (QList<UpscaleOn>{UpscaleOn::Processor, UpscaleOn::GraphicsCard}));
        QCOMPARE(estimates.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString device = i == 1 ? QStringLiteral("Test GPU") : QStringLiteral("Test CPU");
            QVERIFY2(estimates.at(i).startsWith(QStringLiteral("about ")) &&
                         estimates.at(i).endsWith(QStringLiteral(" for 50 frames on ") + device),
                     qPrintable(estimates.at(i)));
        }
        // The first video's frame, enlarged twice by the tool the setting names.
        QCOMPARE(m_box->countCalls(QStringLiteral("-filter_complex")), 3);
        // Each preview reads its frame from the first video, with 50 frames; the second video is
        // never read.
        QCOMPARE(m_box->countCalls(QStringLiteral("ffmpeg -hide_banner -nostdin -y -loglevel "
                                                  "error -ss 0.180000 -i ") +
                                   first),
                 3);
        // Two processor previews enlarging twice make 4 calls, one graphics-card preview makes 2,
        // and all 6 share "-s 2 -f png".
        QCOMPARE(m_box->countCalls(QStringLiteral("frameloom-upscale -i")), 4);
        QCOMPARE(m_box->countCalls(QStringLiteral("realesrgan-ncnn-vulkan -i")), 2);
        QCOMPARE(m_box->countCalls(QStringLiteral("-s 2 -f png")), 6);
    }

    void exitDuringARunEndsTheTool()
    {
        Program program(setup());
        MainWindow *w = program.window();
        w->show();
        // The fake upscaler hangs, so the run is still inside it when the window exits.
        m_box->setControl(QStringLiteral("upscale_hang"));
        w->addPathsFromOutside({m_box->video(QStringLiteral("long.mp4"))});
        child<QPushButton>(w, "startButton")->click();
        const QString pidFile = m_box->tools + QStringLiteral("/frameloom-upscale.pid");
        // Waits for the pid file to have content, not merely to exist, before reading the id.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) && QFileInfo(pidFile).size() > 0, 20000);
        const pid_t pid = pid_t(readAll(pidFile).trimmed().toLongLong());
        // kill with signal 0 only tests for the process: 0 while it lives, -1 once it is gone.
        QCOMPARE(::kill(pid, 0), 0);
        child<QAction>(w, "exitAction")->trigger();
        QVERIFY(!w->isVisible());
        // Ended with the window; the window does not wait for it to be reaped.
        QTRY_COMPARE_WITH_TIMEOUT(::kill(pid, 0), -1, 10000);
        QVERIFY(m_windows.isEmpty());
        QTRY_COMPARE(m_box->leftovers(), QStringList{}); // and its frame folders with it
        // The original video is untouched: still the three-frame content it was made with.
        QCOMPARE(readAll(m_box->videos + QStringLiteral("/long.mp4")), QByteArray("frames=3\n"));
    }
};

// QTEST_MAIN builds the QApplication that the widgets need.
QTEST_MAIN(TestProgram)
#include "test_program.moc"
