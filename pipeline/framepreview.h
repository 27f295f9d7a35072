#pragma once

#include "pipeline/mediainfo.h"
#include "pipeline/runoptions.h"
#include "pipeline/upscalerchoice.h"
#include "upscaler/rgbimage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

namespace fl {

class BackgroundWork;
class ToolProcess;

// What to show: one frame of a video, enlarged as a run would enlarge it.
struct PreviewRequest
{
    QString video;
    QString toolsDir; // ffmpeg, ffprobe and the upscalers
    UpscalerChoice upscaler;
    int scale = 2;
    UpscalePrecision precision = UpscalePrecision::Automatic;
    double position = 0.1; // 0 (first frame) .. 1 (last frame)
};

// The frame at the requested position, before the upscaler.
// The pictures are shared, not copied: a frame of a large video is tens of
// megabytes.
struct PreviewSource
{
    qint64 frame = 0;                        // its number, counted from 0
    double seconds = 0;                      // where it is in the video
    std::shared_ptr<const RgbImage> source;  // as decoded
    std::shared_ptr<const RgbImage> bicubic; // `scale` times the size, bicubic
};

// The upscaler's picture of that frame.
struct PreviewEnlarged
{
    std::shared_ptr<const RgbImage> picture;
    QByteArray png;    // the upscaler's file as it wrote it
    qint64 toolMs = 0; // the whole tool run, its start-up included
};

// How long the whole video would take on the same device.
struct PreviewEstimate
{
    qint64 frames = 0;         // 0: the video does not say
    double startupSeconds = 0; // the tool's start-up, measured on a tiny picture
    double frameSeconds = 0;   // one frame without the start-up
    double totalSeconds = 0;   // start-up once, then every frame
    QString device;
};

// Why nothing (more) can be shown.
struct PreviewFailure
{
    enum Stage
    {
        WorkFolder,   // the frame's files have no place in the temporary folder
        ReadingVideo, // ffprobe or the decoder: the video cannot be read
        Enlarging,    // the upscaler failed or drew a wrong picture
    };
    Stage stage = ReadingVideo;
    QString details; // the tool's or the system's own words
};

// Where the frame at a position (0..1) of the video is.
struct FramePlace
{
    qint64 frame = 0;       // its number; -1 when the video gives no frame rate
    double seconds = 0;     // its time from the picture's start
    double seekSeconds = 0; // where the decoder seeks to, from the file's start
};
FramePlace framePlace(const MediaInfo &info, double position);

// The time the whole video takes: the tool starts once, then enlarges every
// frame at the measured speed. A frame measured faster than the start-up
// (a tiny picture, a noisy measurement) counts as taking no time of its own.
PreviewEstimate estimateWholeVideo(qint64 frames, qint64 frameToolMs, qint64 startupMs,
                                   const QString &device);

// Writes `bytes` whole under `path` (a temporary name, then renamed), so a
// failed write never leaves a broken file there; false with the system's
// words in `error`.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error);

// Produces the preview of one frame: probes the video (once per video),
// decodes the frame at the position with ffmpeg (and its bicubic
// enlargement beside it), enlarges it with the chosen upscaler, and then
// estimates the whole video, measuring the upscaler's start-up once on a
// tiny picture. Tools run as processes and files are read on a worker
// thread: nothing here waits. A new start() ends the tool that is running
// and nothing of the earlier request is reported after it.
class FramePreview : public QObject
{
    Q_OBJECT
public:
    // The working files go into a folder of their own under `tempFolder`
    // (the system's temporary folder when empty), removed with this object.
    explicit FramePreview(const QString &tempFolder = {}, QObject *parent = nullptr);
    ~FramePreview() override;

    void start(const PreviewRequest &request);
    // Ends the running tool; nothing more of the current request is reported.
    void cancel();

    enum class Step
    {
        Idle,
        Reading,   // probing the video, decoding the frame
        Enlarging, // the upscaler works on the frame
        Measuring, // the upscaler's start-up, for the estimate
    };
    Q_ENUM(Step)
    Step step() const { return m_step; }
    // The last video's report (valid once videoRead() has been emitted).
    const MediaInfo &videoInfo() const { return m_info; }

signals:
    void stepChanged(FramePreview::Step step);
    void videoRead(const MediaInfo &info);
    void sourceReady(const PreviewSource &source);
    void enlargedReady(const PreviewEnlarged &enlarged);
    void estimateReady(const PreviewEstimate &estimate);
    void failed(const PreviewFailure &failure);

private:
    void setStep(Step step);
    quint64 startTool(const ToolCommand &command, bool collectOutput = false);
    void toolFinished(quint64 serial);
    void probed();
    void decode();
    void decoded();
    void enlarge();
    void enlarged();
    void measureStartup();
    void measured();
    void publishEstimate();
    void fail(PreviewFailure::Stage stage, const QString &details);
    QString toolWords() const;
    QString workFile(const char *name) const;
    QString startupKey() const;

    enum class Stage
    {
        None,
        Probe,
        Decode,
        Upscale,
        Startup
    };

    ToolProcess *m_tool;
    BackgroundWork *m_background;
    QString m_tempBase;
    std::unique_ptr<QTemporaryDir> m_folder;
    PreviewRequest m_request;
    quint64 m_generation = 0; // counts requests: work of an earlier one is dropped
    quint64 m_serial = 0;     // the tool start whose end is awaited
    Stage m_stage = Stage::None;
    Step m_step = Step::Idle;
    QStringList m_toolLines; // the running tool's last lines, for a failure's text
    QString m_startFailure;  // the system's words when a tool could not start
    QElapsedTimer m_toolClock;

    QString m_infoKey;   // video and tools the report in m_info belongs to
    QString m_toolVideo; // the video as the tools are given it
    MediaInfo m_info;
    PreviewSource m_source;
    qint64 m_frameToolMs = -1;
    QString m_startupKey; // tool and scale m_startupMs belongs to
    qint64 m_startupMs = -1;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::PreviewSource)
Q_DECLARE_METATYPE(fl::PreviewEnlarged)
Q_DECLARE_METATYPE(fl::PreviewEstimate)
Q_DECLARE_METATYPE(fl::PreviewFailure)
Q_DECLARE_METATYPE(fl::MediaInfo)
