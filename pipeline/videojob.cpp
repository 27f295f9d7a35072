#include "pipeline/videojob.h"

#include "pipeline/concatlist.h"
#include "pipeline/diskspace.h"
#include "pipeline/toolprocess.h"
#include "platform/backgroundwork.h"
#include "platform/filenames.h"
#include "platform/fileutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <cmath>

namespace fl {
namespace {

constexpr int kLinesKept = 12;
// Share of a chunk's time in each of its steps, for the progress bar.
constexpr double kDecodeShare = 0.08;
constexpr double kUpscaleShare = 0.84;
// How often the work folder's lock is marked as alive, for other machines.
constexpr int kHeartbeatMs = 60 * 1000;
// A frame's time in the result may differ this much from the source's.
constexpr qint64 kTimeToleranceUs = 1000;

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// The share of a frame frameloom-upscale copied from the frame before, from
// its line for that frame ("frame 12/50 reused 53%"); below 0 for any other
// line.
double reusedShareOf(const QString &line)
{
    static const QRegularExpression reused(QStringLiteral("^frame \\d+/\\d+ reused (\\d{1,3})%$"));
    const QRegularExpressionMatch m = reused.match(line.trimmed());
    return m.hasMatch() ? std::min(m.captured(1).toInt(), 100) / 100.0 : -1.0;
}

// Why frameloom-upscale computes exactly although 8-bit was asked for, from
// its line saying so ("precision: int8 is not available: WHY; using f32
// instead"); empty for any other line.
QString exactInsteadOfFasterReason(const QString &line)
{
    static const QRegularExpression fallback(
        QStringLiteral("^precision: int8 is not available: (.+); using f32 instead$"));
    return fallback.match(line.trimmed()).captured(1);
}

// Whether the picture is the only thing in the file shown in time (no
// sound, no subtitles, no second picture), so its start is not seen.
bool pictureIsAlone(const MediaInfo &info)
{
    for (const OtherStream &s : info.others) {
        if (s.kind == OtherStream::Audio || s.kind == OtherStream::Subtitle ||
            s.kind == OtherStream::Picture)
            return false;
    }
    return true;
}

} // namespace

VideoJob::VideoJob(const VideoPlan &plan, QObject *parent)
    : QObject(parent), m_plan(plan), m_tool(new ToolProcess(this)),
      m_upscaler(new ToolProcess(this)), m_encoder(new ToolProcess(this, ToolPriority::Background)),
      m_frames(new FrameSource(this)), m_background(new BackgroundWork(this)),
      m_poll(new QTimer(this)), m_heartbeat(new QTimer(this)), m_cpuPoll(new QTimer(this))
{
    qRegisterMetaType<VideoProgress>();
    qRegisterMetaType<VideoOutcome>();
    m_plan.input = QFileInfo(plan.input).absoluteFilePath();
    for (ToolProcess *tool : {m_tool, m_upscaler, m_encoder})
        tool->setSilenceLimit(m_plan.silenceLimitMs);
    connect(m_tool, &ToolProcess::finished, this, &VideoJob::toolEnded);
    connect(m_tool, &ToolProcess::outputLine, this, &VideoJob::toolLine);
    connect(m_tool, &ToolProcess::startFailed, this, &VideoJob::toolStartFailed);
    connect(m_upscaler, &ToolProcess::finished, this, &VideoJob::upscalerEnded);
    connect(m_upscaler, &ToolProcess::outputLine, this, [this](const QString &line) {
        const double reused = reusedShareOf(line);
        if (reused >= 0) {
            m_framesReused += reused;
            m_reuseReported = true;
        }
        // Said again by every chunk's run: one note per video.
        const QString exact = exactInsteadOfFasterReason(line);
        if (!exact.isEmpty() && !m_exactInsteadOfFaster) {
            m_exactInsteadOfFaster = true;
            VideoNotice notice;
            notice.kind = VideoNotice::ExactInsteadOfFaster;
            notice.items << exact;
            m_notices << notice;
        }
        m_upscalerLines.append(line);
        if (m_upscalerLines.size() > kLinesKept)
            m_upscalerLines.removeFirst();
    });
    connect(m_upscaler, &ToolProcess::startFailed, this,
            [this](quint64 serial, const QString &text) {
                if (serial == m_upscaleSerial)
                    m_upscalerStartError = text;
            });
    connect(m_encoder, &ToolProcess::finished, this, &VideoJob::encoderEnded);
    connect(m_encoder, &ToolProcess::outputLine, this, [this](const QString &line) {
        // ffmpeg's progress: "frame=  123 fps=..."
        static const QRegularExpression frames(QStringLiteral("^frame=\\s*(\\d+)\\s"));
        const QRegularExpressionMatch m = frames.match(line);
        if (m.hasMatch())
            m_encoderFramesDone = m.captured(1).toInt();
        m_encoderLines.append(line);
        if (m_encoderLines.size() > kLinesKept)
            m_encoderLines.removeFirst();
    });
    connect(m_encoder, &ToolProcess::startFailed, this,
            [this](quint64 serial, const QString &text) {
                if (serial == m_encodeSerial)
                    m_encoderStartError = text;
            });
    connect(m_frames, &FrameSource::fetched, this, &VideoJob::fetched);
    connect(m_frames, &FrameSource::progress, this, [this](int written) {
        if (Chunk *c = chunkIn(Chunk::State::Decoding))
            c->count = written;
        report();
    });
    m_poll->setInterval(500);
    connect(m_poll, &QTimer::timeout, this, &VideoJob::pollEnlargedFrames);
    m_cpuPoll->setInterval(500);
    connect(m_cpuPoll, &QTimer::timeout, this, &VideoJob::sampleEncoderCpu);
    m_clock.start();
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, [this] { m_work.touch(); });
}

VideoJob::~VideoJob()
{
    stop();
}

