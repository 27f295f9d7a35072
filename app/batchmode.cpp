#include "app/batchmode.h"

#include "app/startup.h"
#include "app/storedoptions.h"

#include "core/datafolder.h"
#include "core/identity.h"
#include "core/inisettings.h"
#include "pipeline/jobrunner.h"
#include "pipeline/partplan.h"
#include "pipeline/runmodel.h"
#include "pipeline/runtexts.h"
#include "pipeline/runui.h"
#include "platform/filenames.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fl {
namespace {

// A progress line at least this often while frames are being worked on.
constexpr qint64 kProgressEveryMs = 10000;

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// A share as a whole percentage, rounded down: "53 %".
QString percentText(double share)
{
    return QStringLiteral("%1 %").arg(int(std::floor(std::clamp(share, 0.0, 1.0) * 100.0)));
}

// A run's text on one line for the scripts that read the lines. Names and
// the words of tools in it are escaped already (filenames.h: escapedText);
// what is left are the text's own line breaks, written out the same way.
QString oneLine(const QString &text)
{
    QString s = text;
    return s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// The batch mode's side of a run: no boxes, a report on standard error for
// each video that failed, and no questions.
class BatchUi : public RunUi
{
public:
    BatchUi(const VideoListModel &list, const RunModel &model) : m_list(list), m_model(model) {}
    void startRefused(StartProblem problem, const QString &detail) override
    {
        err() << RunTexts(RunTexts::Wording::English).startProblemText(problem, detail) << Qt::endl;
    }
    // The window's failure box: which video, where it failed, and what
    // became of the original and the result.
    void videoFailed(int index) override
    {
        err() << RunTexts(RunTexts::Wording::English)
                     .failureReport(m_list.name(index), m_model.video(index).failure)
              << Qt::endl;
    }
    // Nobody to ask: the video fails at once with the cause, and the user can
    // run it again with --originals delete.
    void askDeleteInstead(int, const Failure &, std::function<void(bool)> answer) override
    {
        answer(false);
    }
    void beep() override {}

private:
    const VideoListModel &m_list;
    const RunModel &m_model;
};

// What the batch mode prints, as the run model changes: one line for each
// video, each step and each outcome, and a progress line at least every ten
// seconds. A line is printed when something it says changed, never twice
// for the same change; only the ten-second line may repeat one, to say the
// run is alive. On a terminal the progress line is redrawn in place; into a
// file or a pipe each is a line of its own.
class BatchLines
{
public:
    BatchLines(const VideoListModel &list, const RunModel &model, bool terminal)
        : m_list(list), m_model(model), m_terminal(terminal)
    {
        // Due a little before the ten seconds are up, so that a late
        // event loop still keeps the promise.
        m_heartbeat.setSingleShot(true);
        m_heartbeat.setTimerType(Qt::PreciseTimer);
        m_heartbeat.setInterval(int(kProgressEveryMs - kHeartbeatMarginMs));
        QObject::connect(&m_heartbeat, &QTimer::timeout, &m_heartbeat,
                         [this] { heartbeat(); });
    }

    void videoChanged(int index)
    {
        const VideoRun &v = m_model.video(index);
        if (v.state == VideoRun::State::Waiting)
            return;
        const QString prefix = QStringLiteral("[%1/%2] ").arg(index + 1).arg(m_list.count());
        if (index != m_shown) {
            m_shown = index;
            m_step = -1;
            m_toldResume = false;
            m_told.clear();
            line(prefix + shownPath(m_list.name(index)));
        }
        switch (v.state) {
        case VideoRun::State::Completed:
            // A part of the video with nothing to place: the join comes later.
            if (v.result.isEmpty())
                line(prefix + QStringLiteral("Part done: ") + partText(v.notices));
            else
                line(prefix + QStringLiteral("Completed: ") + shownPath(v.result));
            for (const VideoNotice &n : v.notices)
                line(prefix + QStringLiteral("Note: ") + oneLine(m_texts.noticeText(n)));
            return;
        case VideoRun::State::Failed:
            line(prefix + QStringLiteral("Failed: ") + oneLine(m_texts.failureLine(v.failure)));
            return;
        case VideoRun::State::Skipped:
            line(prefix + QStringLiteral("Skipped: ") + oneLine(m_texts.skipText(v)));
            return;
        case VideoRun::State::Aborted:
            line(prefix + QStringLiteral("Aborted"));
            return;
        case VideoRun::State::Waiting:
        case VideoRun::State::Running:
            break;
        }
        // Known once the video has been read; said once.
        if (!m_toldResume && v.resumedAt > 0 && v.framesTotal > 0) {
            m_toldResume = true;
            line(prefix + m_texts.resumeText(v));
        }
        // A line each time the video reaches another step.
        if (int(v.step) != m_step) {
            m_step = int(v.step);
            progressLine(index, false);
        }
    }

    // The run's figures changed (speed, time left): on a terminal the line
    // follows them; otherwise they wait for the next line.
    void progressChanged()
    {
        if (m_terminal && m_shown >= 0 && m_sinceLine.isValid() && m_sinceLine.elapsed() >= 1000)
            progressLine(m_shown, true);
    }

    // Ends a redrawn progress line before anything else is printed.
    void finishLine()
    {
        if (m_open) {
            out() << Qt::endl;
            m_open = false;
        }
    }

private:
    // A line of the batch's own, ten seconds after the last unless another
    // comes first.
    void line(const QString &text)
    {
        finishLine();
        out() << text << Qt::endl;
        printed();
    }

    void printed()
    {
        m_sinceLine.start();
        m_heartbeat.start();
    }

    void heartbeat()
    {
        if (m_shown >= 0 && m_model.video(m_shown).state == VideoRun::State::Running)
            progressLine(m_shown, true);
        else
            m_heartbeat.start(); // between videos: the next one's lines come soon
    }

    // The progress line of the running video, for a step it has reached:
    // printed unless the same was said before (the upscaler waiting for the
    // decoder between chunks, then going on, says nothing new); `anyway`,
    // the ten-second line and a terminal's redraw are printed regardless.
    void progressLine(int index, bool anyway)
    {
        const VideoRun &v = m_model.video(index);
        if (v.state != VideoRun::State::Running)
            return;
        const QString prefix = QStringLiteral("[%1/%2] ").arg(index + 1).arg(m_list.count());
        // What the row says (a kept result being placed: what the status bar says).
        QString text = v.step == Step::Placing ? m_texts.panelText(v) : m_texts.stepText(v);
        const bool counting =
            v.step == Step::Decoding || v.step == Step::Upscaling || v.step == Step::Encoding;
        if (counting && v.framesTotal > 0)
            text += QStringLiteral(" (%1/%2)").arg(v.framesDone).arg(v.framesTotal);
        if (m_told.contains(text) && !anyway)
            return;
        m_told.insert(text);
        if (counting && v.framesTotal > 0) {
            const RunProgress &p = m_model.progress();
            if (p.framesPerSecond > 0)
                text += QStringLiteral(", %1 frames/s")
                            .arg(QLocale::c().toString(p.framesPerSecond, 'f', 2));
            if (p.secondsLeft >= 0)
                text += QStringLiteral(", %1 left").arg(m_texts.durationText(p.secondsLeft));
            if (p.reusedShare >= 0)
                text += QStringLiteral(", %1 reused").arg(percentText(p.reusedShare));
        }
        text = prefix + text;
        if (m_terminal && counting) {
            // Redrawn in place; the spaces wipe a longer line before it.
            out() << '\r' << text.leftJustified(m_lastWidth) << Qt::flush;
            m_lastWidth = int(text.size());
            m_open = true;
            printed();
        } else {
            line(text);
        }
    }

    static constexpr qint64 kHeartbeatMarginMs = 500;
    // "2/3, frames 100 to 199".
    static QString partText(const QList<VideoNotice> &notices)
    {
        for (const VideoNotice &n : notices) {
            if (n.kind != VideoNotice::PartDone)
                continue;
            if (n.end < 0)
                return n.items.value(0);
            return n.items.value(0) +
                   (n.end > n.first ? QStringLiteral(", frames %1 to %2").arg(n.first).arg(n.end - 1)
                                    : QStringLiteral(", no frames of its own"));
        }
        return {};
    }

    const VideoListModel &m_list;
    const RunModel &m_model;
    const RunTexts m_texts{RunTexts::Wording::English};
    const bool m_terminal;
    int m_shown = -1;
    int m_step = -1;
    bool m_toldResume = false;
    bool m_open = false;
    int m_lastWidth = 0;
    QSet<QString> m_told; // the current video's progress lines so far, without the figures
    QElapsedTimer m_sinceLine;
    QTimer m_heartbeat;
};

} // namespace

bool isBatchCommandLine(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--batch"));
}

bool isTextOnlyCommandLine(const QStringList &arguments)
{
    for (const QString &a : arguments.mid(1)) {
        if (a == QLatin1String("--help") || a == QLatin1String("-h") ||
            a == QLatin1String("--help-all") || a == QLatin1String("--version") ||
            a == QLatin1String("-v"))
            return true;
    }
    return false;
}

int runBatch(const QStringList &arguments)
{
    // Whichever way the batch ends, the jobs it handed to other threads (the
    // folder scan, the clean-up after earlier runs) end before the program
    // does: the data they use is destroyed when it exits.
    struct EndOfBatch
    {
        ~EndOfBatch() { finishBackgroundWork(30000); }
    } endOfBatch;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Enlarges videos with an AI model. Without --batch it opens its window "
                       "with the videos named; with --batch it runs them without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("batch"), QStringLiteral("Run without a window.")});
    parser.addOption({QStringLiteral("action"),
                      QStringLiteral("copies: write each result as a new file; replace: the "
                                     "result takes the original's place."),
                      QStringLiteral("copies|replace")});
    parser.addOption({QStringLiteral("destination"),
                      QStringLiteral("Folder for the copies (default: beside each original)."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("originals"),
                      QStringLiteral("With replace: send originals to the trash, or delete them."),
                      QStringLiteral("trash|delete")});
    parser.addOption({QStringLiteral("upscale-on"),
                      QStringLiteral("auto: the graphics card when there is one; gpu; cpu."),
                      QStringLiteral("auto|gpu|cpu")});
    parser.addOption({QStringLiteral("scale"),
                      QStringLiteral("How many times the width and height (default 2)."),
                      QStringLiteral("2|3|4")});
    parser.addOption({QStringLiteral("precision"),
                      QStringLiteral("On the processor: auto: 16-bit where the processor has "
                                     "it, else exact; exact: 32-bit; int8: 8-bit, faster and "
                                     "nearly exact, where the processor has VNNI, else exact "
                                     "with a note."),
                      QStringLiteral("auto|exact|int8")});
    parser.addOption({QStringLiteral("deinterlace"),
                      QStringLiteral("auto: telecined film back to its own frames, interlaced "
                                     "video one frame per field; off: frames as stored."),
                      QStringLiteral("auto|off")});
    parser.addOption({QStringLiteral("codec"),
                      QStringLiteral("The result's picture: h264 plays everywhere; h265 and av1 "
                                     "are smaller."),
                      QStringLiteral("h264|h265|av1")});
    parser.addOption({QStringLiteral("quality"),
                      QStringLiteral("How much of the enlarged picture is kept, against size."),
                      QStringLiteral("high|balanced|small")});
    parser.addOption({QStringLiteral("part"),
                      QStringLiteral("Enlarge only part K of N of one video, for a task of a "
                                     "cluster; the last part to finish joins the video."),
                      QStringLiteral("K/N")});
    parser.addOption({QStringLiteral("join"),
                      QStringLiteral("Join the parts of one video made with --part, check the "
                                     "result and put it in place.")});
    parser.addOption({QStringLiteral("work-folder"),
                      QStringLiteral("Keep the work in progress here (for --part: a folder every "
                                     "machine sees; default: the data folder's)."),
                      QStringLiteral("DIR")});
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Videos (.%1) and folders to scan.")
                                     .arg(videoExtensions().join(QStringLiteral(" ."))),
                                 QStringLiteral("FILES-OR-FOLDERS..."));
    if (!parser.parse(arguments)) {
        err() << parser.errorText() << Qt::endl;
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        out() << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out() << identity().product << QLatin1Char(' ') << identity().version << Qt::endl;
        return 0;
    }

    // Options it is not given come from settings.ini, as in the window.
    RunOptions options = readStoredOptions(appSettings());

    auto choice = [&](const char *name, const QStringList &allowed, QString *value) {
        if (!parser.isSet(QString::fromLatin1(name)))
            return true;
        *value = parser.value(QString::fromLatin1(name));
        if (allowed.contains(*value))
            return true;
        err() << QStringLiteral("--%1 takes %2, not \"%3\"")
                     .arg(QString::fromLatin1(name), allowed.join(QLatin1Char('|')), *value)
              << Qt::endl;
        return false;
    };
    QString action, originals, upscale, scale, codec, quality, precision, deinterlace;
    if (!choice("action", {QStringLiteral("copies"), QStringLiteral("replace")}, &action) ||
        !choice("originals", {QStringLiteral("trash"), QStringLiteral("delete")}, &originals) ||
        !choice("upscale-on",
                {QStringLiteral("auto"), QStringLiteral("gpu"), QStringLiteral("cpu")}, &upscale) ||
        !choice("scale", {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}, &scale) ||
        !choice("codec", {QStringLiteral("h264"), QStringLiteral("h265"), QStringLiteral("av1")},
                &codec) ||
        !choice("quality",
                {QStringLiteral("high"), QStringLiteral("balanced"), QStringLiteral("small")},
                &quality) ||
        !choice("precision",
                {QStringLiteral("auto"), QStringLiteral("exact"), QStringLiteral("int8")},
                &precision) ||
        !choice("deinterlace", {QStringLiteral("auto"), QStringLiteral("off")}, &deinterlace))
        return kUsageError;
    if (!action.isEmpty())
        options.action = action == QLatin1String("replace") ? ResultAction::ResizeOriginal
                                                            : ResultAction::CreateCopies;
    if (!originals.isEmpty())
        options.sendToRecycleBin = originals == QLatin1String("trash");
    if (upscale == QLatin1String("gpu"))
        options.upscaleOn = UpscaleOn::GraphicsCard;
    else if (upscale == QLatin1String("cpu"))
        options.upscaleOn = UpscaleOn::Processor;
    else if (upscale == QLatin1String("auto"))
        options.upscaleOn = UpscaleOn::Automatic;
    if (!scale.isEmpty())
        options.scale = scale.toInt();
    if (!codec.isEmpty())
        videoCodecFromName(codec, &options.codec);
    if (!quality.isEmpty())
        qualityFromName(quality, &options.quality);
    if (precision == QLatin1String("exact"))
        options.precision = UpscalePrecision::Exact;
    else if (precision == QLatin1String("int8"))
        options.precision = UpscalePrecision::Faster;
    else if (precision == QLatin1String("auto"))
        options.precision = UpscalePrecision::Automatic;
    if (!deinterlace.isEmpty())
        options.deinterlace =
            deinterlace == QLatin1String("off") ? Deinterlace::Off : Deinterlace::Automatic;
    if (parser.isSet(QStringLiteral("destination"))) {
        options.sameFolder = false;
        options.destination = parser.value(QStringLiteral("destination"));
    }
    PartChoice part;
    if (parser.isSet(QStringLiteral("part")) &&
        !PartChoice::fromText(parser.value(QStringLiteral("part")), &part)) {
        err() << QStringLiteral("--part takes K/N with 1 <= K <= N <= %1, not \"%2\"")
                     .arg(kMaxParts)
                     .arg(parser.value(QStringLiteral("part")))
              << Qt::endl;
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("join"))) {
        if (part.isPart()) {
            err() << QStringLiteral("--part and --join are two tasks: give one of them")
                  << Qt::endl;
            return kUsageError;
        }
        part.joinOnly = true;
    }
    QString workRoot;
    if (parser.isSet(QStringLiteral("work-folder"))) {
        workRoot = QDir::cleanPath(QDir(parser.value(QStringLiteral("work-folder"))).absolutePath());
        if (parser.value(QStringLiteral("work-folder")).isEmpty() || !QDir().mkpath(workRoot)) {
            err() << QStringLiteral("--work-folder: cannot make the folder \"%1\"")
                         .arg(oneLine(QDir::toNativeSeparators(workRoot)))
                  << Qt::endl;
            return kUsageError;
        }
    }

