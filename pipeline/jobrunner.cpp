#include "pipeline/jobrunner.h"

#include "pipeline/fileops.h"
#include "pipeline/placedresults.h"
#include "pipeline/placement.h"
#include "pipeline/runui.h"
#include "pipeline/startchecks.h"
#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"
#include "pipeline/toolprocess.h"
#include "platform/backgroundwork.h"
#include "platform/fileutil.h"
#include "platform/namedlock.h"
#include "platform/ticks.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace fl {
namespace {

// How long the shown speed is averaged over.
constexpr qint64 kSpeedWindowMs = 30000;
// How long closing the window waits for a placement under way.
constexpr int kShutdownWaitMs = 30000;

} // namespace

JobRunner::JobRunner(VideoListModel *list, RunModel *model, OptionsSource options, RunUi *ui,
                     const QString &toolsDir, const QString &dataFolder, const QString &tempFolder,
                     QObject *parent)
    : QObject(parent), m_list(list), m_model(model), m_options(std::move(options)), m_ui(ui),
      m_background(new BackgroundWork(this)), m_ops(&FileOps::system()), m_toolsDir(toolsDir),
      m_dataFolder(withTrailingSeparator(dataFolder)), m_tempFolder(tempFolder),
      m_lockFolder(userLockFolder()), m_gpuProbe(probeUpscalerChoice), m_tick(new QTimer(this)),
      m_survey(new ToolProcess(this, ToolPriority::Background))
{
    connect(m_survey, &ToolProcess::finished, this, &JobRunner::surveyed);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, [this] {
        if (m_running && m_job)
            publishProgress();
    });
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

void JobRunner::setWorkRoot(const QString &folder)
{
    m_workRoot = folder;
}

void JobRunner::setPart(const PartChoice &part)
{
    m_part = part;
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
    if (m_running || m_shutDown || !m_list || !m_model)
        return false;
    if (m_placing) {
        // The stopped run's last result is still being put in place.
        m_ui->beep();
        return false;
    }
    if (m_list->count() == 0) {
        m_ui->startRefused(StartProblem::NoVideos, {});
        return false;
    }
    if (const auto problem = checkDestination(m_options())) {
        m_ui->startRefused(*problem, {});
        return false;
    }
    QString error;
    if (!m_runFolder.create(m_tempFolder, &error)) {
        m_ui->startRefused(StartProblem::NoTemporaryFolder, error);
        return false;
    }

    ++m_run;
    m_running = true;
    m_list->setRunActive(true);
    m_summary = RunSummary{};
    m_startTick = tickCount();
    m_seen.clear();
    m_index = -1;
    m_work = QList<double>(m_list->count(), 0.0);
    m_videoWork = QList<VideoWork>(m_list->count());
    m_workDoneBefore = 0;
    m_workResumed = 0;
    m_framesEnlargedBefore = 0;
    m_framesReusedBefore = 0;
    m_reuseReported = false;
    m_speedSamples.clear();
    m_framesPerSecond = 0;
    m_clock.start();
    m_tick->start();
    m_timeLeft.start(0, QThread::idealThreadCount());
    m_model->beginRun(m_list->count());
    m_surveyIndex = 0;
    m_surveyStarted = false;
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
    if (!m_encodersKnown) {
        const QString toolsDir = m_toolsDir;
        m_background->run<EncoderSupport>([toolsDir] { return EncoderSupport::ask(toolsDir); },
                                          [this, run](EncoderSupport support) {
                                              m_encoders = support;
                                              m_encodersKnown = true;
                                              if (run == m_run && m_running)
                                                  prepareThenBegin();
                                          });
        return;
    }
    m_index = 0;
    beginVideo();
}

VideoRun &JobRunner::current()
{
    return m_video;
}

void JobRunner::changed()
{
    if (m_model)
        m_model->setVideo(m_index, m_video);
}