void VideoJob::start()
{
    if (m_plan.part.isShared()) {
        startShared();
        return;
    }
    QString where;
    switch (m_work.open(m_plan.workRoot, m_plan.identity, m_plan.input, m_plan.workSettings(),
                        m_plan.lockFolder, &where)) {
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
    if (m_work.hasResult()) {
        useKeptResult();
        return;
    }
    startProbe();
}

void VideoJob::startShared()
{
    if (!QFileInfo(m_plan.input).isReadable()) {
        fail(Step::Preparing, Cause::FileError, {}, m_plan.input, OsError::fromCode(EACCES));
        return;
    }
    QString error;
    if (!m_shared.prepare(m_plan.workRoot, m_plan.input, m_plan.workSettings(), &error)) {
        fail(Step::Preparing, Cause::CannotWrite, {}, error);
        return;
    }
    m_heartbeat->start();
    // Joined already, and placed or waiting to be: nothing is left to enlarge.
    const WorkFolder::Record record = WorkFolder::read(m_shared.folder());
    if (!record.placed.target.isEmpty() || !record.result.file.isEmpty()) {
        joinShared();
        return;
    }
    startProbe();
}

void VideoJob::useKeptResult()
{
    // Enlarged, joined and checked by an earlier run whose placing failed
    // or was cut short: only placing is left.
    m_extension = extensionOf(m_work.result().file);
    m_resumedAt = m_work.result().frames;
    VideoNotice kept;
    kept.kind = VideoNotice::KeptResult;
    m_notices << kept;
    succeed(m_work.filePath(m_work.result().file));
}

void VideoJob::startProbe()
{
    // The tools are given their arguments as Qt encodes them, in UTF-8: a
    // source whose name is not UTF-8 reaches them through a link of a name
    // of our own in the work folder. The work that tasks on several machines
    // share has no folder of this task's own for it.
    if (!m_work.isOpen() && !qtCanReach(m_plan.input)) {
        fail(Step::Preparing, Cause::FileError, {}, m_plan.input, OsError::fromCode(EILSEQ));
        return;
    }
    const QString suffix = QFileInfo(m_plan.input).suffix();
    m_toolInput =
        reachablePath(m_plan.input, m_work.filePath(QStringLiteral("source") +
                                                    (qtCanReach(suffix) && !suffix.isEmpty()
                                                         ? QLatin1Char('.') + suffix
                                                         : QString())));
    if (m_toolInput.isEmpty()) {
        const OsError error = OsError::last();
        m_toolInput = m_plan.input;
        fail(Step::Preparing, Cause::FileError, {}, m_work.path(), error);
        return;
    }
    m_phase = Phase::Probe;
    report();
    m_serial =
        startTool(probeCommand(m_plan.toolsDir, m_toolInput), ToolProcess::Output::Collected);
}

void VideoJob::resultPlaced(const QString &target)
{
    if (!m_plan.part.isShared()) {
        m_work.remove();
        return;
    }
    // The parts' work is gone already; the record stays, so that a task
    // still to come (the join after the last part joined) learns the video
    // is done.
    const QString placed = QFileInfo(target).absoluteFilePath();
    QString error;
    m_work.setPlaced({placed, fileSizeOf(placed)}, &error);
    m_work.close();
    // In its original's place, the file of that name is the result now.
    if (placed == m_plan.input)
        SharedWork::recordPlacedAt(m_plan.workRoot, placed, m_plan.workSettings(),
                                   m_plan.lockFolder);
}

void VideoJob::releaseWork()
{
    m_shared.releaseParts();
    if (!m_work.isOpen())
        return;
    // The video's shared folder holds other tasks' parts: it never goes here.
    if (m_plan.part.isShared() && m_work.path() == m_shared.folder())
        m_work.close();
    else
        m_work.removeIfEmpty();
}

void VideoJob::stop()
{
    ++m_generation;
    m_phase = Phase::Idle;
    m_poll->stop();
    m_heartbeat->stop();
    m_cpuPoll->stop();
    m_frames->stop();
    m_serial = m_upscaleSerial = m_encodeSerial = 0;
    m_tool->stop();
    m_upscaler->stop();
    m_encoder->stop();
    m_chunks.clear();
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

bool VideoJob::sourceChanged() const
{
    return FileIdentity::of(m_plan.input) != m_plan.identity;
}

void VideoJob::failSilent(Step step, const QString &tool)
{
    Failure f;
    f.step = step;
    f.cause = Cause::ToolSilent;
    f.path = tool;
    f.silentMs = m_plan.silenceLimitMs;
    fail(f);
}

void VideoJob::fail(const Failure &reported)
{
    Failure failure = reported;
    // A tool names the source as it was given it: by its link, for a name
    // that is not UTF-8. The user knows it by its own name.
    if (!m_toolInput.isEmpty() && m_toolInput != m_plan.input)
        failure.detail.replace(m_toolInput, m_plan.input);
    // A source replaced or rewritten while its frames were read makes the
    // tools fail in any of these ways; what the user needs to know is that
    // the video changed.
    switch (failure.cause) {
    case Cause::NotAVideo:
    case Cause::ToolFailed:
    case Cause::NoFrames:
    case Cause::BrokenFrame:
    case Cause::WrongPicture:
    case Cause::TimingMismatch:
    case Cause::ResultMismatch:
    case Cause::ToolSilent:
        if (sourceChanged()) {
            failure.cause = Cause::SourceChanged;
            failure.path = m_plan.input;
            failure.detail.clear();
            failure.system = OsError{};
        }
        break;
    default:
        break;
    }
    stop();
    // Nothing kept: nothing left behind either.
    releaseWork();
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

void VideoJob::failTool(Step step, ToolProcess *tool, const QStringList &lines,
                        const QString &startError, const ToolCommand &command)
{
    if (!startError.isEmpty()) {
        fail(step, Cause::ToolNotStarted, startError, command.program);
        return;
    }
    if (tool->endedSilent()) {
        failSilent(step, command.program);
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
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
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
    const QString name = QFileInfo(command.program).fileName();
    if (said.isEmpty())
        said = tool->crashed()
                   ? QStringLiteral("%1 crashed").arg(name)
                   : QStringLiteral("%1 ended with code %2").arg(name).arg(tool->exitCode());
    fail(step, Cause::ToolFailed, said, command.program);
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
    case Phase::SideData:
        sideDataRead();
        break;
    case Phase::Fields:
        fieldsSampled();
        break;
    case Phase::Times:
        timesRead();
        break;
    case Phase::Join:
        joined();
        break;
    case Phase::Verify:
        checkEnded();
        break;
    default:
        break;
    }
}

void VideoJob::probed()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        if (!m_startError.isEmpty() || m_tool->endedSilent()) {
            failTool(Step::Reading, m_tool, m_lines, m_startError, m_command);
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
        fail(Step::Reading, Cause::NotAVideo, words, m_plan.input);
        return;
    }
    QString error;
    if (!MediaInfo::fromFfprobeJson(m_tool->collectedOutput(), &m_info, &error)) {
        fail(Step::Reading, Cause::NotAVideo, error, m_plan.input);
        return;
    }
    // Pictures coded as fields may be film in 3:2 pulldown, video shot as
    // fields, or progressive pictures in an interlaced stream: a sample says
    // which. A stream that says it is progressive, or nothing, is taken at
    // its word and left exactly as it is.
    m_restoration = {};
    m_fieldSample = {};
    m_stretches.clear();
    if (m_plan.options.deinterlace == Deinterlace::Automatic && m_info.codedAsFields())
        m_stretches =
            fieldSampleStretches(m_info.duration - m_info.videoOffset(), m_info.frameRate);
    m_stretch = 0;
    if (m_info.isHdr()) {
        // An H.264 result of an HDR picture would be shown washed out.
        if (m_plan.options.codec == VideoCodec::H264) {
            fail(Step::Preparing, Cause::HdrNeedsOtherCodec,
                 m_info.colorTransfer == QLatin1String("smpte2084") ? QStringLiteral("PQ")
                                                                    : QStringLiteral("HLG"),
                 m_plan.input);
            return;
        }
        // Its mastering display and light levels are often only in the
        // picture's own stream, not in the container.
        m_phase = Phase::SideData;
        m_serial =
            startTool(firstFrameSideDataCommand(m_plan.toolsDir, m_toolInput, m_info.videoIndex),
                      ToolProcess::Output::Collected);
        return;
    }
    sampleFieldsOrReadTimes();
}

void VideoJob::sideDataRead()
{
    // Without them the result is still HDR, as players show one that states
    // no mastering display; the frame times' reading reports a broken file.
    if (!m_tool->crashed() && m_tool->exitCode() == 0)
        m_info.hdr.readFrames(m_tool->collectedOutput());
    sampleFieldsOrReadTimes();
}

void VideoJob::sampleFieldsOrReadTimes()
{
    if (m_stretch < m_stretches.size()) {
        m_phase = Phase::Fields;
        const SampleStretch &s = m_stretches.at(m_stretch);
        m_serial = startTool(fieldSampleCommand(m_plan.toolsDir, m_toolInput, m_info,
                                                m_info.videoOffset() + s.startSeconds, s.frames),
                             ToolProcess::Output::Collected);
        return;
    }
    if (!m_stretches.isEmpty())
        m_restoration = judgeFields(m_fieldSample, m_info.frameRate);
    startTimes();
}

void VideoJob::startTimes()
{
    m_phase = Phase::Times;
    m_serial = startTool(frameTimesCommand(m_plan.toolsDir, m_toolInput, m_info.videoIndex),
                         ToolProcess::Output::Collected);
}

QList<VideoNotice> VideoJob::countNotices(qint64 stated) const
{
    const qint64 found = m_timesUs.size();
    // Where the picture ends, and where the file says it does: its frames at
    // their rate. Both on the file's own clock: a file's stated length may
    // count from the clock's zero (ASF, whose streams may begin a preroll
    // after it; Matroska's tags) or from where the picture starts, which
    // only makes it shorter.
    const qint64 clock = fileStartUs();
    const qint64 firstUs = m_timesUs.first() + clock;
    const qint64 endUs = m_timesUs.last() + m_nominalUs + clock;
    const qint64 statedUs = m_info.frameRate.isValid()
                                ? FrameClock::toMicroseconds(stated * m_info.frameRate.den,
                                                             Rational{1, m_info.frameRate.num})
                                : stated * m_nominalUs;
    if (statedUs - endUs > std::max(m_nominalUs, statedUs / 100)) {
        VideoNotice early;
        early.kind = VideoNotice::EndsEarly;
        early.found = found;
        early.stated = stated;
        return {early};
    }
    QList<VideoNotice> notices;
    if (found > 1 && 2 * (m_timesUs.at(1) - m_timesUs.first()) >= 3 * m_nominalUs) {
        VideoNotice held;
        held.kind = VideoNotice::HeldFirstPicture;
        held.microseconds = m_timesUs.at(1) - m_timesUs.first();
        notices << held;
    }
    if (2 * firstUs >= m_nominalUs) {
        VideoNotice late;
        late.kind = VideoNotice::LateStart;
        late.microseconds = firstUs;
        notices << late;
    }
    return notices;
}

void VideoJob::fieldsSampled()
{
    // A stretch that cannot be read (a seek past a wrong length, a damaged
    // spot) adds nothing: the others decide, and with none the video stays
    // as it is. Reading its frames' times says whether it can be decoded.
    FieldSample sample;
    if (!m_tool->crashed() && m_tool->exitCode() == 0 &&
        fieldSampleFromPrint(m_tool->collectedOutput(), &sample))
        m_fieldSample += sample;
    ++m_stretch;
    sampleFieldsOrReadTimes();
}

void VideoJob::timesRead()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        failTool(Step::Reading, m_tool, m_lines, m_startError, m_command);
        return;
    }
    QList<FrameTime> frames;
    QString error;
    if (!frameTimesFromFfprobeJson(m_tool->collectedOutput(), m_info.timeBase, fileStartUs(),
                                   &frames, &error)) {
        fail(Step::Reading, Cause::ToolFailed, error, m_command.program);
        return;
    }
    if (frames.isEmpty()) {
        fail(Step::Decoding, Cause::NoFrames, {}, m_plan.input);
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
    // the user is told how many frames there were. A file may also count
    // more frames than it holds pictures while every picture and its time
    // is there: the time its first picture is held, or the time before its
    // picture starts (a preroll), counted as frames; then the user is told
    // that instead.
    const qint64 stated = m_info.frameCount;
    if (stated > qint64(m_timesUs.size()) + std::max<qint64>(1, stated / 100))
        m_notices << countNotices(stated);
    if (m_restoration.active()) {
        // From here on the picture is the restored one: its frames, their
        // times (from the source's own), its rate and a time base that holds
        // those times exactly.
        const Rational sourceRate = m_info.frameRate;
        m_timesUs = m_restoration.times(m_timesUs, m_nominalUs);
        m_info.frameRate = m_restoration.rate(sourceRate);
        m_info.timeBase = m_restoration.timeBase(m_info.timeBase);
        m_nominalUs = FrameClock(m_info.timeBase, m_info.frameRate).nominalDurationUs();
        VideoNotice restored;
        restored.kind = m_restoration.kind == FieldRestoration::Telecined
                            ? VideoNotice::FilmRestored
                            : VideoNotice::Deinterlaced;
        restored.rateBefore = sourceRate.value();
        restored.rateAfter = m_info.frameRate.value();
        m_notices << restored;
    }
    const qint64 found = m_timesUs.size();
    m_info.frameCount = found;

    // The result's file type: the source's own where it holds everything.
    bool constantRate = true;
    for (qsizetype i = 1; i < m_timesUs.size(); ++i) {
        if (std::llabs(m_timesUs.at(i) - m_timesUs.at(i - 1) - m_nominalUs) > kTimeToleranceUs)
            constantRate = false;
    }
    // A late start needs a file type that can store it, unless nothing else
    // in the file is timed against the picture.
    const bool startsAtZero =
        std::llabs(m_timesUs.first()) <= kTimeToleranceUs || pictureIsAlone(m_info);
    m_extension = chooseResultExtension(m_info, extensionOf(m_plan.input), m_plan.options.codec,
                                        constantRate, startsAtZero);
    m_streams = planOtherStreams(m_info, m_extension);
    if (!m_streams.dropped.isEmpty()) {
        VideoNotice notKept;
        notKept.kind = VideoNotice::NotKept;
        notKept.items = m_streams.dropped;
        m_notices << notKept;
    }

    // More than 8 bits reach frameloom-upscale whole, as 16-bit PNG; the
    // Vulkan tool reads 8 bits only.
    m_frameFormat = m_info.bitDepth > 8 && m_plan.upscaler == UpscalerTool::ProcessorTool
                        ? FrameFormat::Png16
                        : FrameFormat::Jpeg;

    // Will it fit? Two chunks of frames in the temporary folder (one being
    // decoded or encoded while the other is enlarged); the segments and the
    // joined result in the work folder; the result where it goes.
    m_chunkFrames =
        chunkFramesFor(m_info.width, m_info.height, m_plan.scale(), m_plan.chunkBudgetBytes / 2,
                       m_plan.maxChunkFrames, m_frameFormat);
    m_range = {0, found};
    if (m_plan.part.joinOnly) {
        joinShared();
        return;
    }
    if (m_plan.part.isPart()) {
        m_range = partFrames(found, m_chunkFrames, m_plan.part.index, m_plan.part.count);
        if (!openPart())
            return;
    }
    const SpaceEstimate space = estimateSpace(m_info.width, m_info.height, found, m_info.size,
                                              m_plan.scale(), m_chunkFrames, m_frameFormat);
    const QString workFolder = m_plan.part.isPart() ? m_shared.folder() : m_work.path();
    if (const auto shortage = findSpaceShortage({{m_plan.inFolder, 2 * space.chunkBytes},
                                                 {workFolder, space.workBytes},
                                                 {m_plan.resultFolder, space.resultBytes}})) {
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
    if (m_work.nextFrame() >= m_range.end) {
        lastChunkDone(); // every segment was made; only joining is left
        return;
    }
    startChunks();
}

bool VideoJob::openPart()
{
    QString busyPart, error;
    switch (m_shared.openPart(m_work, m_plan.part, m_range, m_timesUs.size(), m_chunkFrames,
                              m_plan.lockFolder, &busyPart, &error)) {
    case WorkFolder::Opened::Ok:
        return true;
    case WorkFolder::Opened::Busy:
        fail(Step::Preparing, Cause::Busy, QStringLiteral("(part %1)").arg(busyPart));
        return false;
    case WorkFolder::Opened::Failed:
        fail(Step::Preparing, Cause::CannotWrite, {}, error);
        return false;
    }
    return false;
}

QString VideoJob::inFolder(int slot) const
{
    return m_plan.inFolder + QLatin1Char('/') + QString::number(slot);
}

QString VideoJob::outFolder(int slot) const
{
    return m_plan.outFolder + QLatin1Char('/') + QString::number(slot);
}

VideoJob::Chunk *VideoJob::chunkIn(Chunk::State state)
{
    for (Chunk &c : m_chunks) {
        if (c.state == state)
            return &c;
    }
    return nullptr;
}

bool VideoJob::slotBusy(int slot, bool outFolder) const
{
    for (const Chunk &c : m_chunks) {
        if (c.slot != slot)
            continue;
        // A chunk holds its decoded frames until they are checked, and its
        // enlarged frames from the upscaler's start until its segment is made.
        const bool holdsIn =
            c.state == Chunk::State::Decoding || c.state == Chunk::State::Decoded ||
            c.state == Chunk::State::Upscaling || c.state == Chunk::State::Checking;
        const bool holdsOut = c.state != Chunk::State::Decoding && c.state != Chunk::State::Decoded;
        if (outFolder ? holdsOut : holdsIn)
            return true;
    }
    return false;
}

void VideoJob::startChunks()
{
    m_phase = Phase::Chunks;
    m_chunks.clear();
    m_nextToDecode = m_work.nextFrame();
    // A part cuts where a run from the video's first frame would, whatever
    // frame it starts or resumes at: its segments are that run's.
    m_runStart = m_plan.part.isPart() ? 0 : m_nextToDecode;
    m_nextSlot = 0;
    m_decoderEnded = false;
    for (int slot : {0, 1}) {
        for (const QString &folder : {inFolder(slot), outFolder(slot)}) {
            QDir().mkpath(folder);
            RunFolder::clearFolder(folder);
        }
    }
    // How long the video's last chunk will be, for the time left.
    for (qint64 first = m_nextToDecode; first < m_timesUs.size();) {
        const int length = chunkLength(first, m_timesUs.size(), m_runStart, m_chunkFrames);
        if (length <= 0)
            break;
        m_lastChunkFrames = length;
        first += length;
    }
    m_frames->start(decodeCommand(m_plan.toolsDir, m_toolInput, m_info, m_nextToDecode,
                                  m_frameFormat, m_restoration.filters()),
                    m_info.width, m_info.height, m_frameFormat, m_plan.silenceLimitMs);
    pump();
}

void VideoJob::pump()
{
    if (m_phase != Phase::Chunks)
        return;
    // Decode the next chunk while the one before is enlarged, into whichever
    // frame folder is free; never more than one chunk ahead.
    const bool decoding = chunkIn(Chunk::State::Decoding) || chunkIn(Chunk::State::Decoded);
    if (!decoding && !m_decoderEnded && m_nextToDecode < m_range.end) {
        const int slot = m_nextSlot;
        if (!slotBusy(slot, false)) {
            Chunk c;
            c.slot = slot;
            c.first = m_nextToDecode;
            m_chunks.append(c);
            m_nextSlot = 1 - slot;
            RunFolder::clearFolder(inFolder(slot));
            m_frames->fetch(
                inFolder(slot), 1,
                chunkLength(m_nextToDecode, m_timesUs.size(), m_runStart, m_chunkFrames));
        }
    }
    // Enlarge the decoded chunk once its enlarged frames have a free folder.
    if (m_upscaleSerial == 0) {
        Chunk *next = chunkIn(Chunk::State::Decoded);
        if (next && !slotBusy(next->slot, true)) {
            next->state = Chunk::State::Upscaling;
            next->enlarged = 0;
            RunFolder::clearFolder(outFolder(next->slot));
            m_upscalerLines.clear();
            m_upscalerStartError.clear();
            m_upscaleCommand = upscaleCommand(
                m_plan.toolsDir, m_plan.upscaler, inFolder(next->slot), outFolder(next->slot),
                m_plan.scale(), m_plan.options.precision, m_frameFormat);
            m_upscaleSerial =
                m_upscaler->start(m_upscaleCommand.program, m_upscaleCommand.arguments);
            m_upscalerStarted = true;
            m_poll->start();
        }
    }
    // Encode checked chunks one after the other, in the video's order.
    if (m_encodeSerial == 0 && !m_chunks.isEmpty() &&
        m_chunks.first().state == Chunk::State::Checked) {
        Chunk &c = m_chunks.first();
        QStringList names;
        QList<qint64> starts;
        for (int i = 0; i < c.count; ++i) {
            names << frameFileName(i + 1, m_frameFormat);
            starts << m_timesUs.at(c.first + i);
        }
        // The chunk's last frame lasts until the next chunk's first.
        const qint64 after = c.first + c.count;
        const qint64 lastDuration =
            after < m_timesUs.size() ? m_timesUs.at(after) - starts.last() : m_nominalUs;
        const QString list = outFolder(c.slot) + QStringLiteral("/frames.ffconcat");
        OsError error;
        if (!ConcatList::ofFrames(names, ConcatList::durationsOf(starts, lastDuration),
                                  m_info.timeBase)
                 .write(list, &error)) {
            fail(Step::Encoding, Cause::FileError, {}, list, error);
            return;
        }
        const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
        QFile::remove(partial);
        c.state = Chunk::State::Encoding;
        m_encoderLines.clear();
        m_encoderStartError.clear();
        const EncodeSettings settings =
            encodeSettingsFor(m_plan.options.codec, m_plan.options.quality, m_plan.encoder, m_info,
                              m_plan.scale(), m_extension);
        m_encodeCommand =
            encodeSegmentCommand(m_plan.toolsDir, list, m_info, settings, partial, m_frameFormat);
        m_encodeSerial = m_encoder->start(m_encodeCommand.program, m_encodeCommand.arguments);
        m_cpuLast = m_cpuBefore = CpuReading{};
        m_encoderFramesDone = 0;
        m_cpuPoll->start();
    }
    report();
}

void VideoJob::fetched(const FetchedFrames &result)
{
    Chunk *c = chunkIn(Chunk::State::Decoding);
    if (m_phase != Phase::Chunks || !c)
        return;
    if (result.silent) {
        failSilent(Step::Decoding, toolPath(m_plan.toolsDir, QStringLiteral("ffmpeg")));
        return;
    }
    if (!result.error.isEmpty()) {
        fail(Step::Decoding, Cause::ToolFailed, result.error,
             toolPath(m_plan.toolsDir, QStringLiteral("ffmpeg")));
        return;
    }
    if (result.endOfVideo)
        m_decoderEnded = true;
    if (result.count == 0) {
        m_chunks.removeIf([](const Chunk &each) { return each.state == Chunk::State::Decoding; });
        if (!result.endOfVideo)
            fail(Step::Decoding, Cause::ToolFailed, QStringLiteral("the decoder gave no frames"));
        else if (m_nextToDecode == 0)
            fail(Step::Decoding, Cause::NoFrames, {}, m_plan.input);
        else if (m_chunks.isEmpty() && m_encodeSerial == 0)
            lastChunkDone(); // the frames ended at a chunk's edge
        else if (!m_chunks.isEmpty())
            m_chunks.last().last = true;
        return;
    }
    if (c->first + result.count > m_timesUs.size()) {
        fail(Step::Decoding, Cause::ResultMismatch,
             QStringLiteral("the decoder gave more frames than ffprobe found (%1)")
                 .arg(m_timesUs.size()));
        return;
    }
    c->count = result.count;
    c->state = Chunk::State::Decoded;
    m_nextToDecode = c->first + c->count;
    c->last = result.endOfVideo || m_nextToDecode >= m_range.end;
    if (c->last)
        m_decoderEnded = true;
    pump();
}

void VideoJob::pollEnlargedFrames()
{
    Chunk *c = chunkIn(Chunk::State::Upscaling);
    if (!c)
        return;
    const int done =
        int(QDir(outFolder(c->slot))
                .entryList({QStringLiteral("frame*.") + frameExtension(m_frameFormat)}, QDir::Files)
                .size());
    if (done != c->enlarged) {
        // A frame written is the upscaler's sign of life, also when it says
        // nothing.
        m_upscaler->noteProgress();
        c->enlarged = std::min(done, c->count);
        report();
    }
}

void VideoJob::sampleEncoderCpu()
{
    const qint64 ms = processorTimeMs(m_encoder->processId());
    const double seconds = ms < 0 ? -1.0 : double(ms) / 1000.0;
    if (seconds < 0)
        return;
    m_cpuBefore = m_cpuLast;
    m_cpuLast = CpuReading{seconds, m_clock.elapsed()};
}

QList<qint64> VideoJob::guardNumbers(const Chunk &chunk) const
{
    // The frames at a chunk's edges are where a tool that miscounts or
    // mixes up its files goes wrong; the pick at random is one no upscaler
    // can know in advance.
    return guardFrameNumbers(chunk.first, chunk.count,
                             randomGuardPick(m_plan.guardSeed, chunk.first, chunk.count));
}

void VideoJob::upscalerEnded(quint64 serial)
{
    if (serial != m_upscaleSerial || serial == 0)
        return;
    m_upscaleSerial = 0;
    m_poll->stop();
    Chunk *c = chunkIn(Chunk::State::Upscaling);
    if (m_phase != Phase::Chunks || !c)
        return;
    if (m_upscaler->crashed() || m_upscaler->exitCode() != 0) {
        failTool(Step::Upscaling, m_upscaler, m_upscalerLines, m_upscalerStartError,
                 m_upscaleCommand);
        return;
    }
    c->enlarged = c->count;
    c->state = Chunk::State::Checking;
    const quint64 generation = m_generation;
    const qint64 first = c->first;
    const QString in = inFolder(c->slot), out = outFolder(c->slot);
    const int count = c->count;
    const int width = m_info.width, height = m_info.height, scale = m_plan.scale();
    const QList<qint64> guard = guardNumbers(*c);
    const FrameFormat format = m_frameFormat;
    m_background->run<FrameCheck>(
        [in, out, count, first, width, height, scale, guard, format] {
            return checkEnlargedFrames(in, out, count, first, width, height, scale, guard, format);
        },
        [this, generation, first](FrameCheck check) {
            if (generation == m_generation)
                checked(first, check);
        });
    pump(); // the next decoded chunk may be enlarged meanwhile
}

void VideoJob::checked(qint64 first, const FrameCheck &check)
{
    Chunk *c = nullptr;
    for (Chunk &each : m_chunks) {
        if (each.first == first && each.state == Chunk::State::Checking)
            c = &each;
    }
    if (m_phase != Phase::Chunks || !c)
        return;
    if (!check.ok) {
        fail(Step::Upscaling, check.wrongPicture ? Cause::WrongPicture : Cause::BrokenFrame,
             check.error);
        return;
    }
    // The decoded frames are no longer needed: free their space first.
    RunFolder::clearFolder(inFolder(c->slot));
    c->state = Chunk::State::Checked;
    pump();
}

void VideoJob::encoderEnded(quint64 serial)
{
    if (serial != m_encodeSerial || serial == 0)
        return;
    m_encodeSerial = 0;
    m_cpuPoll->stop();
    m_encoderFramesDone = 0;
    if (m_phase != Phase::Chunks || m_chunks.isEmpty() ||
        m_chunks.first().state != Chunk::State::Encoding)
        return;
    const Chunk c = m_chunks.first();
    if (m_cpuLast.seconds > 0) {
        // Read last up to half a second before the encoder ended: the rest
        // at the pace of the last two readings.
        const qint64 now = m_clock.elapsed();
        double pace = 0;
        if (m_cpuBefore.seconds >= 0 && m_cpuLast.atMs > m_cpuBefore.atMs)
            pace = (m_cpuLast.seconds - m_cpuBefore.seconds) /
                   (double(m_cpuLast.atMs - m_cpuBefore.atMs) / 1000.0);
        m_encoderCpuSeconds += m_cpuLast.seconds + pace * double(now - m_cpuLast.atMs) / 1000.0;
        m_encoderCpuFrames += c.count;
    }
    const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
    if (m_encoder->crashed() || m_encoder->exitCode() != 0 || fileSizeOf(partial) <= 0) {
        failTool(Step::Encoding, m_encoder, m_encoderLines, m_encoderStartError, m_encodeCommand);
        return;
    }
    const QString name = QStringLiteral("segment-%1.mp4").arg(c.first, 10, 10, QLatin1Char('0'));
    const QString final = m_work.filePath(name);
    QFile::remove(final);
    if (!QFile::rename(partial, final)) {
        fail(Step::Encoding, Cause::FileError, {}, partial, OsError::last());
        return;
    }
    QString error;
    if (!m_work.addSegment({name, c.first, c.count, m_timesUs.at(c.first), fileSizeOf(final)},
                           m_timesUs.at(c.first + c.count - 1), &error)) {
        fail(Step::Encoding, Cause::FileError, error, m_work.path());
        return;
    }
    m_framesThisRun += c.count;
    m_chunks.removeFirst();
    RunFolder::clearFolder(outFolder(c.slot));
    if (c.last || (m_decoderEnded && m_chunks.isEmpty())) {
        lastChunkDone();
        return;
    }
    pump();
}

void VideoJob::lastChunkDone()
{
    if (m_work.nextFrame() != m_range.end) {
        fail(Step::Decoding, Cause::ResultMismatch,
             QStringLiteral("the decoder gave %1 frames where ffprobe found %2")
                 .arg(m_work.nextFrame())
                 .arg(m_range.end));
        return;
    }
    if (m_plan.part.isPart())
        joinShared();
    else
        join();
}

void VideoJob::join()
{
    joinSegments(m_work.segments());
}

void VideoJob::joinShared()
{
    m_frames->stop();
    m_poll->stop();
    m_phase = Phase::Join;
    // A part's own folder is let go before the video's is taken.
    m_work.close();
    QString error;
    switch (m_shared.openVideo(m_work, m_plan.lockFolder, &error)) {
    case WorkFolder::Opened::Ok:
        break;
    case WorkFolder::Opened::Busy:
        // Another task is joining: a part is done all the same.
        if (m_plan.part.isPart())
            finishPart({});
        else
            fail(Step::Joining, Cause::Busy);
        return;
    case WorkFolder::Opened::Failed:
        fail(Step::Joining, Cause::CannotWrite, {}, error);
        return;
    }
    if (!m_work.placed().target.isEmpty()) {
        m_phase = Phase::Idle;
        m_heartbeat->stop();
        VideoNotice before;
        before.kind = VideoNotice::JoinedBefore;
        m_notices << before;
        VideoOutcome o;
        o.ok = true;
        o.nothingToPlace = true;
        o.result = m_work.placed().target;
        o.notices = m_notices;
        m_work.close();
        emit finished(o);
        return;
    }
    if (m_work.hasResult()) {
        useKeptResult();
        return;
    }
    if (m_timesUs.isEmpty()) {
        // Here for a result that has gone meanwhile: the video is read first.
        m_work.close();
        startProbe();
        return;
    }
    report();
    const SharedWork::Gathered gathered =
        m_shared.gather(m_timesUs.size(), m_chunkFrames, m_plan.lockFolder);
    if (gathered.missing.isEmpty()) {
        joinSegments(gathered.segments);
        return;
    }
    m_work.close();
    if (!m_plan.part.isPart()) {
        fail(Step::Joining, Cause::PartsMissing, gathered.missing.join(QStringLiteral("; ")));
        return;
    }
    // A part that finished while this one held the video's lock has left
    // the joining to this one: once the lock is let go, a look without it
    // tells whether the parts are complete now.
    if (m_joinAttempts++ < 3 && m_shared.looksComplete(m_timesUs.size(), m_chunkFrames)) {
        joinShared();
        return;
    }
    finishPart(gathered.waitingFor);
}

void VideoJob::finishPart(const QStringList &waitingFor)
{
    m_phase = Phase::Idle;
    m_poll->stop();
    m_heartbeat->stop();
    m_work.close();
    m_shared.releaseParts();
    VideoNotice done;
    done.kind = VideoNotice::PartDone;
    done.items = QStringList{m_plan.part.name()} + waitingFor;
    done.first = m_range.first;
    // Below 0 when the video was not read (a part that found the video
    // joined and another task placing it).
    done.end = m_timesUs.isEmpty() ? -1 : m_range.end;
    m_notices << done;
    VideoOutcome o;
    o.ok = true;
    o.nothingToPlace = true;
    o.notices = m_notices;
    emit finished(o);
}

void VideoJob::joinSegments(const QList<WorkFolder::Segment> &segments)
{
    m_frames->stop();
    m_poll->stop();
    m_phase = Phase::Join;
    report();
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
    m_serial = startTool(joinCommand(m_plan.toolsDir, list, m_toolInput, m_info, m_streams,
                                     segments.first().startUs, m_plan.options.codec, m_result,
                                     m_delaysUs));
}

void VideoJob::joined()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0 || fileSizeOf(m_result) <= 0) {
        failTool(Step::Joining, m_tool, m_lines, m_startError, m_command);
        return;
    }
    m_phase = Phase::Verify;
    // The result's picture, then where each stream kept as it was begins,
    // in the result and in the source: sound by its first packet (the
    // encoder's priming included, which one file type skips and another
    // plays), subtitles by their first event.
    m_checks.clear();
    m_resultPackets.clear();
    m_checks << Check{Check::ResultTimes, -1, resultTimesCommand(m_plan.toolsDir, m_result)};
    bool subtitles = false;
    for (qsizetype i = 0; i < m_streams.kept.size(); ++i) {
        const KeptStream &k = m_streams.kept.at(i);
        if (!comparesStart(k))
            continue;
        if (k.kind == OtherStream::Subtitle) {
            subtitles = true;
            continue;
        }
        if (!m_sourcePacketsRead.contains(k.sourceIndex))
            m_checks << Check{Check::SourcePacket, k.sourceIndex,
                              firstPacketCommand(m_plan.toolsDir, m_toolInput, k.sourceIndex)};
        const int out = int(i) + 1;
        m_checks << Check{Check::ResultPacket, out,
                          firstPacketCommand(m_plan.toolsDir, m_result, out)};
    }
    if (subtitles)
        m_checks << Check{Check::ResultStreams, -1, probeCommand(m_plan.toolsDir, m_result)};
    runNextCheck();
}

