#include "pipeline/videojob.h"

#include "localisation/catalogue.h"
#include "pipeline/backgroundwork.h"
#include "pipeline/diskspace.h"
#include "pipeline/toolprocess.h"
#include "platform/fileutil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
// Bytes per pixel a frame takes on disk, generously: the decoded frame as a
// high-quality JPEG, and the enlarged frame at four times the pixels.
constexpr double kBytesPerSourcePixel = 2.0 + 4 * 2.0;
// One frame in fifty is compared with its source (and the first and last).
constexpr qint64 kGuardEvery = 50;

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

} // namespace

VideoJob::VideoJob(const Setup &setup, const QString &source, QObject *parent)
    : QObject(parent), m_setup(setup), m_source(QFileInfo(source).absoluteFilePath()),
      m_tool(new ToolProcess(this)), m_frames(new FrameSource(this)),
      m_background(new BackgroundWork(this)), m_poll(new QTimer(this))
{
    qRegisterMetaType<VideoProgress>();
    qRegisterMetaType<VideoOutcome>();
    connect(m_tool, &ToolProcess::finished, this, &VideoJob::toolEnded);
    connect(m_tool, &ToolProcess::outputLine, this, &VideoJob::toolLine);
    connect(m_tool, &ToolProcess::startFailed, this, &VideoJob::toolStartFailed);
    connect(m_frames, &FrameSource::fetched, this, &VideoJob::fetched);
    connect(m_frames, &FrameSource::progress, this, [this](int written) {
        report(VideoProgress::Decoding, kDecodeShare * written / std::max(1, m_chunkFrames));
    });
    m_poll->setInterval(500);
    connect(m_poll, &QTimer::timeout, this, &VideoJob::pollEnlargedFrames);
}

VideoJob::~VideoJob()
{
    stop();
}

int VideoJob::chunkFramesFor(int width, int height, qint64 budget, int maxFrames)
{
    const double perFrame = double(width) * double(height) * kBytesPerSourcePixel;
    const double fits = perFrame > 0 ? std::floor(double(budget) / perFrame) : maxFrames;
    return int(std::clamp(fits, 1.0, double(std::max(1, maxFrames))));
}

void VideoJob::start()
{
    QString error;
    if (!m_work.open(m_setup.workRoot, m_source, &error)) {
        fail("Preparing", error);
        return;
    }
    m_step = Step::Probe;
    report(VideoProgress::Preparing, 0);
    m_serial = startTool(probeCommand(m_setup.toolsDir, m_source), ToolProcess::Output::Collected);
}

void VideoJob::stop()
{
    ++m_generation;
    m_step = Step::Idle;
    m_poll->stop();
    m_frames->stop();
    m_serial = 0;
    m_tool->stop();
    // A check still running ends on its own; its result is dropped.
}

void VideoJob::fail(const char *stage, const QString &cause, bool wrongPicture)
{
    m_poll->stop();
    m_frames->stop();
    m_step = Step::Idle;
    VideoOutcome o;
    o.stage = QString::fromLatin1(stage);
    o.cause = cause.trimmed();
    o.wrongPicture = wrongPicture;
    emit finished(o);
}

void VideoJob::toolLine(const QString &line)
{
    if (m_step == Step::Encode) {
        static const QRegularExpression frame(QStringLiteral("^frame=\\s*(\\d+)"));
        const auto m = frame.match(line);
        if (m.hasMatch()) {
            m_encodedInChunk = m.captured(1).toInt();
            report(VideoProgress::Encoding,
                   kDecodeShare + kUpscaleShare +
                       kEncodeShare * m_encodedInChunk /
                           double(std::max<qsizetype>(1, m_chunkTimesUs.size())));
            return;
        }
    }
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
    if (serial != m_serial)
        return;
    m_startError =
        translateText("Error creating Process: %s - (%s)")
            .replace(QStringLiteral("%s - (%s)"), m_command.displayText() + QStringLiteral(" - (") +
                                                      systemText + QLatin1Char(')'));
}