bool JobRunner::takePlan(int index, VideoPlan *plan)
{
    const RunOptions options = m_options();
    VideoPlan s;
    s.index = index;
    s.input = QFileInfo(m_list->name(index)).absoluteFilePath();
    // Asked of the file system without opening anything but a regular file:
    // a named pipe put under the name since it was added never holds the run.
    s.snapshot = FileSnapshot::of(s.input);
    s.identity = s.snapshot.isValid() ? s.snapshot.identity : FileIdentity::of(s.input);
    s.options = options;
    s.placement = PlacementChoice::from(options, m_dataFolder);
    s.resultFolder = resultFolderFor(options, s.input);
    // The user may insist on either upscaler; Automatic takes what was found.
    switch (options.upscaleOn) {
    case UpscaleOn::GraphicsCard:
        s.upscaler = UpscalerTool::VulkanTool;
        break;
    case UpscaleOn::Processor:
        s.upscaler = UpscalerTool::ProcessorTool;
        break;
    case UpscaleOn::Automatic:
        s.upscaler = m_choice.upscaler;
        break;
    }
    s.device = s.upscaler == m_choice.upscaler ? m_choice.device : QString();
    s.encoder = m_encoders.encoderFor(options.codec);
    s.toolsDir = m_toolsDir;
    s.inFolder = m_runFolder.inFolder();
    s.outFolder = m_runFolder.outFolder();
    s.workRoot = workRoot();
    s.lockFolder = m_lockFolder;
    s.chunkBudgetBytes = m_chunkBudget;
    s.maxChunkFrames = m_maxChunkFrames;
    s.guardSeed = m_guardSeed ? *m_guardSeed : QRandomGenerator::global()->generate64();
    s.part = m_part;
    s.silenceLimitMs = m_silenceLimitMs;
    *plan = s;
    return true;
}

void JobRunner::beginVideo()
{
    const int index = m_index;
    takePlan(index, &m_plan);
    m_model->setCurrent(index);
    m_video = VideoRun{};
    m_video.state = VideoRun::State::Running;
    m_video.step = Step::Preparing;
    m_video.resultFolder = m_plan.resultFolder;
    m_lastProgress = VideoProgress{};
    m_trashAnswer = TrashAnswer::NotAsked;
    m_outcome = VideoOutcome{};
    changed();
    publishProgress();
    while (m_seen.size() <= index)
        m_seen.append(FileIdentity{});
    m_seen[index] = m_plan.identity;

    // Each check below ends the video before any work when it fails. They
    // are told through the event loop, so that a long list of such videos
    // does not nest one call in the next.
    auto failNow = [this](const Failure &f) {
        const quint64 run = m_run;
        QTimer::singleShot(0, this, [this, run, f] {
            if (run == m_run && m_running && !m_shutDown)
                failVideo(f);
        });
    };
    Failure f;
    f.step = Step::Preparing;
    f.path = m_plan.input;
    if (!m_plan.identity.isValid()) {
        f.cause = Cause::FileError;
        f.system = OsError::fromCode(ENOENT);
        failNow(f);
        return;
    }
    // Only a regular file is a video: a named pipe would hold the tools
    // that open it for ever.
    if (m_plan.snapshot.kind != FileKind::Regular) {
        f.cause = Cause::NotAFile;
        f.fileKind = m_plan.snapshot.kind;
        failNow(f);
        return;
    }
    // A result this program put in place of its original, listed again (a
    // batch run a second time, also through another name of the file: a
    // symlinked folder, a hard link, or a video of this run placed before
    // it): enlarging it again would make it 4x.
    const PlacedResults placedResults(m_dataFolder);
    if (m_plan.options.action == ResultAction::ResizeOriginal &&
        (!placedResults.placedResultFor(m_plan.input).isEmpty() ||
         placedResults.isPlacedResult(m_plan.input))) {
        const quint64 run = m_run;
        QTimer::singleShot(0, this, [this, run] {
            if (run == m_run && m_running && !m_shutDown)
                skipVideo(SkipReason::AlreadyEnlarged);
        });
        return;
    }
    // The same file named twice (through a link, another spelling of its
    // path) is enlarged once.
    for (int i = 0; i < index; ++i) {
        if (m_seen.at(i).isValid() && m_seen.at(i).sameFile(m_plan.identity)) {
            const quint64 run = m_run;
            QTimer::singleShot(0, this, [this, run, i] {
                if (run == m_run && m_running && !m_shutDown)
                    skipVideo(SkipReason::SameFileAgain, i);
            });
            return;
        }
    }
    if (m_plan.encoder.isEmpty()) {
        f.cause = Cause::EncoderMissing;
        f.detail = videoCodecName(m_plan.options.codec);
        failNow(f);
        return;
    }
    OsError error;
    if (!m_ops->canCreateFileIn(m_plan.resultFolder, &error)) {
        // Told now, not after hours of enlarging.
        f.cause = Cause::CannotWrite;
        f.path = m_plan.resultFolder;
        f.system = error;
        failNow(f);
        return;
    }
    if (const auto problem = checkPlacementPossible(m_plan.placement, m_plan.input)) {
        if (problem->cause == Cause::NoTrash || problem->cause == Cause::TrashNameTooLong) {
            // The user may let this one original be deleted instead; the
            // video is enlarged meanwhile.
            m_trashAnswer = TrashAnswer::Pending;
            m_trashProblem = *problem;
            const quint64 run = m_run;
            m_ui->askDeleteInstead(index, *problem, [this, run, index](bool yes) {
                deleteInsteadAnswered(run, index, yes);
            });
            if (m_trashAnswer == TrashAnswer::Refused)
                return; // answered at once: the video has failed
        } else {
            failNow(*problem);
            return;
        }
    }

    m_job = std::make_unique<VideoJob>(m_plan);
    connect(m_job.get(), &VideoJob::progress, this, &JobRunner::jobProgress);
    connect(m_job.get(), &VideoJob::finished, this, &JobRunner::jobFinished);
    m_job->start();
}

