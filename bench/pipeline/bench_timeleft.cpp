// How well the time left holds against the real end of a run.
//
//   bench_timeleft [--single S] [--mixed A,B,...] [--codec h264|h265|av1] [--log FILE]
//
// Runs real batches through the job runner (real ffmpeg and frameloom-upscale
// on the processor, as the program runs them) and samples, every half
// second, the time left the run shows. Once the run has ended, each sample's
// figure is set against the time that was really left. Printed per batch:
// the worst error from 10 % of the run on (and from 10 % to 90 %, where
// a few seconds' difference is not yet a large share of what is left), and
// the error at each tenth of the run. With --log, every sample as a line
// "batch elapsed_s estimate_s actual_s video step percent".
//
//   --single S   one 640x360 clip of S seconds at 25 fps (default 23: about
//                five minutes on two cores)
//   --mixed LIST clips of the sizes and lengths given, as WxH:SECONDS
//                (default 320x240:16,1280x720:2,320x240:8,1280x720:3: small
//                and large frames taking turns, about six minutes)
//   --only single|mixed  one of the two batches
//
// Small figures (--single 4 --mixed 320x240:3,1280x720:0.5) prove the bench
// works; the figures that count come from the defaults on a quiet machine.
// Real tools from FRAMELOOM_BIN_DIR/realesrgan.
#include "pipeline/jobrunner.h"
#include "pipeline/runmodel.h"
#include "pipeline/runoptions.h"
#include "pipeline/runtexts.h"
#include "pipeline/runui.h"
#include "videolist/videolistmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace fl;

namespace {

struct QuietUi : RunUi
{
    void startRefused(StartProblem, const QString &detail) override
    {
        std::printf("refused to start: %s\n", qPrintable(detail));
    }
    void videoFailed(int) override {}
    void askDeleteInstead(int, const Failure &, std::function<void(bool)> answer) override
    {
        answer(false);
    }
    void beep() override {}
};

struct Clip
{
    int width = 0, height = 0;
    double seconds = 0;
};

struct Sample
{
    double elapsed = 0;
    qint64 estimate = -1;
    int video = -1;
    QString step;
    double videoShare = -1;
};

bool makeClip(const QString &path, const Clip &c)
{
    // A moving test picture under noise: nothing repeats, so the upscaler's
    // reuse of still parts plays no part.
    QProcess p;
    p.start("ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QString("testsrc2=size=%1x%2:rate=25,noise=alls=12:allf=t").arg(c.width).arg(c.height),
             "-f", "lavfi", "-i", "sine=frequency=440", "-t", QString::number(c.seconds), "-c:v",
             "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

QList<Clip> parseClips(const QString &text)
{
    QList<Clip> clips;
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        const QStringList size = parts.value(0).split('x');
        Clip c{size.value(0).toInt(), size.value(1).toInt(), parts.value(1).toDouble()};
        if (c.width > 0 && c.height > 0 && c.seconds > 0)
            clips << c;
    }
    return clips;
}

// One batch through the runner; every half second the time left it shows.
QList<Sample> runBatch(const QString &tools, const QString &work, const QStringList &files,
                       VideoCodec codec, double *total, bool *ok)
{
    QDir(work).removeRecursively();
    for (const char *sub : {"/dest", "/data", "/tmp"})
        QDir().mkpath(work + sub);
    VideoListModel list;
    list.append(files);
    RunModel model(&list);
    RunOptions options;
    options.sameFolder = false;
    options.destination = work + "/dest";
    options.upscaleOn = UpscaleOn::Processor;
    options.codec = codec;
    QuietUi ui;
    JobRunner runner(
        &list, &model, [options] { return options; }, &ui, tools, work + "/data", work + "/tmp");
    const RunTexts texts(RunTexts::Wording::English);
    QList<Sample> samples;
    QElapsedTimer clock;
    QTimer sampler;
    sampler.setInterval(500);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        Sample s;
        s.elapsed = double(clock.elapsed()) / 1000.0;
        s.estimate = model.progress().secondsLeft;
        s.video = model.current();
        if (s.video >= 0) {
            s.step = texts.stepName(model.video(s.video).step);
            s.videoShare = model.progress().video;
        }
        samples << s;
    });
    QEventLoop loop;
    QObject::connect(&model, &RunModel::runEnded, &loop, &QEventLoop::quit);
    clock.start();
    sampler.start();
    runner.start();
    loop.exec();
    *total = double(clock.elapsed()) / 1000.0;
    *ok = true;
    for (int i = 0; i < list.count(); ++i) {
        if (model.video(i).state != VideoRun::State::Completed) {
            std::printf("  video %d: %s %s\n", i + 1, qPrintable(texts.statusText(model.video(i))),
                        qPrintable(texts.statusTip(model.video(i))));
            *ok = false;
        }
    }
    return samples;
}