QString VideoJob::toolFailure(const QString &tool) const
{
    if (!m_startError.isEmpty())
        return m_startError;
    // The tool's last words that say something (not a progress line such
    // as "frame=  12 fps=...", "frame 3/10" or "45.00%").
    static const QRegularExpression progress(QStringLiteral("^(frame[= ]|\\d+(\\.\\d+)?%$)"));
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        const QString l = it->trimmed();
        if (!l.isEmpty() && !progress.match(l).hasMatch())
            return l;
    }
    if (m_tool->crashed() && m_tool->exitCode() == -1)
        return QStringLiteral("%1 could not be started").arg(tool);
    if (m_tool->crashed())
        return QStringLiteral("%1 crashed").arg(tool);
    return QStringLiteral("%1 ended with code %2").arg(tool).arg(m_tool->exitCode());
}

void VideoJob::toolEnded(quint64 serial)
{
    if (serial != m_serial || serial == 0)
        return;
    m_serial = 0;
    switch (m_step) {
    case Step::Probe:
        probed();
        break;
    case Step::Upscale:
        upscaled();
        break;
    case Step::Encode:
        encoded();
        break;
    case Step::Join:
        joined();
        break;
    case Step::Verify:
        verified();
        break;
    default:
        break;
    }
}

void VideoJob::probed()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        fail("Reading", toolFailure(QStringLiteral("ffprobe")));
        return;
    }
    QString error;
    if (!MediaInfo::fromFfprobeJson(m_tool->collectedOutput(), &m_info, &error)) {
        fail("Reading", error);
        return;
    }
    m_chunkFrames = chunkFramesFor(m_info.width, m_info.height, m_setup.chunkBudgetBytes,
                                   m_setup.maxChunkFrames);
    m_plan = planOtherStreams(m_info, extensionOf(m_source));

    // Will it fit? One chunk of frames in the temporary folder; the
    // segments and the joined result in the data folder; the result where
    // it will be placed.
    const double framePixels = double(m_info.width) * m_info.height;
    const qint64 frames = std::max<qint64>(m_info.frameCount, 1);
    const qint64 chunkBytes = qint64(framePixels * kBytesPerSourcePixel * m_chunkFrames);
    const qint64 resultBytes = std::max<qint64>(qint64(double(m_info.size) * 3),
                                                qint64(framePixels * 4 * 0.02 * double(frames)));
    const QString space = checkFreeSpace({{m_setup.inFolder, chunkBytes},
                                          {m_work.path(), resultBytes * 2},
                                          {m_setup.targetFolder, resultBytes}});
    if (!space.isEmpty()) {
        fail("Checking the free space", space);
        return;
    }

    m_clock = FrameClock(m_info.timeBase, m_info.frameRate);
    if (m_work.hasProgress()) {
        m_resumedAt = m_work.framesDone();
        m_clock.resumeAfter(m_work.lastFrameUs());
    }
    const ToolCommand decoder =
        decodeCommand(m_setup.toolsDir, m_source, m_info, m_work.framesDone());
    m_frames->start(decoder, m_info.width, m_info.height);
    fetchNextChunk();
}

void VideoJob::fetchNextChunk()
{
    m_step = Step::Decode;
    m_chunkFirst = m_work.framesDone();
    m_chunkTimesUs.clear();
    m_upscaledInChunk = 0;
    m_encodedInChunk = 0;
    RunFolder::clearFolder(m_setup.inFolder);
    RunFolder::clearFolder(m_setup.outFolder);
    report(VideoProgress::Decoding, 0);
    m_frames->fetch(m_setup.inFolder, 1, m_chunkFrames);
}

void VideoJob::fetched(const FetchedFrames &result)
{
    if (m_step != Step::Decode)
        return;
    if (!result.error.isEmpty()) {
        fail("Decoding", result.error);
        return;
    }
    if (result.frames.isEmpty()) {
        if (!result.endOfVideo) {
            fail("Decoding", QStringLiteral("the decoder gave no frames"));
        } else if (m_work.framesDone() == 0) {
            fail("Decoding", QStringLiteral("no frame of the video could be decoded"));
        } else {
            join();
        }
        return;
    }
    // The decoder's own time base is the one its timestamps count in.
    if (result.timeBase.isValid() && (result.timeBase.num != m_info.timeBase.num ||
                                      result.timeBase.den != m_info.timeBase.den)) {
        m_info.timeBase = result.timeBase;
        const qint64 last = m_clock.lastUs();
        m_clock = FrameClock(m_info.timeBase, m_info.frameRate);
        if (m_work.hasProgress() || !m_chunkTimesUs.isEmpty())
            m_clock.resumeAfter(last);
    }
    for (const DecodedFrame &f : result.frames)
        m_chunkTimesUs.append(m_clock.place(f));
    m_endOfVideo = result.endOfVideo;

    m_step = Step::Upscale;
    report(VideoProgress::Upscaling, kDecodeShare);
    m_serial = startTool(
        upscaleCommand(m_setup.toolsDir, m_setup.upscaler, m_setup.inFolder, m_setup.outFolder, 2));
    m_poll->start();
}