void JobRunner::deleteInsteadAnswered(quint64 run, int index, bool yes)
{
    if (run != m_run || index != m_index || m_trashAnswer != TrashAnswer::Pending)
        return;
    m_trashAnswer = yes ? TrashAnswer::Delete : TrashAnswer::Refused;
    if (yes) {
        m_plan.placement.sendToRecycleBin = false;
        if (!m_outcome.result.isEmpty())
            place(); // the result was waiting for the answer
        return;
    }
    // No way to place the result as chosen: the work stops here. What was
    // enlarged so far stays in the work folder.
    const bool waiting = !m_outcome.result.isEmpty();
    if (m_job && !waiting)
        m_job->stop();
    Failure f = m_trashProblem;
    if (waiting && m_job)
        f.keptResult = m_outcome.result;
    if (m_running && !m_shutDown) {
        // Asked from inside beginVideo when answered at once: fail later.
        const quint64 thisRun = m_run;
        QTimer::singleShot(0, this, [this, thisRun, f] {
            if (thisRun == m_run && m_running && !m_shutDown)
                failVideo(f);
        });
    }
}

void JobRunner::jobProgress(const VideoProgress &p)
{
    if (!m_running)
        return;
    const int index = m_index;
    if (index < m_work.size() && p.framesTotal > 0 && p.frameWidth > 0) {
        m_work[index] = double(p.framesTotal) * p.frameWidth * p.frameHeight;
        VideoWork &w = m_videoWork[index];
        w.frames = p.framesTotal;
        w.width = p.frameWidth;
        w.height = p.frameHeight;
        w.scale = m_plan.scale();
        w.lastChunkFrames = p.lastChunkFrames;
    }
    if (p.resumedAt > 0 && m_lastProgress.resumedAt <= 0 && p.framesTotal > 0)
        m_workResumed += double(p.resumedAt) / double(p.framesTotal) * m_work.value(index);
    m_lastProgress = p;
    m_reuseReported = m_reuseReported || p.reuseReported;
    // Once the run is busy enlarging, a quick look at the videos ahead.
    if (p.upscalerStarted && !m_surveyStarted) {
        m_surveyStarted = true;
        surveyNext();
    }
    VideoRun &v = current();
    v.step = p.step;
    v.fraction = p.fraction;
    v.framesDone = p.framesDone;
    v.framesTotal = p.framesTotal;
    v.resumedAt = p.resumedAt;
    changed();

    // The speed shown: frames enlarged over the last half minute.
    const qint64 now = m_clock.elapsed();
    const qint64 enlarged = m_framesEnlargedBefore + p.framesEnlarged;
    m_speedSamples.append({now, enlarged});
    while (m_speedSamples.size() > 2 && now - m_speedSamples.at(1).first > kSpeedWindowMs)
        m_speedSamples.removeFirst();
    const auto &first = m_speedSamples.first();
    const qint64 spanMs = now - first.first;
    if (spanMs >= 2000 && enlarged > first.second)
        m_framesPerSecond = double(enlarged - first.second) * 1000.0 / double(spanMs);
    publishProgress();
}

