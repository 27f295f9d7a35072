#include "pipeline/jobrunner.h"

#include "localisation/catalogue.h"
#include "pipeline/backgroundwork.h"
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
#include "pipeline/toolprocess.h"
#include "platform/fileutil.h"
#include "platform/ticks.h"
#include "videolist/videolistmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace fl {
namespace {

// The decoder's report of its input comes first; what follows is progress.
constexpr int kDecoderLinesKept = 400;

QString lowerExtensionOf(const QString &path)
{
    const QString name = QFileInfo(QDir::fromNativeSeparators(path)).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

QStringList frameNames(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("frame*.jpg")}, QDir::Files, QDir::Name);
}

// A video path as ffmpeg must get it: absolute, so that a name such as
// "concat:x.mp4" or "-y.mp4" can never be read as a protocol or an option.
QString ffmpegInputPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

JobRunner::JobRunner(VideoListModel *list, const RunOptions *options, RunUi *ui,
                     const QString &toolsDir, const QString &dataFolder, const QString &tempFolder,
                     QObject *parent)
    : QObject(parent), m_list(list), m_options(options), m_ui(ui), m_tool(new ToolProcess(this)),
      m_background(new BackgroundWork(this)), m_ops(&FileOps::system()), m_toolsDir(toolsDir),
      m_dataFolder(withTrailingSeparator(dataFolder)), m_tempFolder(tempFolder)
{
    connect(m_tool, &ToolProcess::finished, this, &JobRunner::stageEnded);
    connect(m_tool, &ToolProcess::startFailed, this, &JobRunner::toolStartFailed);
    connect(m_tool, &ToolProcess::outputLine, this, &JobRunner::toolOutputLine);
}

JobRunner::~JobRunner()
{
    shutdown();
}

void JobRunner::setFileOps(FileOps *ops)
{
    m_ops = ops ? ops : &FileOps::system();
}

void JobRunner::startOrStop()
{
    if (m_running)
        stop();
    else
        start();
}

bool JobRunner::start()
{
    if (m_running || m_shutDown)
        return false;
    if (m_placing) {
        // The stopped run's last result is still being put in place.
        m_ui->beep();
        return false;
    }
    if (m_list->count() == 0) {
        m_ui->warning(translateText("No image files have been added!"));
        m_ui->showVideosPage();
        return false;
    }
    if (!m_options->destinationIsSameFolder()) {
        const QString destination = m_options->destinationFolder();
        // An empty text would name the working folder; it names no folder.
        const bool named = !destination.trimmed().isEmpty();
        if (named && !QDir(destination).exists())
            QDir().mkpath(destination); // a failure shows in the next check
        if (!named || !QDir(destination).exists()) {
            m_ui->warning(translateText("Directory does not exist!"));
            m_ui->focusDestination();
            return false;
        }
        if (!isDirectoryWritable(destination)) {
            m_ui->warning(translateText("Unable to write to directory!"));
            m_ui->focusDestination();
            return false;
        }
    }

    m_ui->setButtonRunning(true);
    ++m_run;
    // A stopped tool whose end is still on its way belongs to the old run.
    m_serial = 0;
    m_running = true;
    m_list->setRunActive(true);
    m_state.abortRequested = false;
    m_state.currentIndex = 0;
    m_state.startTick = tickCount();
    m_state.totalInputBytes = 0;
    m_state.totalOutputBytes = 0;
    const QString temp = withTrailingSeparator(m_tempFolder);
    m_state.inFramesDir = temp + QStringLiteral("zelmora_in_frames");
    m_state.outFramesDir = temp + QStringLiteral("zelmora_out_frames");
    m_list->clearStatuses();
    m_videoEncoder.clear();
    m_ui->setMarquee(true);

    m_state.stage = RunState::Decode;
    startStage(m_list->name(0));
    return true;
}

void JobRunner::stop()
{
    if (!m_running)
        return;
    m_state.abortRequested = true;
    m_running = false;
    m_list->setRunActive(false);
    if (m_tool->isRunning()) {
        m_tool->stop(); // the tool's end marks the video
    } else if (!m_placing) {
        // Between two tools (the encoder query, a queued failure): nothing
        // will report an end any more.
        m_list->setStatus(m_state.currentIndex, translateText("Aborted"));
        m_serial = 0;
        ++m_run;
    }
    m_ui->setButtonRunning(false);
    m_ui->setMarquee(false);
    m_ui->setStatusText(translateText("Aborted"));
    emit runEnded(true);
}