    VideoListModel list;
    VideoAdder adder(&list);
    QObject::connect(&adder, &VideoAdder::rejected, &adder, [](const QString &path, FileKind kind) {
        if (kind == FileKind::Regular || kind == FileKind::Missing)
            err() << QStringLiteral("Not a video Frameloom can read: ") << shownPath(path)
                  << Qt::endl;
        else
            err() << QStringLiteral("Left out: ") << shownPath(path) << QStringLiteral(": ")
                  << RunTexts(RunTexts::Wording::English).notAFileText(kind) << Qt::endl;
    });
    adder.addPaths(parser.positionalArguments());
    if (adder.isBusy()) {
        QEventLoop wait;
        QObject::connect(&adder, &VideoAdder::idle, &wait, &QEventLoop::quit);
        wait.exec();
    }

    const RunTexts english(RunTexts::Wording::English);
    if (appSettings().unreadableFileSetAside())
        err() << QStringLiteral("The settings could not be read and are back to their defaults. "
                                "The old file was kept as %1.")
                     .arg(shownPath(appSettings().badCopyPath()))
              << Qt::endl;
    for (const RecoveryNotice &notice : recoverInterruptedPlacements(dataFolder()))
        err() << english.recoveryText(notice) << Qt::endl;

    RunModel model(&list);
    BatchUi ui(list, model);
    const QString toolsDir = QCoreApplication::applicationDirPath() + QStringLiteral("/realesrgan");
    JobRunner runner(
        &list, &model, [options] { return options; }, &ui, toolsDir, dataFolder(),
        QDir::tempPath());
    if (!workRoot.isEmpty())
        runner.setWorkRoot(workRoot);
    runner.cleanUpAfterEarlierRuns();