double JobRunner::reusedShare() const
{
    const qint64 enlarged =
        m_framesEnlargedBefore + (m_job ? m_lastProgress.framesEnlarged : 0);
    const double reused = m_framesReusedBefore + (m_job ? m_lastProgress.framesReused : 0);
    // Only an upscaler that reuses says so; for one that never did, nothing.
    if (enlarged <= 0 || !m_reuseReported)
        return -1;
    return std::clamp(reused / double(enlarged), 0.0, 1.0);
}

void JobRunner::publishProgress()
{
    if (!m_model)
        return;
    RunProgress r;
    r.device = m_plan.device;
    r.scale = m_plan.scale();
    r.exactInsteadOfFaster = m_job && m_lastProgress.exactInsteadOfFaster;
    const bool videoKnown = m_video.framesTotal > 0;
    r.video = videoKnown ? m_video.fraction : -1;
    // Videos not read yet count as much work as the average of those that were.
    double known = 0;
    int knownCount = 0;
    for (double w : std::as_const(m_work)) {
        if (w > 0) {
            known += w;
            ++knownCount;
        }
    }
    if (knownCount > 0) {
        const double average = known / knownCount;
        double total = 0;
        for (int i = 0; i < m_work.size(); ++i) {
            // A video that ended early (failed, skipped) weighs what it did.
            const VideoRun &v = i == m_index ? m_video : m_model->video(i);
            const bool ended = i < m_index && v.state != VideoRun::State::Completed;
            total += ended ? 0 : (m_work.at(i) > 0 ? m_work.at(i) : average);
        }
        const double currentWork = m_work.value(m_index);
        const double done = m_workDoneBefore + std::max(0.0, m_video.fraction) * currentWork;
        r.batch = total > 0 ? std::clamp(done / total, 0.0, 1.0) : -1;
        r.framesPerSecond = m_framesPerSecond;
        r.reusedShare = reusedShare();
    }
    m_timeLeft.update(m_clock.elapsed(), m_videoWork, m_job ? m_index : -1, videoState());
    r.secondsLeft = m_timeLeft.secondsLeft();
    m_model->setProgress(r);
}

VideoState JobRunner::videoState() const
{
    const VideoProgress &p = m_lastProgress;
    VideoState s;
    s.enlarged = p.framesDone;
    s.encoded = p.framesEncoded;
    s.encoderCpuSeconds = p.encoderCpuSeconds;
    s.encoderCpuFrames = p.encoderCpuFrames;
    s.runningEncoderCpuSeconds = p.runningEncoderCpuSeconds;
    s.runningEncoderFrames = p.runningEncoderFrames;
    s.encoding = p.encoding;
    const bool known = p.framesTotal > 0;
    if (p.step == Step::Joining || p.step == Step::Checking || p.step == Step::Placing ||
        (known && p.framesEncoded >= p.framesTotal))
        s.stage = VideoState::Stage::Finishing;
    else if (known && p.framesDone >= p.framesTotal)
        s.stage = VideoState::Stage::Tail;
    else if (p.upscalerStarted)
        s.stage = VideoState::Stage::Body;
    else
        s.stage = VideoState::Stage::Lead;
    return s;
}

