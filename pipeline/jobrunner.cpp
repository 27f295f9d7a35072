#include "pipeline/jobrunner.h"

#include "localisation/catalogue.h"
#include "pipeline/doscommand.h"
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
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
    : QObject(parent), m_list(list), m_options(options), m_ui(ui), m_dos(new DosCommand(this)),
      m_ops(&FileOps::system()), m_toolsDir(toolsDir),
      m_dataFolder(withTrailingSeparator(dataFolder)), m_tempFolder(tempFolder)
{
    connect(m_dos, &DosCommand::terminated, this, &JobRunner::DosCommand1Terminated);
    connect(m_dos, &DosCommand::executeError, this, &JobRunner::DosCommand1ExecuteError);
    connect(m_dos, &DosCommand::newLine, this, &JobRunner::DosCommand1NewLine);
}

JobRunner::~JobRunner()
{
    shutdown();
}

void JobRunner::setFileOps(FileOps *ops)
{
    m_ops = ops ? ops : &FileOps::system();
}

void JobRunner::ButtonProcessClick()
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
    if (m_list->count() == 0) {
        m_ui->warning(TranslateText("No image files have been added!"));
        m_ui->showVideosPage();
        return false;
    }
    const QString destination = m_options->destinationText();
    if (destination != TranslateText("Same Folder as Original")) {
        // An empty text would name the working folder; it names no folder.
        const bool named = !destination.trimmed().isEmpty();
        if (named && !QDir(destination).exists())
            QDir().mkpath(destination); // a failure shows in the next check
        if (!named || !QDir(destination).exists()) {
            m_ui->warning(TranslateText("Directory does not exist!"));
            m_ui->focusDestination();
            return false;
        }
        if (!IsDirectoryWritable(destination)) {
            m_ui->warning(TranslateText("Unable to write to directory!"));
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
    m_state.AbortRequested = false;
    m_state.CurrentIndex = 0;
    m_state.StartTick = tickCount();
    m_state.TotalInputBytes = 0;
    m_state.TotalOutputBytes = 0;
    const QString temp = withTrailingSeparator(m_tempFolder);
    m_state.InFramesDir = temp + QStringLiteral("zelmora_in_frames");
    m_state.OutFramesDir = temp + QStringLiteral("zelmora_out_frames");
    m_list->clearStatuses();
    m_videoEncoder.clear();

    m_ui->setMarquee(true);
    const quint64 run = m_run;
    m_ui->processPendingEvents();
    if (run != m_run || !m_running)
        return true; // stopped while the window caught up

    m_state.CurrentStage = 1;
    ResizeVideoAI(m_list->name(0));
    return true;
}

void JobRunner::stop()
{
    if (!m_running)
        return;
    m_state.AbortRequested = true;
    m_running = false;
    m_list->setRunActive(false);
    m_dos->stop();
    m_ui->setButtonRunning(false);
    m_ui->setMarquee(false);
    m_ui->setStatusText(TranslateText("Aborted"));
    emit runEnded(true);
}

void JobRunner::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_state.AbortRequested = true;
    m_running = false;
    if (m_list)
        m_list->setRunActive(false);
    m_dos->disconnect(this);
    m_dos->stopAndWait();
}

void JobRunner::ResizeVideoAI(const QString &inputfile)
{
    m_state.CurrentInputFile = inputfile;
    m_state.TempOutputFile = m_dataFolder + QStringLiteral("temp") + lowerExtensionOf(inputfile);

    switch (m_state.CurrentStage) {
    case 1: {
        m_ui->setStatusText(TranslateText("Decoding in progress, please wait..."));
        // A missing file counts nothing rather than -1.
        const qint64 size = FileSizeOf(inputfile);
        if (size > 0)
            m_state.TotalInputBytes += size;
        m_decoderLines.clear();
        m_frameRate = {};
        if (!prepareFolder(m_state.InFramesDir)) {
            failSoon();
            return;
        }
        execute(decodeCommand(m_toolsDir, ffmpegInputPath(inputfile), m_state.InFramesDir));
        break;
    }
    case 2:
        m_ui->setStatusText(TranslateText("Upscaling in progress, please wait..."));
        if (!prepareFolder(m_state.OutFramesDir)) {
            failSoon();
            return;
        }
        execute(upscaleCommand(m_toolsDir, m_state.InFramesDir, m_state.OutFramesDir));
        break;
    case 3: {
        m_ui->setStatusText(TranslateText("Encoding in progress, please wait..."));
        if (m_videoEncoder.isEmpty())
            m_videoEncoder = chooseVideoEncoder(m_toolsDir);
        // A result left by a stopped or failed encode must never pass for
        // this video's result.
        OsError ignored;
        if (m_ops->exists(m_state.TempOutputFile))
            m_ops->remove(m_state.TempOutputFile, &ignored);
        execute(encodeCommand(m_toolsDir, m_state.OutFramesDir, ffmpegInputPath(inputfile),
                              m_state.TempOutputFile, m_videoEncoder, m_frameRate));
        break;
    }
    default:
        break;
    }
}

