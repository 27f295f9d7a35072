// The job runner's stage machine, driven by fake tools.
#include "fakepipeline.h"
#include "pipeline/jobrunner.h"
#include "pipeline/toolprocess.h"

#include <QSignalSpy>
#include <QtTest>
#include <csignal>

using namespace fl;
using namespace fl::test;

namespace {

// Row status changes as the list reports them ("1:Processing...").
struct StatusLog
{
    QStringList entries;
    explicit StatusLog(VideoListModel &m)
    {
        QObject::connect(&m, &VideoListModel::dataChanged, &m,
                         [this, &m](const QModelIndex &a, const QModelIndex &b) {
                             if (a.row() == b.row() && !m.status(a.row()).isEmpty())
                                 entries << QString::number(a.row()) + ":" + m.status(a.row());
                         });
    }
};

struct Run
{
    Sandbox box;
    VideoListModel list;
    FakeOptions options;
    FakeUi ui;
    StatusLog log{list};
    JobRunner runner;

    explicit Run(bool ffmpeg = true, bool upscaler = true)
        : box(ffmpeg, upscaler), runner(&list, &options, &ui, box.tools, box.data, box.temp)
    {
        ui.list = &list;
    }
    bool waitForEnd(int ms = 20000)
    {
        QSignalSpy ended(&runner, &JobRunner::runEnded);
        return !runner.isRunning() || ended.wait(ms);
    }
};

} // namespace

class TestPipelineRunner : public QObject
{
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void threeVideosAllSucceed();
    void missingTool_data();
    void missingTool();
    void stopDuringSecondUpscale();
    void startRightAfterStop();
    void staleTempFileIsNotTakenForAResult();
    void encoderChosenOncePerRun_data();
    void encoderChosenOncePerRun();
    void frameRateReachesTheEncoder_data();
    void frameRateReachesTheEncoder();
    void startChecks_data();
    void startChecks();
    void missingInputAddsNothingToTheTotal();
    void resizeOriginalReplacesTheFile();
    void processSplitsLinesAndCarriesHalfLines();
};

void TestPipelineRunner::outcomes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("upscales");
    QTest::addColumn<int>("encodes");

    QTest::newRow("success") << "ok.mp4" << true << 1 << 1;
    QTest::newRow("empty encoder output") << "emptyenc.mp4" << false << 1 << 1;
    QTest::newRow("encoder writes nothing") << "nooutput.mp4" << false << 1 << 1;
    QTest::newRow("encoder crashes after writing") << "crashenc.mp4" << false << 1 << 1;
    QTest::newRow("encoder fails after writing") << "failenc.mp4" << false << 1 << 1;
    QTest::newRow("decoder writes no frame") << "noframes.mp4" << false << 0 << 0;
    QTest::newRow("upscaler skips a frame") << "skipframe.mp4" << false << 1 << 0;
    QTest::newRow("not a file any more") << "" << false << 0 << 0;
}

void TestPipelineRunner::outcomes()
{
    QFETCH(QString, name);
    QFETCH(bool, completed);
    QFETCH(int, upscales);
    QFETCH(int, encodes);

    Run r;
    const QString video = name.isEmpty() ? r.box.videos + "/gone.mp4" : r.box.video(name);
    const QString next = r.box.video("next.mp4");
    r.list.append({video, next});
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());

    QCOMPARE(r.ui.finished, 1);
    QCOMPARE(r.ui.statusesAtFinish, (QStringList{completed ? "Completed" : "Failed", "Completed"}));
    QCOMPARE(r.ui.failures, completed ? QStringList{} : QStringList{"Failed to encode video!"});
    QCOMPARE(r.box.countCalls("upscaler") - 1, upscales); // "next" upscales once
    QCOMPARE(r.box.countCalls("-pix_fmt") - 1, encodes);
    // A failed video leaves nothing beside the original, and the run goes on.
    const QString copy = r.box.videos + "/" + QFileInfo(video).completeBaseName() + " (2).mp4";
    QCOMPARE(QFile::exists(copy), completed);
    if (completed)
        QCOMPARE(readAll(copy), QByteArray("ENCODED ok.mp4 from 3 frames"));
    if (!name.isEmpty())
        QCOMPARE(readAll(video), QByteArray("source video"));
    QVERIFY(QFile::exists(r.box.videos + "/next (2).mp4"));
    QVERIFY(!QFile::exists(r.box.data + "temp.mp4"));
}

