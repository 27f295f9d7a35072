/*
 * Runs one generated test clip through the job runner with the real tools and reports, per kind of
 * tool, the longest time its processor time stood still. While the run goes on, `Watch::sample` is
 * called back: each time it lists this process's child processes from /proc, sorts each by its
 * command line, and reads its processor time. Its maps persist across calls and are keyed by pid
 * and by kind; `runSilenceBench` prints them at the end.
 */
#include "silencebench.h"

#include "benchrun.h"
#include "platform/childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>

namespace fl::bench {
namespace {

// The processes this process started (on any of its threads).
QList<qint64> children()
{
    QList<qint64> found;
    for (const QString &task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Each thread keeps its own children file, so children started from any thread are found
        // by reading every one.
        QFile f("/proc/self/task/" + task + "/children");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // An empty file yields one empty piece after the split, which the isEmpty test drops.
        for (const QByteArray &pid : f.readAll().simplified().split(' '))
            if (!pid.isEmpty())
                found << pid.toLongLong();
    }
    return found;
}

// Which step a tool's command line is.
QString kindOf(qint64 pid)
{
    QFile f(QString("/proc/%1/cmdline").arg(pid));
    // A child that has already exited cannot be opened and gets the empty kind.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // cmdline separates arguments with NUL bytes; spaces let the tests below search the whole
    // line. The first test that matches decides the kind.
    const QByteArray line = f.readAll().replace('\0', ' ');
    if (line.contains("ffprobe"))
        return "ffprobe";
    if (line.contains("frameloom-upscale") || line.contains("realesrgan-ncnn-vulkan"))
        return "upscaler";
    if (line.contains("rawvideo"))
        return "decoder";
    if (line.contains("frames.ffconcat"))
        return "encoder";
    if (line.contains("segments.ffconcat"))
        return "joiner";
    return "other";
}

// Per tool: how long it ran, and the longest span in which its processor
// time did not grow (an upper bound of its silence: output and frames it
// writes count as signs of life too).
struct Watch
{
    struct Tool
    {
        QString kind;
        // -1 lets the first reading count as growth, so a tool's quiet span starts from its first
        // sample.
        qint64 cpuMs = -1;
        qint64 quietSince = 0;
        qint64 longestQuiet = 0;
        qint64 started = 0;
    };
    QMap<qint64, Tool> tools;
    QMap<QString, qint64> longest; // by kind
    // Processes seen per kind. A child first classified moves from "" to its kind, so the count
    // for "" never rises above zero and is never printed.
    QMap<QString, qint64> count;
    QElapsedTimer clock;

    void sample()
    {
        const qint64 now = clock.elapsed();
        const QList<qint64> running = children();
        for (qint64 pid : running) {
            auto it = tools.find(pid);
            if (it == tools.end()) {
                Tool t;
                t.quietSince = t.started = now;
                it = tools.insert(pid, t);
            }
            // Until it has started its program, a child has this one's
            // command line: it is known by the program it runs.
            if (it->kind.isEmpty() || it->kind == "other") {
                const QString kind = kindOf(pid);
                if (kind != it->kind) {
                    count[it->kind] -= 1;
                    count[kind] += 1;
                    it->kind = kind;
                }
            }
            const qint64 cpu = processorTimeMs(pid);
            if (cpu > it->cpuMs) {
                it->cpuMs = cpu;
                it->quietSince = now;
            }
            // Example: time grew at 80 ms, then stayed flat at 100, 120 and 140 ms, so the quiet
            // span is 140 - 80 = 60 ms.
            it->longestQuiet = std::max(it->longestQuiet, now - it->quietSince);
            longest[it->kind] = std::max(longest[it->kind], it->longestQuiet);
        }
        // Pids that are gone are dropped, so a reused pid starts a fresh Tool.
        for (auto it = tools.begin(); it != tools.end();)
            it = running.contains(it.key()) ? std::next(it) : tools.erase(it);
    }
};

} // namespace

int runSilenceBench(const QStringList &args)
{
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    const qsizetype at = args.indexOf("--size");
    const QString size = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString("1280x720");
    QTemporaryDir root;
    const QString r = root.path();
    const QString clip = r + "/clip.mp4";
    // 1.2 s at 25 frames a second is the 30 frames the report names.
    if (!makeClip(clip, "testsrc2=size=" + size + ":rate=25", 1.2))
        return 1;
    Watch watch;
    watch.clock.start();
    const BenchRun run = runClips(tools, r + "/run", {clip}, 300, 20, [&] { watch.sample(); });
    const bool ok = run.ok;
    std::printf("silence: a %s clip of 30 frames, x2, tools in %s: %s in %.1f s\n",
                qPrintable(size), qPrintable(tools), ok ? "completed" : "FAILED",
                double(watch.clock.elapsed()) / 1000.0);
    std::printf("  longest span without processor time, by tool (runs seen):\n");
    for (auto it = watch.longest.cbegin(); it != watch.longest.cend(); ++it)
        if (watch.count.value(it.key()) > 0)
            std::printf("    %-9s %6lld ms (%lld)\n", qPrintable(it.key()), it.value(),
                        watch.count.value(it.key()));
    std::printf("  (the decoder's include its waits for the next chunk, which the runner does "
                "not count)\n");
    return ok ? 0 : 1;
}

} // namespace fl::bench
