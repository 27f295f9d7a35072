#include "pipeline/videojob.h"

#include "pipeline/concatlist.h"
#include "pipeline/diskspace.h"
#include "pipeline/toolprocess.h"
#include "platform/backgroundwork.h"
#include "platform/fileutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>

namespace fl {
namespace {

constexpr int kLinesKept = 12;
// Share of a chunk's time in each of its steps, for the progress bar.
constexpr double kDecodeShare = 0.08;
constexpr double kUpscaleShare = 0.84;
constexpr double kEncodeShare = 0.08;
// One frame in fifty is compared with its source, and the first of every
// chunk (so a chunk of large frames is never unchecked) and the video's last.
constexpr qint64 kGuardEvery = 50;
// How often the work folder's lock is marked as alive, for other machines.
constexpr int kHeartbeatMs = 60 * 1000;
// A frame's time in the result may differ this much from the source's.
constexpr qint64 kTimeToleranceUs = 1000;

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

} // namespace

VideoJob::VideoJob(const VideoSpec &spec, QObject *parent)
    : QObject(parent), m_spec(spec), m_tool(new ToolProcess(this)), m_frames(new FrameSource(this)),
      m_background(new BackgroundWork(this)), m_poll(new QTimer(this)),
      m_heartbeat(new QTimer(this))
{
    qRegisterMetaType<VideoProgress>();
    qRegisterMetaType<VideoOutcome>();
    m_spec.input = QFileInfo(spec.input).absoluteFilePath();
    connect(m_tool, &ToolProcess::finished, this, &VideoJob::toolEnded);
    connect(m_tool, &ToolProcess::outputLine, this, &VideoJob::toolLine);
    connect(m_tool, &ToolProcess::startFailed, this, &VideoJob::toolStartFailed);
    connect(m_frames, &FrameSource::fetched, this, &VideoJob::fetched);
    connect(m_frames, &FrameSource::progress, this, [this](int written) {
        report(Step::Decoding, kDecodeShare * written / std::max(1, m_chunkFrames));
    });
    m_poll->setInterval(500);
    connect(m_poll, &QTimer::timeout, this, &VideoJob::pollEnlargedFrames);
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, [this] { m_work.touch(); });
}

VideoJob::~VideoJob()
{
    stop();
}

void VideoJob::start()
{
    QString where;
    switch (m_work.open(m_spec.workRoot, m_spec.identity, m_spec.input, m_spec.workSettings(),
                        m_spec.lockFolder, &where)) {
    case WorkFolder::Opened::Ok:
        break;
    case WorkFolder::Opened::Busy:
        fail(Step::Preparing, Cause::Busy);
        return;
    case WorkFolder::Opened::Failed:
        fail(Step::Preparing, Cause::CannotWrite, {}, where);
        return;
    }
    m_heartbeat->start();
    report(Step::Preparing, 0);
    if (m_work.hasResult()) {
        // Enlarged, joined and checked by an earlier run whose placing
        // failed or was cut short: only placing is left.
        m_extension = extensionOf(m_work.result().file);
        m_resumedAt = m_work.result().frames;
        VideoNotice kept;
        kept.kind = VideoNotice::KeptResult;
        m_notices << kept;
        succeed(m_work.filePath(m_work.result().file));
        return;
    }
    m_phase = Phase::Probe;
    report(Step::Reading, 0);
    m_serial =
        startTool(probeCommand(m_spec.toolsDir, m_spec.input), ToolProcess::Output::Collected);
}

void VideoJob::stop()
{
    ++m_generation;
    m_phase = Phase::Idle;
    m_poll->stop();
    m_heartbeat->stop();
    m_frames->stop();
    m_serial = 0;
    m_tool->stop();
    // A check still running ends on its own; its result is dropped.
}

void VideoJob::fail(Step step, Cause cause, const QString &detail, const QString &path,
                    const OsError &system)
{
    Failure f;
    f.step = step;
    f.cause = cause;
    f.detail = detail.trimmed();
    f.path = path;
    f.system = system;
    fail(f);
}