void JobRunner::surveyNext()
{
    // One video at a time, at a low priority, while the run goes on: those
    // the run has not read yet and whose size is not known.
    if (!m_running || !m_list)
        return;
    while (m_surveyIndex < m_list->count() &&
           (m_surveyIndex <= m_index || m_videoWork.value(m_surveyIndex).isKnown()))
        ++m_surveyIndex;
    if (m_surveyIndex >= m_list->count() || m_surveyIndex >= m_videoWork.size())
        return;
    const QString input = QFileInfo(m_list->name(m_surveyIndex)).absoluteFilePath();
    const QString reachable =
        reachablePath(input, m_runFolder.path() + QStringLiteral("/survey-source"));
    if (reachable.isEmpty()) {
        ++m_surveyIndex;
        QTimer::singleShot(0, this, &JobRunner::surveyNext);
        return;
    }
    const ToolCommand probe = probeCommand(m_toolsDir, reachable);
    m_surveySerial =
        m_survey->start(probe.program, probe.arguments, ToolProcess::Output::Collected);
}

void JobRunner::surveyed(quint64 serial)
{
    if (serial != m_surveySerial || !m_running)
        return;
    MediaInfo info;
    QString error;
    const int index = m_surveyIndex;
    if (m_survey->exitCode() == 0 && !m_survey->crashed() &&
        MediaInfo::fromFfprobeJson(m_survey->collectedOutput(), &info, &error) &&
        info.frameCount > 0 && index < m_videoWork.size() && !m_videoWork.at(index).isKnown() &&
        index > m_index) {
        VideoWork &w = m_videoWork[index];
        w.frames = info.frameCount;
        w.width = info.width;
        w.height = info.height;
        w.scale = m_options().scale;
        m_work[index] = double(w.frames) * w.width * w.height;
    }
    ++m_surveyIndex;
    surveyNext();
}

void JobRunner::jobFinished(const VideoOutcome &outcome)
{
    if (!m_running || !m_job)
        return;
    if (!outcome.ok) {
        failVideo(outcome.failure);
        return;
    }
    if (outcome.nothingToPlace) {
        completeVideo(outcome.result, outcome.notices);
        return;
    }
    m_outcome = outcome;
    m_plan.placement.resultExtension = outcome.resultExtension;
    if (m_trashAnswer == TrashAnswer::Pending) {
        // Placed once the user has answered.
        m_video.step = Step::Placing;
        changed();
        return;
    }
    place();
}

void JobRunner::place()
{
    m_video.step = Step::Placing;
    m_video.placingKeptResult = m_outcome.keptFromEarlierRun;
    changed();
    // The copy of a large result takes seconds: it runs on a worker thread.
    const PlacementChoice choice = m_plan.placement;
    const QString input = m_plan.input;
    const QString result = m_outcome.result;
    const FileSnapshot original = m_plan.snapshot;
    FileOps *ops = m_ops;
    const quint64 run = m_run;
    m_placing = true;
    m_background->run<PlacementOutcome>(
        [input, result, choice, ops, original] {
            return placeResult(input, result, choice, *ops, original);
        },
        [this, run](PlacementOutcome placed) { placementDone(run, placed); });
}

void JobRunner::placementDone(quint64 run, const PlacementOutcome &placed)
{
    m_placing = false;
    if (m_shutDown)
        return;
    QList<VideoNotice> notices = m_outcome.notices;
    if (placed.placed) {
        m_summary.totalInputBytes += std::max<qint64>(0, m_plan.identity.size);
        m_summary.totalOutputBytes += placed.bytes;
        m_summary.replacedBytes += placed.freedBytes;
        if (m_job)
            m_job->resultPlaced(placed.target);
        if (placed.originalLeft) {
            VideoNotice left;
            left.kind = VideoNotice::OriginalNotRemoved;
            left.items << (placed.originalLeftAt.isEmpty() ? m_plan.input : placed.originalLeftAt);
            notices << left;
        }
    } else if (placed.resultSaved && m_job) {
        // Kept as a copy beside an original that changed: safe there.
        m_job->resultPlaced(placed.failure.keptResult);
    }
    Failure failure = placed.failure;
    if (!placed.placed && failure.keptResult.isEmpty()) {
        // The enlarged video waits in the work folder; the next Start of
        // this video places it from there.
        failure.keptResult = m_outcome.result;
    }
    if (run != m_run || !m_running) {
        // Stopped while the result was being placed: the video itself is done.
        if (placed.placed) {
            m_video.state = VideoRun::State::Completed;
            m_video.result = placed.target;
            m_video.notices = notices;
        } else {
            m_video.state = VideoRun::State::Failed;
            m_video.failure = failure;
        }
        changed();
        m_job.reset();
        m_runFolder.remove();
        return;
    }
    if (placed.placed)
        completeVideo(placed.target, notices);
    else
        failVideo(failure);
}

