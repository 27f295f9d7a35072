#include "pipeline/framepreview.h"

#include "platform/backgroundwork.h"
#include "platform/filenames.h"
#include "platform/fileutil.h"
#include "platform/oserror.h"
#include "pipeline/previewcommands.h"
#include "pipeline/toolprocess.h"
#include "upscaler/imageio.h"
#include "upscaler/upscalererror.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cmath>
#include <exception>

namespace fl {

namespace {

// The tool's last lines kept for a failure's text.
constexpr int kLinesKept = 12;
// The picture the upscaler's start-up is measured on: small enough that
// enlarging it costs next to nothing, large enough for every tool.
constexpr int kStartupPictureSize = 16;

// What reading a picture file on the worker thread brought: the picture (and
// the file's bytes), or the reader's words.
struct ReadPicture
{
    RgbImage picture;
    QByteArray bytes;
    QString error;
};

ReadPicture readPicture(const QString &path)
{
    ReadPicture r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + f.errorString();
        return r;
    }
    r.bytes = f.readAll();
    try {
        const std::vector<std::uint8_t> data(r.bytes.cbegin(), r.bytes.cend());
        r.picture = decodeImage(data, QDir::toNativeSeparators(path).toStdString());
    } catch (const std::exception &e) {
        r.error = QString::fromStdString(e.what());
    }
    return r;
}

} // namespace

FramePlace framePlace(const MediaInfo &info, double position)
{
    const double p = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, 1.0);
    const double rate = info.frameRate.value();
    FramePlace place;
    if (info.frameCount > 0 && rate > 0) {
        place.frame = std::llround(p * double(info.frameCount - 1));
        place.seconds = double(place.frame) / rate;
        // Half a frame early: the first frame at or after the seek point is
        // this one even when its timestamp was rounded down.
        place.seekSeconds = std::max(0.0, (double(place.frame) - 0.5) / rate);
    } else if (info.duration > 0) {
        // No rate to count frames by: a time, kept clear of the very end,
        // where no frame may start.
        place.frame = -1;
        place.seconds = p * std::max(0.0, info.duration - 0.5);
        place.seekSeconds = place.seconds;
    }
    if (place.seekSeconds > 0)
        place.seekSeconds += info.videoOffset();
    return place;
}