void VideoJob::fail(const Failure &failure)
{
    m_poll->stop();
    m_heartbeat->stop();
    m_frames->stop();
    m_phase = Phase::Idle;
    // Nothing kept: nothing left behind either.
    if (m_work.isOpen())
        m_work.removeIfEmpty();
    VideoOutcome o;
    o.failure = failure;
    emit finished(o);
}

void VideoJob::succeed(const QString &result)
{
    m_phase = Phase::Idle;
    m_poll->stop();
    VideoOutcome o;
    o.ok = true;
    o.result = result;
    o.resultExtension = m_extension;
    o.keptFromEarlierRun =
        !m_notices.isEmpty() && m_notices.first().kind == VideoNotice::KeptResult;
    o.notices = m_notices;
    emit finished(o);
}

void VideoJob::toolLine(const QString &line)
{
    m_lines.append(line);
    if (m_lines.size() > kLinesKept)
        m_lines.removeFirst();
}

quint64 VideoJob::startTool(const ToolCommand &command, ToolProcess::Output output)
{
    m_lines.clear();
    m_startError.clear();
    m_command = command;
    return m_tool->start(command.program, command.arguments, output);
}

void VideoJob::toolStartFailed(quint64 serial, const QString &systemText)
{
    if (serial == m_serial)
        m_startError = systemText;
}

void VideoJob::failTool(Step step, const QString &tool)
{
    if (!m_startError.isEmpty()) {
        fail(step, Cause::ToolNotStarted, m_startError, m_command.program);
        return;
    }
    // The tool's last words that say something: not a progress line such as
    // "frame=  12 fps=...", "frame 3/10" or "45.00%", and not ffmpeg's
    // closing "Conversion failed!" when a line before it says why (the
    // system's "No space left on device").
    static const QRegularExpression progress(QStringLiteral("^(frame[= ]|\\d+(\\.\\d+)?%$)"));
    static const QRegularExpression closing(
        QStringLiteral("^(Conversion failed!|Exiting normally)"));
    QString said;
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        const QString l = it->trimmed();
        if (l.isEmpty() || progress.match(l).hasMatch())
            continue;
        if (said.isEmpty())
            said = l;
        if (!closing.match(l).hasMatch()) {
            said = l;
            break;
        }
    }
    if (!said.isEmpty()) {
        fail(step, Cause::ToolFailed, said, m_command.program);
        return;
    }
    const QString words =
        m_tool->crashed()
            ? QStringLiteral("%1 crashed").arg(tool)
            : QStringLiteral("%1 ended with code %2").arg(tool).arg(m_tool->exitCode());
    fail(step, Cause::ToolFailed, words, m_command.program);
}

void VideoJob::toolEnded(quint64 serial)
{
    if (serial != m_serial || serial == 0)
        return;
    m_serial = 0;
    switch (m_phase) {
    case Phase::Probe:
        probed();
        break;
    case Phase::Times:
        timesRead();
        break;
    case Phase::Upscale:
        upscaled();
        break;
    case Phase::Encode:
        encoded();
        break;
    case Phase::Join:
        joined();
        break;
    case Phase::Verify:
        verified();
        break;
    default:
        break;
    }
}

void VideoJob::probed()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        if (!m_startError.isEmpty()) {
            failTool(Step::Reading, QStringLiteral("ffprobe"));
            return;
        }
        // ffprobe's own words say why the file is not a video it can read.
        QString words = QStringLiteral("ffprobe ended with code %1").arg(m_tool->exitCode());
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
            if (!it->trimmed().isEmpty()) {
                words = it->trimmed();
                break;
            }
        }
        fail(Step::Reading, Cause::NotAVideo, words, m_spec.input);
        return;
    }
    QString error;
    if (!MediaInfo::fromFfprobeJson(m_tool->collectedOutput(), &m_info, &error)) {
        fail(Step::Reading, Cause::NotAVideo, error, m_spec.input);
        return;
    }
    m_phase = Phase::Times;
    m_serial = startTool(frameTimesCommand(m_spec.toolsDir, m_spec.input, m_info.videoIndex),
                         ToolProcess::Output::Collected);
}

