// The batch mode as a terminal or a scheduler runs it: the real program,
// with stand-in tools beside it, no display, no window.
#include "tests/pipeline/fakepipeline.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fl::test;

namespace {

struct Outcome
{
    int code = -1; // -1: did not end in time; -2: did not end by itself
    QString out;
    QString err;
};

// The program installed in a folder of its own as the package installs it
// (its tools and its Languages folder beside it), with a home and a
// temporary folder of its own.
struct Installed
{
    Sandbox box;
    QString program;
    QString home;
    QMap<QString, QString> environmentChanges; // e.g. the user's locale

    Installed()
    {
        const QString folder = box.root.path() + "/app";
        QDir().mkpath(folder + "/realesrgan");
        program = folder + "/frameloom";
        const QString built = qEnvironmentVariable("FRAMELOOM_BIN_DIR");
        QFile::copy(built + "/frameloom", program);
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QDir().mkpath(folder + "/Languages");
        for (const QString &f : QDir(built + "/Languages").entryList(QDir::Files))
            QFile::copy(built + "/Languages/" + f, folder + "/Languages/" + f);
        for (const char *tool :
             {"ffmpeg", "ffprobe", "realesrgan-ncnn-vulkan", "frameloom-upscale"})
            QFile::link(QStringLiteral(FRAMELOOM_FAKE_TOOL), folder + "/realesrgan/" + tool);
        // The tools' control files and call log live beside them.
        box.tools = folder + "/realesrgan";
        home = box.root.path() + "/home";
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }

    QString dataFolder() const { return QFileInfo(program).absolutePath() + "/"; }

    // The encoded chunks the work folders' records hold.
    int recordedSegments() const
    {
        int found = 0;
        QDir work(dataFolder() + "work");
        for (const QString &job : work.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile record(work.filePath(job + "/progress.json"));
            if (record.open(QIODevice::ReadOnly))
                found += int(record.readAll().count("segment-"));
        }
        return found;
    }