void VideoJob::pollEnlargedFrames()
{
    if (m_step != Step::Upscale)
        return;
    const int done =
        int(QDir(m_setup.outFolder).entryList({QStringLiteral("frame*.jpg")}, QDir::Files).size());
    if (done != m_upscaledInChunk) {
        m_upscaledInChunk = done;
        report(VideoProgress::Upscaling,
               kDecodeShare +
                   kUpscaleShare * done / double(std::max<qsizetype>(1, m_chunkTimesUs.size())));
    }
}

QList<qint64> VideoJob::guardNumbers() const
{
    // File numbers (from 1) of the frames compared with their sources: the
    // video's first and last, and one in fifty.
    QList<qint64> numbers;
    const qint64 count = m_chunkTimesUs.size();
    for (qint64 i = 0; i < count; ++i) {
        const qint64 frame = m_chunkFirst + i;
        const bool last = m_endOfVideo && i == count - 1;
        if (frame % kGuardEvery == 0 || last)
            numbers.append(i + 1);
    }
    return numbers;
}

void VideoJob::upscaled()
{
    m_poll->stop();
    const QString tool = upscalerToolName(m_setup.upscaler);
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        fail("Upscaling", toolFailure(tool));
        return;
    }
    m_step = Step::Check;
    const quint64 generation = m_generation;
    const QString in = m_setup.inFolder, out = m_setup.outFolder;
    const int count = int(m_chunkTimesUs.size());
    const int width = m_info.width, height = m_info.height;
    const QList<qint64> guard = guardNumbers();
    m_background->run<FrameCheck>(
        [in, out, count, width, height, guard] {
            return checkEnlargedFrames(in, out, 1, count, width, height, 2, guard);
        },
        [this, generation](FrameCheck check) {
            if (generation == m_generation)
                checked(check);
        });
}

void VideoJob::checked(const FrameCheck &check)
{
    if (m_step != Step::Check)
        return;
    if (!check.ok) {
        if (check.wrongPicture)
            fail("Upscaling",
                 QStringLiteral("the upscaler drew wrong pictures (%1)").arg(check.error), true);
        else
            fail("Upscaling", check.error);
        return;
    }
    // The decoded frames are no longer needed: free their space first.
    RunFolder::clearFolder(m_setup.inFolder);

    QStringList names;
    QList<qint64> durations;
    for (qsizetype i = 0; i < m_chunkTimesUs.size(); ++i) {
        names << frameFileName(i + 1);
        durations << (i + 1 < m_chunkTimesUs.size()
                          ? m_chunkTimesUs.at(i + 1) - m_chunkTimesUs.at(i)
                          : m_clock.nominalDurationUs());
    }
    const QString list = m_setup.outFolder + QStringLiteral("/frames.ffconcat");
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(frameListText(names, durations, m_info.timeBase)) < 0 || !f.flush()) {
        fail("Encoding",
             QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(list), f.errorString()));
        return;
    }
    f.close();

    m_segmentName = QStringLiteral("segment-%1.mp4").arg(m_chunkFirst, 10, 10, QLatin1Char('0'));
    const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
    QFile::remove(partial);
    m_step = Step::Encode;
    report(VideoProgress::Encoding, kDecodeShare + kUpscaleShare);
    m_serial = startTool(encodeSegmentCommand(
        m_setup.toolsDir, list, m_info,
        encodeSettingsFor(m_setup.videoEncoder, m_info, extensionOf(m_source)), partial));
}

void VideoJob::encoded()
{
    const QString partial = m_work.filePath(QStringLiteral("segment.part.mp4"));
    if (m_tool->crashed() || m_tool->exitCode() != 0 || fileSizeOf(partial) <= 0) {
        fail("Encoding", toolFailure(QStringLiteral("ffmpeg")));
        return;
    }
    const QString final = m_work.filePath(m_segmentName);
    QFile::remove(final);
    if (!QFile::rename(partial, final)) {
        fail("Encoding", QStringLiteral("cannot rename %1").arg(QDir::toNativeSeparators(partial)));
        return;
    }
    const qint64 count = m_chunkTimesUs.size();
    QString error;
    if (!m_work.addSegment({m_segmentName, m_chunkFirst, count, m_chunkTimesUs.first()},
                           m_chunkTimesUs.last(), &error)) {
        fail("Encoding", error);
        return;
    }
    m_framesThisRun += count;
    RunFolder::clearFolder(m_setup.outFolder);
    if (m_endOfVideo) {
        join();
        return;
    }
    fetchNextChunk();
}