void VideoJob::timesRead()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        failTool(Step::Reading, QStringLiteral("ffprobe"));
        return;
    }
    QList<FrameTime> frames;
    QString error;
    bool startOk = true;
    const qint64 fileStartUs =
        microsecondsFromText(QString::number(m_info.start, 'f', 6), &startOk);
    if (!frameTimesFromFfprobeJson(m_tool->collectedOutput(), m_info.timeBase,
                                   startOk ? fileStartUs : 0, &frames, &error)) {
        fail(Step::Reading, Cause::ToolFailed, error, m_command.program);
        return;
    }
    if (frames.isEmpty()) {
        fail(Step::Decoding, Cause::NoFrames, {}, m_spec.input);
        return;
    }
    // Every frame's time in the result: the source's, made strictly increasing.
    FrameClock clock(m_info.timeBase, m_info.frameRate);
    m_timesUs.clear();
    m_timesUs.reserve(frames.size());
    for (const FrameTime &f : std::as_const(frames))
        m_timesUs.append(clock.place(f));
    m_nominalUs = clock.nominalDurationUs();

    // A source that ends before the length its file states completes, and
    // the user is told how many frames there were.
    const qint64 stated = m_info.frameCount;
    const qint64 found = m_timesUs.size();
    if (stated > found + std::max<qint64>(1, stated / 100)) {
        VideoNotice early;
        early.kind = VideoNotice::EndsEarly;
        early.found = found;
        early.stated = stated;
        m_notices << early;
    }
    m_info.frameCount = found;

    // The result's file type: the source's own where it holds everything.
    bool constantRate = true;
    for (qsizetype i = 1; i < m_timesUs.size(); ++i) {
        if (std::llabs(m_timesUs.at(i) - m_timesUs.at(i - 1) - m_nominalUs) > kTimeToleranceUs)
            constantRate = false;
    }
    const bool startsAtZero = std::llabs(m_timesUs.first()) <= kTimeToleranceUs;
    m_extension = chooseResultExtension(m_info, extensionOf(m_spec.input), m_spec.options.codec,
                                        constantRate, startsAtZero);
    m_plan = planOtherStreams(m_info, m_extension);
    if (!m_plan.dropped.isEmpty()) {
        VideoNotice notKept;
        notKept.kind = VideoNotice::NotKept;
        notKept.items = m_plan.dropped;
        m_notices << notKept;
    }

    // Will it fit? One chunk of frames in the temporary folder; the segments
    // and the joined result in the work folder; the result where it goes.
    m_chunkFrames = chunkFramesFor(m_info.width, m_info.height, m_spec.scale(),
                                   m_spec.chunkBudgetBytes, m_spec.maxChunkFrames);
    const SpaceEstimate space = estimateSpace(m_info.width, m_info.height, found, m_info.size,
                                              m_spec.scale(), m_chunkFrames);
    if (const auto shortage = findSpaceShortage({{m_spec.inFolder, space.chunkBytes},
                                                 {m_work.path(), space.workBytes},
                                                 {m_spec.resultFolder, space.resultBytes}})) {
        Failure f;
        f.step = Step::CheckingSpace;
        f.cause = Cause::NotEnoughSpace;
        f.path = shortage->folder;
        f.needBytes = shortage->needBytes;
        f.freeBytes = shortage->freeBytes;
        fail(f);
        return;
    }

    if (m_work.hasProgress())
        m_resumedAt = m_work.framesDone();
    if (m_work.framesDone() >= found) {
        join(); // every segment was made; only joining is left
        return;
    }
    m_frames->start(decodeCommand(m_spec.toolsDir, m_spec.input, m_info, m_work.framesDone()),
                    m_info.width, m_info.height);
    fetchNextChunk();
}

