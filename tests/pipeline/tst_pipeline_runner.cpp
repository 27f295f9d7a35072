// The job runner and its video jobs, driven by stand-in tools.
#include "fakepipeline.h"
#include "pipeline/diskspace.h"
#include "pipeline/fileops.h"
#include "pipeline/jobrunner.h"
#include "pipeline/placement.h"
#include "pipeline/placementjournal.h"
#include "pipeline/toolprocess.h"
#include "pipeline/workfolder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fl;
using namespace fl::test;

namespace {

// Row statuses as the window shows them when they change ("1:Completed").
struct StatusLog
{
    // Each entry is "row:status", such as "1:Completed". An entry is skipped only when it equals
    // the latest entry from any row, so the same status can appear again after another row's entry
    // comes in between.
    QStringList entries;
    // Connects to videoChanged on the model itself. The lambda holds `this` and `m`, so the log
    // must not outlive the model. In Run, log is declared after model and is therefore destroyed
    // before it.
    explicit StatusLog(RunModel &m)
    {
        QObject::connect(&m, &RunModel::videoChanged, &m, [this, &m](int row) {
            const QString s = statusOf(m, row);
            // Rows with an empty status are not logged. Comparing against the last entry keeps
            // repeated change signals for an unchanged status from filling the log.
            if (!s.isEmpty() &&
                (entries.isEmpty() || entries.last() != QString::number(row) + ":" + s))
                entries << QString::number(row) + ":" + s;
        });
    }
    // Matches a substring anywhere in an entry. For example, "Resuming" matches "0:Resuming at 40
    // %", so callers can check a status without knowing its row or its percentage.
    bool contains(const QString &part) const
    {
        for (const QString &e : entries)
            if (e.contains(part))
                return true;
        return false;
    }
};

// One runner wired to its own sandbox, list, model and window. Members are built in declaration
// order: model needs list, log needs model, and runner comes last because it takes pointers to
// list, model, ui and the sandbox folders.
struct Run
{
    // Sandbox holds the tools, data, temp and video folders that every test reads and writes.
    Sandbox box;
    VideoListModel list;
    RunModel model{&list};
    RunOptions options;
    FakeUi ui;
    StatusLog log{model};
    // Because runner is declared last, it is destroyed first, before the list, model and window it
    // points to.
    JobRunner runner;

    // The options lambda captures `this`, so the runner reads `options` each time it asks. A test
    // that changes r.options between or during runs therefore reaches the runner.
    explicit Run(bool ffmpeg = true, bool upscalers = true)
        : box(ffmpeg, upscalers),
          runner(
              &list, &model, [this] { return options; }, &ui, box.tools, box.data, box.temp)
    {
        // Every run starts with a probe that reports the processor tool on "CPU" unless a test
        // sets another. This is the device that progressFiguresAtKnownPoints expects.
        runner.setGpuProbe([] {
            return UpscalerChoice{UpscalerTool::ProcessorTool, QStringLiteral("CPU")};
        });
    }
    // The spy is made before isRunning is checked, and no events are processed in between, so a
    // runEnded emitted later is not missed. If nothing is running, this returns true at once,
    // which is also how refused starts return.
    bool waitForEnd(int ms = 30000)
    {
        QSignalSpy ended(&model, &RunModel::runEnded);
        return !runner.isRunning() || ended.wait(ms);
    }
    QStringList statuses() const
    {
        QStringList s;
        for (int i = 0; i < list.count(); ++i)
            s << statusOf(model, i);
        return s;
    }
    QString reason(int row = 0) const { return reasonOf(model, row); }
    const Failure &failure(int row = 0) const { return model.video(row).failure; }
    const RunSummary &summary() const { return model.summary(); }
    // The place where a copy result lands beside its source. Copies are named like "clip one
    // (2).mp4".
    QString copyOf(const QString &name) const { return box.videos + "/" + name; }
    // The work folders of the videos (in the data folder).
    QStringList workFolders() const
    {
        // Lists the subfolders of workRoot, one per video whose work is kept. An empty list means
        // no work was left behind.
        return QDir(runner.workRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Reads a pid that a tool wrote into a file. If the text is not a number, toLongLong gives 0.
qint64 pidFrom(const QString &file)
{
    return readAll(file).trimmed().toLongLong();
}

// The longest the event loop went without running a 5 ms timer while
// `action` ran, and for `afterMs` after it.
qint64 longestPause(const std::function<void()> &action, int afterMs)
{
    // `clock` and `last` start together, so the first gap is measured from the start of the clock.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    // The 30 ms wait before `action` lets the timer tick a few times, so the gaps before the
    // action are small and a long gap points to the action or what follows it.
    clock.start();
    timer.start(5);
    // Example: if `action` blocks the event loop for 150 ms, no timeout runs during that time, and
    // the next tick sees now − last ≈ 150, which becomes `longest`.
    QTest::qWait(30);
    action();
    QTest::qWait(afterMs);
    return longest;
}

} // namespace

// Each slot is a Qt Test case. Rows from a `_data` slot are fed to the slot of the same name
// through QFETCH, and init runs before every case.
class TestPipelineRunner : public QObject
{
    Q_OBJECT
private slots:
    // Clears any free-space override before each case, so a case that stops early after setting
    // one cannot affect the next.
    void init() { setFreeSpaceForTests({}); }

    // "description" is the content written into the video file, which the sandbox tools read to
    // decide what to produce. "control" names a behaviour switched on in the tools, and an empty
    // value switches none. "step", "cause" and "words" are what a failed row must report.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("words");

        // The baseline row: three frames and no control, so the video completes and there is no
        // failure to check.
        QTest::newRow("success") << QByteArray("frames=3") << "" << true << 0 << 0 << "";
        QTest::newRow("not a video")
            << QByteArray("hello") << "" << false << int(Step::Reading) << int(Cause::NotAVideo)
            << "Invalid data found when processing input";
        // Zero frames fails at Decoding with NoFrames, and with no expected words. An empty
        // "words" always matches the contains() check.
        QTest::newRow("no frame") << QByteArray("frames=0") << "" << false << int(Step::Decoding)
                                  << int(Cause::NoFrames) << "";
        QTest::newRow("decoder fails on the way")
            << QByteArray("frames=10 failat=5") << "" << false << int(Step::Decoding)
            << int(Cause::ToolFailed)
            << "Error while decoding stream #0:0: Invalid data found when processing input";
        QTest::newRow("upscaler fails")
            << QByteArray("frames=3") << "upscale_fail" << false << int(Step::Upscaling)
            << int(Cause::ToolFailed) << "vkCreateInstance failed -9";
        QTest::newRow("upscaler skips a frame")
            << QByteArray("frames=3") << "upscale_skip" << false << int(Step::Upscaling)
            << int(Cause::BrokenFrame) << "frame 2 was not enlarged";
        QTest::newRow("enlarged frame cut short")
            << QByteArray("frames=3") << "upscale_truncate" << false << int(Step::Upscaling)
            << int(Cause::BrokenFrame) << "/frame00000003.jpg: not a readable JPEG";
        QTest::newRow("enlarged frame of the wrong size")
            << QByteArray("frames=3") << "upscale_small" << false << int(Step::Upscaling)
            << int(Cause::BrokenFrame) << "frame 1 is 8x6 instead of 16x12";
        QTest::newRow("wrong pictures")
            << QByteArray("frames=3") << "upscale_invert" << false << int(Step::Upscaling)
            << int(Cause::WrongPicture) << "shrunk back, the frames match their sources at only ";
        QTest::newRow("encoder fails")
            << QByteArray("frames=3") << "encode_fail" << false << int(Step::Encoding)
            << int(Cause::ToolFailed) << "broken pipeline"; // not the closing "Conversion failed!"
        QTest::newRow("join fails")
            << QByteArray("frames=3") << "join_fail" << false << int(Step::Joining)
            << int(Cause::ToolFailed) << "Could not write header for output file";
        // The checking step finds that frame 0 is shown a quarter second late. The error is
        // reported under Checking, which can keep the work folder, so the later folder check skips
        // it.
        QTest::newRow("result shown at other times")
            << QByteArray("frames=3") << "result_shift" << false << int(Step::Checking)
            << int(Cause::TimingMismatch) << "frame 0 is shown at 0.250000 s instead of 0.000000 s";
    }
    // Runs one video through the pipeline and checks the row status, the summary counts, the
    // result file or the failure record, the English report, and that no frame folders remain in
    // temp.
    void outcomes()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, control);
        QFETCH(bool, completed);
        QFETCH(int, step);
        QFETCH(int, cause);
        QFETCH(QString, words);

        Run r;
        // The control is set only when the row names one, so the success row runs the tools
        // unchanged.
        if (!control.isEmpty())
            r.box.setControl(control);
        const QString video = r.box.video("clip one.mp4", description);
        r.list.append(video);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());

