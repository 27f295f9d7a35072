#include "app/batchmode.h"

#include "app/startup.h"
#include "app/storedoptions.h"

#include "core/datafolder.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "pipeline/jobrunner.h"
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
#include "platform/interrupt.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <cstdio>

namespace fl {
namespace {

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

// Progress as lines on standard output.
class BatchUi : public RunUi
{
public:
    void setStatusText(const QString &) override {}
    void setButtonRunning(bool) override {}
    void setProgress(const RunProgress &) override {}
    void showVideosPage() override {}
    void focusDestination() override {}
    void warning(const QString &text) override { err() << text << Qt::endl; }
    // The window's failure box: which video, where it failed, and what became
    // of the original and the result. Standard output has the short line.
    void reportFailure(const QString &text) override { err() << text << Qt::endl; }
    void beep() override {}
    void runFinished(const RunSummary &s) override { summary = s; }

    RunSummary summary;
};

// A reason of several lines (the system's number, then its words) on one,
// so that each outcome stays one line for the scripts that read them.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The row's status, with the frames done while frames are being worked on.
QString stageLine(const VideoProgress &p)
{
    QString text = videoStatusText(p);
    const bool counting = p.stage == VideoProgress::Decoding ||
                          p.stage == VideoProgress::Upscaling || p.stage == VideoProgress::Encoding;
    if (counting && p.framesTotal > 0) {
        const qint64 done = qint64(p.fraction * double(p.framesTotal));
        text += QStringLiteral(" (%1/%2)").arg(done).arg(p.framesTotal);
    }
    return text;
}

} // namespace

bool isBatchCommandLine(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--batch"));
}

int runBatch(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Enlarges videos to twice their width and height, without a window."));
    parser.addHelpOption();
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
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Videos (.mp4, .avi) and folders to scan."),
                                 QStringLiteral("FILES-OR-FOLDERS..."));
    if (!parser.parse(arguments)) {
        err() << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        return 0;
    }

    // Options it is not given come from settings.ini, as in the window.
    StoredOptions options = StoredOptions::read(appSettings());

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
    QString action, originals, upscale;
    if (!choice("action", {QStringLiteral("copies"), QStringLiteral("replace")}, &action) ||
        !choice("originals", {QStringLiteral("trash"), QStringLiteral("delete")}, &originals) ||
        !choice("upscale-on",
                {QStringLiteral("auto"), QStringLiteral("gpu"), QStringLiteral("cpu")}, &upscale))
        return 2;
    if (!action.isEmpty())
        options.resultAction = action == QLatin1String("replace") ? ResultAction::ResizeOriginal
                                                                  : ResultAction::CreateCopies;
    if (!originals.isEmpty())
        options.recycle = originals == QLatin1String("trash");
    if (upscale == QLatin1String("gpu"))
        options.where = UpscaleOn::GraphicsCard;
    else if (upscale == QLatin1String("cpu"))
        options.where = UpscaleOn::Processor;
    else if (upscale == QLatin1String("auto"))
        options.where = UpscaleOn::Automatic;
    if (parser.isSet(QStringLiteral("destination")))
        options.destination = parser.value(QStringLiteral("destination"));

    VideoListModel list;
    VideoAdder adder(&list);
    adder.addPaths(parser.positionalArguments());
    if (adder.isBusy()) {
        QEventLoop wait;
        QObject::connect(&adder, &VideoAdder::idle, &wait, &QEventLoop::quit);
        wait.exec();
    }

    for (const QString &notice : startUpNotices())
        err() << notice << Qt::endl;

    BatchUi ui;
    const QString toolsDir = QCoreApplication::applicationDirPath() + QStringLiteral("/realesrgan");
    JobRunner runner(&list, &options, &ui, toolsDir, dataFolder(), QDir::tempPath());
    runner.cleanUpAfterEarlierRuns();

    const int count = list.count();
    bool interrupted = false;
    int shown = -1;
    int lastStage = -1;
    bool toldResume = false;
    QObject::connect(
        &runner, &JobRunner::videoProgress, &runner, [&](int index, const VideoProgress &p) {
            const QString prefix = QStringLiteral("[%1/%2] ").arg(index + 1).arg(count);
            if (index != shown) {
                shown = index;
                lastStage = -1;
                toldResume = false;
                out() << prefix << QDir::toNativeSeparators(list.name(index)) << Qt::endl;
            }
            // Known once the video has been read.
            if (!toldResume && p.resumedAt > 0 && p.framesTotal > 0) {
                toldResume = true;
                out() << prefix << resumeStatusText(p) << Qt::endl;
            }
            // One line each time the video reaches another step.
            if (int(p.stage) == lastStage)
                return;
            lastStage = int(p.stage);
            if (p.resumedAt > 0 && p.stage == VideoProgress::Preparing)
                return;
            out() << prefix << stageLine(p) << Qt::endl;
        });
    QObject::connect(
        &runner, &JobRunner::videoFinished, &runner,
        [&](int index, bool completed, const QString &detail) {
            const QString prefix = QStringLiteral("[%1/%2] ").arg(index + 1).arg(count);
            if (index != shown) { // failed before its first step
                shown = index;
                out() << prefix << QDir::toNativeSeparators(list.name(index)) << Qt::endl;
            }
            out() << prefix << translateText(completed ? "Completed" : "Failed")
                  << QStringLiteral(": ") << oneLine(QDir::toNativeSeparators(detail)) << Qt::endl;
            // Streams the result's file type could not hold.
            const QString note = list.statusDetail(index);
            if (completed && !note.isEmpty())
                out() << prefix << note << Qt::endl;
        });
    QEventLoop loop;
    QObject::connect(&runner, &JobRunner::runEnded, &loop, &QEventLoop::quit);
    onInterrupt(&runner, [&] {
        interrupted = true;
        err() << translateText("Aborted") << Qt::endl;
        runner.stop();
    });
    if (!runner.start())
        return 2;
    loop.exec();
    if (interrupted)
        return 130;

    const RunSummary &sum = ui.summary;
    out() << translateText("Processed Videos:") << QLatin1Char(' ') << sum.videoCount << Qt::endl;
    out() << translateText("Failed:") << QLatin1Char(' ') << sum.failures.size() << Qt::endl;
    out() << translateText("Elapsed Time:") << QLatin1Char(' ')
          << sum.elapsedText(translateText("seconds")) << Qt::endl;
    if (sum.showSizeChange())
        out() << translateText(sum.sizeCaptionKey()) << QLatin1Char(' ') << sum.sizeChangeText()
              << Qt::endl;
    for (const FailedVideo &f : sum.failures)
        out() << QDir::toNativeSeparators(f.path) << QStringLiteral(": ") << oneLine(f.reason)
              << Qt::endl;
    return int(std::min<qsizetype>(sum.failures.size(), 125));
}

} // namespace fl
