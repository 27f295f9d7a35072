// The batch mode as a terminal or a scheduler runs it: the real program,
// with stand-in tools beside it, no display, no window.
#include "tests/pipeline/fakepipeline.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

using namespace fl::test;

namespace {

// The program installed in a folder of its own, its tools beside it, with a
// home and a temporary folder of its own.
struct Installed
{
    Sandbox box;
    QString program;
    QString home;

    Installed()
    {
        const QString folder = box.root.path() + "/app";
        QDir().mkpath(folder + "/realesrgan");
        program = folder + "/frameloom";
        QFile::copy(qEnvironmentVariable("FRAMELOOM_BIN_DIR") + "/frameloom", program);
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        for (const char *tool :
             {"ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan", "frameloom-upscale"})
            QFile::link(QStringLiteral(FRAMELOOM_FAKE_TOOL), folder + "/realesrgan/" + tool);
        // The tools' control files and call log live beside them.
        box.tools = folder + "/realesrgan";
        home = box.root.path() + "/home";
        QDir().mkpath(home);
    }

    QString dataFolder() const { return QFileInfo(program).absolutePath() + "/"; }

    // No display and no platform plugin asked for: a server's terminal.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home);
        env.insert("TMPDIR", box.temp);
        return env;
    }

    void start(QProcess &p, const QStringList &arguments) const
    {
        p.setProcessEnvironment(environment());
        p.start(program, QStringList{"--batch"} + arguments);
        QVERIFY(p.waitForStarted());
    }

    // Runs to the end; the exit code, standard output and error.
    int run(const QStringList &arguments, QString *out = nullptr, QString *err = nullptr) const
    {
        QProcess p;
        start(p, arguments);
        if (!p.waitForFinished(60000))
            return -1;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    QString copyOf(const QString &name) const
    {
        const QFileInfo i(box.videos + "/" + name);
        return box.videos + "/" + i.completeBaseName() + " (2)." + i.suffix();
    }
};

bool processGone(qint64 pid)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (::kill(pid_t(pid), 0) != 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT
private slots:
    void runsTheListAndTellsTheOutcome()
    {
        Installed app;
        const QString good = app.box.video("good.mp4", "frames=3");
        const QString bad = app.box.video("bad.mp4", "not a video");
        QString out, err;
        // One failed video: the exit code is the number that failed.
        QCOMPARE(app.run({good, bad}, &out, &err), 1);
        QVERIFY2(out.contains("[1/2] " + QDir::toNativeSeparators(good)), qPrintable(out));
        QVERIFY2(out.contains("[1/2] Upscaling"), qPrintable(out));
        QVERIFY2(
            out.contains("[1/2] Completed: " + QDir::toNativeSeparators(app.copyOf("good.mp4"))),
            qPrintable(out));
        QVERIFY2(out.contains("[2/2] Failed: Reading: "), qPrintable(out));
        QVERIFY2(out.contains("Processed Videos: 1\nFailed: 1\n"), qPrintable(out));
        // The full report goes to standard error, as the window's box shows it.
        QVERIFY2(err.contains(QDir::toNativeSeparators(bad) + "\nReading: "), qPrintable(err));
        QVERIFY2(err.contains("The original was kept."), qPrintable(err));
        QCOMPARE(FakeResult::read(app.copyOf("good.mp4")).frames, FakeResult::sequence(3));
        QCOMPARE(app.box.leftovers(), QStringList{});
    }

    void tellsWhatTheResultCouldNotHold()
    {
        Installed app;
        // AVI has no place for text subtitles.
        const QString clip = app.box.video("clip.avi", "frames=2 subtitles=1");
        QString out;
        QCOMPARE(app.run({clip}, &out), 0);
        QVERIFY2(out.contains("[1/1] Completed: "), qPrintable(out));
        QVERIFY2(out.contains("[1/1] Not kept: subtitles #2 subrip\n"), qPrintable(out));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("settings"); // settings.ini beside the program
        QTest::addColumn<QString>("result");      // where the result is ("<v>" the videos' folder)
        QTest::addColumn<bool>("originalKept");
        QTest::addColumn<QString>("upscaler");
        QTest::newRow("defaults: a copy beside the original")
            << QStringList{} << QByteArray() << "<v>/clip (2).mp4" << true << "frameloom-upscale";
        QTest::newRow("replace, delete the original")
            << QStringList{"--action", "replace", "--originals", "delete"} << QByteArray()
            << "<v>/clip.mp4" << false << "frameloom-upscale";
        QTest::newRow("into a folder, on the graphics card")
            << QStringList{"--destination", "<root>/out dir", "--upscale-on", "gpu"} << QByteArray()
            << "<root>/out dir/clip.mp4" << true << "realesrgan-ncnn-vulkan";
        QTest::newRow("what the window would do")
            << QStringList{}
            << QByteArray(
                   "[Settings]\r\nAction=ResizeOriginal\r\nOriginalFiles=DeletePermanently\r\n"
                   "UpscaleOn=GraphicsCard\r\n")
            << "<v>/clip.mp4" << false << "realesrgan-ncnn-vulkan";
        QTest::newRow("the command line over the settings")
            << QStringList{"--action", "copies", "--upscale-on", "cpu"}
            << QByteArray("[Settings]\r\nAction=ResizeOriginal\r\nUpscaleOn=GraphicsCard\r\n")
            << "<v>/clip (2).mp4" << true << "frameloom-upscale";
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, settings);
        QFETCH(QString, result);
        QFETCH(bool, originalKept);
        QFETCH(QString, upscaler);
        Installed app;
        if (!settings.isEmpty())
            writeFile(app.dataFolder() + "settings.ini", settings);
        const QString clip = app.box.video("clip.mp4", "frames=2");
        for (QString &a : arguments)
            a.replace("<root>", app.box.root.path());
        QString out, err;
        QCOMPARE(app.run(arguments + QStringList{clip}, &out, &err), 0);
        result.replace("<v>", app.box.videos).replace("<root>", app.box.root.path());
        QCOMPARE(FakeResult::read(result).frames, FakeResult::sequence(2));
        QCOMPARE(QFileInfo::exists(clip) && readAll(clip) == "frames=2\n", originalKept);
        QCOMPARE(app.box.countCalls(upscaler), 1);
    }