void VideoJob::runNextCheck()
{
    if (m_checks.isEmpty()) {
        verified();
        return;
    }
    m_serial = startTool(m_checks.first().command, ToolProcess::Output::Collected);
}

void VideoJob::checkEnded()
{
    const Check check = m_checks.takeFirst();
    if (m_tool->endedSilent()) {
        failSilent(Step::Checking, check.command.program);
        return;
    }
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        fail(Step::Checking, Cause::ResultMismatch,
             QStringLiteral("ffprobe cannot read %1")
                 .arg(check.what == Check::SourcePacket ? QStringLiteral("the source")
                                                        : QStringLiteral("the result")),
             check.what == Check::SourcePacket ? m_plan.input : m_result);
        return;
    }
    const QByteArray report = m_tool->collectedOutput();
    QString error;
    qint64 us = 0;
    bool found = false;
    switch (check.what) {
    case Check::ResultTimes:
        m_resultTimesReport = report;
        break;
    case Check::ResultStreams:
        m_resultStreamsReport = report;
        break;
    case Check::SourcePacket:
    case Check::ResultPacket:
        if (!firstPacketFromFfprobeJson(report, &us, &found, &error)) {
            fail(Step::Checking, Cause::ResultMismatch, error,
                 check.what == Check::SourcePacket ? m_plan.input : m_result);
            return;
        }
        if (check.what == Check::SourcePacket) {
            m_sourcePacketsRead.insert(check.stream);
            if (found)
                m_sourcePackets.insert(check.stream, us);
        } else if (found) {
            m_resultPackets.insert(check.stream, us);
        }
        break;
    }
    runNextCheck();
}

