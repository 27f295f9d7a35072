// The whole pipeline with the real ffmpeg and the real upscaler (slow: the
// upscaler takes a second or two per frame on the CPU), judged the way a
// user would judge the results, with ffprobe.
#include "fakepipeline.h"
#include "pipeline/jobrunner.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace fl;
using namespace fl::test;

namespace {

QString binTools()
{
    return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/realesrgan");
}

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return false;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A test clip from ffmpeg's own sources.
bool makeClip(const QString &path, const QString &size, const QString &rate, double seconds,
              bool audio, const QString &videoCodec)
{
    QStringList a{"-v",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  QString("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds)};
    if (audio)
        a << "-f"
          << "lavfi"
          << "-i" << QString("sine=frequency=440:duration=%1").arg(seconds);
    a << "-c:v" << videoCodec << "-pix_fmt"
      << "yuv420p";
    if (audio)
        a << "-c:a"
          << "aac"
          << "-shortest";
    a << path;
    return run("ffmpeg", a);
}

// What ffprobe says of a file's first video stream, and whether it has audio.
struct Probe
{
    QString codec;
    int width = 0, height = 0, frames = 0;
    double duration = 0;
    bool audio = false;
};

Probe probe(const QString &path)
{
    Probe p;
    QByteArray out;
    run("ffprobe",
        {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames,duration:format=duration", "-of",
         "default=nw=1", path},
        &out);
    double formatDuration = 0;
    bool inFormat = false;
    for (const QByteArray &line : out.split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        const QString key = l.section('=', 0, 0), value = l.section('=', 1);
        if (key == "codec_name")
            p.codec = value;
        else if (key == "width")
            p.width = value.toInt();
        else if (key == "height")
            p.height = value.toInt();
        else if (key == "nb_read_frames")
            p.frames = value.toInt();
        else if (key == "duration") {
            // The stream's duration comes first, the container's after it.
            if (!inFormat && value != "N/A")
                p.duration = value.toDouble();
            else
                formatDuration = value.toDouble();
            inFormat = true;
        }
    }
    if (p.duration <= 0)
        p.duration = formatDuration;
    run("ffprobe",
        {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type", "-of",
         "csv=p=0", path},
        &out);
    p.audio = out.contains("audio");
    return p;
}

struct RealRun
{
    Sandbox box{false, false};
    VideoListModel list;
    FakeOptions options;
    FakeUi ui;
    QString tools;
    std::unique_ptr<JobRunner> runner;

    explicit RealRun(const QString &toolsDir) : tools(toolsDir)
    {
        ui.list = &list;
        runner = std::make_unique<JobRunner>(&list, &options, &ui, tools, box.data, box.temp);
    }
    bool runAll(int ms)
    {
        QSignalSpy ended(runner.get(), &JobRunner::runEnded);
        return runner->start() && (ended.size() > 0 || ended.wait(ms));
    }
};

} // namespace

class TestPipelineRealTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void copyWithAudio();
    void resizeOriginalAviWithoutAudio();
    void frameRateKept_data();
    void frameRateKept();
};

void TestPipelineRealTools::initTestCase()
{
    if (!QFileInfo(binTools() + "/realesrgan-ncnn-vulkan").isExecutable() ||
        !QFileInfo(binTools() + "/ffmpeg").isExecutable())
        QFAIL("the tools folder beside the executable is incomplete: run scripts/setup");
    QVERIFY(!QStandardPaths::findExecutable("ffprobe").isEmpty());
}

void TestPipelineRealTools::copyWithAudio()
{
    RealRun r(binTools());
    const QString clip = r.box.videos + "/tiny clip.mp4";
    QVERIFY(makeClip(clip, "64x48", "30", 1.0, true, "libx264"));
    const QByteArray original = readAll(clip);
    const Probe source = probe(clip);
    QCOMPARE(source.frames, 30);
    r.list.append(clip);
    QVERIFY(r.runAll(600000));

    QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
    QVERIFY2(r.ui.warnings.isEmpty() && r.ui.errors.isEmpty(),
             qPrintable((r.ui.warnings + r.ui.errors).join('\n')));
    const QString result = r.box.videos + "/tiny clip (2).mp4";
    const Probe p = probe(result);
    QCOMPARE(p.codec, QString("h264"));
    QCOMPARE(p.width, 128);
    QCOMPARE(p.height, 96);
    QCOMPARE(p.frames, 30);
    QVERIFY2(qAbs(p.duration - source.duration) <= 1.0 / 30 + 1e-6,
             qPrintable(QString("%1 vs %2").arg(p.duration).arg(source.duration)));
    QVERIFY(p.audio);
    QCOMPARE(readAll(clip), original); // untouched
    QCOMPARE(r.runner->state().totalOutputBytes, QFileInfo(result).size());
}

void TestPipelineRealTools::resizeOriginalAviWithoutAudio()
{
    RealRun r(binTools());
    r.options.resultAction = ResultAction::ResizeOriginal;
    r.options.recycle = false;
    const QString clip = r.box.videos + "/CLIP.AVI";
    QVERIFY(makeClip(clip, "64x48", "30", 0.5, false, "mpeg4"));
    const Probe source = probe(clip);
    QCOMPARE(source.frames, 15);
    r.list.append(clip);
    QVERIFY(r.runAll(600000));

    QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
    QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"CLIP.AVI"});
    const Probe p = probe(clip);
    QCOMPARE(p.codec, QString("h264"));
    QCOMPARE(p.width, 128);
    QCOMPARE(p.height, 96);
    QCOMPARE(p.frames, 15);
    QVERIFY(!p.audio);
}