    void refusesWhatItCannotUse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown action") << QStringList{"--action", "shrink", "a.mp4"}
                                        << "--action takes copies|replace, not \"shrink\"";
        QTest::newRow("unknown option") << QStringList{"--speed", "a.mp4"} << "Unknown option";
        QTest::newRow("nothing to do") << QStringList{} << "No image files have been added!";
    }
    void refusesWhatItCannotUse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Installed app;
        QString out, err;
        QCOMPARE(app.run(arguments, &out, &err), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    void interruptStopsTheToolAndKeepsTheOriginal()
    {
        Installed app;
        app.box.setControl("upscale_hang");
        const QString clip = app.box.video("clip.mp4", "frames=4");
        QProcess p;
        app.start(p, {"--action", "replace", "--originals", "delete", clip});
        const QString pidFile = app.box.tools + "/frameloom-upscale.pid";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000);
        const qint64 upscaler = readAll(pidFile).trimmed().toLongLong();
        ::kill(pid_t(p.processId()), SIGINT); // Ctrl+C
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 130);
        QVERIFY(processGone(upscaler));
        QCOMPARE(readAll(clip), QByteArray("frames=4\n"));
        QCOMPARE(app.box.leftovers(), QStringList{});
    }

    void killedRunResumes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("pidFile");
        // 700 frames: chunks of 300, 300 and 100; the second one is killed.
        // (Frames big enough that the decoder's pipe holds only a few, so it
        // reaches the frame it waits at only once the second chunk is read.)
        QTest::newRow("while decoding")
            << QByteArray("frames=700 width=64 height=48") << "decode_hangat"
            << "ffmpeg.pid";
        QTest::newRow("while upscaling") << QByteArray("frames=700") << "upscale_hang_2"
                                         << "frameloom-upscale.pid";
        QTest::newRow("while encoding") << QByteArray("frames=700") << "encode_hang_2"
                                        << "encoder.pid";
    }
    void killedRunResumes()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, control);
        QFETCH(QString, pidFile);
        Installed app;
        if (control == "decode_hangat")
            writeFile(app.box.tools + "/" + control, "450");
        else
            app.box.setControl(control);
        const QString clip = app.box.video("long.mp4", description);
        QProcess p;
        app.start(p, {clip});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(app.box.tools + "/" + pidFile).size() > 0, 30000);
        const qint64 tool = readAll(app.box.tools + "/" + pidFile).trimmed().toLongLong();
        p.kill(); // SIGKILL: no clean-up at all
        QVERIFY(p.waitForFinished(10000));
        ::kill(pid_t(tool), SIGKILL); // its orphaned tool, as the system would end it
        QVERIFY(processGone(tool));
        // Its own frame folders stay behind (and its lock, which the next
        // start takes over).
        QCOMPARE(app.box.leftovers().filter(QRegularExpression("^frameloom-")).size(), 1);

        // The next start removes them and continues at the second chunk.
        app.box.setControl(control, false);
        QFile::remove(app.box.tools + "/" + pidFile);
        QString out;
        QCOMPARE(app.run({clip}, &out), 0);
        QCOMPARE(FakeResult::read(app.copyOf("long.mp4")).frames, FakeResult::sequence(700));
        QCOMPARE(app.box.leftovers(), QStringList{});
        QVERIFY2(out.contains("Resuming at 42 %"), qPrintable(out));
    }

    void spreadWithGnuParallel()
    {
        // The README's recipe, on this machine: two jobs at once.
        Installed app;
        const QString a = app.box.video("a.mp4", "frames=3");
        const QString b = app.box.video("b.mp4", "frames=4");
        QProcess p;
        p.setProcessEnvironment(app.environment());
        p.start("parallel", {"--will-cite", "--jobs", "2", app.program, "--batch", ":::", a, b});
        QVERIFY2(p.waitForStarted(), "GNU parallel is missing: run scripts/setup");
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(FakeResult::read(app.copyOf("a.mp4")).frames, FakeResult::sequence(3));
        QCOMPARE(FakeResult::read(app.copyOf("b.mp4")).frames, FakeResult::sequence(4));
        QCOMPARE(app.box.leftovers(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