void TestPipelineRunner::threeVideosAllSucceed()
{
    Run r;
    const QStringList names{r.box.video("a.mp4", "aaaa"), r.box.video("b b.mp4", "bbbbbb"),
                            r.box.video("C.MP4", "cc")};
    r.list.append(names);
    r.list.setStatus(1, "Failed"); // from an earlier run: Start clears it
    r.log.entries.clear();

    QVERIFY(r.runner.start());
    QVERIFY(r.ui.running);
    QVERIFY(r.ui.marquee);
    QVERIFY(r.list.isRunActive());
    QCOMPARE(r.list.status(1), QString());
    QVERIFY(r.waitForEnd());

    QCOMPARE(r.log.entries, (QStringList{"0:Completed", "1:Processing...", "1:Completed",
                                         "2:Processing...", "2:Completed"}));
    QCOMPARE(r.ui.finished, 1);
    QVERIFY(!r.list.isRunActive());
    QVERIFY(r.ui.failures.isEmpty());
    QVERIFY(r.ui.errors.isEmpty());
    QCOMPARE(r.runner.state().stage, RunState::Judged);
    QCOMPARE(r.runner.state().totalInputBytes, qint64(4 + 6 + 2));
    const qint64 out = QFileInfo(r.box.videos + "/a (2).mp4").size() +
                       QFileInfo(r.box.videos + "/b b (2).mp4").size() +
                       QFileInfo(r.box.videos + "/C (2).MP4").size();
    QVERIFY(out > 0);
    QCOMPARE(r.runner.state().totalOutputBytes, out);
    // Upper-case extension: the encoder still wrote temp.mp4.
    QCOMPARE(r.runner.state().tempOutputFile, r.box.data + "temp.mp4");
    // Nothing is left behind after success.
    QVERIFY(!QFile::exists(r.box.data + "temp.mp4"));
    QVERIFY(!QDir(r.runner.state().inFramesDir).exists());
    QVERIFY(!QDir(r.runner.state().outFramesDir).exists());
    QCOMPARE(r.ui.statusTexts.mid(0, 3), (QStringList{"Decoding in progress, please wait...",
                                                      "Upscaling in progress, please wait...",
                                                      "Encoding in progress, please wait..."}));
    // Every path reached the tools whole.
    const QList<QStringList> calls = r.box.calls();
    QVERIFY(calls.size() >= 3);
    QCOMPARE(calls.at(0).mid(1, 2), (QStringList{"-i", names.at(0)}));
    QCOMPARE(calls.at(1).mid(1, 4), (QStringList{"-i", r.box.temp + "/zelmora_in_frames", "-o",
                                                 r.box.temp + "/zelmora_out_frames"}));
}

void TestPipelineRunner::missingTool_data()
{
    QTest::addColumn<bool>("ffmpeg");
    QTest::addColumn<bool>("upscaler");
    QTest::addColumn<QString>("missing");
    QTest::newRow("ffmpeg") << false << true << "/ffmpeg";
    QTest::newRow("upscaler") << true << false << "/realesrgan-ncnn-vulkan";
}

void TestPipelineRunner::missingTool()
{
    QFETCH(bool, ffmpeg);
    QFETCH(bool, upscaler);
    QFETCH(QString, missing);
    Run r(ffmpeg, upscaler);
    r.list.append({r.box.video("one.mp4"), r.box.video("two.mp4")});
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());

    QCOMPARE(r.ui.finished, 1);
    QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Failed", "Failed"}));
    QCOMPARE(r.ui.failures, (QStringList{"Failed to encode video!", "Failed to encode video!"}));
    QCOMPARE(r.ui.errors.size(), 2);
    for (const QString &e : r.ui.errors) {
        QVERIFY2(e.contains("Error creating Process: \"" + r.box.tools + missing + "\""),
                 qPrintable(e));
    }
    QVERIFY(r.ui.statusTexts.contains("Error"));
    QVERIFY(QFile::exists(r.box.videos + "/one.mp4"));
    QVERIFY(!QFile::exists(r.box.videos + "/one (2).mp4"));
}