void JobRunner::completeVideo(const QString &result, const QList<VideoNotice> &notices)
{
    m_video.state = VideoRun::State::Completed;
    m_video.result = result;
    m_video.notices = notices;
    m_video.fraction = 1;
    ++m_summary.videoCount;
    changed();
    m_workDoneBefore += m_work.value(m_index);
    nextVideo();
}

void JobRunner::failVideo(const Failure &failure)
{
    if (m_job) {
        m_job->stop();
        // The work folder stays when it holds finished work.
        m_job->releaseWork();
    }
    m_video.state = VideoRun::State::Failed;
    m_video.failure = failure;
    changed();
    m_summary.failures.append({m_plan.input, failure});
    m_ui->videoFailed(m_index);
    nextVideo();
}

void JobRunner::skipVideo(SkipReason reason, int sameAs)
{
    m_video.state = VideoRun::State::Skipped;
    m_video.skip = reason;
    m_video.sameAs = sameAs;
    changed();
    ++m_summary.skipped;
    nextVideo();
}

void JobRunner::nextVideo()
{
    if (m_job) {
        m_framesEnlargedBefore += m_lastProgress.framesEnlarged;
        m_framesReusedBefore += m_lastProgress.framesReused;
        m_job.reset();
    }
    // The video just handled has nothing left for the time left.
    if (m_index >= 0 && m_index < m_videoWork.size())
        m_videoWork[m_index].ended = true;
    m_index += 1;
    // Videos added meanwhile join the run.
    while (m_work.size() < m_list->count())
        m_work.append(0);
    while (m_videoWork.size() < m_list->count())
        m_videoWork.append(VideoWork{});
    if (m_index < m_list->count()) {
        beginVideo();
        return;
    }
    endRun();
}

void JobRunner::endRun()
{
    m_running = false;
    m_tick->stop();
    m_survey->stop();
    m_list->setRunActive(false);
    m_runFolder.remove();
    m_summary.elapsedMs = ticksSince(m_startTick);
    m_summary.reusedShare = reusedShare();
    m_plan = VideoPlan{};
    if (m_model) {
        m_model->setCurrent(-1);
        m_model->endRun(m_summary, false);
    }
}

void JobRunner::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_tick->stop();
    m_survey->stop();
    m_list->setRunActive(false);
    if (!m_placing) {
        if (m_job) {
            // The finished segments stay in the video's work folder.
            m_job->stop();
            m_job.reset();
        }
        m_video.state = VideoRun::State::Aborted;
        changed();
        m_runFolder.remove();
    }
    if (m_model) {
        m_model->setCurrent(-1);
        m_model->endRun(m_summary, true);
    }
}

void JobRunner::cleanUpAfterEarlierRuns()
{
    const QString temp = m_tempFolder;
    const QString work = workRoot();
    m_background->start([temp, work] {
        RunFolder::removeLeftovers(temp);
        WorkFolder::removeStale(work, 7);
    });
}

void JobRunner::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_running = false;
    m_tick->stop();
    m_survey->stop();
    if (m_list)
        m_list->setRunActive(false);
    if (m_job) {
        m_job->stop();
        m_job.reset();
    }
    // A placement under way is let finish, so no file is left half-moved;
    // anything else still running only loses its result.
    if (m_placing)
        m_background->waitForDone(kShutdownWaitMs);
    m_runFolder.remove();
}

} // namespace fl
