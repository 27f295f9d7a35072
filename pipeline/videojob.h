#pragma once

#include "pipeline/framecheck.h"
#include "pipeline/framesource.h"
#include "pipeline/frametimes.h"
#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"
#include "pipeline/toolprocess.h"
#include "pipeline/workfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

namespace fl {

class BackgroundWork;

// Where one video stands.
struct VideoProgress
{
    enum Stage
    {
        Preparing,
        Decoding,
        Upscaling,
        Encoding,
        Joining,
    };
    Stage stage = Preparing;
    double fraction = 0;       // of the whole video, 0..1
    qint64 framesEnlarged = 0; // enlarged so far in this run (for the speed)
    qint64 framesTotal = 0;    // estimated; 0 while unknown
    qint64 resumedAt = -1;     // frames done by an earlier run, or -1
};

// How one video ended.
struct VideoOutcome
{
    bool ok = false;
    QString result; // the finished video, in the work folder
    QString stage;  // where it failed (an English key for the lookup)
    QString cause;  // the tool's or the system's words
    bool wrongPicture = false;
    QStringList dropped; // streams the result's container cannot hold
    qint64 frames = 0;
};

// Carries one video through its steps: probe, free-space check, then chunks
// of frames (decode, enlarge, check, encode into a segment, delete the
// frames), then join the segments with every other stream of the source and
// count the result's frames. The finished segments are kept in the video's
// work folder, so a later start continues at its first unfinished chunk.
class VideoJob : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        QString toolsDir;
        Upscaler upscaler = Upscaler::ProcessorTool;
        QString videoEncoder = QStringLiteral("libx264");
        QString inFolder; // this run's frame folders
        QString outFolder;
        QString workRoot;     // where work folders live
        QString targetFolder; // where the result will be placed (free-space check)
        qint64 chunkBudgetBytes = qint64(2) << 30; // frames of one chunk on disk
        int maxChunkFrames = 300;
    };

    VideoJob(const Setup &setup, const QString &source, QObject *parent = nullptr);
    ~VideoJob() override;

    void start();
    // Ends the running tool; the finished segments stay for a later start.
    // No finished() follows.
    void stop();

    // The work folder, for removal once the result is placed.
    WorkFolder &workFolder() { return m_work; }
    const MediaInfo &mediaInfo() const { return m_info; }
    int chunkFrames() const { return m_chunkFrames; }

    // How many frames a chunk of a video of this size holds within `budget`.
    static int chunkFramesFor(int width, int height, qint64 budget, int maxFrames);

signals:
    void progress(const VideoProgress &progress);
    void finished(const VideoOutcome &outcome);

private:
    enum class Step
    {
        Idle,
        Probe,
        Decode,
        Upscale,
        Check,
        Encode,
        Join,
        Verify,
    };

    void toolEnded(quint64 serial);
    void toolLine(const QString &line);
    void toolStartFailed(quint64 serial, const QString &systemText);
    quint64 startTool(const ToolCommand &command,
                      ToolProcess::Output output = ToolProcess::Output::Lines);
    void probed();
    void fetchNextChunk();
    void fetched(const FetchedFrames &result);
    void upscaled();
    void checked(const FrameCheck &check);
    void encoded();
    void join();
    void joined();
    void verified();
    void fail(const char *stage, const QString &cause, bool wrongPicture = false);
    QString toolFailure(const QString &tool) const;
    void report(VideoProgress::Stage stage, double chunkPart);
    void pollEnlargedFrames();
    QList<qint64> guardNumbers() const;

    Setup m_setup;
    QString m_source;
    ToolProcess *m_tool;
    FrameSource *m_frames;
    BackgroundWork *m_background;
    QTimer *m_poll;
    quint64 m_serial = 0;
    quint64 m_generation = 0; // a stop makes results still on their way stale
    Step m_step = Step::Idle;
    QStringList m_lines;  // the running tool's last lines
    QString m_startError; // why the running tool could not be started
    ToolCommand m_command;

    MediaInfo m_info;
    WorkFolder m_work;
    FrameClock m_clock;
    int m_chunkFrames = 1;
    qint64 m_resumedAt = -1;
    qint64 m_framesThisRun = 0;
    // The chunk in hand.
    qint64 m_chunkFirst = 0;      // its first frame's number in the video
    QList<qint64> m_chunkTimesUs; // each frame's time
    bool m_endOfVideo = false;
    int m_upscaledInChunk = 0;
    int m_encodedInChunk = 0;
    QString m_segmentName;
    QString m_result;
    StreamPlan m_plan;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::VideoProgress)
Q_DECLARE_METATYPE(fl::VideoOutcome)