void TestPipelineRunner::stopDuringSecondUpscale()
{
    Run r;
    r.list.append({r.box.video("a.mp4"), r.box.video("b slowup.mp4"), r.box.video("c.mp4")});
    QVERIFY(r.runner.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/upscaler.pid"), 20000);
    QCOMPARE(r.runner.state().currentIndex, 1);
    QCOMPARE(r.runner.state().stage, RunState::Upscale);

    r.runner.stop();
    // The window is idle at once; the row follows when the tool's end arrives.
    QCOMPARE(r.ui.lastStatus(), QString("Aborted"));
    QVERIFY(!r.ui.running);
    QVERIFY(!r.ui.marquee);
    QVERIFY(!r.list.isRunActive());
    QTRY_COMPARE_WITH_TIMEOUT(r.list.status(1), QString("Aborted"), 10000);
    QCOMPARE(r.list.status(0), QString("Completed"));
    QCOMPARE(r.list.status(2), QString());
    QSignalSpy more(&r.runner, &JobRunner::videoFinished);
    QVERIFY(!more.wait(300)); // nothing more may happen
    QCOMPARE(r.ui.finished, 0);
    QCOMPARE(r.box.countCalls("-pix_fmt"), 1);
    QVERIFY(!r.runner.toolProcess()->isRunning());
    // The frames stay for the user to look at.
    QVERIFY(QDir(r.runner.state().inFramesDir).exists());
    QVERIFY(QDir(r.runner.state().outFramesDir).exists());
}

void TestPipelineRunner::startRightAfterStop()
{
    Run r;
    QFile(r.box.tools + "/slow_once").open(QIODevice::WriteOnly);
    r.list.append({r.box.video("a.mp4"), r.box.video("b.mp4")});
    QVERIFY(r.runner.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/upscaler.pid"), 20000);

    QSignalSpy videos(&r.runner, &JobRunner::videoFinished);
    r.runner.startOrStop(); // STOP
    QVERIFY(!r.runner.isRunning());
    r.runner.startOrStop(); // Start, before the stopped tool's end is seen
    QVERIFY(r.runner.isRunning());
    QVERIFY(r.waitForEnd());

    QCOMPARE(r.ui.finished, 1);
    QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Completed", "Completed"}));
    QCOMPARE(videos.size(), 2); // the old end drove nothing
    QVERIFY(!r.log.entries.contains("0:Aborted"));
    // One decode for the stopped run, two for the new one; one upscale each plus the stopped one.
    QCOMPARE(r.box.countCalls("-vsync"), 3);
    QCOMPARE(r.box.countCalls("upscaler"), 3);
    QCOMPARE(r.box.countCalls("-pix_fmt"), 2);
}

void TestPipelineRunner::staleTempFileIsNotTakenForAResult()
{
    Run r;
    QFile stale(r.box.data + "temp.mp4");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("result of an earlier, stopped run");
    stale.close();
    r.list.append(r.box.video("nooutput.mp4"));
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());
    QCOMPARE(r.ui.statusesAtFinish, QStringList{"Failed"});
    QVERIFY(!QFile::exists(r.box.videos + "/nooutput (2).mp4"));
    QVERIFY(!QFile::exists(r.box.data + "temp.mp4"));
}

void TestPipelineRunner::encoderChosenOncePerRun_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("codec");
    QTest::newRow("libopenh264 offered") << true << "libopenh264";
    QTest::newRow("only libx264") << false << "libx264";
}

void TestPipelineRunner::encoderChosenOncePerRun()
{
    QFETCH(bool, offered);
    QFETCH(QString, codec);
    Run r;
    if (offered)
        QFile(r.box.tools + "/has_openh264").open(QIODevice::WriteOnly);
    r.list.append({r.box.video("a.mp4"), r.box.video("b.mp4"), r.box.video("c.mp4")});
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());
    QCOMPARE(r.box.countCalls("-encoders"), 1);
    int encodes = 0;
    for (const QStringList &c : r.box.calls()) {
        if (c.contains("-pix_fmt")) {
            ++encodes;
            QCOMPARE(c.at(c.indexOf("-c:v") + 1), codec);
        }
    }
    QCOMPARE(encodes, 3);
    QCOMPARE(r.runner.videoEncoder(), codec);
}

void TestPipelineRunner::frameRateReachesTheEncoder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("inputRate");
    QTest::addColumn<QString>("outputRate");
    QTest::newRow("29.97") << "a.mp4"
                           << "30000/1001"
                           << "30000/1001";
    QTest::newRow("23.98") << "a 24fps.mp4"
                           << "24000/1001"
                           << "24000/1001";
    QTest::newRow("unreadable") << "a norate.mp4"
                                << ""
                                << "23.98";
}

void TestPipelineRunner::frameRateReachesTheEncoder()
{
    QFETCH(QString, name);
    QFETCH(QString, inputRate);
    QFETCH(QString, outputRate);
    Run r;
    r.list.append(r.box.video(name));
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());
    QStringList encode;
    for (const QStringList &c : r.box.calls())
        if (c.contains("-pix_fmt"))
            encode = c;
    QVERIFY(!encode.isEmpty());
    const qsizetype fr = encode.indexOf("-framerate");
    QCOMPARE(fr >= 0 ? encode.at(fr + 1) : QString(), inputRate);
    QCOMPARE(encode.at(encode.indexOf("-r") + 1), outputRate);
}