void VideoJob::join()
{
    m_frames->stop();
    m_step = Step::Join;
    report(VideoProgress::Joining, 1.0);
    const QList<WorkFolder::Segment> &segments = m_work.segments();
    QStringList names;
    QList<qint64> durations;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        names << segments.at(i).file;
        const qint64 end = i + 1 < segments.size()
                               ? segments.at(i + 1).startUs
                               : m_work.lastFrameUs() + m_clock.nominalDurationUs();
        durations << end - segments.at(i).startUs;
    }
    const QString list = m_work.filePath(QStringLiteral("segments.ffconcat"));
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly) || f.write(segmentListText(names, durations)) < 0 ||
        !f.flush()) {
        fail("Joining",
             QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(list), f.errorString()));
        return;
    }
    f.close();
    m_result = m_work.filePath(QStringLiteral("result.") + extensionOf(m_source));
    QFile::remove(m_result);
    m_serial = startTool(joinCommand(m_setup.toolsDir, list, m_source, m_info, m_plan,
                                     segments.first().startUs, m_result));
}

void VideoJob::joined()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0 || fileSizeOf(m_result) <= 0) {
        fail("Joining", toolFailure(QStringLiteral("ffmpeg")));
        return;
    }
    m_step = Step::Verify;
    m_serial = startTool(verifyCommand(m_setup.toolsDir, m_result), ToolProcess::Output::Collected);
}

void VideoJob::verified()
{
    // The result must hold every frame that was enlarged, at twice the size.
    const QJsonArray streams = QJsonDocument::fromJson(m_tool->collectedOutput())
                                   .object()
                                   .value(QStringLiteral("streams"))
                                   .toArray();
    const QJsonObject s = streams.isEmpty() ? QJsonObject() : streams.first().toObject();
    const qint64 frames = s.value(QStringLiteral("nb_read_packets")).toString().toLongLong();
    const int width = s.value(QStringLiteral("width")).toInt();
    const int height = s.value(QStringLiteral("height")).toInt();
    if (m_tool->exitCode() != 0 || frames != m_work.framesDone() || width != m_info.width * 2 ||
        height != m_info.height * 2) {
        fail("Joining", QStringLiteral("the result holds %1 frames of %2x%3 instead of %4 of %5x%6")
                            .arg(frames)
                            .arg(width)
                            .arg(height)
                            .arg(m_work.framesDone())
                            .arg(m_info.width * 2)
                            .arg(m_info.height * 2));
        return;
    }
    // The segments have done their work; the result stays until it is placed.
    for (const WorkFolder::Segment &seg : m_work.segments())
        QFile::remove(m_work.filePath(seg.file));
    m_step = Step::Idle;
    VideoOutcome o;
    o.ok = true;
    o.result = m_result;
    o.dropped = m_plan.dropped;
    o.frames = frames;
    emit finished(o);
}

void VideoJob::report(VideoProgress::Stage stage, double chunkPart)
{
    VideoProgress p;
    p.stage = stage;
    p.framesTotal = std::max(m_info.frameCount, m_work.framesDone());
    p.resumedAt = m_resumedAt;
    const double chunk =
        m_step == Step::Decode
            ? double(std::min<qint64>(m_chunkFrames,
                                      std::max<qint64>(1, p.framesTotal - m_chunkFirst)))
            : double(m_chunkTimesUs.size());
    const double done = double(m_work.framesDone()) + chunk * std::clamp(chunkPart, 0.0, 1.0);
    p.fraction = p.framesTotal > 0 ? std::clamp(done / double(p.framesTotal), 0.0, 1.0)
                                   : (stage == VideoProgress::Joining ? 1.0 : 0.0);
    p.framesEnlarged =
        m_framesThisRun + (m_step == Step::Upscale ? m_upscaledInChunk : 0) +
        (m_step == Step::Check || m_step == Step::Encode ? m_chunkTimesUs.size() : 0);
    emit progress(p);
}

} // namespace fl