// (estimate - actual) / actual, for a sample with an estimate.
double errorOf(const Sample &s, double total)
{
    const double actual = total - s.elapsed;
    return (double(s.estimate) - actual) / std::max(actual, 1.0);
}

void report(const char *name, const QList<Sample> &samples, double total, FILE *log)
{
    double worst = 0, worstTo90 = 0;
    double worstAt = 0, worstTo90At = 0;
    int missing = 0;
    for (const Sample &s : samples) {
        if (log)
            std::fprintf(log, "%s %.1f %lld %.1f %d %s %.3f\n", name, s.elapsed,
                         static_cast<long long>(s.estimate), total - s.elapsed, s.video + 1,
                         qPrintable(QString(s.step).replace(' ', '_')), s.videoShare);
        const double share = s.elapsed / total;
        if (share < 0.10)
            continue;
        if (s.estimate < 0) {
            ++missing;
            continue;
        }
        const double e = errorOf(s, total);
        if (std::fabs(e) > std::fabs(worst)) {
            worst = e;
            worstAt = share;
        }
        if (share <= 0.90 && std::fabs(e) > std::fabs(worstTo90)) {
            worstTo90 = e;
            worstTo90At = share;
        }
    }
    std::printf("   run %.1f s; worst error from 10 %% on: %+.0f %% (at %.0f %%); "
                "from 10 %% to 90 %%: %+.0f %% (at %.0f %%); samples without a figure: %d\n",
                total, worst * 100, worstAt * 100, worstTo90 * 100, worstTo90At * 100, missing);
    std::printf("   at each tenth (elapsed, shown left, really left, error):\n");
    for (int tenth = 1; tenth <= 9; ++tenth) {
        const double at = total * tenth / 10.0;
        const auto it = std::min_element(samples.cbegin(), samples.cend(),
                                         [at](const Sample &a, const Sample &b) {
                                             return std::fabs(a.elapsed - at) <
                                                    std::fabs(b.elapsed - at);
                                         });
        if (it == samples.cend())
            break;
        std::printf("     %3d %%  %6.1f s  %6lld s  %6.1f s  %+5.0f %%  (video %d, %s)\n",
                    tenth * 10, it->elapsed, static_cast<long long>(it->estimate),
                    total - it->elapsed, it->estimate >= 0 ? errorOf(*it, total) * 100 : 0.0,
                    it->video + 1, qPrintable(it->step));
    }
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
    const double singleSeconds = option("--single", "23").toDouble();
    const QList<Clip> mixed =
        parseClips(option("--mixed", "320x240:16,1280x720:2,320x240:8,1280x720:3"));
    const QString only = option("--only", QString());
    VideoCodec codec = VideoCodec::H264;
    if (!videoCodecFromName(option("--codec", "h264"), &codec)) {
        std::printf("--codec takes h264, h265 or av1\n");
        return 64;
    }
    FILE *log = nullptr;
    if (args.contains("--log")) {
        log = std::fopen(qPrintable(option("--log", QString())), "w");
        if (!log) {
            std::printf("cannot write the log\n");
            return 1;
        }
    }
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    QTemporaryDir root;
    const QString r = root.path();
    int failed = 0;

    struct Batch
    {
        const char *name;
        QList<Clip> clips;
    };
    QList<Batch> batches;
    if (only.isEmpty() || only == "single")
        batches << Batch{"single", {Clip{640, 360, singleSeconds}}};
    if (only.isEmpty() || only == "mixed")
        batches << Batch{"mixed", mixed};
    for (const Batch &b : batches) {
        QStringList files;
        QStringList described;
        for (const Clip &c : b.clips) {
            files << QString("%1/%2 %3.mp4").arg(r, b.name).arg(files.size() + 1);
            described << QString("%1x%2 %3 s").arg(c.width).arg(c.height).arg(c.seconds);
            if (!makeClip(files.last(), c)) {
                std::printf("cannot make the clip %s\n", qPrintable(files.last()));
                return 1;
            }
        }
        std::printf("%s: %s, %s\n", b.name, qPrintable(described.join(", ")),
                    qPrintable(videoCodecName(codec)));
        double total = 0;
        bool ok = false;
        const QList<Sample> samples = runBatch(tools, r + "/work", files, codec, &total, &ok);
        if (!ok)
            ++failed;
        report(b.name, samples, total, log);
    }
    if (log)
        std::fclose(log);
    return failed == 0 ? 0 : 1;
}
