#pragma once

#include "pipeline/containers.h"
#include "pipeline/framecheck.h"
#include "pipeline/framesource.h"
#include "pipeline/frametimes.h"
#include "pipeline/mediainfo.h"
#include "pipeline/runreport.h"
#include "pipeline/toolcommands.h"
#include "pipeline/toolprocess.h"
#include "pipeline/videospec.h"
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
    Step step = Step::Preparing;
    double fraction = 0;       // of the whole video, 0..1
    qint64 framesDone = 0;     // enlarged, by this run and earlier ones
    qint64 framesEnlarged = 0; // enlarged by this run (for the speed)
    qint64 framesTotal = 0;    // 0 while unknown
    qint64 resumedAt = -1;     // frames done by an earlier run, or -1
    int frameWidth = 0;        // the source's, once known (for the time left)
    int frameHeight = 0;
};

// How one video ended.
struct VideoOutcome
{
    bool ok = false;
    QString result;          // the finished video, in the work folder
    QString resultExtension; // its file type
    bool keptFromEarlierRun = false;
    QList<VideoNotice> notices;
    Failure failure; // when not ok
};

// Carries one video through its steps: read its streams and every frame's
// time, check the free space, then chunks of frames (decode, enlarge, check,
// encode into a segment, delete the frames), then join the segments with
// every other stream of the source and judge the result against the source:
// its size, its frame count and every frame's time. The finished segments
// and the result are kept in the video's work folder, so a later start
// continues at its first unfinished chunk, or places the kept result.
class VideoJob : public QObject
{
    Q_OBJECT
public:
    explicit VideoJob(const VideoSpec &spec, QObject *parent = nullptr);
    ~VideoJob() override;

    void start();
    // Ends the running tool; the finished segments stay for a later start.
    // No finished() follows. Never waits.
    void stop();

    // The work folder, for removal once the result is placed.
    WorkFolder &workFolder() { return m_work; }

signals:
    void progress(const VideoProgress &progress);
    void finished(const VideoOutcome &outcome);

private:
    enum class Phase
    {
        Idle,
        Probe,
        Times,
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
    void timesRead();
    void fetchNextChunk();
    void fetched(const FetchedFrames &result);
    void upscaled();
    void checked(const FrameCheck &check);
    void encoded();
    void join();
    void joined();
    void verified();
    void succeed(const QString &result);
    void fail(Step step, Cause cause, const QString &detail = {}, const QString &path = {},
              const OsError &system = {});
    void fail(const Failure &failure);
    void failTool(Step step, const QString &tool);
    void report(Step step, double chunkPart);
    void pollEnlargedFrames();
    QList<qint64> guardNumbers() const;
    QString resultExtension() const;

    VideoSpec m_spec;
    ToolProcess *m_tool;
    FrameSource *m_frames;
    BackgroundWork *m_background;
    QTimer *m_poll;
    QTimer *m_heartbeat;
    quint64 m_serial = 0;
    quint64 m_generation = 0; // a stop makes results still on their way stale
    Phase m_phase = Phase::Idle;
    QStringList m_lines;  // the running tool's last lines
    QString m_startError; // why the running tool could not be started
    ToolCommand m_command;

    MediaInfo m_info;
    WorkFolder m_work;
    QList<qint64> m_timesUs; // every frame's time in the result
    qint64 m_nominalUs = 40000;
    StreamPlan m_plan;
    QString m_extension; // the result's file type
    QList<VideoNotice> m_notices;
    int m_chunkFrames = 1;
    qint64 m_resumedAt = -1;
    qint64 m_framesThisRun = 0;
    // The chunk in hand.
    qint64 m_chunkFirst = 0; // its first frame's number in the video
    int m_chunkCount = 0;
    bool m_endOfVideo = false;
    int m_upscaledInChunk = 0;
    QString m_segmentName;
    QString m_result;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::VideoProgress)
Q_DECLARE_METATYPE(fl::VideoOutcome)