bool VideoJob::comparesStart(const KeptStream &kept) const
{
    // Streams whose packets keep their times, that begin at a time the
    // source states.
    if (!kept.sameTimes || (kept.kind != OtherStream::Audio && kept.kind != OtherStream::Subtitle))
        return false;
    for (const OtherStream &o : m_info.others) {
        if (o.index == kept.sourceIndex)
            return o.startKnown;
    }
    return false;
}

QList<StreamStart> VideoJob::streamStarts(QStringList *names) const
{
    MediaInfo result;
    QString error;
    const bool resultRead = !m_resultStreamsReport.isEmpty() &&
                            MediaInfo::fromFfprobeJson(m_resultStreamsReport, &result, &error);
    const qint64 sourceStartUs = fileStartUs();
    QList<StreamStart> starts;
    for (qsizetype i = 0; i < m_streams.kept.size(); ++i) {
        const KeptStream &k = m_streams.kept.at(i);
        if (!comparesStart(k))
            continue;
        const int out = int(i) + 1;
        StreamStart s;
        s.sourceIndex = k.sourceIndex;
        if (k.kind == OtherStream::Audio) {
            if (!m_sourcePackets.contains(k.sourceIndex))
                continue; // no sound in the source either
            s.sourceUs = m_sourcePackets.value(k.sourceIndex) - sourceStartUs;
            s.inResult = m_resultPackets.contains(out);
            s.resultUs = m_resultPackets.value(out);
        } else {
            for (const OtherStream &o : m_info.others) {
                if (o.index == k.sourceIndex)
                    s.sourceUs = o.startUs - sourceStartUs;
            }
            s.inResult = false;
            for (const OtherStream &o : std::as_const(result.others)) {
                if (resultRead && o.index == out && o.startKnown) {
                    s.inResult = true;
                    s.resultUs = o.startUs;
                }
            }
        }
        starts << s;
        *names << QStringLiteral("%1 #%2")
                      .arg(k.kind == OtherStream::Audio ? QStringLiteral("the sound")
                                                        : QStringLiteral("the subtitles"))
                      .arg(k.sourceIndex);
    }
    return starts;
}

