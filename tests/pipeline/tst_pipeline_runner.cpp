// The job runner and its video jobs, driven by stand-in tools.
#include "fakepipeline.h"
#include "pipeline/diskspace.h"
#include "pipeline/fileops.h"
#include "pipeline/jobrunner.h"
#include "pipeline/placement.h"
#include "pipeline/toolprocess.h"
#include "pipeline/workfolder.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>

using namespace fl;
using namespace fl::test;

namespace {

// Row status changes as the list reports them ("1:Completed").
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
    bool contains(const QString &part) const
    {
        for (const QString &e : entries)
            if (e.contains(part))
                return true;
        return false;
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

    explicit Run(bool ffmpeg = true, bool upscalers = true)
        : box(ffmpeg, upscalers), runner(&list, &options, &ui, box.tools, box.data, box.temp)
    {
        ui.list = &list;
        runner.setGpuProbe([] {
            return UpscalerChoice{Upscaler::ProcessorTool, QStringLiteral("CPU")};
        });
    }
    bool waitForEnd(int ms = 30000)
    {
        QSignalSpy ended(&runner, &JobRunner::runEnded);
        return !runner.isRunning() || ended.wait(ms);
    }
    QString copyOf(const QString &name) const { return box.videos + "/" + name; }
    // The work folders of the videos (in the data folder).
    QStringList workFolders() const
    {
        return QDir(runner.workRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

qint64 pidFrom(const QString &file)
{
    return readAll(file).trimmed().toLongLong();
}

} // namespace

class TestPipelineRunner : public QObject
{
    Q_OBJECT
private slots:
    void init() { setFreeSpaceForTests({}); }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("cause");

        QTest::newRow("success") << QByteArray("frames=3") << "" << true << ""
                                 << "";
        QTest::newRow("not a video") << QByteArray("hello") << "" << false << "Reading"
                                     << "Invalid data found when processing input";
        QTest::newRow("no frame") << QByteArray("frames=0") << "" << false << "Decoding"
                                  << "no frame of the video could be decoded";
        QTest::newRow("decoder fails on the way")
            << QByteArray("frames=10 failat=5") << "" << false << "Decoding"
            << "Error while decoding stream #0:0: Invalid data found when processing input";
        QTest::newRow("upscaler fails")
            << QByteArray("frames=3") << "upscale_fail" << false << "Upscaling"
            << "vkCreateInstance failed -9";
        QTest::newRow("upscaler skips a frame")
            << QByteArray("frames=3") << "upscale_skip" << false << "Upscaling"
            << "frame 2 was not enlarged";
        QTest::newRow("enlarged frame cut short")
            << QByteArray("frames=3") << "upscale_truncate" << false << "Upscaling"
            << "/out/frame00000003.jpg: ";
        QTest::newRow("enlarged frame of the wrong size")
            << QByteArray("frames=3") << "upscale_small" << false << "Upscaling"
            << "frame 1 is 8x6 instead of 16x12";
        QTest::newRow("wrong pictures")
            << QByteArray("frames=3") << "upscale_invert" << false << "Upscaling"
            << "the upscaler drew wrong pictures (shrunk back, the frames match their sources at "
               "only ";
        QTest::newRow("encoder fails")
            << QByteArray("frames=3") << "encode_fail" << false << "Encoding"
            << "Conversion failed!";
        QTest::newRow("join fails") << QByteArray("frames=3") << "join_fail" << false << "Joining"
                                    << "Could not write header for output file";
    }
    void outcomes()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, control);
        QFETCH(bool, completed);
        QFETCH(QString, stage);
        QFETCH(QString, cause);

        Run r;
        if (!control.isEmpty())
            r.box.setControl(control);
        const QString video = r.box.video("clip one.mp4", description);
        r.list.append(video);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());