void JobRunner::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_state.abortRequested = true;
    m_running = false;
    if (m_list)
        m_list->setRunActive(false);
    m_tool->disconnect(this);
    m_tool->stopAndWait();
    m_background->waitForDone();
}

void JobRunner::startStage(const QString &inputFile)
{
    m_state.currentInputFile = inputFile;
    m_state.tempOutputFile = m_dataFolder + QStringLiteral("temp") + lowerExtensionOf(inputFile);

    switch (m_state.stage) {
    case RunState::Decode: {
        m_ui->setStatusText(translateText("Decoding in progress, please wait..."));
        // A missing file counts nothing rather than -1.
        const qint64 size = fileSizeOf(inputFile);
        if (size > 0)
            m_state.totalInputBytes += size;
        m_decoderLines.clear();
        m_frameRate = {};
        if (!prepareFolder(m_state.inFramesDir)) {
            failSoon();
            return;
        }
        execute(decodeCommand(m_toolsDir, ffmpegInputPath(inputFile), m_state.inFramesDir));
        break;
    }
    case RunState::Upscale:
        m_ui->setStatusText(translateText("Upscaling in progress, please wait..."));
        if (!prepareFolder(m_state.outFramesDir)) {
            failSoon();
            return;
        }
        execute(upscaleCommand(m_toolsDir, m_state.inFramesDir, m_state.outFramesDir));
        break;
    case RunState::Encode: {
        m_ui->setStatusText(translateText("Encoding in progress, please wait..."));
        if (m_videoEncoder.isEmpty()) {
            chooseEncoderThenEncode();
            return;
        }
        // A result left by a stopped or failed encode must never pass for
        // this video's result.
        OsError ignored;
        if (m_ops->exists(m_state.tempOutputFile))
            m_ops->remove(m_state.tempOutputFile, &ignored);
        execute(encodeCommand(m_toolsDir, m_state.outFramesDir, ffmpegInputPath(inputFile),
                              m_state.tempOutputFile, m_videoEncoder, m_frameRate));
        break;
    }
    default:
        break;
    }
}

void JobRunner::chooseEncoderThenEncode()
{
    // Asking ffmpeg for its encoders takes a moment; the window goes on.
    m_serial = 0;
    const quint64 run = m_run;
    const QString toolsDir = m_toolsDir;
    m_background->run<QString>([toolsDir] { return chooseVideoEncoder(toolsDir); },
                               [this, run](QString encoder) {
                                   if (run != m_run || m_shutDown || !m_running)
                                       return;
                                   m_videoEncoder = encoder;
                                   startStage(m_state.currentInputFile);
                               });
}

void JobRunner::execute(const ToolCommand &command)
{
    m_command = command;
    m_serial = m_tool->start(command.program, command.arguments);
}

bool JobRunner::prepareFolder(const QString &folder) const
{
    QDir dir(folder);
    if (dir.exists())
        dir.removeRecursively();
    QDir().mkpath(folder);
    // Frames left over from an earlier video must not be counted as this one's.
    return dir.exists() && dir.isEmpty();
}

void JobRunner::failSoon()
{
    // Reported like the end of a tool that could not start, after this call
    // returns, so a long list of failing videos does not nest calls.
    m_serial = 0;
    const quint64 run = m_run;
    QMetaObject::invokeMethod(
        this,
        [this, run] {
            if (run == m_run && m_serial == 0 && !m_shutDown)
                stageEnded(0);
        },
        Qt::QueuedConnection);
}

bool JobRunner::upscaledEveryFrame() const
{
    const QStringList in = frameNames(m_state.inFramesDir);
    if (in.isEmpty())
        return false;
    for (const QString &name : in) {
        if (fileSizeOf(m_state.outFramesDir + QLatin1Char('/') + name) <= 0)
            return false;
    }
    return true;
}

bool JobRunner::judgeStage() const
{
    if (m_serial == 0)
        return false; // the stage never got its tool started
    if (m_tool->crashed() || m_tool->exitCode() != 0)
        return false;
    switch (m_state.stage) {
    case RunState::Decode:
        return !frameNames(m_state.inFramesDir).isEmpty();
    case RunState::Upscale:
        return upscaledEveryFrame();
    case RunState::Encode:
        return fileSizeOf(m_state.tempOutputFile) > 0;
    default:
        return false;
    }
}

