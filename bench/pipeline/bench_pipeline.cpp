// The pipeline's own overhead (the runner against a plain script running the
// same commands on the same clips), and where one 320x240 video's time goes.
// Prints its figures; not a test.
#include "pipeline/fileops.h"
#include "pipeline/jobrunner.h"
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
#include "videolist/videolistmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace fl;

namespace {

struct Options : RunOptions
{
    QString dest;
    ResultAction action() const override { return ResultAction::CreateCopies; }
    bool destinationIsSameFolder() const override { return false; }
    QString destinationFolder() const override { return dest; }
    bool sendToRecycleBin() const override { return false; }
    UpscaleOn upscaleOn() const override { return UpscaleOn::GraphicsCard; }
};

// Notes when each stage begins.
struct TimingUi : RunUi
{
    QElapsedTimer *clock = nullptr;
    QList<QPair<QString, qint64>> marks;
    void setStatusText(const QString &t) override { marks.append({t, clock->nsecsElapsed()}); }
    void setButtonRunning(bool) override {}
    void setProgress(const RunProgress &) override {}
    void showVideosPage() override {}
    void focusDestination() override {}
    void warning(const QString &t) override { std::printf("warning: %s\n", qPrintable(t)); }
    void reportFailure(const QString &, const QString &t) override
    {
        std::printf("error: %s\n", qPrintable(t));
    }
    void beep() override {}
    void runFinished(const RunSummary &) override {}
};

// Notes when placement starts (its first copy).
struct TimingOps : FileOps
{
    QElapsedTimer *clock = nullptr;
    qint64 firstCopy = -1;
    bool copy(const QString &from, const QString &to, OsError *e) override
    {
        if (firstCopy < 0)
            firstCopy = clock->nsecsElapsed();
        return FileOps::copy(from, to, e);
    }
};

bool makeClip(const QString &path, const QString &size, int frames)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       QString("testsrc=size=%1:rate=30").arg(size),
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440",
                                       "-frames:v",
                                       QString::number(frames),
                                       "-t",
                                       QString::number(frames / 30.0),
                                       "-c:v",
                                       "libx264",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-c:a",
                                       "aac",
                                       path});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

double runRunner(const QString &tools, const QString &work, const QStringList &clips, TimingUi *ui,
                 TimingOps *ops, qint64 *videoEnd)
{
    QDir(work).removeRecursively();
    QDir().mkpath(work + "/dest");
    QDir().mkpath(work + "/data");
    QDir().mkpath(work + "/tmp");
    VideoListModel list;
    list.append(clips);
    Options options;
    options.dest = work + "/dest";
    QElapsedTimer clock;
    ui->clock = &clock;
    ui->marks.clear();
    ops->clock = &clock;
    ops->firstCopy = -1;
    JobRunner runner(&list, &options, ui, tools, work + "/data", work + "/tmp");
    runner.setFileOps(ops);
    QEventLoop loop;
    QObject::connect(&runner, &JobRunner::runEnded, &loop, &QEventLoop::quit);
    QObject::connect(&runner, &JobRunner::videoFinished, &runner,
                     [&](int, bool) { *videoEnd = clock.nsecsElapsed(); });
    clock.start();
    runner.start();
    loop.exec();
    const double s = clock.nsecsElapsed() / 1e9;
    for (int i = 0; i < list.count(); ++i)
        if (list.status(i) != QStringLiteral("Completed"))
            std::printf("  video %d: %s\n", i, qPrintable(list.status(i)));
    return s;
}

double runScript(const QString &script, const QString &tools, const QString &work,
                 const QStringList &clips)
{
    QDir(work).removeRecursively();
    QDir().mkpath(work + "/dest");
    QDir().mkpath(work + "/data");
    QDir().mkpath(work + "/tmp");
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("/bin/sh"), QStringList{script, tools, work + "/tmp", work + "/data",
                                                   work + "/dest", "30", "libx264"} +
                                           clips);
    p.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    const QString script = QStringLiteral(FRAMELOOM_BENCH_DIR "/baseline.sh");
    const int frames = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2;
    QTemporaryDir root;
    const QString r = root.path();
    QStringList clips;
    for (int i = 0; i < 2; ++i) {
        clips << QString("%1/clip %2.mp4").arg(r).arg(i);
        if (!makeClip(clips.last(), "64x48", frames))
            return 1;
    }

    std::printf("overhead: 2 clips of 64x48, %d frames each, %d rounds, real tools in %s\n", frames,
                rounds, qPrintable(tools));
    TimingUi ui;
    TimingOps ops;
    qint64 end = 0;
    double runnerTotal = 0, scriptTotal = 0;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that neither side always runs on a warm cache.
        const bool scriptFirst = i % 2 == 0;
        double a = 0, b = 0;
        if (scriptFirst) {
            b = runScript(script, tools, r + "/s", clips);
            a = runRunner(tools, r + "/w", clips, &ui, &ops, &end);
        } else {
            a = runRunner(tools, r + "/w", clips, &ui, &ops, &end);
            b = runScript(script, tools, r + "/s", clips);
        }
        std::printf("  round %d: runner %.2f s, script %.2f s\n", i + 1, a, b);
        runnerTotal += a;
        scriptTotal += b;
    }
    std::printf("runner/script = %.3f (target <= 1.05)\n", runnerTotal / scriptTotal);

    const QString big = r + "/big.mp4";
    if (!makeClip(big, "320x240", frames))
        return 1;
    const double total = runRunner(tools, r + "/b", {big}, &ui, &ops, &end);
    auto at = [&](const char *text) -> double {
        for (const auto &m : ui.marks)
            if (m.first == QLatin1String(text))
                return m.second / 1e9;
        return 0;
    };
    const double dec = at("Decoding in progress, please wait...");
    const double up = at("Upscaling in progress, please wait...");
    const double enc = at("Encoding in progress, please wait...");
    const double place = ops.firstCopy / 1e9;
    const double done = end / 1e9;
    std::printf("one 320x240 clip, %d frames: total %.2f s\n", frames, total);
    std::printf(
        "  decode    %.3f s\n  upscale   %.3f s\n  encode    %.3f s (incl. frame clean-up)\n"
        "  placement %.3f s\n",
        up - dec, enc - up, place - enc, done - place);
    return 0;
}
