// What the job runner costs on top of the tools, and what chunking costs.
//
//   bench_pipeline [--rounds R] [--seconds S] [--skip-long]
//   bench_pipeline --silence [--size WxH]   (see silencebench.h)
//
// 1. Overhead: two 320x240 clips through the runner and through a plain
//    shell script that runs the same tools in one go (baseline.sh), in
//    alternating order, R rounds; the ratio of the totals (target <= 1.05).
// 2. A 640x360 clip of S seconds (default 60) through the runner, chunked as
//    the program chunks it: the peak bytes in the temporary folder, sampled
//    every 50 ms, against the chunk budget; and the same clip in one chunk:
//    the time chunking costs (target <= 1.05).
// Real tools from FRAMELOOM_BIN_DIR/realesrgan, the upscaler on the processor.
#include "benchrun.h"
#include "codecbench.h"
#include "silencebench.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace fl;

namespace {

qint64 bytesIn(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

struct RunResult
{
    double seconds = 0;
    qint64 peakTempBytes = 0;
    qint64 resultBytes = 0;
    int chunkFrames = 0;
    bool ok = true;
};

RunResult runRunner(const QString &tools, const QString &work, const QStringList &clips,
                    int maxChunkFrames)
{
    RunResult result;
    const bench::BenchRun run = bench::runClips(tools, work, clips, maxChunkFrames, 50, [&] {
        result.peakTempBytes = std::max(result.peakTempBytes, bytesIn(work + "/tmp"));
    });
    result.seconds = run.seconds;
    result.ok = run.ok;
    result.resultBytes = bytesIn(work + "/dest");
    return result;
}

double runScript(const QString &script, const QString &tools, const QString &work,
                 const QStringList &clips)
{
    QDir(work).removeRecursively();
    for (const char *sub : {"/dest", "/data", "/tmp"})
        QDir().mkpath(work + sub);
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start("/bin/sh",
            QStringList{script, tools, work + "/tmp", work + "/data", work + "/dest"} + clips);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::printf("  baseline failed: %s\n", p.readAllStandardError().constData());
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--codecs"))
        return fl::bench::runCodecBench(args);
    if (args.contains("--silence"))
        return fl::bench::runSilenceBench(args);
    auto option = [&](const char *name, double fallback) {
        const qsizetype i = args.indexOf(QString::fromLatin1(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toDouble() : fallback;
    };
    const int rounds = int(option("--rounds", 3));
    const double seconds = option("--seconds", 60);
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    const QString script = QStringLiteral(FRAMELOOM_BENCH_DIR "/baseline.sh");
    QTemporaryDir root;
    const QString r = root.path();

    QStringList clips;
    for (int i = 0; i < 2; ++i) {
        clips << QString("%1/clip %2.mp4").arg(r).arg(i);
        if (!bench::makeClip(clips.last(), "testsrc2=size=320x240:rate=25", 1.2))
            return 1;
    }
    std::printf("1. overhead: 2 clips of 320x240, 30 frames each, %d rounds, tools in %s\n", rounds,
                qPrintable(tools));
    double runnerTotal = 0, scriptTotal = 0;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that neither side always runs on a warm cache.
        double a = 0, b = 0;
        if (i % 2 == 0) {
            b = runScript(script, tools, r + "/s", clips);
            a = runRunner(tools, r + "/w", clips, 300).seconds;
        } else {
            a = runRunner(tools, r + "/w", clips, 300).seconds;
            b = runScript(script, tools, r + "/s", clips);
        }
        std::printf("   round %d: runner %.2f s, script %.2f s\n", i + 1, a, b);
        runnerTotal += a;
        scriptTotal += b;
    }
    std::printf("   runner/script = %.3f (target <= 1.05)\n", runnerTotal / scriptTotal);
    if (args.contains("--skip-long"))
        return 0;

    const QString clip = r + "/long.mp4";
    if (!bench::makeClip(clip, "testsrc2=size=640x360:rate=25", seconds))
        return 1;
    const int frames = int(seconds * 25);
    std::printf("2. a 640x360 clip of %.0f s (%d frames)\n", seconds, frames);
    const RunResult chunked = runRunner(tools, r + "/c", {clip}, 300);
    const qint64 budget = qint64(2) << 30;
    std::printf("   chunked (300 frames a chunk): %.1f s, peak in the temporary folder %.1f MB "
                "(budget %.0f MB)\n",
                chunked.seconds, double(chunked.peakTempBytes) / 1048576.0,
                double(budget) / 1048576.0);
    const RunResult whole = runRunner(tools, r + "/o", {clip}, frames + 1);
    std::printf("   one chunk: %.1f s, peak in the temporary folder %.1f MB\n", whole.seconds,
                double(whole.peakTempBytes) / 1048576.0);
    const double sourceBytes = double(QFileInfo(clip).size());
    std::printf("   result file %.2f MB from a source of %.2f MB (%.1f times; x264 CRF 17 at "
                "twice the width and height)\n",
                double(chunked.resultBytes) / 1048576.0, sourceBytes / 1048576.0,
                double(chunked.resultBytes) / sourceBytes);
    std::printf("   chunked/one chunk = %.3f (target <= 1.05)\n", chunked.seconds / whole.seconds);
    return chunked.ok && whole.ok ? 0 : 1;
}