void TestPipelineRealTools::frameRateKept_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<double>("seconds");
    QTest::newRow("23.976") << "24000/1001" << 4.0;
    QTest::newRow("29.97") << "30000/1001" << 3.0;
    QTest::newRow("59.94") << "60000/1001" << 2.0;
}

void TestPipelineRealTools::frameRateKept()
{
    QFETCH(QString, rate);
    QFETCH(double, seconds);
    // The real ffmpeg, with a stand-in upscaler that only doubles the frames
    // (ffmpeg's scale filter), so long sources stay quick.
    QTemporaryDir toolsRoot;
    const QString tools = toolsRoot.path() + "/realesrgan";
    QDir().mkpath(tools);
    QVERIFY(QFile::link(QStandardPaths::findExecutable("ffmpeg"), tools + "/ffmpeg"));
    QVERIFY(writeScript(tools + "/realesrgan-ncnn-vulkan",
                        "#!/bin/sh\n"
                        "in=$(printf '%s' \"$2\" | sed 's/%/%%/g')\n"
                        "out=$(printf '%s' \"$4\" | sed 's/%/%%/g')\n"
                        "exec ffmpeg -v error -i \"$in/frame%08d.jpg\" -vf scale=iw*2:ih*2 "
                        "-q:v 2 \"$out/frame%08d.jpg\"\n"));
    RealRun r(tools);
    const QString clip = r.box.videos + "/ntsc.mp4";
    QVERIFY(makeClip(clip, "64x48", rate, seconds, true, "libx264"));
    const Probe source = probe(clip);
    r.list.append(clip);
    QVERIFY(r.runAll(300000));
    QVERIFY2(r.ui.warnings.isEmpty() && r.ui.errors.isEmpty(),
             qPrintable((r.ui.warnings + r.ui.errors).join('\n')));
    QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});

    const Probe p = probe(r.box.videos + "/ntsc (2).mp4");
    const QStringList parts = rate.split('/');
    const double frame = parts.at(1).toDouble() / parts.at(0).toDouble();
    QCOMPARE(p.frames, source.frames);
    QVERIFY2(qAbs(p.duration - source.duration) <= frame + 1e-6,
             qPrintable(QString("%1 s against %2 s").arg(p.duration).arg(source.duration)));
    QVERIFY(p.audio);
}

QTEST_GUILESS_MAIN(TestPipelineRealTools)
#include "tst_pipeline_realtools.moc"