void JobRunner::execute(const ToolCommand &command)
{
    m_command = command;
    m_serial = m_dos->execute(command.program, command.arguments);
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
                DosCommand1Terminated(0);
        },
        Qt::QueuedConnection);
}

int JobRunner::countFrames(const QString &folder) const
{
    return int(frameNames(folder).size());
}

bool JobRunner::upscaledEveryFrame() const
{
    const QStringList in = frameNames(m_state.InFramesDir);
    if (in.isEmpty())
        return false;
    for (const QString &name : in) {
        if (FileSizeOf(m_state.OutFramesDir + QLatin1Char('/') + name) <= 0)
            return false;
    }
    return true;
}

bool JobRunner::judgeStage() const
{
    if (m_serial == 0)
        return false; // the stage never got its tool started
    if (m_dos->crashed() || m_dos->exitCode() != 0)
        return false;
    switch (m_state.CurrentStage) {
    case 1:
        return countFrames(m_state.InFramesDir) >= 1;
    case 2:
        return upscaledEveryFrame();
    case 3:
        return FileSizeOf(m_state.TempOutputFile) > 0;
    default:
        return false;
    }
}

void JobRunner::DosCommand1ExecuteError(quint64 serial, const QString &systemText)
{
    if (serial != m_serial || m_shutDown || m_state.AbortRequested)
        return;
    m_ui->setStatusText(QStringLiteral("Error")); // shown untranslated
    const QString title = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    m_ui->errorBox(title, QStringLiteral("EProcessStartError\n") +
                              TranslateText("Error creating Process: %s - (%s)")
                                  .replace(QStringLiteral("%s - (%s)"),
                                           m_command.displayText() + QStringLiteral(" - (") +
                                               systemText + QLatin1Char(')')));
}

void JobRunner::DosCommand1NewLine(const QString &line)
{
    if (m_state.CurrentStage == 1 && m_decoderLines.size() < kDecoderLinesKept)
        m_decoderLines.append(line);
}

void JobRunner::DosCommand1Terminated(quint64 serial)
{
    if (serial != m_serial || m_shutDown)
        return; // the end of a tool of a run that is over
    if (m_state.AbortRequested) {
        m_list->setStatus(m_state.CurrentIndex, TranslateText("Aborted"));
        m_serial = 0;
        ++m_run; // nothing of this run may act any more
        return;
    }
    if (!m_running)
        return;

    const bool stageOk = judgeStage();
    if (m_state.CurrentStage == 1 && stageOk) {
        m_frameRate = frameRateFromDecoderOutput(m_decoderLines);
        m_state.CurrentStage = 2;
        ResizeVideoAI(m_list->name(m_state.CurrentIndex));
        return;
    }
    if (m_state.CurrentStage == 2 && stageOk) {
        m_state.CurrentStage = 3;
        ResizeVideoAI(m_list->name(m_state.CurrentIndex));
        return;
    }
    if (m_state.CurrentStage < 1 || m_state.CurrentStage > 3)
        return;

    m_state.CurrentStage = 4;
    m_serial = 0;
    if (stageOk) {
        QDir(m_state.InFramesDir).removeRecursively();
        QDir(m_state.OutFramesDir).removeRecursively();
    } else {
        // A decode that gave no frames or an upscale that skipped some ends
        // the video here: an encode could only give a truncated result.
        m_ui->warning(TranslateText("Failed to encode video!"));
    }
    finishVideo(stageOk);
}

void JobRunner::finishVideo(bool encoded)
{
    bool completed = false;
    if (encoded) {
        const PlacementOutcome placed =
            PlaceResult(m_state.CurrentInputFile, m_state.TempOutputFile, *m_options, *m_ops);
        if (placed.placed) {
            m_state.TotalOutputBytes += placed.bytes;
            completed = true;
        } else if (!placed.errorText.isEmpty()) {
            QString text = placed.errorText;
            if (!placed.keptResult.isEmpty()) {
                text += QStringLiteral("\n\n") + TranslateText("The enlarged video was kept as:") +
                        QLatin1Char('\n') + QDir::toNativeSeparators(placed.keptResult);
            }
            m_ui->errorBox(QString(), text);
        }
    }
    if (m_shutDown)
        return;

    const int index = m_state.CurrentIndex;
    m_list->setStatus(index, TranslateText(completed ? "Completed" : "Failed"));
    emit videoFinished(index, completed);

    m_state.CurrentIndex = index + 1;
    if (m_state.CurrentIndex < m_list->count()) {
        m_list->setStatus(m_state.CurrentIndex, TranslateText("Processing..."));
        m_state.CurrentStage = 1;
        ResizeVideoAI(m_list->name(m_state.CurrentIndex));
        return;
    }
    m_running = false;
    m_list->setRunActive(false);
    m_ui->runFinished();
    emit runEnded(false);
}

} // namespace fl