PreviewEstimate estimateWholeVideo(qint64 frames, qint64 frameToolMs, qint64 startupMs,
                                   const QString &device)
{
    PreviewEstimate e;
    e.frames = std::max<qint64>(0, frames);
    e.device = device;
    e.startupSeconds = double(std::max<qint64>(0, startupMs)) / 1000.0;
    e.frameSeconds =
        double(std::max<qint64>(0, frameToolMs - std::max<qint64>(0, startupMs))) / 1000.0;
    e.totalSeconds = e.startupSeconds + double(e.frames) * e.frameSeconds;
    return e;
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

FramePreview::FramePreview(const QString &tempFolder, QObject *parent)
    : QObject(parent), m_tool(new ToolProcess(this)), m_background(new BackgroundWork(this))
{
    qRegisterMetaType<PreviewSource>();
    qRegisterMetaType<PreviewEnlarged>();
    qRegisterMetaType<PreviewEstimate>();
    qRegisterMetaType<PreviewFailure>();
    qRegisterMetaType<MediaInfo>();
    m_tempBase = tempFolder.isEmpty() ? QDir::tempPath() : tempFolder;
    m_folder =
        std::make_unique<QTemporaryDir>(m_tempBase + QStringLiteral("/frameloom-preview-XXXXXX"));
    connect(m_tool, &ToolProcess::outputLine, this, [this](const QString &line) {
        m_toolLines.append(line);
        if (m_toolLines.size() > kLinesKept)
            m_toolLines.removeFirst();
    });
    connect(m_tool, &ToolProcess::startFailed, this, [this](quint64 serial, const QString &text) {
        if (serial == m_serial)
            m_startFailure = text;
    });
    connect(m_tool, &ToolProcess::finished, this, &FramePreview::toolFinished);
}

FramePreview::~FramePreview()
{
    ++m_generation;
    // The tool is told to end with this object; nothing waits for it. A
    // picture still being read away from the GUI thread holds only its file
    // name, and its answer is dropped with this object.
    m_tool->stop();
}

void FramePreview::setStep(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged(step);
}

void FramePreview::cancel()
{
    ++m_generation;
    m_serial = 0;
    m_stage = Stage::None;
    m_tool->stop();
    setStep(Step::Idle);
}

void FramePreview::start(const PreviewRequest &request)
{
    cancel();
    m_request = request;
    m_request.scale = std::max(1, request.scale);
    m_source = PreviewSource{};
    m_frameToolMs = -1;
    if (!m_folder->isValid()) {
        // No place for the frame's files (a missing or read-only temporary folder).
        fail(PreviewFailure::WorkFolder,
             QDir::toNativeSeparators(m_tempBase) + QStringLiteral(": ") + m_folder->errorString());
        return;
    }
    // A video whose name is not UTF-8 reaches the tools through a link of a
    // name of our own (see filenames.h).
    m_toolVideo = reachablePath(m_request.video, m_folder->filePath(QStringLiteral("video")));
    if (m_toolVideo.isEmpty()) {
        fail(PreviewFailure::WorkFolder,
             shownPath(m_folder->path()) + QStringLiteral(": ") + OsError::last().text());
        return;
    }
    setStep(Step::Reading);
    const QString key = request.toolsDir + QLatin1Char('\n') + request.video;
    if (key == m_infoKey) {
        decode();
        return;
    }
    m_infoKey.clear();
    m_stage = Stage::Probe;
    startTool(probeCommand(m_request.toolsDir, m_toolVideo), true);
}

quint64 FramePreview::startTool(const ToolCommand &command, bool collectOutput)
{
    m_toolLines.clear();
    m_startFailure.clear();
    m_toolClock.start();
    m_serial =
        m_tool->start(command.program, command.arguments,
                      collectOutput ? ToolProcess::Output::Collected : ToolProcess::Output::Lines);
    return m_serial;
}

void FramePreview::toolFinished(quint64 serial)
{
    // The end of a tool given up on (a new position, cancel) is not ours.
    if (serial != m_serial || serial == 0)
        return;
    m_serial = 0;
    switch (m_stage) {
    case Stage::Probe:
        probed();
        break;
    case Stage::Decode:
        decoded();
        break;
    case Stage::Upscale:
        enlarged();
        break;
    case Stage::Startup:
        measured();
        break;
    case Stage::None:
        break;
    }
}

QString FramePreview::toolWords() const
{
    if (!m_startFailure.isEmpty())
        return m_startFailure;
    // The last line that says something, not a progress line ("45.00%").
    static const QRegularExpression progress(QStringLiteral("^(frame[= ]|\\d+(\\.\\d+)?%$)"));
    for (auto it = m_toolLines.crbegin(); it != m_toolLines.crend(); ++it) {
        const QString l = it->trimmed();
        if (!l.isEmpty() && !progress.match(l).hasMatch())
            return l;
    }
    if (m_tool->crashed())
        return QStringLiteral("the tool crashed");
    return QStringLiteral("the tool ended with code %1").arg(m_tool->exitCode());
}

QString FramePreview::workFile(const char *name) const
{
    // Each request writes files of its own: a killed tool of an earlier one
    // can never overwrite what this one reads.
    return m_folder->filePath(
        QStringLiteral("%1-%2.png").arg(QLatin1String(name)).arg(m_generation));
}

QString FramePreview::startupKey() const
{
    return toolPath(m_request.toolsDir, upscalerToolName(m_request.upscaler.upscaler)) +
           QLatin1Char(' ') + QString::number(m_request.scale);
}

void FramePreview::fail(PreviewFailure::Stage stage, const QString &details)
{
    m_stage = Stage::None;
    setStep(Step::Idle);
    emit failed(PreviewFailure{stage, details});
}

void FramePreview::probed()
{
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        fail(PreviewFailure::ReadingVideo, toolWords());
        return;
    }
    QString error;
    MediaInfo info;
    if (!MediaInfo::fromFfprobeJson(m_tool->collectedOutput(), &info, &error)) {
        fail(PreviewFailure::ReadingVideo, error);
        return;
    }
    m_info = info;
    m_infoKey = m_request.toolsDir + QLatin1Char('\n') + m_request.video;
    emit videoRead(m_info);
    decode();
}

void FramePreview::decode()
{
    const FramePlace place = framePlace(m_info, m_request.position);
    m_source.frame = place.frame;
    m_source.seconds = place.seconds;
    // Files of earlier requests are no longer needed.
    for (const QString &name :
         QDir(m_folder->path()).entryList({QStringLiteral("*.png")}, QDir::Files))
        QFile::remove(m_folder->filePath(name));
    m_stage = Stage::Decode;
    startTool(previewDecodeCommand(m_request.toolsDir, m_toolVideo, m_info, place.seekSeconds,
                                   m_request.scale, workFile("source"), workFile("bicubic")));
}