    BatchLines lines(list, model, standardOutputIsTerminal());
    QObject::connect(&model, &RunModel::videoChanged, &model,
                     [&](int index) { lines.videoChanged(index); });
    QObject::connect(&model, &RunModel::progressChanged, &model, [&] { lines.progressChanged(); });
    bool interrupted = false;
    QEventLoop loop;
    QObject::connect(&model, &RunModel::runEnded, &loop, &QEventLoop::quit);
    // Ctrl+C, and a reader that went away (`| head`): the tool is stopped,
    // the original stays and the next run resumes.
    onInterrupt(&runner, [&] {
        if (interrupted)
            return;
        interrupted = true;
        lines.finishLine();
        err() << QStringLiteral("Aborted") << Qt::endl;
        runner.stop();
    });
    if (list.count() == 0) {
        err() << QStringLiteral("No video to enlarge: name videos, or folders that hold them.")
              << Qt::endl;
        return kUsageError;
    }
    if (part.isShared() && list.count() != 1) {
        err() << QStringLiteral("%1 works on one video; %2 were named")
                     .arg(part.joinOnly ? QStringLiteral("--join") : QStringLiteral("--part"))
                     .arg(list.count())
              << Qt::endl;
        return kUsageError;
    }
    runner.setPart(part);
    // Start's own checks (the destination) say why on standard error.
    if (!runner.start())
        return kUsageError;
    loop.exec();
    lines.finishLine();
    if (interrupted)
        return kInterrupted;

    const RunSummary &sum = model.summary();
    out() << QStringLiteral("Processed Videos: ") << sum.videoCount << Qt::endl;
    out() << QStringLiteral("Failed: ") << sum.failures.size() << Qt::endl;
    if (sum.skipped > 0)
        out() << QStringLiteral("Skipped: ") << sum.skipped << Qt::endl;
    out() << QStringLiteral("Elapsed Time: ")
          << sum.elapsedText(QStringLiteral("seconds"), QLocale::c()) << Qt::endl;
    if (sum.showSizeChange())
        out() << sum.sizeCaptionKey() << QLatin1Char(' ') << sum.sizeChangeText(QLocale::c())
              << Qt::endl;
    if (sum.reusedShare >= 0)
        out() << QStringLiteral("Reused from the frame before: ") << percentText(sum.reusedShare)
              << Qt::endl;
    for (const FailedVideo &f : sum.failures)
        out() << shownPath(f.path) << QStringLiteral(": ") << oneLine(english.failureLine(f.failure))
              << Qt::endl;
    return int(std::min<qsizetype>(sum.failures.size(), 125));
}

} // namespace fl