void VideoJob::fetchNextChunk()
{
    m_phase = Phase::Decode;
    m_chunkFirst = m_work.framesDone();
    m_chunkCount = 0;
    m_upscaledInChunk = 0;
    RunFolder::clearFolder(m_spec.inFolder);
    RunFolder::clearFolder(m_spec.outFolder);
    report(Step::Decoding, 0);
    m_frames->fetch(m_spec.inFolder, 1, m_chunkFrames);
}

void VideoJob::fetched(const FetchedFrames &result)
{
    if (m_phase != Phase::Decode)
        return;
    if (!result.error.isEmpty()) {
        fail(Step::Decoding, Cause::ToolFailed, result.error,
             toolPath(m_spec.toolsDir, QStringLiteral("ffmpeg")));
        return;
    }
    if (result.count == 0) {
        if (!result.endOfVideo)
            fail(Step::Decoding, Cause::ToolFailed, QStringLiteral("the decoder gave no frames"));
        else if (m_work.framesDone() == 0)
            fail(Step::Decoding, Cause::NoFrames, {}, m_spec.input);
        else
            join();
        return;
    }
    if (m_chunkFirst + result.count > m_timesUs.size()) {
        fail(Step::Decoding, Cause::ResultMismatch,
             QStringLiteral("the decoder gave more frames than ffprobe found (%1)")
                 .arg(m_timesUs.size()));
        return;
    }
    m_chunkCount = result.count;
    m_endOfVideo = result.endOfVideo || m_chunkFirst + result.count == m_timesUs.size();

    m_phase = Phase::Upscale;
    report(Step::Upscaling, kDecodeShare);
    m_serial = startTool(upscaleCommand(m_spec.toolsDir, m_spec.upscaler, m_spec.inFolder,
                                        m_spec.outFolder, m_spec.scale()));
    m_poll->start();
}

void VideoJob::pollEnlargedFrames()
{
    if (m_phase != Phase::Upscale)
        return;
    const int done =
        int(QDir(m_spec.outFolder).entryList({QStringLiteral("frame*.jpg")}, QDir::Files).size());
    if (done != m_upscaledInChunk) {
        m_upscaledInChunk = std::min(done, m_chunkCount);
        report(Step::Upscaling, kDecodeShare + kUpscaleShare * m_upscaledInChunk /
                                                   double(std::max(1, m_chunkCount)));
    }
}

QList<qint64> VideoJob::guardNumbers() const
{
    // File numbers (from 1) of the frames compared with their sources.
    QList<qint64> numbers;
    for (int i = 0; i < m_chunkCount; ++i) {
        const qint64 frame = m_chunkFirst + i;
        const bool last = m_endOfVideo && i == m_chunkCount - 1;
        if (i == 0 || frame % kGuardEvery == 0 || last)
            numbers.append(i + 1);
    }
    return numbers;
}

void VideoJob::upscaled()
{
    m_poll->stop();
    const QString tool = upscalerToolName(m_spec.upscaler);
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        failTool(Step::Upscaling, tool);
        return;
    }
    m_upscaledInChunk = m_chunkCount;
    m_phase = Phase::Check;
    const quint64 generation = m_generation;
    const QString in = m_spec.inFolder, out = m_spec.outFolder;
    const int count = m_chunkCount;
    const int width = m_info.width, height = m_info.height, scale = m_spec.scale();
    const QList<qint64> guard = guardNumbers();
    m_background->run<FrameCheck>(
        [in, out, count, width, height, scale, guard] {
            return checkEnlargedFrames(in, out, 1, count, width, height, scale, guard);
        },
        [this, generation](FrameCheck check) {
            if (generation == m_generation)
                checked(check);
        });
}

