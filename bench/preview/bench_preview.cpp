// How near the preview's estimate comes to the real thing.
//
//   bench_preview [--rounds R] [--seconds S] [--size WxH]
//
// A clip of S seconds (default 4, 25 frames a second) at WxH (default
// 640x360). Each round, in alternating order: the preview of its middle
// frame (the estimate, the start-up and the frame's own time), and the whole
// clip through the job runner (decode, upscale, encode, join, place), the
// upscaler's share of it read from the runner's progress. Prints the ratio
// of the estimate to the upscaling the run did and to the whole run.
// Real tools from FRAMELOOM_BIN_DIR/realesrgan, the upscaler on the processor.
#include "pipeline/framepreview.h"
#include "pipeline/jobrunner.h"
#include "pipeline/runmodel.h"
#include "pipeline/runoptions.h"
#include "pipeline/runtexts.h"
#include "pipeline/runui.h"
#include "platform/processorname.h"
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

struct QuietUi : RunUi
{
    void startRefused(StartProblem, const QString &detail) override
    {
        std::printf("start refused: %s\n", qPrintable(detail));
    }
    void videoFailed(int) override {}
    void askDeleteInstead(int, const Failure &, std::function<void(bool)> answer) override
    {
        answer(false);
    }
    void beep() override {}
};

struct Estimate
{
    double total = 0, startup = 0, frame = 0, frameTool = 0;
    bool ok = false;
};

Estimate preview(const QString &tools, const QString &clip, const QString &temp)
{
    FramePreview p(temp);
    Estimate e;
    QEventLoop loop;
    QObject::connect(&p, &FramePreview::enlargedReady,
                     [&](const PreviewEnlarged &r) { e.frameTool = double(r.toolMs) / 1000.0; });
    QObject::connect(&p, &FramePreview::estimateReady, [&](const PreviewEstimate &r) {
        e.total = r.totalSeconds;
        e.startup = r.startupSeconds;
        e.frame = r.frameSeconds;
        e.ok = true;
        loop.quit();
    });
    QObject::connect(&p, &FramePreview::failed, [&](const PreviewFailure &f) {
        std::printf("  preview failed: %s\n", qPrintable(f.details));
        loop.quit();
    });
    PreviewRequest request;
    request.video = clip;
    request.toolsDir = tools;
    request.upscaler = {UpscalerTool::ProcessorTool, processorName()};
    request.position = 0.5;
    p.start(request);
    loop.exec();
    return e;
}

struct Run
{
    double seconds = 0;   // the whole run
    double upscaling = 0; // from the first to the last frame the upscaler reported
    bool ok = false;
};

Run runWhole(const QString &tools, const QString &work, const QString &clip)
{
    QDir(work).removeRecursively();
    for (const char *sub : {"/dest", "/data", "/tmp"})
        QDir().mkpath(work + sub);
    VideoListModel list;
    list.append(clip);
    RunModel model(&list);
    RunOptions options;
    options.action = ResultAction::CreateCopies;
    options.sameFolder = false;
    options.destination = work + "/dest";
    options.sendToRecycleBin = false;
    options.upscaleOn = UpscaleOn::Processor;
    QuietUi ui;
    JobRunner runner(
        &list, &model, [options] { return options; }, &ui, tools, work + "/data", work + "/tmp");
    Run run;
    QElapsedTimer clock;
    qint64 upscaleStart = -1, upscaleEnd = -1;
    QObject::connect(&model, &RunModel::videoChanged, [&](int index) {
        if (model.video(index).step != Step::Upscaling)
            return;
        if (upscaleStart < 0)
            upscaleStart = clock.nsecsElapsed();
        upscaleEnd = clock.nsecsElapsed();
    });
    QEventLoop loop;
    QObject::connect(&model, &RunModel::runEnded, &loop, &QEventLoop::quit);
    clock.start();
    runner.start();
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.upscaling = upscaleStart >= 0 ? double(upscaleEnd - upscaleStart) / 1e9 : 0;
    run.ok = model.video(0).state == VideoRun::State::Completed;
    if (!run.ok)
        std::printf("  run: %s\n", qPrintable(RunTexts(RunTexts::Wording::English)
                                                  .statusTip(model.video(0))));
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &fallback) {
        const qsizetype i = args.indexOf(QString::fromLatin1(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int rounds = option("--rounds", "2").toInt();
    const double seconds = option("--seconds", "4").toDouble();
    const QString size = option("--size", "640x360");
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    QTemporaryDir root;
    const QString clip = root.filePath("clip.mp4");
    QProcess make;
    make.start(tools + "/ffmpeg",
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25",
                "-t", QString::number(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
    if (!make.waitForFinished(-1) || make.exitCode() != 0)
        return 1;
    std::printf("clip %s, %.1f s at 25 frames a second; %d rounds; tools in %s\n", qPrintable(size),
                seconds, rounds, qPrintable(tools));

    double estimates = 0, upscalings = 0, runs = 0;
    for (int i = 0; i < rounds; ++i) {
        Estimate e;
        Run r;
        // Alternate the order so that neither side always runs on a warm cache.
        if (i % 2 == 0) {
            e = preview(tools, clip, root.path());
            r = runWhole(tools, root.filePath("w"), clip);
        } else {
            r = runWhole(tools, root.filePath("w"), clip);
            e = preview(tools, clip, root.path());
        }
        if (!e.ok || !r.ok)
            return 1;
        std::printf("round %d: estimate %.1f s (start-up %.2f s, a frame %.3f s of a %.2f s "
                    "tool run); run %.1f s, of it upscaling %.1f s\n",
                    i + 1, e.total, e.startup, e.frame, e.frameTool, r.seconds, r.upscaling);
        estimates += e.total;
        upscalings += r.upscaling;
        runs += r.seconds;
    }
    std::printf("estimate / upscaling in the run: %.2f\n", estimates / upscalings);
    std::printf("estimate / whole run:            %.2f\n", estimates / runs);
    return 0;
}