qint64 VideoJob::fileStartUs() const
{
    bool ok = true;
    const qint64 us = microsecondsFromText(QString::number(m_info.start, 'f', 6), &ok);
    return ok ? us : 0;
}

void VideoJob::verified()
{
    // The result must hold every frame of the source, at `scale` times the
    // size, each shown when the source shows it, and every stream kept as
    // it was must begin where the source has it.
    QList<qint64> times;
    int width = 0, height = 0;
    QString error;
    if (!resultTimesFromFfprobeJson(m_resultTimesReport, &times, &width, &height, &error)) {
        fail(Step::Checking, Cause::ResultMismatch, error, m_result);
        return;
    }
    const int scale = m_plan.scale();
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
    QStringList names;
    const QList<StreamStart> starts = streamStarts(&names);
    const TimingFault fault = judgeTiming(m_timesUs, times, starts, tolerance, kTimeToleranceUs);
    if (fault.kind != TimingFault::None && !m_joinedAgain) {
        // A stream moved by a fixed amount on the way (a writer and a reader
        // that count a codec's delay differently) is written that much
        // later, once; the result is then judged again.
        const QMap<int, qint64> corrections =
            startCorrections(m_timesUs, times, starts, tolerance, kTimeToleranceUs);
        if (!corrections.isEmpty()) {
            m_joinedAgain = true;
            m_delaysUs = corrections;
            join();
            return;
        }
    }
    // Times as the source's own clock has them, where a user would look them up.
    const qint64 clock = fileStartUs();
    if (fault.kind == TimingFault::Frame) {
        fail(Step::Checking, Cause::TimingMismatch,
             QStringLiteral("frame %1 is shown at %2 s instead of %3 s")
                 .arg(fault.index)
                 .arg(secondsText(fault.foundUs + clock), secondsText(fault.expectedUs + clock)),
             m_result);
        return;
    }
    if (fault.kind == TimingFault::Stream) {
        const QString what = names.value(fault.index);
        fail(Step::Checking, Cause::TimingMismatch,
             starts.at(fault.index).inResult
                 ? QStringLiteral("%1 begins at %2 s instead of %3 s")
                       .arg(what, secondsText(fault.foundUs + clock),
                            secondsText(fault.expectedUs + clock))
                 : QStringLiteral("%1 is empty in the result").arg(what),
             m_result);
        return;
    }
    if (!m_work.setResult({QFileInfo(m_result).fileName(), fileSizeOf(m_result), times.size()},
                          &error)) {
        fail(Step::Checking, Cause::FileError, error, m_work.path());
        return;
    }
    // Made in parts: the segments are in the result now.
    m_shared.removeParts();
    succeed(m_result);
}