    // No display and no platform plugin asked for: a server's terminal.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home);
        // The session's own folder, where the program keeps its locks.
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("TMPDIR", box.temp);
        for (auto it = environmentChanges.cbegin(); it != environmentChanges.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void start(QProcess &p, const QStringList &arguments) const
    {
        p.setProcessEnvironment(environment());
        p.start(program, QStringList{"--batch"} + arguments);
        QVERIFY(p.waitForStarted());
    }

    static Outcome finish(QProcess &p, int ms = 60000)
    {
        Outcome o;
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished();
        } else {
            o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        }
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    // Runs to the end.
    Outcome run(const QStringList &arguments) const
    {
        QProcess p;
        start(p, arguments);
        return finish(p);
    }

    QString copyOf(const QString &name) const
    {
        const QFileInfo i(box.videos + "/" + name);
        return box.videos + "/" + i.completeBaseName() + " (2)." + i.suffix();
    }

    // The stand-ins' calls of one kind, each as its argument list.
    QList<QStringList> callsOf(const QString &tool, const QString &input = QString()) const
    {
        QList<QStringList> found;
        for (const QStringList &c : box.calls()) {
            if (c.value(0) == tool && argumentAfter(c, "-i").contains(input))
                found << c;
        }
        return found;
    }

    static QString argumentAfter(const QStringList &call, const QString &option)
    {
        const qsizetype at = call.indexOf(option);
        return at >= 0 ? call.value(at + 1) : QString();
    }
};

// A file named by bytes, which need not be UTF-8 (Qt's file classes reach
// only UTF-8 names).
void writeBytesNamed(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

QByteArray readBytesNamed(const QByteArray &path)
{
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "(missing)";
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, n);
    ::close(fd);
    return content;
}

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

// A name as the batch mode's lines write it: control characters spelled
// out, so that a name can never start a line of its own.
QString escaped(QString text)
{
    text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t");
    return text.replace(QChar(1), "\\x01");
}

// The lines of two runs made comparable: the sandbox's place, the time
// taken, the figures of progress lines (how far a step had come when its
// line was written depends on the machine's load) and the repeats that come
// with time.
QString comparable(QString text, const Installed &app)
{
    text.replace(app.box.root.path(), "<root>");
    text.replace(QRegularExpression("^Elapsed Time: \\d+\\.\\d seconds$",
                                    QRegularExpression::MultilineOption),
                 "Elapsed Time: <s> seconds");
    text.replace(QRegularExpression("\\d+ % \\(\\d+/\\d+\\)"), "<p> % (<n>/<t>)");
    text.replace(QRegularExpression(", \\d+\\.\\d\\d frames/s"), ", <f> frames/s");
    text.replace(QRegularExpression(", [0-9a-z ]+ left$", QRegularExpression::MultilineOption),
                 ", <t> left");
    QStringList lines;
    for (const QString &line : text.split('\n')) {
        if (lines.isEmpty() || lines.last() != line)
            lines << line;
    }
    return lines.join('\n');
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
        const Outcome r = app.run({good, bad});
        // One failed video: the exit code is the number that failed.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.startsWith("[1/2] " + QDir::toNativeSeparators(good) + "\n"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QRegularExpression("\\n\\[1/2\\] Upscaling \\d+ % \\(\\d/3\\)\\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("\n[1/2] Completed: " +
                                QDir::toNativeSeparators(app.copyOf("good.mp4")) + "\n"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("\n[2/2] " + QDir::toNativeSeparators(bad) + "\n"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("\n[2/2] Failed: Reading: The file holds no video that can be "
                                "read. "),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("\nProcessed Videos: 1\nFailed: 1\nElapsed Time: "),
                 qPrintable(r.out));
        // Last, each failure on a line of its own.
        QVERIFY2(r.out.endsWith("\n" + QDir::toNativeSeparators(bad) +
                                ": Reading: The file holds no video that can be read. " + bad +
                                ": Invalid data found when processing input\n"),
                 qPrintable(r.out));
        // The full report goes to standard error, as the window's box shows it.
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(bad) + "\nReading: "), qPrintable(r.err));
        QVERIFY2(r.err.contains("The original was kept."), qPrintable(r.err));
        QCOMPARE(FakeResult::read(app.copyOf("good.mp4")).frames, FakeResult::sequence(3));
        QCOMPARE(readAll(bad), QByteArray("not a video\n"));
        QCOMPARE(app.box.leftovers(), QStringList{});
    }

    // Asking for the usage or the version needs no display, with or without
    // --batch: the answer is printed and the program ends normally.
    void textOnlyAnswersNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help") << QStringList{"--help"} << "Usage: ";
        QTest::newRow("-h with a video") << QStringList{"a.mp4", "-h"} << "Usage: ";
        QTest::newRow("--help with --batch") << QStringList{"--batch", "--help"} << "Usage: ";
        QTest::newRow("--version") << QStringList{"--version"} << "Frameloom ";
    }
    void textOnlyAnswersNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        Installed app;
        QProcess p;
        p.setProcessEnvironment(app.environment());
        p.start(app.program, arguments);
        QVERIFY(p.waitForStarted());
        const Outcome r = Installed::finish(p);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(expected), qPrintable(r.out + r.err));
        QCOMPARE(app.box.calls(), QList<QStringList>{});
    }

    // What the upscaler copied from the frame before instead of computing it:
    // its share per frame, summed over the run's frames.
    void reuseIsReported()
    {
        Installed app;
        writeFile(app.box.tools + "/upscale_reuse", "50");
        const QString clip = app.box.video("clip.mp4", "frames=4");
        const Outcome r = app.run({"--upscale-on", "cpu", clip});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // 0 % of the first frame, half of each of the other three: 37.5 %.
        QVERIFY2(r.out.contains("\nReused from the frame before: 37 %\n"), qPrintable(r.out));

        // An upscaler that does not say (the Vulkan tool) leaves the line out.
        Installed other;
        const QString second = other.box.video("clip.mp4", "frames=4");
        const Outcome s = other.run({"--upscale-on", "gpu", second});
        QVERIFY2(s.code == 0, qPrintable(s.out + s.err));
        QVERIFY2(!s.out.contains("Reused"), qPrintable(s.out));
    }

    void tellsWhatTheUserShouldKnow()
    {
        Installed app;
        // A file that states more frames than it holds completes, with a note.
        const QString clip = app.box.video("clip.mp4", "frames=3 declared=10");
        const Outcome r = app.run({clip});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("\n[1/1] Completed: " + app.copyOf("clip.mp4") +
                                "\n[1/1] Note: The video ends after 3 of the 10 frames its file "
                                "states.\n"),
                 qPrintable(r.out));
    }

    // A named pipe named x.mp4, given by name or met in a folder: left out
    // at once with what it is, never opened, and the batch goes on and ends.
    void pipeNamedLikeAVideoIsLeftOut()
    {
        Installed app;
        const QString good = app.box.video("good.mp4", "frames=2");
        const QString pipe = app.box.videos + "/x.mp4";
        const QString inFolder = app.box.root.path() + "/cam/stream.mp4";
        QDir().mkpath(app.box.root.path() + "/cam");
        for (const QString &p : {pipe, inFolder})
            QVERIFY(::mkfifo(QFile::encodeName(p).constData(), 0600) == 0);
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        app.start(p, {pipe, app.box.root.path() + "/cam", good});
        // Far above what it takes: only a guard against the hang it was.
        const Outcome r = Installed::finish(p, 120000);
        QVERIFY2(r.code == 0, qPrintable(QString::number(r.code) + ": " + r.err));
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        for (const QString &left : {pipe, inFolder})
            QVERIFY2(r.err.contains("Left out: " + QDir::toNativeSeparators(left) +
                                    ": It is a named pipe, not a video file.\n"),
                     qPrintable(r.err));
        QVERIFY2(r.out.startsWith("[1/1] " + QDir::toNativeSeparators(good) + "\n"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("\nProcessed Videos: 1\nFailed: 0\n"), qPrintable(r.out));
        QVERIFY(app.callsOf("ffprobe", "x.mp4").isEmpty());
        QVERIFY(app.callsOf("ffprobe", "stream.mp4").isEmpty());
    }

    // Faster chosen on a processor without 8-bit dot products: the upscaler
    // computes exactly and says why; each video says so once, whatever
    // number of chunks.
    void saysWhenFasterRunsExactly_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("note");
        QTest::newRow("no VNNI")
            << "no 8-bit dot products (AVX-512 VNNI or AVX-VNNI) on this processor"
            << "Enlarged exactly: the faster precision needs 8-bit dot products (VNNI), which "
               "this processor lacks.";
        QTest::newRow("damaged calibration")
            << "/opt/x.int8 is damaged"
            << "Enlarged exactly: the faster precision is not available (/opt/x.int8 is "
               "damaged).";
    }

    void saysWhenFasterRunsExactly()
    {
        QFETCH(QString, why);
        QFETCH(QString, note);
        Installed app;
        writeFile(app.box.tools + "/upscale_exact", why.toUtf8());
        const QString clip = app.box.video("clip.mp4", "frames=100");
        const Outcome r = app.run({"--upscale-on", "cpu", "--precision", "int8", clip});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(app.callsOf("frameloom-upscale").size() > 1);
        QVERIFY2(r.out.contains("\n[1/1] Completed: " + app.copyOf("clip.mp4") + "\n[1/1] Note: " +
                                note + "\n"),
                 qPrintable(r.out));
        QCOMPARE(r.out.count("Note: "), 1);

        // Exact asked for: nothing to say.
        Installed exact;
        writeFile(exact.box.tools + "/upscale_exact", why.toUtf8());
        const QString second = exact.box.video("clip.mp4", "frames=4");
        const Outcome s = exact.run({"--upscale-on", "cpu", "--precision", "exact", second});
        QVERIFY2(s.code == 0, qPrintable(s.out + s.err));
        QVERIFY2(!s.out.contains("Note: "), qPrintable(s.out));
    }

    void exitCodes_data()
    {
        // Videos as "name|description" (faketool.cpp's terms); in the
        // arguments "@name" stands for that video's path, "<v>" for their
        // folder and "<root>" for the sandbox.
        QTest::addColumn<QStringList>("videos");
        QTest::addColumn<int>("moreFailing"); // further videos that cannot be read
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // in standard output
        QTest::addColumn<QString>("err"); // in standard error

        QTest::newRow("all completed")
            << QStringList{"a.mp4|frames=2", "b.MKV|frames=3"} << 0
            << QStringList{"@a.mp4", "@b.MKV"} << 0 << "\nProcessed Videos: 2\nFailed: 0\n"
            << "";
        QTest::newRow("a video named twice is skipped, not failed")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"@a.mp4", "@a.mp4"} << 0
            << "\nProcessed Videos: 1\nFailed: 0\nSkipped: 1\n" << "";
        QTest::newRow("two failed")
            << QStringList{"good.mp4|frames=2", "bad.mp4|not a video", "broken.mkv|frames=5 failat=3"}
            << 0 << QStringList{"@good.mp4", "@bad.mp4", "@broken.mkv"} << 2
            << "\nProcessed Videos: 1\nFailed: 2\n" << "";
        QTest::newRow("more failed than an exit status holds")
            << QStringList{} << 126 << QStringList{"<v>"} << 125
            << "\nProcessed Videos: 0\nFailed: 126\n" << "";
        QTest::newRow("a scale the model has no file for")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--scale", "5", "@a.mp4"} << 64
            << "" << "--scale takes 2|3|4, not \"5\"\n";
        QTest::newRow("a codec it does not offer")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--codec", "vp9", "@a.mp4"} << 64
            << "" << "--codec takes h264|h265|av1, not \"vp9\"\n";
        QTest::newRow("a quality it does not know")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--quality", "best", "@a.mp4"}
            << 64 << "" << "--quality takes high|balanced|small, not \"best\"\n";
        QTest::newRow("a deinterlacing it does not know")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--deinterlace", "yes", "@a.mp4"}
            << 64 << ""
            << "--deinterlace takes auto|off, not \"yes\"\n";
        QTest::newRow("unknown option")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--speed", "@a.mp4"} << 64 << ""
            << "Unknown option";
        QTest::newRow("an option without its value")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"@a.mp4", "--scale"} << 64 << ""
            << "Missing value";
        QTest::newRow("nothing named") << QStringList{} << 0 << QStringList{} << 64 << ""
                                       << "No video to enlarge";
        QTest::newRow("a folder without videos")
            << QStringList{"notes.txt|hello"} << 0 << QStringList{"<v>"} << 64 << ""
            << "No video to enlarge";
        QTest::newRow("only a file of another type")
            << QStringList{"notes.txt|hello"} << 0 << QStringList{"@notes.txt"} << 64 << ""
            << "Not a video Frameloom can read: <v>/notes.txt\nNo video to enlarge";
        QTest::newRow("a destination that cannot be made")
            << QStringList{"a.mp4|frames=2"} << 0
            << QStringList{"--destination", "<v>/a.mp4/copies", "@a.mp4"} << 64 << ""
            << "Directory does not exist!";
        QTest::newRow("an empty destination")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--destination", "", "@a.mp4"}
            << 64 << "" << "Directory does not exist!";
        QTest::newRow("a part past the last")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--part", "3/2", "@a.mp4"} << 64
            << "" << "--part takes K/N with 1 <= K <= N <= 10000, not \"3/2\"\n";
        QTest::newRow("a part that is no fraction")
            << QStringList{"a.mp4|frames=2"} << 0 << QStringList{"--part", "1/2/3", "@a.mp4"}
            << 64 << "" << "--part takes K/N";
        QTest::newRow("a part and the join at once")
            << QStringList{"a.mp4|frames=2"} << 0
            << QStringList{"--part", "1/2", "--join", "@a.mp4"} << 64 << ""
            << "--part and --join are two tasks: give one of them\n";
        QTest::newRow("parts of two videos")
            << QStringList{"a.mp4|frames=2", "b.mp4|frames=2"} << 0
            << QStringList{"--part", "1/2", "@a.mp4", "@b.mp4"} << 64 << ""
            << "--part works on one video; 2 were named\n";
        QTest::newRow("the join of a folder of videos")
            << QStringList{"a.mp4|frames=2", "b.mp4|frames=2"} << 0 << QStringList{"--join", "<v>"}
            << 64 << "" << "--join works on one video; 2 were named\n";
    }
    void exitCodes()
    {
        QFETCH(QStringList, videos);
        QFETCH(int, moreFailing);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        Installed app;
        QMap<QString, QByteArray> before; // every file of the videos' folder
        for (const QString &v : videos) {
            const QString path = app.box.video(v.section('|', 0, 0), v.section('|', 1).toUtf8());
            before[path] = readAll(path);
        }
        for (int i = 0; i < moreFailing; ++i) {
            const QString path = app.box.video(QString("bad %1.mp4").arg(i), "not a video");
            before[path] = readAll(path);
        }
        for (QString &a : arguments) {
            if (a.startsWith('@'))
                a = app.box.videos + "/" + a.mid(1);
            a.replace("<v>", app.box.videos).replace("<root>", app.box.root.path());
        }
        out.replace("<v>", app.box.videos);
        err.replace("<v>", app.box.videos);

        const Outcome r = app.run(arguments);
        QCOMPARE(r.code, code);
        QVERIFY2(r.out.contains(out), qPrintable(r.out));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        // Nothing the user had is touched; the temporary folder is left clean.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(readAll(it.key()), it.value());
        QCOMPARE(app.box.leftovers(), QStringList{});
        if (code == 64) {
            // Refused before any work: no video was enlarged, no file written.
            QCOMPARE(app.callsOf("frameloom-upscale").size(), 0);
            QCOMPARE(QDir(app.box.videos).entryList(QDir::Files).size(), before.size());
        }
    }

    // What the user chooses reaches the upscaler and the encoder, from the
    // command line or, where it says nothing, from settings.ini.
    void choicesReachTheTools_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("crf");
        QTest::addColumn<QString>("precision"); // what the upscaler is told; empty: nothing
        QTest::newRow("defaults") << QStringList{} << QByteArray() << 2 << "libx264" << "17"
                                  << "";
        QTest::newRow("x3, H.265, small, 8-bit")
            << QStringList{"--scale", "3", "--codec", "h265", "--quality", "small", "--precision",
                           "int8"}
            << QByteArray() << 3 << "libx265" << "25" << "faster";
        QTest::newRow("x4, AV1, balanced")
            << QStringList{"--scale", "4", "--codec", "av1", "--quality", "balanced"}
            << QByteArray() << 4 << "libsvtav1" << "34" << "";
        QTest::newRow("as the window stored them")
            << QStringList{}
            << QByteArray("[Settings]\r\nScale=3\r\nVideoCodec=AV1\r\nQuality=Small\r\n"
                          "Precision=Exact\r\n")
            << 3 << "libsvtav1" << "40" << "exact";
        QTest::newRow("the command line over the settings")
            << QStringList{"--scale", "2", "--codec", "h264", "--quality", "high", "--precision",
                           "auto"}
            << QByteArray("[Settings]\r\nScale=4\r\nVideoCodec=H265\r\nQuality=Small\r\n"
                          "Precision=Faster\r\n")
            << 2 << "libx264" << "17" << "";
    }
    void choicesReachTheTools()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, settings);
        QFETCH(int, scale);
        QFETCH(QString, encoder);
        QFETCH(QString, crf);
        QFETCH(QString, precision);
        Installed app;
        if (!settings.isEmpty())
            writeFile(app.dataFolder() + "settings.ini", settings);
        const QString clip = app.box.video("clip.mp4", "frames=2 width=8 height=6");
        const Outcome r = app.run(arguments + QStringList{"--upscale-on", "cpu", clip});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QList<QStringList> upscaler = app.callsOf("frameloom-upscale");
        QCOMPARE(upscaler.size(), 1);
        QCOMPARE(Installed::argumentAfter(upscaler.first(), "-s"), QString::number(scale));
        QCOMPARE(Installed::argumentAfter(upscaler.first(), "--precision"), precision);
        const QList<QStringList> encodes = app.callsOf("ffmpeg", "frames.ffconcat");
        QCOMPARE(encodes.size(), 1);
        QCOMPARE(Installed::argumentAfter(encodes.first(), "-c:v"), encoder);
        QCOMPARE(Installed::argumentAfter(encodes.first(), "-crf"), crf);
        const FakeResult result = FakeResult::read(app.copyOf("clip.mp4"));
        QCOMPARE(result.width, 8 * scale);
        QCOMPARE(result.height, 6 * scale);
        QCOMPARE(result.frames, FakeResult::sequence(2));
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
        const Outcome r = app.run(arguments + QStringList{clip});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        result.replace("<v>", app.box.videos).replace("<root>", app.box.root.path());
        QCOMPARE(FakeResult::read(result).frames, FakeResult::sequence(2));
        QCOMPARE(QFileInfo::exists(clip) && readAll(clip) == "frames=2\n", originalKept);
        QCOMPARE(app.box.countCalls(upscaler), 1);
    }

    // Sources coded as fields are sampled unless deinterlacing is off, from
    // the command line or settings.ini; progressive ones never are, and
    // their decoder is the one they always had.
    void deinterlaceChoiceReachesTheRun_data()
    {
        QTest::addColumn<QByteArray>("video");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("sampled");
        QTest::newRow("fields, by default")
            << QByteArray("frames=4 fields=tt") << QStringList{} << QByteArray() << true;
        QTest::newRow("fields, off")
            << QByteArray("frames=4 fields=bb") << QStringList{"--deinterlace", "off"}
            << QByteArray() << false;
        QTest::newRow("fields, off in the settings")
            << QByteArray("frames=4 fields=tt") << QStringList{}
            << QByteArray("[Settings]\r\nDeinterlace=Off\r\n") << false;
        QTest::newRow("the command line over the settings")
            << QByteArray("frames=4 fields=tt") << QStringList{"--deinterlace", "auto"}
            << QByteArray("[Settings]\r\nDeinterlace=Off\r\n") << true;
        QTest::newRow("progressive")
            << QByteArray("frames=4 fields=progressive") << QStringList{} << QByteArray() << false;
        QTest::newRow("the stream does not say")
            << QByteArray("frames=4") << QStringList{} << QByteArray() << false;
    }
    void deinterlaceChoiceReachesTheRun()
    {
        QFETCH(QByteArray, video);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, settings);
        QFETCH(bool, sampled);
        Installed app;
        if (!settings.isEmpty())
            writeFile(app.dataFolder() + "settings.ini", settings);
        const QString clip = app.box.video("clip.mp4", video);
        const Outcome r = app.run(arguments + QStringList{"--upscale-on", "cpu", clip});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        int samples = 0;
        QString decoderFilters;
        for (const QStringList &c : app.callsOf("ffmpeg", clip)) {
            const QString filters = Installed::argumentAfter(c, "-vf");
            samples += filters.startsWith("idet,") ? 1 : 0;
            if (c.contains("rawvideo"))
                decoderFilters = filters;
        }
        QCOMPARE(samples, sampled ? 1 : 0); // a short clip: one stretch from its start
        // The stand-in idet finds nothing moving: the frames stay as stored.
        QCOMPARE(decoderFilters,
                 QString("scale=w=8:h=6:in_color_matrix=bt601:in_range=limited:"
                         "flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24"));
        QCOMPARE(FakeResult::read(app.copyOf("clip.mp4")).frames, FakeResult::sequence(4));
    }

    // Whatever the interface language, the lines scripts read are the same
    // English, byte for byte.
    void linesDoNotFollowTheInterfaceLanguage()
    {
        // A run with every kind of line: completed, a note, failed, skipped,
        // a file of another type, the summary with the disk space.
        auto runIn = [](const QByteArray &settings, const QMap<QString, QString> &environment) {
            Installed app;
            app.environmentChanges = environment;
            writeFile(app.dataFolder() + "settings.ini", settings);
            const QString good = app.box.video("good.mp4", "frames=3");
            const QString note = app.box.video("clip.avi", "frames=2 declared=9");
            const QString bad = app.box.video("bad.mp4", "not a video");
            const QString other = app.box.video("notes.txt", "hello");
            Outcome r = app.run({good, note, bad, good, other});
            r.out = comparable(r.out, app);
            r.err = comparable(r.err, app);
            return r;
        };
        const Outcome english = runIn("[Settings]\r\nUpscaleOn=Processor\r\n", {});
        QCOMPARE(english.code, 1);
        for (const char *line :
             {"\n[1/4] Completed: <root>/", "\n[2/4] Note: The video ends after 2 of the 9 frames its file states.\n",
              "\n[3/4] Failed: Reading: ", "\n[4/4] Skipped: It is the same file as video 1",
              "\nProcessed Videos: 2\nFailed: 1\nSkipped: 1\nElapsed Time: <s> seconds\n",
              "\nIncrease in Disk Space: "})
            QVERIFY2(english.out.contains(QString::fromUtf8(line)), qPrintable(english.out));
        QVERIFY2(english.err.contains("Not a video Frameloom can read: <root>/"),
                 qPrintable(english.err));

        // The German file is beside the program and translates these texts,
        // so any of them taken from it would show.
        const QString german = QString::fromUtf8(
            readAll(qEnvironmentVariable("FRAMELOOM_BIN_DIR") + "/Languages/German.lang.txt"));
        for (const char *text :
             {"Completed", "Failed", "Reading", "Upscaling %1 %", "Aborted",
              "The video ends after %1 of the %2 frames its file states.",
              "The original was kept.", "Processed Videos:", "Increase in Disk Space:",
              "seconds"}) {
            const QRegularExpression entry("^\\{" + QRegularExpression::escape(text) +
                                               "\\}(.+)$",
                                           QRegularExpression::MultilineOption);
            const QString translation = entry.match(german).captured(1).trimmed();
            QVERIFY2(!translation.isEmpty() && translation != QString::fromUtf8(text), text);
        }

        const Outcome inGerman =
            runIn("[Settings]\r\nUpscaleOn=Processor\r\nLanguageFile=German.lang.txt\r\n",
                  {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
        QCOMPARE(inGerman.code, english.code);
        QCOMPARE(inGerman.out, english.out);
        QCOMPARE(inGerman.err, english.err);
    }

    void nameWithLineBreaksStaysOnItsLine()
    {
        Installed app;
        const QString odd = app.box.video(QString("two\nlines\tand") + QChar(1) + "\\.mp4",
                                          "frames=2");
        const QString bad = app.box.video("bad\r\nname.mp4", "not a video");
        const Outcome r = app.run({odd, bad});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Every line is one the batch mode writes: no part of a name begins one.
        const QRegularExpression own("^(\\[[12]/2\\] |Processed Videos: |Failed: |Elapsed Time: |"
                                     "Increase in Disk Space: |Savings on Disk Space: )");
        for (const QString &line : lines) {
            QVERIFY2(own.match(line).hasMatch() || line.startsWith(escaped(bad) + ": "),
                     qPrintable(line));
        }
        // One line per outcome, with the names spelled out.
        QCOMPARE(lines.filter(QRegularExpression("^\\[1/2\\] Completed: ")),
                 QStringList{"[1/2] Completed: " + escaped(app.copyOf(QFileInfo(odd).fileName()))});
        QCOMPARE(lines.filter(QRegularExpression("^\\[2/2\\] Failed: ")).size(), 1);
        QVERIFY2(lines.contains("[1/2] " + escaped(odd)), qPrintable(r.out));
        QVERIFY2(lines.contains("[2/2] " + escaped(bad)), qPrintable(r.out));
        QCOMPARE(lines.filter(QRegularExpression("^" + QRegularExpression::escape(escaped(bad)) +
                                                 ": Reading: "))
                     .size(),
                 1);
        // The result has the name as it was given.
        QCOMPARE(FakeResult::read(app.copyOf(QFileInfo(odd).fileName())).frames,
                 FakeResult::sequence(2));
    }

    // Names are written escaped on both of the batch mode's outputs: a name
    // cannot clear the terminal (ESC [2J), start a line of its own or forge
    // one ("The original was kept."), and a name that is not UTF-8 is shown
    // byte for byte as \xHH. Such a file is enlarged and placed under its
    // own bytes, named on the command line or found in a folder, replacing
    // its original (to the trash, or deleted) or beside it as a copy.
    void namesAreEscapedAndKeptByteForByte_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("inFolder"); // the folder named instead of the file
        QTest::addColumn<QByteArray>("result"); // the result's name
        QTest::addColumn<QByteArray>("trashed"); // the original's name in the trash, or empty
        QTest::newRow("copies, named on the command line")
            << QStringList{} << false << QByteArray("\xff\xfe (2).mp4") << QByteArray();
        QTest::newRow("copies, found in a folder")
            << QStringList{} << true << QByteArray("\xff\xfe (2).mp4") << QByteArray();
        QTest::newRow("replace, to the trash")
            << QStringList{"--action", "replace", "--originals", "trash"} << false
            << QByteArray("\xff\xfe.mp4") << QByteArray("\xff\xfe.mp4");
        QTest::newRow("replace, deleted")
            << QStringList{"--action", "replace", "--originals", "delete"} << true
            << QByteArray("\xff\xfe.mp4") << QByteArray();
    }
    void namesAreEscapedAndKeptByteForByte()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, inFolder);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, trashed);
        Installed app;
        const QByteArray folder = QFile::encodeName(app.box.videos);
        const QByteArray forged = "a\n\x1b[2JThe original was kept.\n.mp4";
        const QByteArray notUtf8 = "\xff\xfe.mp4";
        writeBytesNamed(folder + '/' + forged, "not a video\n");
        writeBytesNamed(folder + '/' + notUtf8, "frames=3\n");
        // The arguments as bytes: Qt would write a name as UTF-8, so the
        // shell's printf makes them.
        QStringList arguments = options;
        if (inFolder)
            arguments << app.box.videos;
        else
            arguments << app.box.videos + "/a\\n\\x1b[2JThe original was kept.\\n.mp4"
                      << app.box.videos + "/\\xff\\xfe.mp4";
        QProcess p;
        p.setProcessEnvironment(app.environment());
        p.start("bash", QStringList{"-c",
                                    "program=$1; shift; args=(); for a; do args+=(\"$(printf "
                                    "'%b' \"$a\")\"); done; exec \"$program\" --batch "
                                    "--upscale-on cpu \"${args[@]}\"",
                                    "bash", app.program} +
                            arguments);
        QVERIFY(p.waitForStarted());
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 1);
        // Nothing of the names reaches either output raw.
        for (const QByteArray &written : {out, err}) {
            QVERIFY2(!written.contains('\x1b'), written.constData());
            QVERIFY2(!written.contains("\xff") && !written.contains("\xfe"), written.constData());
            QVERIFY2(!written.contains("\xef\xbf\xbd"), written.constData()); // nor U+FFFD
        }
        const QByteArray shownForged =
            folder + "/a\\n\\x1b[2JThe original was kept.\\n.mp4";
        const QByteArray shownNotUtf8 = folder + "/\\xff\\xfe.mp4";
        QVERIFY2(out.contains("] " + shownForged + "\n"), out.constData());
        QVERIFY2(out.contains("] " + shownNotUtf8 + "\n"), out.constData());
        QVERIFY2(out.contains("] Completed: " + folder + "/" +
                              QByteArray(result).replace("\xff\xfe", "\\xff\\xfe") + "\n"),
                 out.constData());
        QVERIFY2(out.contains("\n" + shownForged + ": Reading: "), out.constData());
        // Standard error: the report of the one video that failed, whose
        // name is on a line of its own; the only line saying what became of
        // an original is the report's.
        const QList<QByteArray> lines = err.split('\n');
        QVERIFY2(lines.contains(shownForged), err.constData());
        QCOMPARE(lines.count("The original was kept."), 1);
        QVERIFY2(!err.contains("\nThe original was kept.\n.mp4"), err.constData());

        // The file that is not UTF-8: enlarged and placed under its own bytes.
        const QByteArray placed = readBytesNamed(folder + '/' + result);
        QVERIFY2(placed.contains("\nframe 2 "), placed.constData());
        if (result == notUtf8)
            QVERIFY(!placed.startsWith("frames=3"));
        else
            QCOMPARE(readBytesNamed(folder + '/' + notUtf8), QByteArray("frames=3\n"));
        if (!trashed.isEmpty())
            QCOMPARE(readBytesNamed(QFile::encodeName(app.home) + "/.local/share/Trash/files/" +
                                    trashed),
                     QByteArray("frames=3\n"));
        QCOMPARE(readBytesNamed(folder + '/' + forged), QByteArray("not a video\n"));
        QCOMPARE(app.box.leftovers(), QStringList{});
    }

    // Ctrl+C, the system ending the program, and a reader that stopped
    // reading (`| head -n 1`): the running tool is stopped, the original
    // stays as it was, and the exit status says the run was interrupted.
    void interrupted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+C") << "SIGINT";
        QTest::newRow("ended by the system") << "SIGTERM";
        QTest::newRow("its terminal was closed") << "SIGHUP";
        QTest::newRow("its reader went away") << "head";
    }
    void interrupted()
    {
        QFETCH(QString, how);
#ifdef __SANITIZE_THREAD__
        // ThreadSanitizer delivers the signal a write to a closed pipe raises
        // at a later point of its own choosing; the run then ends after the
        // test has stopped waiting. The other two rows cover the threads.
        if (how == "head")
            QSKIP("SIGPIPE is delivered late under ThreadSanitizer");
#endif
        Installed app;
        app.box.setControl("upscale_hang");
        const QString clip = app.box.video("clip.mp4", "frames=4");
        const QStringList arguments{"--batch", "--action", "replace", "--originals", "delete",
                                    clip};
        const QString pidFile = app.box.tools + "/frameloom-upscale.pid";
        QProcess p;
        QProcessEnvironment environment = app.environment();
        environment.insert("PIDFILE", pidFile);
        p.setProcessEnvironment(environment);
        if (how == "head") {
            // `| head -n 1` whose end goes away once the tool is at work (a
            // reader gone sooner stops the run before any tool starts); the
            // exit status is the program's, not head's.
            p.start("bash",
                    QStringList{"-c",
                                "\"$0\" \"$@\" | { head -n 1; while [ ! -s \"$PIDFILE\" ]; do "
                                "sleep 0.05; done; }; exit ${PIPESTATUS[0]}",
                                app.program} +
                        arguments);
        } else {
            p.start(app.program, arguments);
        }
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000);
        const qint64 upscaler = readAll(pidFile).trimmed().toLongLong();
        if (how == "SIGINT")
            ::kill(pid_t(p.processId()), SIGINT);
        else if (how == "SIGTERM")
            ::kill(pid_t(p.processId()), SIGTERM);
        else if (how == "SIGHUP")
            ::kill(pid_t(p.processId()), SIGHUP);
        const Outcome r = Installed::finish(p, 40000);
        QVERIFY2(r.code == 130, qPrintable(QString::number(r.code) + ": " + r.err));
        QVERIFY(processGone(upscaler));
        QCOMPARE(readAll(clip), QByteArray("frames=4\n"));
        QCOMPARE(QDir(app.box.videos).entryList(QDir::Files), QStringList{"clip.mp4"});
        QCOMPARE(app.box.leftovers(), QStringList{});
        if (how == "head")
            QCOMPARE(r.out, "[1/1] " + clip + "\n");
        QVERIFY2(r.err.contains("Aborted"), qPrintable(r.err));
    }

    void killedRunResumes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("pidFile");
        QTest::addColumn<QString>("reached"); // a line that says the first chunk is done
        // 700 frames: chunks of 30, 300, 300, 40 and 30 (a run's first and a
        // video's last are short); the third one is killed, so the next run
        // resumes at frame 330. The decoder reads ahead while a chunk is
        // enlarged: it waits at its frame before the second chunk is done,
        // so the kill waits for the line that says the run waits for the
        // decoder.
        QTest::newRow("while decoding")
            << QByteArray("frames=700 width=64 height=48") << "decode_hangat"
            << "ffmpeg.pid" << "\\[1/1\\] Decoding \\d+ % \\(330/700\\)\n";
        QTest::newRow("while upscaling") << QByteArray("frames=700") << "upscale_hang_3"
                                         << "frameloom-upscale.pid" << "";
        QTest::newRow("while encoding") << QByteArray("frames=700") << "encode_hang_3"
                                        << "encoder.pid" << "";
    }
    void killedRunResumes()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, control);
        QFETCH(QString, pidFile);
        QFETCH(QString, reached);
        // Far above what the steps take alone: under ThreadSanitizer beside
        // another test, reaching them takes many times as long.
        constexpr int kWaitMs = 120000;
        Installed app;
        if (control == "decode_hangat")
            writeFile(app.box.tools + "/" + control, "450");
        else
            app.box.setControl(control);
        const QString clip = app.box.video("long.mp4", description);
        QProcess p;
        app.start(p, {clip});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(app.box.tools + "/" + pidFile).size() > 0, kWaitMs);
        QString lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += QString::fromUtf8(p.readAllStandardOutput())).contains(QRegularExpression(reached)),
            kWaitMs);
        // The second chunk is encoded while the third is enlarged: the kill
        // comes once the work folder's record holds it.
        QTRY_VERIFY_WITH_TIMEOUT(app.recordedSegments() >= 2, kWaitMs);
        const qint64 tool = readAll(app.box.tools + "/" + pidFile).trimmed().toLongLong();
        p.kill(); // SIGKILL: no clean-up at all
        QVERIFY(p.waitForFinished(10000));
        ::kill(pid_t(tool), SIGKILL); // its orphaned tool, as the system would end it
        QVERIFY(processGone(tool));
        // Its own frame folders stay behind (and its lock, which the next
        // start takes over).
        QCOMPARE(app.box.leftovers().filter(QRegularExpression("^frameloom-")).size(), 1);

        // The next start removes them and continues at the third chunk.
        app.box.setControl(control, false);
        QFile::remove(app.box.tools + "/" + pidFile);
        const Outcome r = app.run({clip});
        QCOMPARE(r.code, 0);
        QCOMPARE(FakeResult::read(app.copyOf("long.mp4")).frames, FakeResult::sequence(700));
        QCOMPARE(app.box.leftovers(), QStringList{});
        QVERIFY2(r.out.contains("\n[1/1] Resuming at 47 %\n"), qPrintable(r.out));
    }

    // One video made by several tasks, one after the other, as a cluster's
    // tasks may run: the parts cut where a single run cuts, so they encode
    // the same segments, and the last one to finish joins them into the
    // video a single run makes; a join task after it finds the video done.
    void partsMakeWhatOneRunMakes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<bool>("joinTask"); // a join task runs after the last part
        QTest::addColumn<QString>("said");  // in the output of one of the parts
        // 700 frames: chunks of 30, 300, 300, 40 and 30.
        QTest::newRow("two parts, the last joins")
            << QByteArray("frames=700") << 2 << QList<int>{1, 2} << false
            << "[1/1] Part done: 1/2, frames 0 to 329\n"
               "[1/1] Note: The video is joined once these parts are done: 2/2\n";
        // Frames that last unevenly: every frame's time comes through.
        QByteArray uneven = "frames=700 pts=";
        for (int i = 0; i < 700; ++i)
            uneven += (i ? "," : "") + QByteArray::number(i * 512 + (i % 7) * 37);
        QTest::newRow("three out of order, then the join task")
            << uneven << 3 << QList<int>{3, 1, 2} << true
            << "[1/1] Part done: 3/3, frames 630 to 699\n"
               "[1/1] Note: The video is joined once these parts are done: 1/3, 2/3\n";
        // 50 frames: chunks of 30 and 20.
        QTest::newRow("more parts than chunks")
            << QByteArray("frames=50") << 3 << QList<int>{1, 2, 3} << false
            << "[1/1] Part done: 2/3, no frames of its own\n";
    }
    void partsMakeWhatOneRunMakes()
    {
        QFETCH(QByteArray, description);
        QFETCH(int, count);
        QFETCH(QList<int>, order);
        QFETCH(bool, joinTask);
        QFETCH(QString, said);
        Installed whole;
        const Outcome one = whole.run({"--upscale-on", "cpu", whole.box.video("clip.mp4", description)});
        QVERIFY2(one.code == 0, qPrintable(one.out + one.err));
        const FakeResult expected = FakeResult::read(whole.copyOf("clip.mp4"));

        Installed app;
        const QString clip = app.box.video("clip.mp4", description);
        const QString shared = app.box.root.path() + "/shared work";
        QString everything;
        for (int i = 0; i < order.size(); ++i) {
            const QString part = QString("%1/%2").arg(order.at(i)).arg(count);
            const Outcome r = app.run(
                {"--upscale-on", "cpu", "--work-folder", shared, "--part", part, clip});
            QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
            everything += r.out;
            if (i + 1 < order.size()) {
                QVERIFY2(r.out.contains("\n[1/1] Part done: " + part), qPrintable(r.out));
                QVERIFY(!QFileInfo::exists(app.copyOf("clip.mp4")));
            } else {
                QVERIFY2(r.out.contains("\n[1/1] Completed: " + app.copyOf("clip.mp4") + "\n"),
                         qPrintable(r.out));
            }
        }
        QVERIFY2(everything.contains(said), qPrintable(everything));
        if (joinTask) {
            const Outcome r =
                app.run({"--upscale-on", "cpu", "--work-folder", shared, "--join", clip});
            QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
            QVERIFY2(r.out.contains("\n[1/1] Completed: " + app.copyOf("clip.mp4") +
                                    "\n[1/1] Note: Another task has joined the parts and put the "
                                    "result in place.\n"),
                     qPrintable(r.out));
        }
        const FakeResult result = FakeResult::read(app.copyOf("clip.mp4"));
        QCOMPARE(result.frames, expected.frames);
        QCOMPARE(result.timesUs, expected.timesUs);
        QCOMPARE(result.streams, expected.streams);
        // The same chunks: a part that cut its own short first chunk would
        // enlarge and encode more, and other, segments.
        QCOMPARE(app.callsOf("frameloom-upscale").size(), whole.callsOf("frameloom-upscale").size());
        QCOMPARE(app.callsOf("ffmpeg", "frames.ffconcat").size(),
                 whole.callsOf("ffmpeg", "frames.ffconcat").size());
        // Of the shared work only the record that the video is done is left.
        QStringList kept;
        QDirIterator it(shared, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            kept << QDir(shared).relativeFilePath(it.next()).section('/', 1);
        kept.sort();
        QCOMPARE(kept, (QStringList{"", "frameloom-work", "progress.json"}));
        QCOMPARE(app.box.leftovers(), QStringList{});
        QCOMPARE(readAll(clip), description + "\n");
    }

    // What goes wrong between the tasks of one video: a part that fails
    // leaves the others' work; a part started while it already runs is
    // refused; the join names every part that is not done, and why; a part
    // whose task was killed resumes within its own frames. Nothing is made
    // twice.
    void partsThatGoWrong()
    {
        Installed app;
        // Chunks of 30, 300, 300, 40 and 30; parts of 0-329, 330-629 and 630-699.
        const QString clip = app.box.video("clip.mp4", "frames=700");
        const QString shared = app.box.root.path() + "/shared work";
        auto part = [&](int k) {
            return QStringList{"--upscale-on", "cpu", "--work-folder", shared,
                               "--part",       QString("%1/3").arg(k), clip};
        };
        const QStringList join{"--upscale-on", "cpu", "--work-folder", shared, "--join", clip};
        Outcome r = app.run(part(3));
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));

        app.box.setControl("encode_fail");
        r = app.run(part(2));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("\n[1/1] Failed: Encoding: "), qPrintable(r.out));
        app.box.setControl("encode_fail", false);

        // Part 1 waits in its second chunk, its first one encoded.
        writeFile(app.box.tools + "/decode_hangat", "100");
        QProcess first;
        app.start(first, part(1));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(app.box.tools + "/ffmpeg.pid").size() > 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(shared + "/" +
                                         QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                             .value(0) +
                                         "/part-1-of-3/progress.json")
                                     .contains("segment-"),
                                 30000);
        r = app.run(part(1));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("\n[1/1] Failed: Preparing: Another copy of Frameloom is working "
                                "on this video. (part 1/3)\n"),
                 qPrintable(r.out));
        r = app.run(join);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("\n[1/1] Failed: Joining: Not every part of the video is done: "
                                "part 1/3 (frames 0 to 329) is still running; part 2/3 (frames "
                                "330 to 629) has not been made\n"),
                 qPrintable(r.out));
        QVERIFY(!QFileInfo::exists(app.copyOf("clip.mp4")));

        // Its task is killed, and the decoder it started.
        const qint64 decoder = readAll(app.box.tools + "/ffmpeg.pid").trimmed().toLongLong();
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        ::kill(pid_t(decoder), SIGKILL);
        QVERIFY(processGone(decoder));
        QFile::remove(app.box.tools + "/decode_hangat");
        r = app.run(join);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(": part 1/3 (frames 0 to 329) is unfinished; part 2/3 "),
                 qPrintable(r.out));

        r = app.run(part(2));
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("\n[1/1] Part done: 2/3, frames 330 to 629\n[1/1] Note: The video "
                                "is joined once these parts are done: 1/3\n"),
                 qPrintable(r.out));
        r = app.run(part(1));
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // 30 of its 330 frames were done.
        QVERIFY2(r.out.contains("\n[1/1] Resuming at 9 %\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("\n[1/1] Completed: " + app.copyOf("clip.mp4") + "\n"),
                 qPrintable(r.out));
        QCOMPARE(FakeResult::read(app.copyOf("clip.mp4")).frames, FakeResult::sequence(700));
        // Five chunks, each enlarged and encoded once, but for the encoding that failed.
        QCOMPARE(app.callsOf("frameloom-upscale").size(), 5 + 1);
        QCOMPARE(app.callsOf("ffmpeg", "frames.ffconcat").size(), 5 + 1);
        QCOMPARE(app.box.leftovers().filter(QRegularExpression("^frameloom-")), QStringList{});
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

    void partsWithGnuParallel()
    {
        // The README's recipe for one long video, on this machine: its
        // parts two at a time, then the join, which finds it joined by the
        // last part to finish.
        Installed app;
        const QString film = app.box.video("film.mp4", "frames=700");
        const QString shared = app.box.root.path() + "/shared work";
        QProcess p;
        p.setProcessEnvironment(app.environment());
        // --quote: the names of the folders hold blanks, '$' and quotes.
        p.start("parallel", {"--will-cite", "--jobs", "2", "--line-buffer", "--quote", app.program, "--batch",
                             "--upscale-on", "cpu", "--work-folder", shared, "--part", "{}/3", film,
                             ":::", "1", "2", "3"});
        QVERIFY2(p.waitForStarted(), "GNU parallel is missing: run scripts/setup");
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(out + p.readAllStandardError()));
        QCOMPARE(out.count("\n[1/1] Part done: "), 2);
        QCOMPARE(out.count("\n[1/1] Completed: " + app.copyOf("film.mp4") + "\n"), 1);
        const Outcome join =
            app.run({"--upscale-on", "cpu", "--work-folder", shared, "--join", film});
        QVERIFY2(join.code == 0, qPrintable(join.out + join.err));
        QCOMPARE(FakeResult::read(app.copyOf("film.mp4")).frames, FakeResult::sequence(700));
        QCOMPARE(app.callsOf("ffmpeg", "frames.ffconcat").size(), 5);
        QCOMPARE(app.box.leftovers(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