void VideoJob::checked(const FrameCheck &check)
{
    if (m_phase != Phase::Check)
        return;
    if (!check.ok) {
        fail(Step::Upscaling, check.wrongPicture ? Cause::WrongPicture : Cause::BrokenFrame,
             check.error);
        return;
    }
    // The decoded frames are no longer needed: free their space first.
    RunFolder::clearFolder(m_spec.inFolder);

    QStringList names;
    QList<qint64> starts;
    for (int i = 0; i < m_chunkCount; ++i) {
        names << frameFileName(i + 1);
        starts << m_timesUs.at(m_chunkFirst + i);
    }
    // The chunk's last frame lasts until the next chunk's first.
    const qint64 after = m_chunkFirst + m_chunkCount;
    const qint64 lastDuration =
        after < m_timesUs.size() ? m_timesUs.at(after) - starts.last() : m_nominalUs;
    const QString list = m_spec.outFolder + QStringLiteral("/frames.ffconcat");
    OsError error;
    if (!ConcatList::ofFrames(names, ConcatList::durationsOf(starts, lastDuration), m_info.timeBase)
             .write(list, &error)) {
        fail(Step::Encoding, Cause::FileError, {}, list, error);
        return;
    }

    m_segmentName = QStringLiteral("segment-%1.mp4").arg(m_chunkFirst, 10, 10, QLatin1Char('0'));
    const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
    QFile::remove(partial);
    m_phase = Phase::Encode;
    report(Step::Encoding, kDecodeShare + kUpscaleShare);
    const EncodeSettings settings =
        encodeSettingsFor(m_spec.options.codec, m_spec.options.quality, m_spec.encoder, m_info,
                          m_spec.scale(), m_extension);
    m_serial = startTool(encodeSegmentCommand(m_spec.toolsDir, list, m_info, settings, partial));
}

void VideoJob::encoded()
{
    const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
    if (m_tool->crashed() || m_tool->exitCode() != 0 || fileSizeOf(partial) <= 0) {
        failTool(Step::Encoding, QStringLiteral("ffmpeg"));
        return;
    }
    const QString final = m_work.filePath(m_segmentName);
    QFile::remove(final);
    if (!QFile::rename(partial, final)) {
        fail(Step::Encoding, Cause::FileError, {}, partial, OsError::last());
        return;
    }
    QString error;
    const qint64 last = m_chunkFirst + m_chunkCount - 1;
    if (!m_work.addSegment({m_segmentName, m_chunkFirst, m_chunkCount, m_timesUs.at(m_chunkFirst)},
                           m_timesUs.at(last), &error)) {
        fail(Step::Encoding, Cause::FileError, error, m_work.path());
        return;
    }
    m_framesThisRun += m_chunkCount;
    RunFolder::clearFolder(m_spec.outFolder);
    if (m_endOfVideo) {
        join();
        return;
    }
    fetchNextChunk();
}

void VideoJob::join()
{
    m_frames->stop();
    m_phase = Phase::Join;
    report(Step::Joining, 1.0);
    const QList<WorkFolder::Segment> &segments = m_work.segments();
    if (m_work.framesDone() != m_timesUs.size()) {
        fail(Step::Decoding, Cause::ResultMismatch,
             QStringLiteral("the decoder gave %1 frames where ffprobe found %2")
                 .arg(m_work.framesDone())
                 .arg(m_timesUs.size()));
        return;
    }
    QStringList names;
    QList<qint64> starts;
    for (const WorkFolder::Segment &s : segments) {
        names << s.file;
        starts << s.startUs;
    }
    const qint64 lastDuration = m_timesUs.last() + m_nominalUs - starts.last();
    const QString list = m_work.filePath(QStringLiteral("segments.ffconcat"));
    OsError error;
    if (!ConcatList::ofSegments(names, ConcatList::durationsOf(starts, lastDuration))
             .write(list, &error)) {
        fail(Step::Joining, Cause::FileError, {}, list, error);
        return;
    }
    m_result = m_work.filePath(QStringLiteral("result.") + m_extension);
    QFile::remove(m_result);
    m_serial = startTool(joinCommand(m_spec.toolsDir, list, m_spec.input, m_info, m_plan,
                                     segments.first().startUs, m_spec.options.codec, m_result));
}