void VideoJob::report()
{
    VideoProgress p;
    p.framesTotal = m_range.frames();
    p.resumedAt = m_resumedAt;
    p.frameWidth = m_info.width;
    p.frameHeight = m_info.height;
    // Each frame's share of the work: decoded, enlarged, encoded. Joining,
    // every frame is (a part's task joins in the video's folder, not its own).
    const bool joining = m_phase == Phase::Join || m_phase == Phase::Verify;
    const qint64 recorded = joining ? p.framesTotal : m_work.framesDone();
    double done = double(recorded);
    qint64 enlarged = 0;
    for (const Chunk &c : m_chunks) {
        switch (c.state) {
        case Chunk::State::Decoding:
        case Chunk::State::Decoded:
            done += c.count * kDecodeShare;
            break;
        case Chunk::State::Upscaling:
            done += c.count * kDecodeShare + c.enlarged * kUpscaleShare;
            enlarged += c.enlarged;
            break;
        case Chunk::State::Checking:
        case Chunk::State::Checked:
        case Chunk::State::Encoding:
            done += c.count * (kDecodeShare + kUpscaleShare);
            enlarged += c.count;
            break;
        }
    }
    p.fraction = p.framesTotal > 0 ? std::clamp(done / double(p.framesTotal), 0.0, 1.0)
                                   : (m_phase == Phase::Join ? 1.0 : 0.0);
    p.framesDone = recorded + enlarged;
    p.framesEnlarged = m_framesThisRun + enlarged;
    p.framesReused = m_framesReused;
    p.reuseReported = m_reuseReported;
    p.exactInsteadOfFaster = m_exactInsteadOfFaster;
    p.framesEncoded = m_work.framesDone() + m_encoderFramesDone;
    p.encoding = m_encodeSerial != 0;
    p.lastChunkFrames = m_lastChunkFrames;
    p.upscalerStarted = m_upscalerStarted;
    p.encoderCpuSeconds = m_encoderCpuSeconds;
    p.encoderCpuFrames = m_encoderCpuFrames;
    if (m_encodeSerial != 0 && m_cpuLast.seconds > 0 && !m_chunks.isEmpty() &&
        m_chunks.first().state == Chunk::State::Encoding) {
        p.runningEncoderCpuSeconds = m_cpuLast.seconds;
        p.runningEncoderFrames = m_chunks.first().count;
    }
    // What the video is busy with, as the user sees it: the enlarging while
    // it runs, else what the others do.
    switch (m_phase) {
    case Phase::Idle:
        p.step = Step::Preparing;
        break;
    case Phase::Probe:
    case Phase::SideData:
    case Phase::Fields:
    case Phase::Times:
        p.step = Step::Reading;
        break;
    case Phase::Join:
        p.step = Step::Joining;
        break;
    case Phase::Verify:
        p.step = Step::Checking;
        break;
    case Phase::Chunks:
        p.step = m_upscaleSerial != 0 || chunkIn(Chunk::State::Checking)
                     ? Step::Upscaling
                     : (m_encodeSerial != 0 ? Step::Encoding : Step::Decoding);
        break;
    }
    emit progress(p);
}

} // namespace fl