        QCOMPARE(r.ui.finished, 1);
        QCOMPARE(r.ui.statusesAtFinish, QStringList{completed ? "Completed" : "Failed"});
        QCOMPARE(r.ui.summary.videoCount, completed ? 1 : 0);
        QCOMPARE(r.ui.summary.failures.size(), completed ? 0 : 1);
        // The original is never touched; a failed video leaves no copy.
        QCOMPARE(readAll(video), description + "\n");
        QCOMPARE(QFile::exists(r.copyOf("clip one (2).mp4")), completed);
        if (completed) {
            const FakeResult result = FakeResult::read(r.copyOf("clip one (2).mp4"));
            QCOMPARE(result.frames, FakeResult::sequence(3));
            QCOMPARE(QSize(result.width, result.height), QSize(16, 12));
            QVERIFY(r.ui.failures.isEmpty());
            QVERIFY(r.workFolders().isEmpty()); // the work is done
        } else {
            // The box and the row say which file, which step and why, and
            // that the original was kept.
            QCOMPARE(r.ui.failures.size(), 1);
            const QString box = r.ui.failures.first();
            QVERIFY2(box.startsWith("Failed to encode video!"), qPrintable(box));
            QVERIFY2(box.contains(QDir::toNativeSeparators(video)), qPrintable(box));
            QVERIFY2(box.contains(stage + ": "), qPrintable(box));
            QVERIFY2(box.contains(cause), qPrintable(box));
            QVERIFY2(box.contains("The original was kept."), qPrintable(box));
            const QString reason = r.list.statusDetail(0);
            QVERIFY2(reason.startsWith(stage + ": ") && reason.contains(cause), qPrintable(reason));
            QCOMPARE(r.ui.summary.failures.first().reason, reason);
        }
        // The run's frame folders are gone, whatever happened.
        QCOMPARE(r.box.leftovers(), QStringList{});
    }

    void missingTool_data()
    {
        QTest::addColumn<bool>("ffmpeg");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ffmpeg and ffprobe")
            << false << "Reading: Error creating Process: \"%1/ffprobe\"";
        QTest::newRow("upscalers")
            << true << "Upscaling: Error creating Process: \"%1/frameloom-upscale\"";
    }
    void missingTool()
    {
        QFETCH(bool, ffmpeg);
        QFETCH(QString, reason);
        Run r(ffmpeg, false);
        r.list.append({r.box.video("a.mp4"), r.box.video("b.mp4")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Failed", "Failed"}));
        const QString expected = reason.arg(QDir::toNativeSeparators(r.box.tools));
        QVERIFY2(r.list.statusDetail(0).startsWith(expected), qPrintable(r.list.statusDetail(0)));
        QCOMPARE(r.ui.failures.size(), 2);
    }

    void batchGoesOnAfterAFailure()
    {
        Run r;
        const QString bad = r.box.video("bad.mp4", "not a video at all");
        const QString good = r.box.video("good.mp4", "frames=4");
        r.list.append({bad, good});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Failed", "Completed"}));
        QCOMPARE(r.ui.summary.videoCount, 1);
        QCOMPARE(r.ui.summary.failures.size(), 1);
        QCOMPARE(r.ui.summary.failures.first().path, bad);
        // Only the video that completed counts into the sizes.
        QCOMPARE(r.ui.summary.totalInputBytes, QFileInfo(good).size());
        QCOMPARE(r.ui.summary.totalOutputBytes, QFileInfo(r.copyOf("good (2).mp4")).size());
    }

    void chunksJoinWithoutLosingFrames_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QList<qint64>>("timesUs");
        const QList<qint64> cfr{0,      40000,  80000,  120000, 160000,
                                200000, 240000, 280000, 320000, 360000};
        QTest::newRow("two and a half chunks")
            << QByteArray("frames=10 timebase=1/12800 step=512") << 4 << 3 << cfr;
        QTest::newRow("one chunk")
            << QByteArray("frames=10 timebase=1/12800 step=512") << 300 << 1 << cfr;
        QTest::newRow("a frame per chunk")
            << QByteArray("frames=3 timebase=1/12800 step=512") << 1 << 3 << cfr.mid(0, 3);
        // A 5 fps part joined to a 10 fps part keeps every frame's own time.
        QTest::newRow("variable rate")
            << QByteArray("frames=6 timebase=1/1000 pts=0,200,400,600,700,800") << 4 << 2
            << QList<qint64>{0, 200000, 400000, 600000, 700000, 800000};
        // NTSC rate in its own time base: no drift over many frames.
        QTest::newRow("29.97 in 1/30000") << QByteArray("frames=5 timebase=1/30000 step=1001") << 2
                                          << 3 << QList<qint64>{0, 33367, 66733, 100100, 133467};
        // Timestamps that repeat or go back: every frame kept, times rising.
        QTest::newRow("repeated and backward timestamps")
            << QByteArray("frames=5 timebase=1/10000 pts=0,400,400,300,800") << 2 << 3
            << QList<qint64>{0, 40000, 40100, 40200, 80000};
    }
    void chunksJoinWithoutLosingFrames()
    {
        QFETCH(QByteArray, description);
        QFETCH(int, chunk);
        QFETCH(int, chunks);
        QFETCH(QList<qint64>, timesUs);
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, chunk);
        r.list.append(r.box.video("v.mp4", description));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
        const FakeResult result = FakeResult::read(r.copyOf("v (2).mp4"));
        QCOMPARE(result.frames, FakeResult::sequence(timesUs.size()));
        QCOMPARE(result.timesUs, timesUs);
        QCOMPARE(r.box.countCalls("frameloom-upscale"), chunks);
        QCOMPARE(r.box.countCalls("frames.ffconcat"), chunks);
        QCOMPARE(r.box.countCalls("rawvideo"), 1); // one decoder for the whole video
    }

    void pictureStartsAfterItsSound()
    {
        Run r;
        // The first frame at 0.5 s: the result's picture starts there too.
        r.list.append(r.box.video("late.mp4", "frames=3 timebase=1/12800 step=512 start=6400"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        const FakeResult result = FakeResult::read(r.copyOf("late (2).mp4"));
        QCOMPARE(result.timesUs, (QList<qint64>{500000, 540000, 580000}));
    }

    void everyOtherStreamIsKept()
    {
        Run r;
        r.list.append(r.box.video("tracks.mp4", "frames=2 audio=2 subtitles=1"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        const FakeResult result = FakeResult::read(r.copyOf("tracks (2).mp4"));
        QCOMPARE(result.streams, (QStringList{"1:1", "1:2", "1:3"}));
        QVERIFY(result.lines.contains("subtitles mov_text"));
    }

    void stopThenResume_data()
    {
        QTest::addColumn<QString>("hang"); // what hangs in the second chunk
        QTest::addColumn<QString>("pidFile");
        QTest::newRow("during the upscale") << "upscale_hang_2"
                                            << "frameloom-upscale.pid";
        QTest::newRow("during the encode") << "encode_hang_2"
                                           << "encoder.pid";
    }
    void stopThenResume()
    {
        QFETCH(QString, hang);
        QFETCH(QString, pidFile);
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, 4);
        const QString video = r.box.video("long.mp4", "frames=10");
        r.list.append(video);
        r.box.setControl(hang); // the second chunk hangs
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/" + pidFile), 20000);
        const qint64 pid = pidFrom(r.box.tools + "/" + pidFile);
        r.runner.stop();
        QCOMPARE(r.list.status(0), QString("Aborted"));
        QCOMPARE(r.ui.lastStatus(), QString("Aborted"));
        QCOMPARE(::kill(pid_t(pid), 0), -1);        // the tool is gone
        QCOMPARE(r.box.leftovers(), QStringList{}); // and the frame folders
        QCOMPARE(r.workFolders().size(), 1);        // but not the work done

        // The next Start continues at the second chunk.
        r.box.setControl(hang, false);
        QFile::remove(r.box.tools + "/" + pidFile);
        r.log.entries.clear();
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QVERIFY2(r.log.contains("0:Resuming at 40 %"), qPrintable(r.log.entries.join('|')));
        QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
        const FakeResult result = FakeResult::read(r.copyOf("long (2).mp4"));
        QCOMPARE(result.frames, FakeResult::sequence(10));
        QCOMPARE(result.timesUs.last(), qint64(9 * 40000));
        const QList<QStringList> calls = r.box.calls();
        bool resumedDecoder = false;
        for (const QStringList &c : calls)
            resumedDecoder = resumedDecoder || c.join(' ').contains("select=gte(n\\,4)");
        QVERIFY(resumedDecoder);
        QVERIFY(r.workFolders().isEmpty());
        QCOMPARE(r.box.leftovers(), QStringList{});
    }

    void placementDoesNotHoldTheWindow()
    {
        // A copy that takes its time, as a 4 GB result does: the event loop
        // goes on meanwhile (timers fire, the window repaints).
        struct SlowCopy : FileOps
        {
            std::atomic<bool> release{false};
            std::atomic<bool> copying{false};
            bool copy(const QString &from, const QString &to, OsError *e) override
            {
                copying = true;
                while (!release)
                    QThread::msleep(5);
                return FileOps::copy(from, to, e);
            }
        } ops;
        Run r;
        r.runner.setFileOps(&ops);
        r.list.append(r.box.video("v.mp4"));
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(ops.copying, 20000);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
        timer.start(10);
        QTRY_VERIFY(ticks >= 20); // while the copy is still under way
        QVERIFY(r.runner.isRunning());
        ops.release = true;
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
    }

    void changedSourceStartsOver()
    {
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, 2);
        const QString video = r.box.video("v.mp4", "frames=6");
        r.list.append(video);
        r.box.setControl("upscale_hang_2");
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/frameloom-upscale.pid"), 20000);
        r.runner.stop();
        r.box.setControl("upscale_hang_2", false);
        // The video changes: what was done belongs to another picture.
        writeFile(video, "frames=5\n");
        r.log.entries.clear();
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QVERIFY(!r.log.contains("Resuming"));
        QCOMPARE(FakeResult::read(r.copyOf("v (2).mp4")).frames, FakeResult::sequence(5));
    }

    void notEnoughSpaceFailsOnlyThatVideo()
    {
        Run r;
        const QString work = QDir::cleanPath(r.box.data + "work");
        QStringList asked;
        setFreeSpaceForTests([&](const QString &folder) -> qint64 {
            asked << folder;
            return QDir::cleanPath(folder).startsWith(work) ? 10 : (qint64(1) << 40);
        });
        r.list.append({r.box.video("a.mp4", "frames=2"), r.box.video("b.mp4", "frames=2")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        setFreeSpaceForTests({});
        QVERIFY2(asked.size() >= 3, qPrintable(asked.join('|')));
        QCOMPARE(r.ui.statusesAtFinish, (QStringList{"Failed", "Failed"}));
        const QString box = r.ui.failures.value(0);
        QVERIFY2(box.contains("Checking the free space: Not enough free space in "),
                 qPrintable(box));
        QVERIFY2(box.contains(QDir::toNativeSeparators(r.runner.workRoot())), qPrintable(box));
        QVERIFY2(box.contains(" needed, 10 bytes free."), qPrintable(box));
        QCOMPARE(r.box.countCalls("rawvideo"), 0); // nothing was started
    }

    void unwritableFolderFailsBeforeAnyWork()
    {
        // Tests run as root, so the folder refuses through the seam.
        struct ReadOnlyFolder : FileOps
        {
            QString folder;
            bool canCreateFileIn(const QString &f, OsError *e) override
            {
                if (QDir::cleanPath(f) != QDir::cleanPath(folder))
                    return FileOps::canCreateFileIn(f, e);
                *e = OsError::fromCode(EROFS);
                return false;
            }
        } ops;
        Run r;
        r.runner.setFileOps(&ops);
        const QString locked = r.box.video("locked/a.mp4", "frames=2");
        ops.folder = QFileInfo(locked).absolutePath();
        // Many of them: each fails on its own, none nested in the last.
        QStringList list;
        for (int i = 0; i < 2000; ++i)
            list << locked;
        list << r.box.video("b.mp4", "frames=2");
        r.list.append(list);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish.size(), 2001);
        QCOMPARE(r.ui.statusesAtFinish.count("Failed"), 2000);
        QCOMPARE(r.ui.statusesAtFinish.last(), QString("Completed"));
        const QString box = r.ui.failures.value(0);
        QVERIFY2(box.contains("Preparing: Unable to write to directory! " +
                              QDir::toNativeSeparators(ops.folder)),
                 qPrintable(box));
        QVERIFY2(box.contains(OsError::fromCode(EROFS).text()), qPrintable(box)); // the system's words
        QVERIFY2(box.contains("The original was kept."), qPrintable(box));
        QCOMPARE(r.box.countCalls("rawvideo"), 1); // only b.mp4 was decoded
        QCOMPARE(readAll(locked), QByteArray("frames=2\n"));
    }

    void progressFiguresAtKnownPoints()
    {
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, 10);
        r.box.setControl("upscale_hang"); // five of ten frames, then it waits
        r.list.append(r.box.video("v.mp4", "frames=10"));
        QVERIFY(r.runner.start());
        // Decoded: 8 % of the video; five of ten enlarged: 8 % + 84 % / 2.
        QTRY_VERIFY_WITH_TIMEOUT(r.log.contains("0:Upscaling 50 %"), 20000);
        QCOMPARE(r.ui.progress.video, 0.5);
        QCOMPARE(r.ui.progress.batch, 0.5);
        QCOMPARE(r.ui.progress.device, QString("CPU"));
        QVERIFY(r.log.contains("0:Decoding 8 %"));
        r.runner.stop();
    }

    void twoRunsShareTheTemporaryFolder()
    {
        // Two copies of the program at once: each run has frame folders of
        // its own, so neither sees the other's frames.
        Run a;
        VideoListModel listB;
        FakeUi uiB;
        uiB.list = &listB;
        JobRunner b(&listB, &a.options, &uiB, a.box.tools, a.box.data + "other/", a.box.temp);
        b.setGpuProbe([] { return UpscalerChoice{Upscaler::ProcessorTool, {}}; });
        a.runner.setChunkLimits(qint64(1) << 40, 3);
        b.setChunkLimits(qint64(1) << 40, 2);
        a.list.append(a.box.video("a.mp4", "frames=7 width=8 height=6"));
        listB.append(a.box.video("b.mp4", "frames=9 width=10 height=8"));
        QSignalSpy endB(&b, &JobRunner::runEnded);
        QVERIFY(a.runner.start());
        QVERIFY(b.start());
        QVERIFY(a.waitForEnd());
        QVERIFY(!b.isRunning() || endB.wait(30000));
        QCOMPARE(a.ui.statusesAtFinish, QStringList{"Completed"});
        QCOMPARE(uiB.statusesAtFinish, QStringList{"Completed"});
        QCOMPARE(FakeResult::read(a.copyOf("a (2).mp4")).frames, FakeResult::sequence(7));
        QCOMPARE(FakeResult::read(a.copyOf("b (2).mp4")).frames, FakeResult::sequence(9));
        QCOMPARE(a.box.leftovers(), QStringList{});
    }

    void leftoversOfAGoneProcessAreRemoved()
    {
        Run r;
        // A run folder whose lock names a process that no longer exists.
        const QString dead = r.box.temp + "/frameloom-dead01";
        writeFile(dead + "/in/frame00000001.jpg", "x");
        writeFile(dead + "/lock",
                  "999999\nframeloom\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        // One of a live copy of the program stays.
        RunFolder live;
        QString error;
        QVERIFY(live.create(r.box.temp, &error));
        r.runner.cleanUpAfterEarlierRuns();
        QTRY_VERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(live.path()));
    }

    void upscalerChoice_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("gpuFound");
        QTest::addColumn<QString>("tool");
        QTest::newRow("automatic, graphics card")
            << int(UpscaleOn::Automatic) << true << "realesrgan-ncnn-vulkan";
        QTest::newRow("automatic, none")
            << int(UpscaleOn::Automatic) << false << "frameloom-upscale";
        QTest::newRow("processor asked for")
            << int(UpscaleOn::Processor) << true << "frameloom-upscale";
        QTest::newRow("graphics card asked for")
            << int(UpscaleOn::GraphicsCard) << false << "realesrgan-ncnn-vulkan";
    }
    void upscalerChoice()
    {
        QFETCH(int, where);
        QFETCH(bool, gpuFound);
        QFETCH(QString, tool);
        Run r;
        r.options.where = UpscaleOn(where);
        r.runner.setGpuProbe([gpuFound] {
            return gpuFound ? UpscalerChoice{Upscaler::VulkanTool, QStringLiteral("Radeon")}
                            : UpscalerChoice{Upscaler::ProcessorTool, QStringLiteral("EPYC")};
        });
        r.list.append({r.box.video("a.mp4", "frames=2"), r.box.video("b.mp4", "frames=2")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.box.countCalls(tool), 2);
        QCOMPARE(r.box.countCalls("-encoders"), 1); // asked once
    }

    void startChecks_data()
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
        QTest::newRow("empty destination")
            << 1 << QString("") << "Directory does not exist!" << false;
        QTest::newRow("not writable") << 1 << "/proc"
                                      << "Unable to write to directory!" << false;
    }
    void startChecks()
    {
        QFETCH(int, videos);
        QFETCH(QString, destination);
        QFETCH(QString, warning);
        QFETCH(bool, created);
        Run r;
        QFile(r.box.root.path() + "/file.txt").open(QIODevice::WriteOnly);
        for (int i = 0; i < videos; ++i)
            r.list.append(r.box.video(QString("v%1.mp4").arg(i)));
        r.options.resultAction = ResultAction::ResizeOriginal; // checked whatever the action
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

    void resizeOriginalReplacesTheFile()
    {
        Run r;
        r.options.resultAction = ResultAction::ResizeOriginal;
        r.options.recycle = false;
        const QString v = r.box.video("CLIP.AVI", "frames=2");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, QStringList{"Completed"});
        QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(2));
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"CLIP.AVI"});
    }

    void resultKeptByAFailedPlacementIsRecoveredAtTheNextStart()
    {
        // The original went to the trash, then the result could not take its
        // name: the record of the placement must be where start-up looks.
        struct RenameFails : FileOps
        {
            QString trash;
            bool moveToTrash(const QString &path, OsError *e) override
            {
                return FileOps::rename(path, trash + "/" + QFileInfo(path).fileName(), e);
            }
            bool rename(const QString &, const QString &, OsError *e) override
            {
                *e = OsError::fromCode(EIO);
                return false;
            }
        } ops;
        Run r;
        ops.trash = r.box.root.path() + "/trash";
        QVERIFY(QDir().mkpath(ops.trash));
        r.runner.setFileOps(&ops);
        r.options.resultAction = ResultAction::ResizeOriginal;
        r.options.recycle = true;
        const QString v = r.box.video("clip.mp4", "frames=2");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.ui.statusesAtFinish, QStringList{"Failed"});
        QVERIFY(!QFileInfo::exists(v));

        const QStringList told = recoverInterruptedPlacements(r.box.data, FileOps::system());
        QCOMPARE(told.size(), 1);
        QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(2));
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
    }

    void processSplitsLinesAndCarriesHalfLines()
    {
        ToolProcess tool;
        QStringList lines;
        connect(&tool, &ToolProcess::outputLine, &tool, [&](const QString &l) { lines << l; });
        QSignalSpy ended(&tool, &ToolProcess::finished);
        // Output arrives in pieces, with CR LF, a lone CR, stderr mixed in, and no final newline.
        const quint64 serial = tool.start(
            "/bin/sh",
            {"-c", "printf 'one\\r\\ntw'; sleep 0.2; printf 'o\\nprogress 1\\rprogress 2\\n';"
                   " printf 'err\\n' >&2; [ -p /dev/stdin ] && printf 'stdin is a pipe\\n';"
                   " printf 'last'; exit 3"});
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toULongLong(), serial);
        QCOMPARE(lines, (QStringList{"one", "two", "progress 1", "progress 2", "err",
                                     "stdin is a pipe", "last"}));
        QCOMPARE(tool.exitCode(), 3);
        QVERIFY(!tool.crashed());

        // A report kept whole, its errors as lines.
        lines.clear();
        tool.start("/bin/sh", {"-c", "printf '{\"a\":\\n1}'; printf 'oops\\n' >&2"},
                   ToolProcess::Output::Collected);
        QVERIFY(ended.wait(5000));
        QCOMPARE(tool.collectedOutput(), QByteArray("{\"a\":\n1}"));
        QCOMPARE(lines, QStringList{"oops"});

        // A tool that cannot start: the error first, then exactly one end.
        QSignalSpy errors(&tool, &ToolProcess::startFailed);
        const quint64 s2 = tool.start("/nonexistent/tool", {});
        QCOMPARE(errors.size(), 0); // never from inside start()
        QVERIFY(ended.wait(5000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(ended.size(), 3);
        QCOMPARE(ended.at(2).at(0).toULongLong(), s2);
        QVERIFY(!ended.wait(100)); // and no second end
    }
};

QTEST_GUILESS_MAIN(TestPipelineRunner)
#include "tst_pipeline_runner.moc"