void VideoJob::joined()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0 || fileSizeOf(m_result) <= 0) {
        failTool(Step::Joining, QStringLiteral("ffmpeg"));
        return;
    }
    m_phase = Phase::Verify;
    m_serial =
        startTool(resultTimesCommand(m_spec.toolsDir, m_result), ToolProcess::Output::Collected);
}

void VideoJob::verified()
{
    // The result must hold every frame of the source, at `scale` times the
    // size, each shown when the source shows it.
    QList<qint64> times;
    int width = 0, height = 0;
    QString error;
    if (m_tool->exitCode() != 0 ||
        !resultTimesFromFfprobeJson(m_tool->collectedOutput(), &times, &width, &height, &error)) {
        fail(Step::Checking, Cause::ResultMismatch,
             error.isEmpty() ? QStringLiteral("ffprobe cannot read the result") : error, m_result);
        return;
    }
    const int scale = m_spec.scale();
    if (times.size() != m_timesUs.size() || width != m_info.width * scale ||
        height != m_info.height * scale) {
        fail(Step::Checking, Cause::ResultMismatch,
             QStringLiteral("the result holds %1 frames of %2x%3 instead of %4 of %5x%6")
                 .arg(times.size())
                 .arg(width)
                 .arg(height)
                 .arg(m_timesUs.size())
                 .arg(m_info.width * scale)
                 .arg(m_info.height * scale),
             m_result);
        return;
    }
    // AVI counts time in frames of its rate: each time may be off by the
    // rate's rounding, up to half a frame.
    const qint64 tolerance =
        m_extension == QLatin1String("avi") ? kTimeToleranceUs + m_nominalUs / 2 : kTimeToleranceUs;
    const qsizetype wrong = firstTimingMismatch(m_timesUs, times, tolerance);
    if (wrong >= 0) {
        fail(Step::Checking, Cause::TimingMismatch,
             QStringLiteral("frame %1 is shown at %2 s instead of %3 s")
                 .arg(wrong)
                 .arg(secondsText(times.value(wrong)), secondsText(m_timesUs.value(wrong))),
             m_result);
        return;
    }
    if (!m_work.setResult({QFileInfo(m_result).fileName(), fileSizeOf(m_result), times.size()},
                          &error)) {
        fail(Step::Checking, Cause::FileError, error, m_work.path());
        return;
    }
    succeed(m_result);
}

void VideoJob::report(Step step, double chunkPart)
{
    VideoProgress p;
    p.step = step;
    p.framesTotal = m_timesUs.size();
    p.resumedAt = m_resumedAt;
    p.frameWidth = m_info.width;
    p.frameHeight = m_info.height;
    const bool inChunk = m_phase == Phase::Decode || m_phase == Phase::Upscale ||
                         m_phase == Phase::Check || m_phase == Phase::Encode;
    const double chunk =
        m_phase == Phase::Decode
            ? double(std::min<qint64>(m_chunkFrames,
                                      std::max<qint64>(1, p.framesTotal - m_chunkFirst)))
            : double(m_chunkCount);
    const double done =
        double(m_work.framesDone()) + (inChunk ? chunk * std::clamp(chunkPart, 0.0, 1.0) : 0.0);
    p.fraction = p.framesTotal > 0 ? std::clamp(done / double(p.framesTotal), 0.0, 1.0)
                                   : (step == Step::Joining ? 1.0 : 0.0);
    const qint64 enlargedInChunk =
        m_phase == Phase::Upscale
            ? m_upscaledInChunk
            : (m_phase == Phase::Check || m_phase == Phase::Encode ? m_chunkCount : 0);
    p.framesDone = m_work.framesDone() + enlargedInChunk;
    p.framesEnlarged = m_framesThisRun + enlargedInChunk;
    emit progress(p);
}

} // namespace fl
