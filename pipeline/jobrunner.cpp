#include "pipeline/jobrunner.h"

#include "localisation/catalogue.h"
#include "pipeline/backgroundwork.h"
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
#include "platform/fileutil.h"
#include "platform/ticks.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cmath>

namespace fl {
namespace {

// How long the speed is averaged over.
constexpr qint64 kSpeedWindowMs = 30000;

int percentOf(double fraction)
{
    return int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

} // namespace

QString videoStatusText(const VideoProgress &p)
{
    const int percent = percentOf(p.fraction);
    switch (p.stage) {
    case VideoProgress::Preparing:
        break;
    case VideoProgress::Decoding:
        return translateText("Decoding %1 %").arg(percent);
    case VideoProgress::Upscaling:
        return translateText("Upscaling %1 %").arg(percent);
    case VideoProgress::Encoding:
        return translateText("Encoding %1 %").arg(percent);
    case VideoProgress::Joining:
        return translateText("Joining...");
    }
    return translateText("Processing...");
}

QString resumeStatusText(const VideoProgress &p)
{
    return translateText("Resuming at %1 %")
        .arg(percentOf(double(p.resumedAt) / double(std::max<qint64>(1, p.framesTotal))));
}

JobRunner::JobRunner(VideoListModel *list, const RunOptions *options, RunUi *ui,
                     const QString &toolsDir, const QString &dataFolder, const QString &tempFolder,
                     QObject *parent)
    : QObject(parent), m_list(list), m_options(options), m_ui(ui),
      m_background(new BackgroundWork(this)), m_ops(&FileOps::system()), m_toolsDir(toolsDir),
      m_dataFolder(withTrailingSeparator(dataFolder)), m_tempFolder(tempFolder),
      m_gpuProbe(probeUpscalerChoice)
{
}

JobRunner::~JobRunner()
{
    shutdown();
}

void JobRunner::setFileOps(FileOps *ops)
{
    m_ops = ops ? ops : &FileOps::system();
}

void JobRunner::setChunkLimits(qint64 budgetBytes, int maxFrames)
{
    m_chunkBudget = budgetBytes;
    m_maxChunkFrames = maxFrames;
}

void JobRunner::setGpuProbe(std::function<UpscalerChoice()> probe)
{
    m_gpuProbe = std::move(probe);
    m_choiceKnown = false;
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
    QString error;
    if (!m_runFolder.create(m_tempFolder, &error)) {
        m_ui->warning(translateText("Unable to write to directory!") + QStringLiteral("\n\n") +
                      error);
        return false;
    }

    ++m_run;
    m_running = true;
    m_list->setRunActive(true);
    m_state = RunState{};
    m_state.startTick = tickCount();
    m_list->clearStatuses();
    m_frameEstimates = QList<qint64>(m_list->count(), 0);
    m_framesBefore = 0;
    m_framesEnlargedBefore = 0;
    m_speedSamples.clear();
    m_framesPerSecond = 0;
    m_speedClock.start();
    m_ui->setButtonRunning(true);
    m_ui->setStatusText(translateText("Processing..."));
    m_ui->setProgress(RunProgress{});
    prepareThenBegin();
    return true;
}

void JobRunner::prepareThenBegin()
{
    // What enlarges the frames and what encodes them is asked once, away
    // from the GUI thread (the Vulkan loader and ffmpeg take a moment).
    const quint64 run = m_run;
    if (!m_choiceKnown) {
        auto probe = m_gpuProbe;
        m_background->run<UpscalerChoice>([probe] { return probe(); },
                                          [this, run](UpscalerChoice found) {
                                              m_choice = found;
                                              m_choiceKnown = true;
                                              if (run == m_run && m_running)
                                                  prepareThenBegin();
                                          });
        return;
    }
    if (m_videoEncoder.isEmpty()) {
        const QString toolsDir = m_toolsDir;
        m_background->run<QString>([toolsDir] { return chooseVideoEncoder(toolsDir); },
                                   [this, run](QString encoder) {
                                       m_videoEncoder = encoder;
                                       if (run == m_run && m_running)
                                           prepareThenBegin();
                                   });
        return;
    }
    beginVideo();
}

void JobRunner::beginVideo()
{
    const int index = m_state.currentIndex;
    const QString path = m_list->name(index);
    m_state.currentInputFile = path;
    if (index > 0)
        m_list->setStatus(index, translateText("Processing..."));
    m_ui->setStatusText(translateText("Processing..."));
    m_lastProgress = VideoProgress{};

    VideoJob::Setup setup;
    setup.toolsDir = m_toolsDir;
    // The user may insist on either upscaler; Automatic takes what was found.
    switch (m_options->upscaleOn()) {
    case UpscaleOn::GraphicsCard:
        setup.upscaler = Upscaler::VulkanTool;
        break;
    case UpscaleOn::Processor:
        setup.upscaler = Upscaler::ProcessorTool;
        break;
    case UpscaleOn::Automatic:
        setup.upscaler = m_choice.upscaler;
        break;
    }
    setup.videoEncoder = m_videoEncoder;
    setup.inFolder = m_runFolder.inFolder();
    setup.outFolder = m_runFolder.outFolder();
    setup.workRoot = workRoot();
    setup.targetFolder = resultFolderFor(*m_options, path);
    OsError error;
    if (!m_ops->canCreateFileIn(setup.targetFolder, &error)) {
        // Told now, not after hours of enlarging. Queued, so that a long
        // list of such videos does not nest one call in the next.
        const QString cause = translateText("Unable to write to directory!") + QLatin1Char(' ') +
                              QDir::toNativeSeparators(setup.targetFolder) + QLatin1Char('\n') +
                              error.text();
        const quint64 run = m_run;
        QTimer::singleShot(0, this, [this, run, cause] {
            if (run != m_run || !m_running || m_shutDown)
                return;
            m_ui->reportFailure(failureText("Preparing", cause));
            finishVideo(false, translateText("Preparing") + QStringLiteral(": ") + cause);
        });
        return;
    }
    setup.chunkBudgetBytes = m_chunkBudget;
    setup.maxChunkFrames = m_maxChunkFrames;
    m_job = std::make_unique<VideoJob>(setup, path);
    connect(m_job.get(), &VideoJob::progress, this, &JobRunner::jobProgress);
    connect(m_job.get(), &VideoJob::finished, this, &JobRunner::jobFinished);
    m_job->start();
}

void JobRunner::jobProgress(const VideoProgress &p)
{
    if (!m_running)
        return;
    const int index = m_state.currentIndex;
    if (index < m_frameEstimates.size() && p.framesTotal > 0)
        m_frameEstimates[index] = p.framesTotal;
    const bool stillResuming =
        p.resumedAt > 0 && p.framesEnlarged == 0 && p.stage != VideoProgress::Joining;
    QString panel;
    if (stillResuming) {
        panel = translateText("Decoding in progress, please wait...");
    } else {
        switch (p.stage) {
        case VideoProgress::Preparing:
            panel = translateText("Processing...");
            break;
        case VideoProgress::Decoding:
            panel = translateText("Decoding in progress, please wait...");
            break;
        case VideoProgress::Upscaling:
            panel = translateText("Upscaling in progress, please wait...");
            break;
        case VideoProgress::Encoding:
        case VideoProgress::Joining:
            panel = translateText("Encoding in progress, please wait...");
            break;
        }
    }
    m_list->setStatus(index, stillResuming ? resumeStatusText(p) : videoStatusText(p));
    m_ui->setStatusText(panel);
    m_lastProgress = p;
    emit videoProgress(index, p);
    updateSpeed(m_framesEnlargedBefore + p.framesEnlarged);
    publishProgress(p.framesTotal > 0 ? p.fraction : -1);
}

void JobRunner::updateSpeed(qint64 framesEnlarged)
{
    const qint64 now = m_speedClock.elapsed();
    m_speedSamples.append({now, framesEnlarged});
    while (m_speedSamples.size() > 2 && now - m_speedSamples.at(1).first > kSpeedWindowMs)
        m_speedSamples.removeFirst();
    const auto &first = m_speedSamples.first();
    const qint64 spanMs = now - first.first;
    const qint64 frames = framesEnlarged - first.second;
    if (spanMs >= 2000 && frames > 0)
        m_framesPerSecond = double(frames) * 1000.0 / double(spanMs);
}

void JobRunner::publishProgress(double videoFraction)
{
    RunProgress r;
    r.video = videoFraction;
    r.device = m_choice.device;
    const int index = m_state.currentIndex;
    const int count = int(m_frameEstimates.size());
    // Videos not probed yet count as many frames as the average of those that were.
    qint64 known = 0;
    int knownCount = 0;
    for (qint64 e : std::as_const(m_frameEstimates)) {
        if (e > 0) {
            known += e;
            ++knownCount;
        }
    }
    if (knownCount > 0) {
        const double average = double(known) / knownCount;
        double total = 0;
        for (qint64 e : std::as_const(m_frameEstimates))
            total += e > 0 ? double(e) : average;
        const double current = index < count ? double(m_frameEstimates.value(index)) : 0;
        const double done = double(m_framesBefore) + std::max(0.0, videoFraction) * current;
        r.batch = total > 0 ? std::clamp(done / total, 0.0, 1.0) : -1;
        r.framesPerSecond = m_framesPerSecond;
        if (m_framesPerSecond > 0 && total > done)
            r.secondsLeft = qint64(std::ceil((total - done) / m_framesPerSecond));
    }
    m_ui->setProgress(r);
}

QString JobRunner::failureText(const QString &stageKey, const QString &cause) const
{
    return translateText("Failed to encode video!") + QStringLiteral("\n\n") +
           QDir::toNativeSeparators(m_state.currentInputFile) + QLatin1Char('\n') +
           translateText(stageKey) + QStringLiteral(": ") + cause + QLatin1Char('\n') +
           translateText("The original was kept.");
}

void JobRunner::jobFinished(const VideoOutcome &outcome)
{
    if (!m_running || !m_job)
        return;
    if (!outcome.ok) {
        const QString reason = translateText(outcome.stage) + QStringLiteral(": ") + outcome.cause;
        m_ui->reportFailure(failureText(outcome.stage, outcome.cause));
        finishVideo(false, reason);
        return;
    }
    // The copy of a large result takes seconds: it runs on a worker thread,
    // with the options as they are now.
    m_ui->setStatusText(translateText("Processing..."));
    const PlacementChoice choice = PlacementChoice::from(*m_options, m_dataFolder);
    const QString input = m_state.currentInputFile;
    const QString result = outcome.result;
    const qint64 inputBytes = fileSizeOf(input);
    FileOps *ops = m_ops;
    const quint64 run = m_run;
    const QStringList dropped = outcome.dropped;
    m_placing = true;
    m_background->run<PlacementOutcome>(
        [input, result, choice, ops] { return placeResult(input, result, choice, *ops); },
        [this, run, inputBytes, dropped](PlacementOutcome placed) {
            if (placed.placed) {
                m_state.totalInputBytes += std::max<qint64>(0, inputBytes);
                if (!dropped.isEmpty()) {
                    const int index = m_state.currentIndex;
                    m_list->setStatus(index, m_list->status(index),
                                      translateText("Not kept:") + QLatin1Char(' ') +
                                          dropped.join(QStringLiteral(", ")));
                }
            }
            placementDone(run, placed);
        });
}

void JobRunner::placementDone(quint64 run, const PlacementOutcome &placed)
{
    m_placing = false;
    if (placed.placed) {
        m_state.totalOutputBytes += placed.bytes;
        if (m_job)
            m_job->workFolder().remove();
    }
    QString reason;
    if (!placed.placed) {
        // The placement's own text names the file, the cause, and where the
        // original and the result are.
        reason = translateText("Placing") + QStringLiteral(": ") +
                 (placed.cause.isEmpty() ? placed.errorText : placed.cause);
        m_ui->reportFailure(translateText("Failed to encode video!") + QStringLiteral("\n\n") +
                            placed.errorText);
    }
    if (m_shutDown)
        return;
    if (run != m_run || !m_running) {
        // Stopped while the result was being placed: the video itself is done.
        m_list->setStatus(m_state.currentIndex,
                          translateText(placed.placed ? "Completed" : "Failed"), reason);
        m_job.reset();
        m_runFolder.remove();
        return;
    }
    finishVideo(placed.placed, placed.placed ? placed.target : reason);
}

void JobRunner::finishVideo(bool completed, const QString &detail)
{
    const int index = m_state.currentIndex;
    // A completed row keeps its note on streams that were not kept.
    m_list->setStatus(index, translateText(completed ? "Completed" : "Failed"),
                      completed ? m_list->statusDetail(index) : detail);
    if (completed)
        ++m_state.completed;
    else
        m_state.failures.append({m_state.currentInputFile, detail});
    if (m_job) {
        m_framesEnlargedBefore += m_lastProgress.framesEnlarged;
        m_job.reset();
    }
    if (index < m_frameEstimates.size())
        m_framesBefore += m_frameEstimates.at(index);
    emit videoFinished(index, completed, detail);

    m_state.currentIndex = index + 1;
    // Videos added meanwhile join the run.
    while (m_frameEstimates.size() < m_list->count())
        m_frameEstimates.append(0);
    if (m_state.currentIndex < m_list->count()) {
        publishProgress(0);
        beginVideo();
        return;
    }
    endRun();
}

void JobRunner::endRun()
{
    m_running = false;
    m_list->setRunActive(false);
    m_runFolder.remove();
    RunSummary summary;
    summary.videoCount = m_state.completed;
    summary.elapsedMs = ticksSince(m_state.startTick);
    summary.totalInputBytes = m_state.totalInputBytes;
    summary.totalOutputBytes = m_state.totalOutputBytes;
    summary.failures = m_state.failures;
    m_ui->runFinished(summary);
    emit runEnded(false);
}

void JobRunner::stop()
{
    if (!m_running)
        return;
    m_state.abortRequested = true;
    m_running = false;
    m_list->setRunActive(false);
    if (!m_placing) {
        if (m_job) {
            // The finished segments stay in the video's work folder.
            m_job->stop();
            m_job.reset();
        }
        m_list->setStatus(m_state.currentIndex, translateText("Aborted"));
        m_runFolder.remove();
    }
    m_ui->setButtonRunning(false);
    m_ui->setProgress(RunProgress{0, 0, 0, -1, {}});
    m_ui->setStatusText(translateText("Aborted"));
    emit runEnded(true);
}

void JobRunner::cleanUpAfterEarlierRuns()
{
    const QString temp = m_tempFolder;
    const QString work = workRoot();
    m_background->run<bool>(
        [temp, work] {
            RunFolder::removeLeftovers(temp);
            WorkFolder::removeStale(work, 7);
            return true;
        },
        [](bool) {});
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
    if (m_job) {
        m_job->stop();
        m_job.reset();
    }
    m_background->waitForDone();
    m_runFolder.remove();
}

} // namespace fl