void TestPipelineRunner::startChecks_data()
{
    QTest::addColumn<int>("videos");
    QTest::addColumn<QString>("destination"); // "<root>" replaced
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("created");
    QTest::newRow("empty list") << 0 << QString() << "No image files have been added!" << false;
    QTest::newRow("folder is created") << 1 << "<root>/new/deeper"
                                       << "" << true;
    QTest::newRow("cannot be created") << 1 << "<root>/file.txt/sub"
                                       << "Directory does not exist!" << false;
    QTest::newRow("empty destination") << 1 << QString("") << "Directory does not exist!" << false;
    QTest::newRow("not writable") << 1 << "/proc"
                                  << "Unable to write to directory!" << false;
}

void TestPipelineRunner::startChecks()
{
    QFETCH(int, videos);
    QFETCH(QString, destination);
    QFETCH(QString, warning);
    QFETCH(bool, created);
    Run r;
    QFile(r.box.root.path() + "/file.txt").open(QIODevice::WriteOnly);
    for (int i = 0; i < videos; ++i)
        r.list.append(r.box.video(QString("v%1.mp4").arg(i)));
    r.options.resultAction = ResultAction::ResizeOriginal; // the check runs whatever the action
    r.options.recycle = false;
    r.options.destination = destination.isNull()
                                ? QString()
                                : QString(destination).replace("<root>", r.box.root.path());
    const bool started = r.runner.start();
    QCOMPARE(started, warning.isEmpty());
    QCOMPARE(r.ui.warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
    QCOMPARE(r.ui.running, started);
    QCOMPARE(r.ui.videosPage, videos == 0 ? 1 : 0);
    QCOMPARE(r.ui.destinationFocus, (!started && videos > 0) ? 1 : 0);
    if (created)
        QVERIFY(QDir(r.options.destination).exists());
    QVERIFY(r.waitForEnd());
}

void TestPipelineRunner::missingInputAddsNothingToTheTotal()
{
    Run r;
    r.list.append({r.box.videos + "/gone.mp4", r.box.video("here.mp4", "12345")});
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());
    QCOMPARE(r.runner.state().totalInputBytes, qint64(5));
    QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Failed", "Completed"}));
}

void TestPipelineRunner::resizeOriginalReplacesTheFile()
{
    Run r;
    r.options.resultAction = ResultAction::ResizeOriginal;
    r.options.recycle = false;
    const QString v = r.box.video("CLIP.AVI");
    r.list.append(v);
    QVERIFY(r.runner.start());
    QVERIFY(r.waitForEnd());
    QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
    QCOMPARE(readAll(v), QByteArray("ENCODED CLIP.AVI from 3 frames"));
    QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"CLIP.AVI"});
    QCOMPARE(r.runner.state().tempOutputFile, r.box.data + "temp.avi");
}

void TestPipelineRunner::processSplitsLinesAndCarriesHalfLines()
{
    ToolProcess dos;
    QStringList lines;
    connect(&dos, &ToolProcess::outputLine, &dos, [&](const QString &l) { lines << l; });
    QSignalSpy ended(&dos, &ToolProcess::finished);
    // Output arrives in pieces, with CR LF, a lone CR, stderr mixed in, and no final newline.
    const quint64 serial =
        dos.start("/bin/sh",
                  {"-c", "printf 'one\\r\\ntw'; sleep 0.2; printf 'o\\nprogress 1\\rprogress 2\\n';"
                         " printf 'err\\n' >&2; [ -p /dev/stdin ] && printf 'stdin is a pipe\\n';"
                         " printf 'last'; exit 3"});
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toULongLong(), serial);
    QCOMPARE(lines, (QStringList{"one", "two", "progress 1", "progress 2", "err", "stdin is a pipe",
                                 "last"}));
    QCOMPARE(dos.exitCode(), 3);
    QVERIFY(!dos.crashed());

    // A tool that cannot start: the error first, then exactly one end.
    QSignalSpy errors(&dos, &ToolProcess::startFailed);
    const quint64 s2 = dos.start("/nonexistent/tool", {});
    QCOMPARE(errors.size(), 0); // never from inside start()
    QVERIFY(ended.wait(5000));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(ended.size(), 2);
    QCOMPARE(ended.at(1).at(0).toULongLong(), s2);
    QVERIFY(!ended.wait(100)); // and no second end
    QCOMPARE(ended.size(), 2);
}

QTEST_GUILESS_MAIN(TestPipelineRunner)
#include "tst_pipeline_runner.moc"