void JobRunner::toolStartFailed(quint64 serial, const QString &systemText)
{
    if (serial != m_serial || m_shutDown || m_state.abortRequested)
        return;
    m_ui->setStatusText(QStringLiteral("Error")); // shown untranslated
    const QString title = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    m_ui->reportFailure(title, QStringLiteral("EProcessStartError\n") +
                                   translateText("Error creating Process: %s - (%s)")
                                       .replace(QStringLiteral("%s - (%s)"),
                                                m_command.displayText() + QStringLiteral(" - (") +
                                                    systemText + QLatin1Char(')')));
}

void JobRunner::toolOutputLine(const QString &line)
{
    if (m_state.stage == RunState::Decode && m_decoderLines.size() < kDecoderLinesKept)
        m_decoderLines.append(line);
}

void JobRunner::stageEnded(quint64 serial)
{
    if (serial != m_serial || m_shutDown)
        return; // the end of a tool of a run that is over
    if (m_state.abortRequested) {
        m_list->setStatus(m_state.currentIndex, translateText("Aborted"));
        m_serial = 0;
        ++m_run; // nothing of this run may act any more
        return;
    }
    if (!m_running)
        return;

    const bool stageOk = judgeStage();
    if (m_state.stage == RunState::Decode && stageOk) {
        m_frameRate = frameRateFromDecoderOutput(m_decoderLines);
        m_state.stage = RunState::Upscale;
        startStage(m_list->name(m_state.currentIndex));
        return;
    }
    if (m_state.stage == RunState::Upscale && stageOk) {
        m_state.stage = RunState::Encode;
        startStage(m_list->name(m_state.currentIndex));
        return;
    }
    if (m_state.stage < RunState::Decode || m_state.stage > RunState::Encode)
        return;

    m_state.stage = RunState::Judged;
    m_serial = 0;
    if (!stageOk) {
        // A decode that gave no frames or an upscale that skipped some ends
        // the video here: an encode could only give a truncated result.
        m_ui->reportFailure(QString(), translateText("Failed to encode video!"));
        finishVideo(false);
        return;
    }
    QDir(m_state.inFramesDir).removeRecursively();
    QDir(m_state.outFramesDir).removeRecursively();
    placeAndFinish();
}

void JobRunner::placeAndFinish()
{
    // The copy of a large result takes seconds: it runs on a worker thread,
    // with the options as they are now.
    const PlacementChoice choice = PlacementChoice::from(*m_options);
    const QString input = m_state.currentInputFile;
    const QString result = m_state.tempOutputFile;
    FileOps *ops = m_ops;
    const quint64 run = m_run;
    m_placing = true;
    m_background->run<PlacementOutcome>(
        [input, result, choice, ops] { return placeResult(input, result, choice, *ops); },
        [this, run](PlacementOutcome outcome) { placementDone(run, outcome); });
}

void JobRunner::placementDone(quint64 run, const PlacementOutcome &placed)
{
    m_placing = false;
    if (placed.placed)
        m_state.totalOutputBytes += placed.bytes;
    if (!placed.placed && !placed.errorText.isEmpty()) {
        QString text = placed.errorText;
        if (!placed.keptResult.isEmpty()) {
            text += QStringLiteral("\n\n") + translateText("The enlarged video was kept as:") +
                    QLatin1Char('\n') + QDir::toNativeSeparators(placed.keptResult);
        }
        m_ui->reportFailure(QString(), text);
    }
    if (m_shutDown)
        return;
    if (run != m_run || !m_running) {
        // Stopped while the result was being placed: the video itself is done.
        m_list->setStatus(m_state.currentIndex,
                          translateText(placed.placed ? "Completed" : "Failed"));
        return;
    }
    finishVideo(placed.placed);
}

void JobRunner::finishVideo(bool completed)
{
    const int index = m_state.currentIndex;
    m_list->setStatus(index, translateText(completed ? "Completed" : "Failed"));
    emit videoFinished(index, completed);

    m_state.currentIndex = index + 1;
    if (m_state.currentIndex < m_list->count()) {
        m_list->setStatus(m_state.currentIndex, translateText("Processing..."));
        m_state.stage = RunState::Decode;
        startStage(m_list->name(m_state.currentIndex));
        return;
    }
    m_running = false;
    m_list->setRunActive(false);
    m_ui->runFinished();
    emit runEnded(false);
}

} // namespace fl