void FramePreview::decoded()
{
    const QString sourceFile = workFile("source");
    const QString bicubicFile = workFile("bicubic");
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        fail(PreviewFailure::ReadingVideo, toolWords());
        return;
    }
    if (!QFile::exists(sourceFile) || !QFile::exists(bicubicFile)) {
        // ffmpeg ends well when the position lies past the last frame.
        fail(PreviewFailure::ReadingVideo,
             m_toolLines.isEmpty() ? QStringLiteral("no frame at this position") : toolWords());
        return;
    }
    const quint64 generation = m_generation;
    using Pair = std::pair<ReadPicture, ReadPicture>;
    m_background->run<Pair>(
        [sourceFile, bicubicFile] {
            return Pair{readPicture(sourceFile), readPicture(bicubicFile)};
        },
        [this, generation](Pair read) {
            if (generation != m_generation)
                return;
            const QString &error =
                !read.first.error.isEmpty() ? read.first.error : read.second.error;
            if (!error.isEmpty()) {
                fail(PreviewFailure::ReadingVideo, error);
                return;
            }
            m_source.source = std::make_shared<const RgbImage>(std::move(read.first.picture));
            m_source.bicubic = std::make_shared<const RgbImage>(std::move(read.second.picture));
            emit sourceReady(m_source);
            enlarge();
        });
}

void FramePreview::enlarge()
{
    setStep(Step::Enlarging);
    m_stage = Stage::Upscale;
    startTool(upscaleFileCommand(m_request.toolsDir, m_request.upscaler.upscaler,
                                 workFile("source"), workFile("enlarged"), m_request.scale,
                                 m_request.precision));
}

void FramePreview::enlarged()
{
    const qint64 toolMs = m_toolClock.elapsed();
    const QString file = workFile("enlarged");
    if (m_tool->crashed() || m_tool->exitCode() != 0 || !QFile::exists(file)) {
        fail(PreviewFailure::Enlarging, m_tool->crashed() || m_tool->exitCode() != 0
                                            ? toolWords()
                                            : QStringLiteral("the upscaler wrote no picture"));
        return;
    }
    const quint64 generation = m_generation;
    const int width = m_source.source->width * m_request.scale;
    const int height = m_source.source->height * m_request.scale;
    m_background->run<ReadPicture>(
        [file] { return readPicture(file); },
        [this, generation, toolMs, width, height](ReadPicture read) {
            if (generation != m_generation)
                return;
            if (!read.error.isEmpty()) {
                fail(PreviewFailure::Enlarging, read.error);
                return;
            }
            // A picture of the wrong size is a wrong result, not a preview.
            if (read.picture.width != width || read.picture.height != height) {
                fail(PreviewFailure::Enlarging,
                     QStringLiteral("the upscaler drew %1 x %2 instead of %3 x %4")
                         .arg(read.picture.width)
                         .arg(read.picture.height)
                         .arg(width)
                         .arg(height));
                return;
            }
            m_frameToolMs = toolMs;
            emit enlargedReady(PreviewEnlarged{
                std::make_shared<const RgbImage>(std::move(read.picture)), read.bytes, toolMs});
            if (startupKey() == m_startupKey && m_startupMs >= 0)
                publishEstimate();
            else
                measureStartup();
        });
}

void FramePreview::measureStartup()
{
    // The tool's own start-up (loading the model, preparing the device) is
    // paid once per run of many frames, not per frame: measured on a
    // picture so small that enlarging it costs next to nothing, and taken
    // off the frame's time.
    const RgbImage &frame = *m_source.source;
    RgbImage tiny(std::min(kStartupPictureSize, frame.width),
                  std::min(kStartupPictureSize, frame.height));
    for (int y = 0; y < tiny.height; ++y)
        for (int x = 0; x < tiny.width; ++x)
            std::copy_n(frame.pixel(x, y), 3, tiny.pixel(x, y));
    const QString file = workFile("startup");
    try {
        writeFileAtomically(file.toStdString(), encodePng(tiny));
    } catch (const std::exception &e) {
        fail(PreviewFailure::Enlarging, QString::fromStdString(e.what()));
        return;
    }
    setStep(Step::Measuring);
    m_stage = Stage::Startup;
    startTool(upscaleFileCommand(m_request.toolsDir, m_request.upscaler.upscaler, file,
                                 workFile("startup-enlarged"), m_request.scale,
                                 m_request.precision));
}

void FramePreview::measured()
{
    const qint64 ms = m_toolClock.elapsed();
    if (m_tool->crashed() || m_tool->exitCode() != 0) {
        // The frame was enlarged; without the start-up the estimate counts
        // the whole tool run per frame, which errs on the long side.
        m_startupKey.clear();
        m_startupMs = -1;
    } else {
        m_startupKey = startupKey();
        m_startupMs = ms;
    }
    publishEstimate();
}

void FramePreview::publishEstimate()
{
    m_stage = Stage::None;
    setStep(Step::Idle);
    emit estimateReady(estimateWholeVideo(m_info.frameCount, m_frameToolMs, m_startupMs,
                                          m_request.upscaler.device));
}

} // namespace fl
