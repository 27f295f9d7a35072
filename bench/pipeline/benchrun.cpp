/*
 * Runs the real job pipeline once for the bench and times it. runClips empties and recreates the
 * work folders, loads the clips into a video list, and wires a JobRunner to a run model with fixed
 * options and a UI that answers every question at once. A local event loop then runs until the
 * model signals runEnded, while a timer calls the caller's tick. Afterwards each video that did
 * not complete is printed with its status text and marks the result not ok. makeClip separately
 * renders a test clip with ffmpeg.
 */
#include "benchrun.h"

#include "pipeline/jobrunner.h"
#include "pipeline/runmodel.h"
#include "pipeline/runoptions.h"
#include "pipeline/runtexts.h"
#include "pipeline/runui.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace fl::bench {
namespace {

// Nothing to ask and no boxes: failures show in the run model.
struct QuietUi : RunUi
{
    void startRefused(StartProblem, const QString &detail) override
    {
        std::printf("refused to start: %s\n", qPrintable(detail));
    }
    void videoFailed(int) override {}
    void askDeleteInstead(int, const Failure &, std::function<void(bool)> answer) override
    {
        // Declining straight away means a failed video never leaves the run waiting for an answer.
        answer(false);
    }
    void beep() override {}
};

} // namespace

bool makeClip(const QString &path, const QString &source, double seconds)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i",
                       "sine=frequency=440", "-t", QString::number(seconds), "-c:v", "libx264",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    // A clip counts as made only when ffmpeg finishes with exit code 0; waitForFinished(-1) waits
    // with no timeout.
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

BenchRun runClips(const QString &tools, const QString &work, const QStringList &clips,
                  int maxChunkFrames, int tickMs, const std::function<void()> &tick)
{
    // Removing the work folder first keeps files from an earlier run out of dest, data and tmp.
    QDir(work).removeRecursively();
    for (const char *sub : {"/dest", "/data", "/tmp"})
        QDir().mkpath(work + sub);
    VideoListModel list;
    list.append(clips);
    RunModel model(&list);
    RunOptions options;
    options.sameFolder = false;
    options.destination = work + "/dest";
    options.upscaleOn = UpscaleOn::Processor;
    QuietUi ui;
    // The lambda holds its own copy of the options, so the runner gets the same settings on every
    // call.
    JobRunner runner(
        &list, &model, [options] { return options; }, &ui, tools, work + "/data", work + "/tmp");
    // qint64(2) << 30 is 2147483648 (2 GiB), given as the first limit beside the frame count.
    runner.setChunkLimits(qint64(2) << 30, maxChunkFrames);
    BenchRun result;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, tick);
    QEventLoop loop;
    // Connected before start, so the end of the run is what stops loop.exec() below.
    QObject::connect(&model, &RunModel::runEnded, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    ticks.start(tickMs);
    runner.start();
    loop.exec();
    // The time covers everything from runner.start() until the loop quits.
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    const RunTexts texts(RunTexts::Wording::English);
    for (int i = 0; i < list.count(); ++i) {
        if (model.video(i).state != VideoRun::State::Completed) {
            std::printf("  video %d: %s %s\n", i, qPrintable(texts.statusText(model.video(i))),
                        qPrintable(texts.statusTip(model.video(i))));
            result.ok = false;
        }
    }
    return result;
}

} // namespace fl::bench