        // A single row, so the status list has exactly one entry. A completed video adds one to
        // videoCount, and a failed one adds one entry to failures.
        QCOMPARE(r.statuses(), QStringList{completed ? "Completed" : "Failed"});
        QCOMPARE(r.summary().videoCount, completed ? 1 : 0);
        QCOMPARE(r.summary().failures.size(), completed ? 0 : 1);
        // The original is never touched; a failed video leaves no copy.
        QCOMPARE(readAll(video), description + "\n");
        // Copy mode writes "clip one (2).mp4" beside the original. The file exists only when the
        // video completed.
        QCOMPARE(QFile::exists(r.copyOf("clip one (2).mp4")), completed);
        if (completed) {
            const FakeResult result = FakeResult::read(r.copyOf("clip one (2).mp4"));
            // 16x12 is twice the tools' default frame size, from the default scale of 2.
            QCOMPARE(result.frames, FakeResult::sequence(3));
            QCOMPARE(QSize(result.width, result.height), QSize(16, 12));
            QVERIFY(r.ui.failedVideos.isEmpty());
            QVERIFY(r.workFolders().isEmpty()); // the work is done
        } else {
            // The run model says where and why; the window was told.
            QCOMPARE(r.ui.failedVideos, QList<int>{0});
            // The failure is read from model row 0, and the step and cause are compared as ints
            // because the data table stores them as ints.
            const Failure &f = r.failure();
            QCOMPARE(int(f.step), step);
            QCOMPARE(int(f.cause), cause);
            QVERIFY2(f.detail.contains(words), qPrintable(f.detail));
            QCOMPARE(f.original, OriginalState::Kept);
            QCOMPARE(r.summary().failures.first().path, video);
            // The report names the file, the step, the tool's words, and
            // that the original was kept.
            const QString box = RunTexts(RunTexts::Wording::English).failureReport(video, f);
            QVERIFY2(box.contains(QDir::toNativeSeparators(video)), qPrintable(box));
            QVERIFY2(box.contains(RunTexts(RunTexts::Wording::English).stepName(f.step) + ": "),
                     qPrintable(box));
            QVERIFY2(box.contains(words), qPrintable(box));
            QVERIFY2(box.contains("The original was kept."), qPrintable(box));
            // A video that failed before anything was kept leaves no work folder.
            if (f.step != Step::Checking && f.step != Step::Joining)
                QCOMPARE(r.workFolders(), QStringList{});
        }
        // The run's frame folders are gone, whatever happened.
        QCOMPARE(r.box.leftovers(), QStringList{});
    }

    // With ffmpeg absent, the first tool the run reaches is ffprobe at Reading. With only the
    // upscalers absent, the failure moves on to Upscaling.
    void missingTool_data()
    {
        QTest::addColumn<bool>("ffmpeg");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("tool");
        QTest::newRow("ffmpeg and ffprobe") << false << int(Step::Reading) << "ffprobe";
        QTest::newRow("upscalers") << true << int(Step::Upscaling) << "frameloom-upscale";
    }
    void missingTool()
    {
        QFETCH(bool, ffmpeg);
        QFETCH(int, step);
        QFETCH(QString, tool);
        // The second argument is false in both rows, so the upscalers are always missing and only
        // the ffmpeg column changes.
        Run r(ffmpeg, false);
        r.list.append({r.box.video("a.mp4"), r.box.video("b.mp4")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Failed"}));
        QCOMPARE(int(r.failure().step), step);
        QCOMPARE(r.failure().cause, Cause::ToolNotStarted);
        // The failure path is the tool's full path under the sandbox tools folder. The reason text
        // shows it with native separators.
        QCOMPARE(r.failure().path, r.box.tools + "/" + tool);
        QVERIFY2(r.reason().contains("Error creating Process: " +
                                     QDir::toNativeSeparators(r.box.tools + "/" + tool)),
                 qPrintable(r.reason()));
        // Both videos fail on their own and the window is told of each one, in row order. A
        // missing tool does not end the batch early.
        QCOMPARE(r.ui.failedVideos, (QList<int>{0, 1}));
    }

    // A bad first video must not stop the second. The summary then holds only the good one's
    // numbers.
    void batchGoesOnAfterAFailure()
    {
        Run r;
        const QString bad = r.box.video("bad.mp4", "not a video at all");
        const QString good = r.box.video("good.mp4", "frames=4");
        r.list.append({bad, good});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Completed"}));
        QCOMPARE(r.summary().videoCount, 1);
        QCOMPARE(r.summary().failures.size(), 1);
        QCOMPARE(r.summary().failures.first().path, bad);
        // Only the video that completed counts into the sizes; a copy frees nothing.
        QCOMPARE(r.summary().totalInputBytes, QFileInfo(good).size());
        QCOMPARE(r.summary().totalOutputBytes, QFileInfo(r.copyOf("good (2).mp4")).size());
        QCOMPARE(r.summary().replacedBytes, 0);
        // The output is bigger than the input and no original was replaced, so the summary reads
        // as an increase.
        QVERIFY(r.summary().isIncrease());
    }

    // Times are in microseconds. With timebase 1/12800 and step 512, each frame lasts 512/12800 s
    // = 0.04 s, which gives the 40000 µs spacing in `cfr`.
    void chunksJoinWithoutLosingFrames_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QList<qint64>>("timesUs");
        const QList<qint64> cfr{0,      40000,  80000,  120000, 160000,
                                200000, 240000, 280000, 320000, 360000};
        // 10 frames in chunks of at most 4 become 4, 4 and 2, so three upscaler calls.
        QTest::newRow("two and a half chunks")
            << QByteArray("frames=10 timebase=1/12800 step=512") << 4 << 3 << cfr;
        // A chunk limit of 300 is above the 10 frames, so the whole video is one chunk.
        QTest::newRow("one chunk")
            << QByteArray("frames=10 timebase=1/12800 step=512") << 300 << 1 << cfr;
        // A chunk of 1 frame gives one chunk per frame, so three chunks for three frames.
        QTest::newRow("a frame per chunk")
            << QByteArray("frames=3 timebase=1/12800 step=512") << 1 << 3 << cfr.mid(0, 3);
        // Long chunks: the first and the last are a tenth (8, 80, 12).
        QList<qint64> hundred;
        for (int i = 0; i < 100; ++i)
            hundred << qint64(i) * 40000;
        QTest::newRow("short first and last chunks")
            << QByteArray("frames=100 timebase=1/12800 step=512") << 80 << 3 << hundred;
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
    // Checks the joined result frame by frame and time by time. Upscaler and concat calls are
    // counted once per chunk, and only one decoder may read the whole video.
    void chunksJoinWithoutLosingFrames()
    {
        QFETCH(QByteArray, description);
        QFETCH(int, chunk);
        QFETCH(int, chunks);
        QFETCH(QList<qint64>, timesUs);
        Run r;
        // The first limit is 2^40. The second, taken from the table, is the chunk size in frames
        // that each row's chunk count depends on.
        r.runner.setChunkLimits(qint64(1) << 40, chunk);
        r.list.append(r.box.video("v.mp4", description));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const FakeResult result = FakeResult::read(r.copyOf("v (2).mp4"));
        QCOMPARE(result.frames, FakeResult::sequence(timesUs.size()));
        QCOMPARE(result.timesUs, timesUs);
        // countCalls counts the tool calls recorded in the sandbox that mention the given text.
        // Each chunk adds one upscaler call and one encode from its own frames.ffconcat list.
        QCOMPARE(r.box.countCalls("frameloom-upscale"), chunks);
        QCOMPARE(r.box.countCalls("frames.ffconcat"), chunks);
        QCOMPARE(r.box.countCalls("rawvideo"), 1); // one decoder for the whole video
    }

    // While a chunk is enlarged the next is decoded and the one before
    // encoded; never more than two chunks' frames on disk.
    void chunksOverlapWithinTheBudget()
    {
        // With 12 frames in chunks of 3 there are four chunks, so the work can overlap across
        // several chunk boundaries.
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, 3);
        // The slow upscaler keeps each chunk in enlarging long enough for the 10 ms sampler to see
        // the decoder and encoder working beside it.
        r.box.setControl("upscale_slow"); // 150 ms a frame
        r.list.append(r.box.video("v.mp4", "frames=12"));
        int mostIn = 0, mostOut = 0;
        bool decodedAhead = false;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &sampler, [&] {
            // Each run has its own folder in temp, with "in" and "out" subfolders. Each holds two
            // slots, "0" and "1", and the sampler counts the JPEG frames in every slot.
            const QStringList runs = QDir(r.box.temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &run : runs) {
                int in = 0, out = 0, slotsWithInput = 0;
                for (const char *slot : {"0", "1"}) {
                    const QString base = r.box.temp + "/" + run;
                    const int n = int(QDir(base + "/in/" + slot).entryList({"*.jpg"}).size());
                    in += n;
                    slotsWithInput += n > 0 ? 1 : 0;
                    out += int(QDir(base + "/out/" + slot).entryList({"*.jpg"}).size());
                }
                mostIn = std::max(mostIn, in);
                mostOut = std::max(mostOut, out);
                // Both input slots holding frames at the same moment means the next chunk was
                // decoded while the one before was still waiting for or in enlarging.
                decodedAhead = decodedAhead || slotsWithInput == 2;
            }
        });
        sampler.start(10);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        sampler.stop();
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(FakeResult::read(r.copyOf("v (2).mp4")).frames, FakeResult::sequence(12));
        QVERIFY2(decodedAhead, "the next chunk was never decoded while one was enlarged");
        // The bound is two chunks of 3 frames: one chunk being worked on and one decoded ahead or
        // waiting to be encoded.
        QVERIFY2(
            mostIn <= 2 * 3 && mostOut <= 2 * 3,
            qPrintable(
                QString("%1 decoded and %2 enlarged frames at once").arg(mostIn).arg(mostOut)));
        QCOMPARE(r.box.countCalls("rawvideo"), 1);
    }

    // The first frame is at 6400/12800 = 0.5 s. The result keeps that offset instead of moving the
    // picture to 0, so the times stay 0.04 s apart from 500000 µs.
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

    // The description asks for two audio streams and one subtitle stream. All three must reach the
    // result, and the subtitle line shows which codec it was written with.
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

    // The result's file type: the source's own when it holds everything,
    // else Matroska, and the name says so.
    void resultFileType_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("result");
        // Copy names keep the source's extension, including its letter case, when that file type
        // can hold the chosen codec.
        QTest::newRow("mp4 stays mp4") << "a.mp4" << int(VideoCodec::H265) << "a (2).mp4";
        QTest::newRow("capitals kept") << "A.MOV" << int(VideoCodec::H264) << "A (2).MOV";
        // When the source's type cannot hold the codec, the result becomes Matroska and the name
        // changes to ".mkv".
        QTest::newRow("webm cannot hold H.264")
            << "clip.webm" << int(VideoCodec::H264) << "clip (2).mkv";
        QTest::newRow("mpeg-ps holds none of them")
            << "dvd.vob" << int(VideoCodec::H264) << "dvd (2).mkv";
        QTest::newRow("mov cannot hold AV1")
            << "phone.mov" << int(VideoCodec::AV1) << "phone (2).mkv";
        QTest::newRow("mkv stays mkv") << "anime.mkv" << int(VideoCodec::AV1) << "anime (2).mkv";
    }
    // The codec option alone picks the result's file type here. The frame check confirms that the
    // renamed file is a whole result.
    void resultFileType()
    {
        QFETCH(QString, source);
        QFETCH(int, codec);
        QFETCH(QString, result);
        Run r;
        r.options.codec = VideoCodec(codec);
        r.list.append(r.box.video(source, "frames=2"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(r.model.video(0).result, r.copyOf(result));
        QCOMPARE(FakeResult::read(r.copyOf(result)).frames, FakeResult::sequence(2));
    }

    void scaleFollowsTheOption_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("x2") << 2;
        QTest::newRow("x3") << 3;
        QTest::newRow("x4") << 4;
    }
    // The sandbox source is 8x6, so x3 gives 24x18. The upscaler's arguments must carry the same
    // scale, "-s 3 -f jpg", in exactly one call.
    void scaleFollowsTheOption()
    {
        QFETCH(int, scale);
        Run r;
        r.options.scale = scale;
        r.list.append(r.box.video("v.mp4", "frames=2 width=8 height=6"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const FakeResult result = FakeResult::read(r.copyOf("v (2).mp4"));
        QCOMPARE(QSize(result.width, result.height), QSize(8 * scale, 6 * scale));
        QCOMPARE(r.box.countCalls(QString("-s %1 -f jpg").arg(scale)), 1);
    }

    // With the tools able to encode only H.264, asking for H.265 fails with EncoderMissing. No
    // decoder is started, as the zero "rawvideo" count shows.
    void codecTheToolsCannotEncodeFailsAtOnce()
    {
        Run r;
        r.box.setControl("only_h264");
        r.options.codec = VideoCodec::H265;
        r.list.append(r.box.video("v.mp4", "frames=2"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Failed"});
        QCOMPARE(r.failure().cause, Cause::EncoderMissing);
        QCOMPARE(r.box.countCalls("rawvideo"), 0);
    }

    // The container says 50 frames but only 21 can be read. The video still completes with all 21
    // frames, and the shortfall is reported in the row's reason text.
    void sourceThatEndsEarlyCompletesWithANote()
    {
        Run r;
        r.list.append(r.box.video("cut.mp4", "frames=21 declared=50"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(FakeResult::read(r.copyOf("cut (2).mp4")).frames, FakeResult::sequence(21));
        QVERIFY2(r.reason().contains("ends after 21 of the 50 frames"), qPrintable(r.reason()));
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
    // A run is stopped in its second chunk and then started again. The second start must resume
    // from the kept work, decode only the frames still needed and finish with every frame.
    void stopThenResume()
    {
        QFETCH(QString, hang);
        QFETCH(QString, pidFile);
        Run r;
        // 10 frames in chunks of 4 give chunks of 4, 4 and 2. The hang in the second chunk leaves
        // the first chunk's segment as the kept work.
        r.runner.setChunkLimits(qint64(1) << 40, 4);
        const QString video = r.box.video("long.mp4", "frames=10");
        r.list.append(video);
        r.box.setControl(hang); // the second chunk hangs
        QVERIFY(r.runner.start());
        // The pid file appears once the hanging tool is running, so the stop comes while it is in
        // progress.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/" + pidFile), 20000);
        // The first chunk is encoded beside the second's enlarging: its
        // segment is recorded before the stop.
        auto firstSegmentRecorded = [&] {
            // progress.json in the video's work folder records finished segments. The first
            // segment's name appearing in it means chunk one is kept.
            const QStringList work = r.workFolders();
            return !work.isEmpty() &&
                   readAll(r.runner.workRoot() + "/" + work.first() + "/progress.json")
                       .contains("segment-0000000000");
        };
        QTRY_VERIFY_WITH_TIMEOUT(firstSegmentRecorded(), 20000);
        // The pid is read before the stop so the test can check that this process ended.
        const qint64 pid = pidFrom(r.box.tools + "/" + pidFile);
        r.runner.stop();
        QCOMPARE(statusOf(r.model, 0), QString("Aborted"));
        // kill with signal 0 only checks for the process. It returns -1 once no such process
        // exists, and QTRY_COMPARE polls until that happens.
        QTRY_COMPARE(::kill(pid_t(pid), 0), -1);    // the tool is gone
        QCOMPARE(r.box.leftovers(), QStringList{}); // and the frame folders
        // One work folder stays so the next Start can continue, while the temporary frame folders
        // are removed.
        QCOMPARE(r.workFolders().size(), 1);        // but not the work done

        // The next Start continues at the second chunk.
        r.box.setControl(hang, false);
        // The old pid file is removed so it cannot be mistaken for a tool running in the second
        // run.
        QFile::remove(r.box.tools + "/" + pidFile);
        // Clearing the log means the check for "Resuming" below sees only the second run.
        r.log.entries.clear();
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // 40 % is the first chunk's 4 frames out of 10.
        QVERIFY2(r.log.contains("0:Resuming at 40 %"), qPrintable(r.log.entries.join('|')));
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const FakeResult result = FakeResult::read(r.copyOf("long (2).mp4"));
        QCOMPARE(result.frames, FakeResult::sequence(10));
        // The last frame is at 9 × 40000 µs, so the resumed part continues the first chunk's times
        // instead of starting again at 0.
        QCOMPARE(result.timesUs.last(), qint64(9 * 40000));
        const QList<QStringList> calls = r.box.calls();
        bool resumedDecoder = false;
        for (const QStringList &c : calls)
            resumedDecoder = resumedDecoder || c.join(' ').contains("select=gte(n\\,4)");
        QVERIFY(resumedDecoder);
        QVERIFY(r.workFolders().isEmpty());
        QCOMPARE(r.box.leftovers(), QStringList{});
    }

    // STOP at each step answers at once: the event loop never waits for a
    // tool, a check or the decoder's reader to end.
    void stopNeverHoldsTheWindow_data()
    {
        QTest::addColumn<QString>("hang");
        QTest::addColumn<QString>("pidFile");
        QTest::newRow("reading") << "probe_hang"
                                 << "ffprobe.pid";
        QTest::newRow("decoding") << "decode_hangat"
                                  << "ffmpeg.pid";
        QTest::newRow("upscaling") << "upscale_hang"
                                   << "frameloom-upscale.pid";
        QTest::newRow("encoding") << "encode_hang"
                                  << "encoder.pid";
    }
    void stopNeverHoldsTheWindow()
    {
        // Each row makes one tool hang and names the pid file it writes when it starts.
        QFETCH(QString, hang);
        QFETCH(QString, pidFile);
        Run r;
        // The decoder's hang is set by a value written into its own control file, not through
        // setControl.
        if (hang == "decode_hangat")
            writeFile(r.box.tools + "/decode_hangat", "3");
        else
            r.box.setControl(hang);
        r.list.append(r.box.video("v.mp4", "frames=10"));
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/" + pidFile), 20000);
        // Stop is called inside longestPause, which reports the longest gap between 5 ms ticks
        // during the stop and for 200 ms after it.
        const qint64 pause = longestPause([&] { r.runner.stop(); }, 200);
        QVERIFY2(pause < 100, qPrintable(QString("the window waited %1 ms").arg(pause)));
        // The row shows Aborted as soon as stop() returns, before the tool has ended.
        QCOMPARE(statusOf(r.model, 0), QString("Aborted"));
        const qint64 pid = pidFrom(r.box.tools + "/" + pidFile);
        // The tool must still end within 5 s even though stop() did not wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(::kill(pid_t(pid), 0), -1, 5000);
    }

    void placementDoesNotHoldTheWindow()
    {
        // A copy that takes its time, as a 4 GB result does: the event loop
        // goes on meanwhile (timers fire, the window repaints).
        struct SlowCopy : FileOps
        {
            // Both flags are atomic because copy() keeps running while the test's timer keeps
            // firing, so the copy is not on the thread of the event loop that reads and sets them.
            std::atomic<bool> release{false};
            std::atomic<bool> copying{false};
            bool copy(const QString &from, const QString &to, OsError *e) override
            {
                copying = true;
                // Holds the copy until the test sets `release`, checking every 5 ms.
                while (!release)
                    QThread::msleep(5);
                return FileOps::copy(from, to, e);
            }
        } ops;
        Run r;
        // setFileOps gives the runner this object, so placing goes through the blocking copy.
        r.runner.setFileOps(&ops);
        r.list.append(r.box.video("v.mp4"));
        QVERIFY(r.runner.start());
        // Placing has reached the copy and is held there.
        QTRY_VERIFY_WITH_TIMEOUT(ops.copying, 20000);
        QCOMPARE(statusOf(r.model, 0), QString("Placing..."));
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
        timer.start(10);
        // Twenty ticks of a 10 ms timer while the copy is held show the event loop still running.
        QTRY_VERIFY(ticks >= 20); // while the copy is still under way
        QVERIFY(r.runner.isRunning());
        // Releasing the copy lets placement finish, and the run then ends normally.
        ops.release = true;
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
    }

    void changedSourceStartsOver()
    {
        Run r;
        // 6 frames in chunks of 2. The hang in the second chunk leaves the first chunk's work kept
        // when the run stops.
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

    // Changing only the scale must also throw away kept work made at the old scale.
    void changedScaleStartsOver()
    {
        Run r;
        r.runner.setChunkLimits(qint64(1) << 40, 2);
        r.list.append(r.box.video("v.mp4", "frames=6"));
        r.box.setControl("upscale_hang_2");
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/frameloom-upscale.pid"), 20000);
        r.runner.stop();
        r.box.setControl("upscale_hang_2", false);
        // Segments made at x2 are no part of a x4 result.
        r.options.scale = 4;
        r.log.entries.clear();
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QVERIFY(!r.log.contains("Resuming"));
        const FakeResult result = FakeResult::read(r.copyOf("v (2).mp4"));
        // 8x6 at x4 is 32x24. A run that reused x2 segments could not give this size.
        QCOMPARE(QSize(result.width, result.height), QSize(32, 24));
    }

    void notEnoughSpaceFailsOnlyThatVideo()
    {
        Run r;
        // The data path ends in a slash, so appending "work" names the work folder inside it.
        // cleanPath makes both sides of the comparison below comparable.
        const QString work = QDir::cleanPath(r.box.data + "work");
        QStringList asked;
        // Every free-space query is recorded. Folders under work get 10 bytes and every other
        // folder gets 2^40 bytes, so only the work folder runs short.
        setFreeSpaceForTests([&](const QString &folder) -> qint64 {
            asked << folder;
            return QDir::cleanPath(folder).startsWith(work) ? 10 : (qint64(1) << 40);
        });
        r.list.append({r.box.video("a.mp4", "frames=2"), r.box.video("b.mp4", "frames=2")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // The override is removed here as well as in init, so later checks in this case use the
        // real query.
        setFreeSpaceForTests({});
        // At least three queries are needed before both rows are failed.
        QVERIFY2(asked.size() >= 3, qPrintable(asked.join('|')));
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Failed"}));
        const Failure &f = r.failure();
        QCOMPARE(f.step, Step::CheckingSpace);
        QCOMPARE(f.cause, Cause::NotEnoughSpace);
        QVERIFY2(f.path.startsWith(r.runner.workRoot()), qPrintable(f.path));
        QCOMPARE(f.freeBytes, 10);
        // needBytes is some amount over the 10 free. The exact figure is not checked, only that it
        // exceeds what is free.
        QVERIFY(f.needBytes > 10);
        QVERIFY2(r.reason().contains("Not enough free space in ") &&
                     r.reason().contains(" needed, 10 bytes free."),
                 qPrintable(r.reason()));
        QCOMPARE(r.box.countCalls("rawvideo"), 0); // nothing was started
        QCOMPARE(r.workFolders(), QStringList{});  // and nothing left behind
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
        // Many of them: each fails on its own, none nested in the last.
        QStringList list;
        // 2000 videos in one folder, each checked and failed by itself, followed by one video
        // elsewhere that must still complete.
        for (int i = 0; i < 2000; ++i)
            list << r.box.video(QString("locked/a%1.mp4").arg(i), "frames=2");
        // The first video's folder is the one made to refuse.
        ops.folder = QFileInfo(list.first()).absolutePath();
        list << r.box.video("b.mp4", "frames=2");
        r.list.append(list);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        const QStringList statuses = r.statuses();
        QCOMPARE(statuses.size(), 2001);
        // Every video in the locked folder fails and the last one completes, so the batch is not
        // stopped by repeated failures.
        QCOMPARE(statuses.count("Failed"), 2000);
        QCOMPARE(statuses.last(), QString("Completed"));
        QCOMPARE(r.failure().step, Step::Preparing);
        QCOMPARE(r.failure().cause, Cause::CannotWrite);
        QCOMPARE(r.failure().path, ops.folder);
        // The failure keeps the system's code, and the reason uses that code's own text.
        QCOMPARE(r.failure().system.code, EROFS);
        QVERIFY2(r.reason().contains(OsError::fromCode(EROFS).text()), qPrintable(r.reason()));
        QCOMPARE(r.box.countCalls("rawvideo"), 1); // only b.mp4 was decoded
        // The original's content is unchanged after the refusal.
        QCOMPARE(readAll(list.first()), QByteArray("frames=2\n"));
    }

    void progressFiguresAtKnownPoints()
    {
        Run r;
        // A chunk of 10 holds the whole 10-frame video, so the hang after five frames comes in the
        // only chunk.
        r.runner.setChunkLimits(qint64(1) << 40, 10);
        r.box.setControl("upscale_hang"); // five of ten frames, then it waits
        r.list.append(r.box.video("v.mp4", "frames=10"));
        QVERIFY(r.runner.start());
        // Decoded: 8 % of the video; five of ten enlarged: 8 % + 84 % / 2.
        QTRY_VERIFY_WITH_TIMEOUT(r.log.contains("0:Upscaling 50 %"), 20000);
        // 0.5 for the video and, with only one video, for the batch too. The device and scale are
        // the probe's "CPU" and the default scale of 2.
        QCOMPARE(r.model.progress().video, 0.5);
        QCOMPARE(r.model.progress().batch, 0.5);
        QCOMPARE(r.model.progress().device, QString("CPU"));
        QCOMPARE(r.model.progress().scale, 2);
        // The frames done are the frames enlarged, not a share of the total.
        QCOMPARE(r.model.video(0).framesDone, 5);
        QCOMPARE(r.model.video(0).framesTotal, 10);
        QVERIFY(r.log.contains("0:Decoding 8 %"));
        // The run is stopped so the hanging upscaler does not outlive the case.
        r.runner.stop();
    }

    // The options are taken when each video starts: a change during a video
    // applies from the next one on.
    void optionsChangedDuringAVideoApplyToTheNext()
    {
        // Options are read when a video starts, so a.mp4 must keep what it started with and b.mp4
        // must use the new values.
        Run r;
        const QString first = r.box.root.path() + "/first";
        const QString second = r.box.root.path() + "/second";
        QDir().mkpath(first);
        QDir().mkpath(second);
        r.options.sameFolder = false;
        r.options.destination = first;
        // The upscaler hangs on the first video, giving the test time to change the options while
        // a.mp4 is being enlarged.
        r.box.setControl("upscale_hang_1");
        r.list.append({r.box.video("a.mp4", "frames=4"), r.box.video("b.mp4", "frames=2")});
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/frameloom-upscale.pid"), 20000);
        // While a.mp4 is enlarged, the user picks another folder and replacing.
        r.options.destination = second;
        r.options.scale = 3;
        ::kill(pid_t(pidFrom(r.box.tools + "/frameloom-upscale.pid")), SIGKILL);
        QVERIFY(r.waitForEnd());
        // The kill made a.mp4 fail; it was to go to the first folder, at x2.
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Completed"}));
        // The failed row keeps the folder from its start, and nothing was written to it.
        QCOMPARE(r.model.video(0).resultFolder, first);
        QCOMPARE(QDir(first).entryList(QDir::Files), QStringList{});
        // b.mp4 has no clash in the new folder, so it keeps its own name there, without the " (2)"
        // suffix.
        QCOMPARE(QDir(second).entryList(QDir::Files), QStringList{"b.mp4"});
        const FakeResult b = FakeResult::read(second + "/b.mp4");
        // 8x6 at the new scale of 3 is 24x18.
        QCOMPARE(QSize(b.width, b.height), QSize(24, 18));
    }

    void optionsChangedDuringPlacingDoNotMoveTheResult()
    {
        // Holds placement at the copy, as in placementDoesNotHoldTheWindow, so options can change
        // mid-placement.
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
        const QString other = r.box.root.path() + "/other";
        QDir().mkpath(other);
        const QString v = r.box.video("v.mp4", "frames=2");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(ops.copying, 20000);
        // Another folder and Resize Original are chosen while the copy is held. Placement must
        // finish with the copy mode and folder it started with.
        r.options.sameFolder = false;
        r.options.destination = other;
        r.options.action = ResultAction::ResizeOriginal;
        ops.release = true;
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QVERIFY(QFile::exists(r.copyOf("v (2).mp4")));
        // The original still holds its own content, so Resize Original was not applied.
        QCOMPARE(readAll(v), QByteArray("frames=2\n")); // the original was not replaced
        QCOMPARE(QDir(other).entryList(QDir::Files), QStringList{});
    }

    void sameFileNamedTwiceIsEnlargedOnce()
    {
        Run r;
        // The symlinked folder and the repeated path all reach the same file.
        const QString v = r.box.video("v.mp4", "frames=2");
        // Through a symlinked folder, and a second time by its own name.
        QVERIFY(QFile::link(r.box.videos, r.box.root.path() + "/link"));
        r.list.append({v, r.box.root.path() + "/link/v.mp4", v});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // Rows 1 and 2 are skipped as the same file as row 0. Only row 0 calls the upscaler.
        QCOMPARE(r.statuses(), (QStringList{"Completed", "Skipped", "Skipped"}));
        QCOMPARE(r.model.video(1).skip, SkipReason::SameFileAgain);
        // sameAs holds the row that did the work.
        QCOMPARE(r.model.video(1).sameAs, 0);
        QCOMPARE(r.box.countCalls("frameloom-upscale"), 1);
        QCOMPARE(r.summary().skipped, 2);
        QCOMPARE(r.summary().failures.size(), 0);
    }

    // A batch run again after it replaced its originals (a requeued job):
    // each result is recognised, never enlarged a second time.
    void resultPlacedBeforeIsNotEnlargedAgain()
    {
        Run r;
        // Resize Original with the trash off replaces the original directly with the result.
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        const QString v = r.box.video("v.mp4", "frames=2 width=8 height=6");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // The second run over the same list recognises the placed result and does not enlarge it
        // again, so the upscaler count stays 1.
        QCOMPARE(r.statuses(), QStringList{"Already enlarged"});
        QCOMPARE(r.box.countCalls("frameloom-upscale"), 1);
        const FakeResult result = FakeResult::read(v);
        QCOMPARE(QSize(result.width, result.height), QSize(16, 12)); // x2, not x4
        // The user puts another video under that name: it is enlarged.
        writeFile(v, "frames=3 width=8 height=6\n");
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        // The new video's three frames show that it was enlarged. The run's upscaler count is not
        // checked this time.
        QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(3));
    }

    // Placing fails after all the enlarging: the result stays in the work
    // folder, and the next Start places it without enlarging again.
    void resultOfAFailedPlacementIsPlacedNextTime()
    {
        struct CopyFails : FileOps
        {
            // Fails every copy with ENOSPC until the test clears `fail`.
            bool fail = true;
            bool copy(const QString &from, const QString &to, OsError *e) override
            {
                if (fail) {
                    *e = OsError::fromCode(ENOSPC);
                    return false;
                }
                return FileOps::copy(from, to, e);
            }
        } ops;
        Run r;
        r.runner.setFileOps(&ops);
        const QString v = r.box.video("v.mp4", "frames=3");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Failed"});
        QCOMPARE(r.failure().step, Step::Placing);
        QCOMPARE(r.failure().system.code, ENOSPC);
        // After the failed copy, the result waits in the work folder, and the failure record
        // points at it.
        QVERIFY2(r.failure().keptResult.startsWith(r.runner.workRoot()),
                 qPrintable(r.failure().keptResult));
        QVERIFY(QFile::exists(r.failure().keptResult));
        QCOMPARE(r.workFolders().size(), 1);

        // The second start finds the kept result and only places it.
        ops.fail = false;
        r.log.entries.clear();
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        // Call counts are cumulative in the sandbox, so 1 means neither the upscaler nor the
        // decoder ran in the second run.
        QCOMPARE(r.box.countCalls("frameloom-upscale"), 1); // not again
        QCOMPARE(r.box.countCalls("rawvideo"), 1);
        QCOMPARE(FakeResult::read(r.copyOf("v (2).mp4")).frames, FakeResult::sequence(3));
        // The row reason says that the placed result came from the previous run.
        QVERIFY2(r.reason().contains("Placed the result kept from the last run"),
                 qPrintable(r.reason()));
        QVERIFY(r.workFolders().isEmpty());
    }

    // The trash cannot take the original (no trash on its drive): asked
    // before the work; yes deletes this one original, no fails at once.
    void noTrashOffersDeletingInstead_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("delete instead") << true;
        QTest::newRow("keep it") << false;
    }
    void noTrashOffersDeletingInstead()
    {
        // `answer` is what the window replies when asked whether to delete the original because
        // the trash cannot take it.
        QFETCH(bool, answer);
        // A name the trash cannot record fails its check on any drive.
        Run r;
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = true;
        r.ui.deleteInstead = answer;
        // A name of 245 "v" characters plus ".mp4", 249 characters in all, long enough that the
        // trash cannot record it.
        const QString v = r.box.video(QString(245, 'v') + ".mp4", "frames=2");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // The question is asked once, for row 0, before any decoding.
        QCOMPARE(r.ui.asked, QList<int>{0});
        if (answer) {
            QCOMPARE(r.statuses(), QStringList{"Completed"});
            // Answering yes deletes the original, and the result takes its name.
            QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(2));
        } else {
            QCOMPARE(r.statuses(), QStringList{"Failed"});
            // Answering no fails the video at once with TrashNameTooLong. The original is kept and
            // nothing was decoded.
            QCOMPARE(r.failure().cause, Cause::TrashNameTooLong);
            QCOMPARE(readAll(v), QByteArray("frames=2\n"));
            QCOMPARE(r.box.countCalls("rawvideo"), 0); // no hours of work first
        }
    }

    void twoRunsShareTheTemporaryFolder()
    {
        // Two copies of the program at once: each run has frame folders of
        // its own, so neither sees the other's frames.
        Run a;
        VideoListModel listB;
        RunModel modelB(&listB);
        FakeUi uiB;
        RunOptions optionsB;
        // optionsB is copied into the lambda when it is made, so b always runs with default
        // options.
        JobRunner b(
            &listB, &modelB, [optionsB] { return optionsB; }, &uiB, a.box.tools,
            a.box.data + "other/", a.box.temp);
        b.setGpuProbe([] { return UpscalerChoice{UpscalerTool::ProcessorTool, {}}; });
        // Different chunk sizes and frame sizes for the two runs mean that any mixing of frames
        // would show in frame counts or sizes.
        a.runner.setChunkLimits(qint64(1) << 40, 3);
        b.setChunkLimits(qint64(1) << 40, 2);
        a.list.append(a.box.video("a.mp4", "frames=7 width=8 height=6"));
        listB.append(a.box.video("b.mp4", "frames=9 width=10 height=8"));
        QSignalSpy endB(&modelB, &RunModel::runEnded);
        QVERIFY(a.runner.start());
        QVERIFY(b.start());
        QVERIFY(a.waitForEnd());
        // Same wait as Run::waitForEnd, but for b's model.
        QVERIFY(!b.isRunning() || endB.wait(30000));
        QCOMPARE(a.statuses(), QStringList{"Completed"});
        QCOMPARE(statusOf(modelB, 0), QString("Completed"));
        QCOMPARE(FakeResult::read(a.copyOf("a (2).mp4")).frames, FakeResult::sequence(7));
        // b's source lies in a.box's video folder, so its copy result is found there too.
        QCOMPARE(FakeResult::read(a.copyOf("b (2).mp4")).frames, FakeResult::sequence(9));
        // Neither run left frame folders in the shared temp folder.
        QCOMPARE(a.box.leftovers(), QStringList{});
    }

    // Two copies with different data folders on one video: the second finds
    // it busy (the lock in the user's lock folder), through any path to it.
    void secondCopyFindsTheVideoBusy()
    {
        Run a;
        // Run a's upscaler hangs and keeps the video busy while runner b tries it.
        a.box.setControl("upscale_hang");
        const QString v = a.box.video("v.mp4", "frames=4");
        a.list.append(v);
        QVERIFY(a.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a.box.tools + "/frameloom-upscale.pid"), 20000);

        VideoListModel listB;
        RunModel modelB(&listB);
        FakeUi uiB;
        RunOptions optionsB;
        // Runner b has its own data folder, so the check that finds the video busy does not depend
        // on the data folder.
        JobRunner b(
            &listB, &modelB, [optionsB] { return optionsB; }, &uiB, a.box.tools,
            a.box.root.path() + "/another installation/", a.box.temp);
        b.setGpuProbe([] { return UpscalerChoice{UpscalerTool::ProcessorTool, {}}; });
        // Runner b reaches the same video through a symlinked folder.
        QVERIFY(QFile::link(a.box.videos, a.box.root.path() + "/link"));
        listB.append(a.box.root.path() + "/link/v.mp4");
        QSignalSpy endB(&modelB, &RunModel::runEnded);
        QVERIFY(b.start());
        QVERIFY(endB.wait(30000));
        QCOMPARE(statusOf(modelB, 0), QString("Failed"));
        // Runner b gives up with Busy while runner a is still at work. Runner a is then stopped so
        // its hanging tool does not outlive the case.
        QCOMPARE(modelB.video(0).failure.cause, Cause::Busy);
        a.runner.stop();
    }

    void upscalerChoice_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("gpuFound");
        QTest::addColumn<QString>("tool");
        // "Automatic" follows the probe, while an explicit choice overrides it. Asking for the
        // graphics card uses the Vulkan tool even when no card was found.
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
        r.options.upscaleOn = UpscaleOn(where);
        // The probe's answer is taken from the row's gpuFound column.
        r.runner.setGpuProbe([gpuFound] {
            return gpuFound ? UpscalerChoice{UpscalerTool::VulkanTool, QStringLiteral("Radeon")}
                            : UpscalerChoice{UpscalerTool::ProcessorTool, QStringLiteral("EPYC")};
        });
        r.list.append({r.box.video("a.mp4", "frames=2"), r.box.video("b.mp4", "frames=2")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // Both videos use the chosen tool, once each.
        QCOMPARE(r.box.countCalls(tool), 2);
        // The encoder list is asked for once per start, not once per video.
        QCOMPARE(r.box.countCalls("-encoders"), 1); // asked once
    }

    void startChecks_data()
    {
        QTest::addColumn<int>("videos");
        // A null QString leaves sameFolder on. An empty but non-null QString is a chosen
        // destination with no text, which fails as missing.
        QTest::addColumn<QString>("destination"); // "<root>" replaced; null: same folder
        QTest::addColumn<int>("problem");         // -1: none
        QTest::addColumn<bool>("created");
        // An empty list is refused with NoVideos before any destination check.
        QTest::newRow("empty list") << 0 << QString() << int(StartProblem::NoVideos) << false;
        QTest::newRow("folder is created") << 1 << "<root>/new/deeper" << -1 << true;
        // file.txt is a plain file, so no folder can be made under it.
        QTest::newRow("cannot be created")
            << 1 << "<root>/file.txt/sub" << int(StartProblem::DestinationMissing) << false;
        QTest::newRow("empty destination")
            << 1 << QString("") << int(StartProblem::DestinationMissing) << false;
        // /proc is a folder that cannot be written to, even when the tests run as root.
        QTest::newRow("not writable")
            << 1 << "/proc" << int(StartProblem::DestinationNotWritable) << false;
    }
    void startChecks()
    {
        QFETCH(int, videos);
        QFETCH(QString, destination);
        QFETCH(int, problem);
        QFETCH(bool, created);
        Run r;
        // Creates the empty file.txt that the "cannot be created" row needs.
        QFile(r.box.root.path() + "/file.txt").open(QIODevice::WriteOnly);
        for (int i = 0; i < videos; ++i)
            r.list.append(r.box.video(QString("v%1.mp4").arg(i)));
        // With Resize Original, results do not go to the destination, yet the destination is still
        // checked.
        r.options.action = ResultAction::ResizeOriginal; // checked whatever the action
        r.options.sendToRecycleBin = false;
        r.options.sameFolder = destination.isNull();
        r.options.destination = destination.isNull()
                                    ? QString()
                                    : QString(destination).replace("<root>", r.box.root.path());
        // start() returns false when it refuses. The window then receives exactly one refusal with
        // the StartProblem, and the model is not running.
        const bool started = r.runner.start();
        QCOMPARE(started, problem < 0);
        QCOMPARE(r.ui.refusals.size(), problem < 0 ? 0 : 1);
        if (problem >= 0)
            QCOMPARE(int(r.ui.refusals.first()), problem);
        QCOMPARE(r.model.isRunning(), started);
        // A destination that does not exist is created by start() when the start is accepted.
        if (created)
            QVERIFY(QDir(r.options.destination).exists());
        // Also waits out the accepted runs so no work outlives the case.
        QVERIFY(r.waitForEnd());
    }

    void resizeOriginalReplacesTheFile()
    {
        Run r;
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        // The capital extension must survive replacement unchanged.
        const QString v = r.box.video("CLIP.AVI", "frames=2");
        const qint64 before = QFileInfo(v).size();
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(2));
        // Listing includes hidden files. Only CLIP.AVI remains, so no hidden or partial name was
        // left beside the result.
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"CLIP.AVI"});
        // replacedBytes counts the original's size before it was replaced.
        QCOMPARE(r.summary().replacedBytes, before);
    }

    void resultKeptByAFailedPlacementIsRecoveredAtTheNextStart()
    {
        // The original went to the trash, then the result could not take its
        // name: the record of the placement must be where start-up looks.
        // (A file system that cannot swap two names: the original is held
        // under a hidden name, goes to the trash, then the result is renamed.)
        struct RenameFails : FileOps
        {
            QString trash;
            // Swapping two names always fails, so placement takes the path without an exchange.
            bool exchange(const QString &, const QString &, OsError *e) override
            {
                *e = OsError::fromCode(EINVAL);
                return false;
            }
            // The trash is a folder of the test's own, and a trashed file keeps its shown name
            // there.
            bool trashAs(const QString &path, const QString &shownAs, OsError *e) override
            {
                return FileOps::rename(path, trash + "/" + QFileInfo(shownAs).fileName(), e);
            }
            // Renames to partial names work, but any other rename fails with EIO. This lets the
            // original be held and trashed while the result can never take its name.
            bool rename(const QString &from, const QString &to, OsError *e) override
            {
                if (isPartialName(QFileInfo(to).fileName()))
                    return FileOps::rename(from, to, e);
                *e = OsError::fromCode(EIO);
                return false;
            }
        } ops;
        Run r;
        ops.trash = r.box.root.path() + "/trash";
        QVERIFY(QDir().mkpath(ops.trash));
        r.runner.setFileOps(&ops);
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = true;
        const QString v = r.box.video("clip.mp4", "frames=2");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Failed"});
        // The failure says the original is now in the trash, and the original path is empty.
        QCOMPARE(r.failure().original, OriginalState::InTrash);
        QVERIFY(!QFileInfo::exists(v));

        // Recovery is run directly on the data folder with the system's file operations, whose
        // renames succeed. It finds the placement record and finishes the placement.
        const QList<RecoveryNotice> told =
            recoverInterruptedPlacements(r.box.data, FileOps::system());
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().kind, RecoveryNotice::Saved);
        QCOMPARE(FakeResult::read(v).frames, FakeResult::sequence(2));
        // Only clip.mp4 remains in the folder, counting hidden files, so no held or partial names
        // were left.
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
    }

    // The user saves another video under the original's name, rewrites it,
    // removes it or renames its folder while it is enlarged: nothing of the
    // user's is lost, the result is kept as a copy beside it, and the row
    // and the report say that the video changed.
    void originalChangedDuringTheRun_data()
    {
        // Twelve rows: four ways the original changes, each crossed with trashing the original,
        // deleting it, or making copies.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("way");
        for (const char *change :
             {"replaced by rename", "overwritten in place", "deleted", "its folder renamed"}) {
            for (const char *way : {"trash", "delete", "copies"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(change, way)))
                    << QString::fromLatin1(change) << QString::fromLatin1(way);
        }
    }
    void originalChangedDuringTheRun()
    {
        QFETCH(QString, change);
        QFETCH(QString, way);
        // Placing begins with the copy of the result: the change comes just
        // before it. The trash is a folder of the test's own.
        struct ChangesBeforePlacing : FileOps
        {
            std::function<void()> change;
            QString trash;
            bool copy(const QString &from, const QString &to, OsError *e) override
            {
                if (auto c = std::exchange(change, {}))
                    c();
                return FileOps::copy(from, to, e);
            }
            // Trashing moves the file into the test's trash folder, so the test can check that
            // nothing of the user's went there.
            bool trashAs(const QString &path, const QString &shownAs, OsError *e) override
            {
                return FileOps::rename(path, trash + "/" + QFileInfo(shownAs).fileName(), e);
            }
        } ops;
        Run r;
        ops.trash = r.box.root.path() + "/trash";
        QVERIFY(QDir().mkpath(ops.trash));
        r.runner.setFileOps(&ops);
        r.options.action =
            way == "copies" ? ResultAction::CreateCopies : ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = way == "trash";
        // The video holds 3 frames, and each change leaves 5-frame content or none. The final
        // frame count of 3 therefore shows the kept result was made from the original.
        const QString v = r.box.video("v.mp4", "frames=3");
        const QString renamed = r.box.videos + " renamed";
        const QByteArray newer = "frames=5\n";
        ops.change = [&] {
            if (change == "replaced by rename") {
                // The new content is written under a different name and renamed over the original,
                // so the name points to a new file.
                writeFile(r.box.videos + "/saving.part", newer);
                // std::rename is used directly so the replacement is one rename over the existing
                // name.
                QVERIFY(std::rename(QFile::encodeName(r.box.videos + "/saving.part").constData(),
                                    QFile::encodeName(v).constData()) == 0);
            } else if (change == "overwritten in place") {
                writeFile(v, newer);
            } else if (change == "deleted") {
                QVERIFY(QFile::remove(v));
            } else {
                // Renaming the whole video folder removes both the original's path and the place
                // the copy would go.
                QVERIFY(QDir().rename(r.box.videos, renamed));
            }
        };
        r.list.append(v);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());

        // Every row fails at Placing with SourceChanged, in all three modes, including copies.
        QCOMPARE(r.statuses(), QStringList{"Failed"});
        const Failure &f = r.failure();
        QCOMPARE(f.step, Step::Placing);
        QCOMPARE(f.cause, Cause::SourceChanged);
        QCOMPARE(f.original, OriginalState::Changed);
        QCOMPARE(r.ui.failedVideos, QList<int>{0});
        QVERIFY2(r.reason().contains("The video changed while it was enlarged."),
                 qPrintable(r.reason()));
        const QString report = RunTexts(RunTexts::Wording::English).failureReport(v, f);
        // The report says that what is under the original's name now was left alone, and it names
        // where the result was kept.
        QVERIFY2(report.contains("What is under the original's name now was left as it is.") &&
                     report.contains(QDir::toNativeSeparators(f.keptResult)),
                 qPrintable(report));
        // Nothing of the user's went anywhere.
        QCOMPARE(QDir(ops.trash).entryList(QDir::Files | QDir::Hidden), QStringList{});
        // With the folder renamed, the original is found under the new folder name, untouched. The
        // result stays in the work folder because its folder is gone.
        if (change == "its folder renamed") {
            QCOMPARE(readAll(renamed + "/v.mp4"), QByteArray("frames=3\n"));
            QCOMPARE(QDir(renamed).entryList(QDir::Files | QDir::Hidden), QStringList{"v.mp4"});
            // Nothing to keep it beside: it waits where it was made.
            QVERIFY2(f.keptResult.startsWith(r.runner.workRoot()), qPrintable(f.keptResult));
            QCOMPARE(r.workFolders().size(), 1);
        } else {
            // After a delete the name is empty, and readAll gives an empty result for a missing
            // file. Otherwise the name holds the user's 5-frame content.
            QCOMPARE(readAll(v), change == "deleted" ? QByteArray() : newer);
            QCOMPARE(f.keptResult, r.copyOf("v (2).mp4"));
            // The result sits beside the changed original as "v (2).mp4". A deleted original
            // leaves only that copy.
            QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden),
                     change == "deleted" ? QStringList{"v (2).mp4"}
                                         : QStringList({"v (2).mp4", "v.mp4"}));
            // The copy is safe: the work folder has gone.
            QVERIFY(r.workFolders().isEmpty());
        }
        // The enlargement of the video as it was when the run read it.
        QCOMPARE(FakeResult::read(f.keptResult).frames, FakeResult::sequence(3));
        // A changed source counts as a failure, not as a completed video.
        QCOMPARE(r.summary().failures.size(), 1);
        QCOMPARE(r.summary().videoCount, 0);
    }

    // A source rewritten while its frames are read makes the decoder fail:
    // the user learns that the video changed, not of a fault of the decoder.
    void sourceRewrittenWhileDecodedIsNoDecoderFault()
    {
        Run r;
        // The decoder control file makes the decoder hang partway, so the source can be rewritten
        // while it is being read.
        writeFile(r.box.tools + "/decode_hangat", "2");
        const QString v = r.box.video("v.mp4", "frames=4");
        r.list.append(v);
        QVERIFY(r.runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(r.box.tools + "/ffmpeg.pid"), 20000);
        // The source is rewritten with a different frame size, and then the decoder is killed so
        // it ends with an error.
        writeFile(v, "frames=4 width=10 height=8\n");
        ::kill(pid_t(pidFrom(r.box.tools + "/ffmpeg.pid")), SIGKILL);
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.statuses(), QStringList{"Failed"});
        QCOMPARE(r.failure().step, Step::Decoding);
        QCOMPARE(r.failure().cause, Cause::SourceChanged);
        QCOMPARE(r.failure().path, v);
        // Because the source no longer matches what was read, the reason is the changed video
        // under Decoding, with no tool error text.
        QCOMPARE(r.reason(), QString("Decoding: The video changed while it was enlarged."));
    }

    // Resize Original, the same file named in other ways: a symlinked
    // folder, "." and ".." on the way, a doubled slash, a hard link. It is
    // enlarged once in a run, and a later run through any of those names
    // finds the result placed there and leaves it.
    void sameFileByAnyNameIsEnlargedOnce()
    {
        // With Resize Original, the result replaces v, and a later run through any name of the
        // same file finds that result.
        Run r;
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        const QString root = r.box.root.path();
        const QString v = r.box.video("sub/x.mp4", "frames=2 width=8 height=6");
        // The symlinked folder points at the video's "sub" folder, so root/link/x.mp4 is the same
        // file.
        QVERIFY(QFile::link(r.box.videos + "/sub", root + "/link"));
        // Four spellings of one file: the plain path, the symlinked folder, "." and ".." steps,
        // and doubled slashes.
        const QStringList names{v, root + "/link/x.mp4", r.box.videos + "/./sub/../sub/x.mp4",
                                r.box.videos + "//sub//x.mp4"};
        r.list.append(names);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // The first name is enlarged. The other three find its placed result.
        QCOMPARE(r.statuses(), (QStringList{"Completed", "Already enlarged", "Already enlarged",
                                            "Already enlarged"}));
        QCOMPARE(r.box.countCalls("frameloom-upscale"), 1);
        QCOMPARE(r.summary().videoCount, 1);
        QCOMPARE(r.summary().skipped, 3);
        const FakeResult once = FakeResult::read(v);
        QCOMPARE(QSize(once.width, once.height), QSize(16, 12)); // x2, not x4

        // A second name made since (a hard link) and every name of the first
        // run, in a run of their own.
        QVERIFY(::link(QFile::encodeName(v).constData(),
                       QFile::encodeName(root + "/hard.mp4").constData()) == 0);
        r.list.clear();
        // The hard link comes first, so every row in this run finds an existing result, with no
        // first row to do the work.
        r.list.append(QStringList{root + "/hard.mp4"} + names);
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd());
        // The upscaler count remains 1 from the first run, and the frame size remains the x2
        // result.
        QCOMPARE(r.statuses(), QStringList(5, "Already enlarged"));
        QCOMPARE(r.box.countCalls("frameloom-upscale"), 1);
        QCOMPARE(QSize(FakeResult::read(v).width, FakeResult::read(v).height), QSize(16, 12));
    }

    // Only regular files are videos: a name that has become a named pipe
    // (or a socket) since it was added fails at once with the reason, never
    // opened, and the run goes on.
    void notAFileFailsAtOnce()
    {
        Run r;
        const QString pipe = r.box.videos + "/pipe.mp4";
        const QString socket = r.box.videos + "/socket.mp4";
        // Both names are added to the list before they exist. The pipe and the socket are created
        // afterwards.
        r.list.append({pipe, socket, r.box.video("b.mp4", "frames=2")});
        // Opening a named pipe for reading blocks until something writes to it, so a run that
        // opened this name would hang.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketName = QFile::encodeName(socket);
        QVERIFY(socketName.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
        // bind creates the socket's file at the path. Without it, the name would not exist.
        QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        // Closes the socket at the end of the case, even if a check fails early.
        struct Close
        {
            int fd;
            ~Close() { ::close(fd); }
        } closeSocket{listening};
        QElapsedTimer clock;
        clock.start();
        QVERIFY(r.runner.start());
        // The wait allows up to 60 s, but the run must finish within 30 s, so a hang on the pipe
        // fails the time check instead of the wait.
        QVERIFY(r.waitForEnd(60000));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Failed", "Completed"}));
        QCOMPARE(r.failure(0).step, Step::Preparing);
        QCOMPARE(r.failure(0).cause, Cause::NotAFile);
        QCOMPARE(r.failure(0).fileKind, FileKind::Pipe);
        // The reason is "Preparing: " followed by a sentence naming the kind of file.
        QCOMPARE(r.reason(0), QString("Preparing: It is a named pipe, not a video file."));
        QCOMPARE(r.failure(1).fileKind, FileKind::Socket);
        QCOMPARE(r.reason(1), QString("Preparing: It is a socket, not a video file."));
        // No recorded tool call mentions the pipe's or the socket's name.
        QCOMPARE(r.box.countCalls("pipe.mp4"), 0); // no tool was given it
        QCOMPARE(r.box.countCalls("socket.mp4"), 0);
    }

    // A tool that gives no sign of life for the limit (shortened here) is
    // stopped, and the video fails with that cause, whichever tool it is.
    void silentToolIsStopped_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("controlValue");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("tool");
        // Each row writes one control file with a value, making a different tool hang. The encoder
        // is also "ffmpeg" by file name.
        QTest::newRow("ffprobe") << "probe_hang"
                                 << "1" << int(Step::Reading) << "ffprobe";
        QTest::newRow("decoder") << "decode_hangat"
                                 << "3" << int(Step::Decoding) << "ffmpeg";
        QTest::newRow("upscaler") << "upscale_hang"
                                  << "1" << int(Step::Upscaling) << "frameloom-upscale";
        QTest::newRow("encoder") << "encode_hang"
                                 << "1" << int(Step::Encoding) << "ffmpeg";
    }
    void silentToolIsStopped()
    {
        QFETCH(QString, control);
        QFETCH(QString, controlValue);
        QFETCH(int, step);
        QFETCH(QString, tool);
        Run r;
        // The silence limit is set to 2000 ms, which the message shows as "2 seconds".
        r.runner.setSilenceLimit(2000);
        writeFile(r.box.tools + "/" + control, controlValue.toUtf8());
        // Two videos with the control file left in place, so both hang and both are stopped.
        r.list.append({r.box.video("a.mp4", "frames=6"), r.box.video("b.mp4", "frames=6")});
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd(120000));
        QCOMPARE(r.statuses(), (QStringList{"Failed", "Failed"}));
        QCOMPARE(int(r.failure().step), step);
        QCOMPARE(r.failure().cause, Cause::ToolSilent);
        // Only the file name of the failure path is compared, so the decoder and encoder rows both
        // match "ffmpeg".
        QCOMPARE(QFileInfo(r.failure().path).fileName(), tool);
        QCOMPARE(r.reason(), RunTexts(RunTexts::Wording::English).stepName(Step(step)) + ": " +
                                 tool +
                                 " showed no sign of activity for 2 seconds and was stopped.");
        // The tool was ended, not left waiting.
        for (const QString &pidFile : QDir(r.box.tools).entryList({"*.pid"}))
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pidFrom(r.box.tools + "/" + pidFile)), 0) != 0,
                                     10000);
    }

    // A tool that works, however slowly, is never taken for a silent one:
    // its output, the frames it writes or the processor time it uses count.
    void slowToolIsNotSilent()
    {
        Run r;
        // A limit of 1 s against 150 ms per frame for 30 frames in a single chunk: about 4.5 s of
        // enlarging with no output lines, longer than the limit.
        r.runner.setSilenceLimit(1000);
        r.runner.setChunkLimits(qint64(1) << 40, 40);
        writeFile(r.box.tools + "/upscale_slow", "1"); // 150 ms a frame, quietly
        r.list.append(r.box.video("a.mp4", "frames=30"));
        QVERIFY(r.runner.start());
        QVERIFY(r.waitForEnd(120000));
        QCOMPARE(r.statuses(), QStringList{"Completed"});
    }

    // ToolProcess is tested directly with shell scripts: how it splits output into lines, how it
    // ends, and how it reports a failed start.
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
        // finished carries the serial that start() returned, so an end can be matched to the start
        // that caused it.
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toULongLong(), serial);
        // "tw" and "o" arrive 0.2 s apart and are joined as "two". "last" has no newline and is
        // still delivered when the process ends. The script's standard input is a pipe.
        QCOMPARE(lines, (QStringList{"one", "two", "progress 1", "progress 2", "err",
                                     "stdin is a pipe", "last"}));
        QCOMPARE(tool.exitCode(), 3);
        // A non-zero exit code is kept as the exit code, not reported as a crash.
        QVERIFY(!tool.crashed());

        // A report kept whole, its errors as lines.
        lines.clear();
        // In Collected mode, standard output is kept as one block, newline included, while
        // standard error still arrives as lines.
        tool.start("/bin/sh", {"-c", "printf '{\"a\":\\n1}'; printf 'oops\\n' >&2"},
                   ToolProcess::Output::Collected);
        QVERIFY(ended.wait(5000));
        QCOMPARE(tool.collectedOutput(), QByteArray("{\"a\":\n1}"));
        QCOMPARE(lines, QStringList{"oops"});

        // A tool that cannot start: the error first, then exactly one end.
        QSignalSpy errors(&tool, &ToolProcess::startFailed);
        // The path does not exist, so the process cannot start. The serial it returns is matched
        // below against the end that follows.
        const quint64 s2 = tool.start("/nonexistent/tool", {});
        // startFailed is emitted later, from the event loop, so code that calls start() can
        // connect and return before hearing of the failure.
        QCOMPARE(errors.size(), 0); // never from inside start()
        QVERIFY(ended.wait(5000));
        QCOMPARE(errors.size(), 1);
        // The spy has counted the ends of all three starts. The third end is this failed start's,
        // identified by s2.
        QCOMPARE(ended.size(), 3);
        QCOMPARE(ended.at(2).at(0).toULongLong(), s2);
        // The 100 ms wait sees no further end, so a failed start ends exactly once.
        QVERIFY(!ended.wait(100)); // and no second end
    }

    void toolsDoNotGetTheTerminalsInterrupt()
    {
        // A tool runs in a process group of its own: Ctrl+C in the terminal
        // reaches the program, which stops the tool itself.
        ToolProcess tool;
        QSignalSpy ended(&tool, &ToolProcess::finished);
        QStringList lines;
        connect(&tool, &ToolProcess::outputLine, &tool, [&](const QString &l) { lines << l; });
        // The shell prints its own process group and that of its parent, which is this test.
        // Different groups mean the tool was put in a group of its own.
        tool.start("/bin/sh", {"-c", "ps -o pgid= -p $$; ps -o pgid= -p $PPID"});
        QVERIFY(ended.wait(5000));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).trimmed() != lines.at(1).trimmed(), qPrintable(lines.join('|')));

        // A background tool (the encoder, the decoder) yields to the upscaler.
        ToolProcess background(nullptr, ToolPriority::Background);
        QSignalSpy backgroundEnded(&background, &ToolProcess::finished);
        QStringList nice;
        connect(&background, &ToolProcess::outputLine, &background,
                [&](const QString &l) { nice << l.trimmed(); });
        background.start("/bin/sh", {"-c", "ps -o ni= -p $$; ps -o ni= -p $PPID"});
        QVERIFY(backgroundEnded.wait(5000));
        QCOMPARE(nice.size(), 2);
        QCOMPARE(nice.at(0).toInt(), nice.at(1).toInt() + 10);
    }
};

// Runs the tests with a QCoreApplication event loop and no GUI. The moc output included below
// supplies the meta-object code for the slots.
QTEST_GUILESS_MAIN(TestPipelineRunner)
#include "tst_pipeline_runner.moc"
