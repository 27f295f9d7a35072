#pragma once

#include "pipeline/containers.h"
#include "pipeline/framecheck.h"
#include "pipeline/framesource.h"
#include "pipeline/frametimes.h"
#include "pipeline/interlacing.h"
#include "pipeline/mediainfo.h"
#include "pipeline/runreport.h"
#include "pipeline/sharedwork.h"
#include "pipeline/toolcommands.h"
#include "pipeline/toolprocess.h"
#include "pipeline/videoplan.h"
#include "pipeline/workfolder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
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
    // Of those, the frames' worth of picture the upscaler copied from the
    // frame before instead of computing it again (it reports the share per
    // frame); 0 for an upscaler that does not reuse.
    double framesReused = 0;
    bool reuseReported = false; // the upscaler says what it reused (0 % included)
    // Faster was chosen and the upscaler computes exactly instead.
    bool exactInsteadOfFaster = false;
    qint64 framesTotal = 0; // 0 while unknown
    qint64 resumedAt = -1;  // frames done by an earlier run, or -1
    int frameWidth = 0;     // the source's, once known (for the time left)
    int frameHeight = 0;
    // For the time left: frames encoded (into segments, by this run and
    // earlier ones, and by the encode under way), the video's last chunk (0 while unknown), whether
    // this run has started enlarging, and the encoders' processor time in this run with the frames
    // of the encodes it is for, and of the one under way so far with its chunk's frames.
    qint64 framesEncoded = 0;
    int lastChunkFrames = 0;
    bool upscalerStarted = false;
    double encoderCpuSeconds = 0;
    qint64 encoderCpuFrames = 0;
    double runningEncoderCpuSeconds = 0;
    qint64 runningEncoderFrames = 0;
    bool encoding = false; // an encoder is at work
};

// How one video ended.
struct VideoOutcome
{
    bool ok = false;
    QString result;          // the finished video, in the work folder
    QString resultExtension; // its file type
    bool keptFromEarlierRun = false;
    // Nothing to place: a part whose frames are done while other parts are
    // not (result empty), or a video another task joined and placed (result:
    // where it is).
    bool nothingToPlace = false;
    QList<VideoNotice> notices;
    Failure failure; // when not ok
};

// Carries one video through its steps: read its streams and every frame's
// time, check the free space, then chunks of frames (decode, enlarge, check,
// encode into a segment, delete the frames), then join the segments with
// every other stream of the source and judge the result against the source:
// its size, its frame count and every frame's time. The chunks overlap: while
// one is enlarged, the next is decoded and the one before encoded (at a lower
// priority, so they fill the upscaler's gaps instead of taking its cores),
// with at most two chunks' frames on disk. A segment is recorded only once
// it is encoded, in order, so STOP or a crash at any moment loses no more than
// the chunks under way. The finished segments and the result are kept in the
// video's work folder: a later start continues at its first unfinished chunk,
// or places the kept result.
//
// Made in parts (VideoPlan::part), a task enlarges only its part's chunks,
// cut where a whole run would cut them, into the part's folder of the
// video's shared work (SharedWork); the last part to finish, or the join,
// takes the video's lock, gathers every chunk's segment and joins, checks
// and hands over the result as a whole run does.
class VideoJob : public QObject
{
    Q_OBJECT
public:
    explicit VideoJob(const VideoPlan &plan, QObject *parent = nullptr);
    ~VideoJob() override;

    void start();
    // Ends the running tools; the finished segments stay for a later start.
    // No finished() follows. Never waits.
    void stop();

    // The result is in place at `target`: the work that made it goes (or,
    // shared with other tasks, leaves a record that the video is done).
    void resultPlaced(const QString &target);
    // The video failed: the work folder goes unless it holds finished work.
    // Shared work stays: other tasks' parts are in it.
    void releaseWork();

signals:
    void progress(const VideoProgress &progress);
    void finished(const VideoOutcome &outcome);

private:
    enum class Phase
    {
        Idle,
        Probe,
        SideData, // an HDR source's first frame, for its mastering display
        Fields,   // idet over a sample of a stream coded as fields
        Times,
        Chunks, // decoding, enlarging and encoding chunks, overlapped
        Join,
        Verify,
    };

    // One chunk on its way from the decoder to its segment.
    struct Chunk
    {
        enum class State
        {
            Decoding,
            Decoded,
            Upscaling,
            Checking,
            Checked,
            Encoding,
        };
        State state = State::Decoding;
        int slot = 0;      // its frame folders: in/<slot>, out/<slot>
        qint64 first = 0;  // its first frame's number in the video
        int count = 0;     // frames (while decoding: written so far)
        int enlarged = 0;  // while upscaling: frames written by the upscaler
        bool last = false; // the video's last chunk
    };

    void toolEnded(quint64 serial);
    void toolLine(const QString &line);
    void toolStartFailed(quint64 serial, const QString &systemText);
    quint64 startTool(const ToolCommand &command,
                      ToolProcess::Output output = ToolProcess::Output::Lines);
    void startProbe();
    void probed();
    void sideDataRead();
    void sampleFieldsOrReadTimes();
    void fieldsSampled();
    void startTimes();
    void timesRead();
    // What to tell of a source whose file states `stated` frames, more than it holds.
    QList<VideoNotice> countNotices(qint64 stated) const;
    void startChunks();
    void pump();
    bool slotBusy(int slot, bool outFolder) const;
    void fetched(const FetchedFrames &result);
    void upscalerEnded(quint64 serial);
    void checked(qint64 first, const FrameCheck &check);
    void encoderEnded(quint64 serial);
    void lastChunkDone();
    void join();
    void joinSegments(const QList<WorkFolder::Segment> &segments);
    void startShared();
    bool openPart();
    void joinShared();
    void finishPart(const QStringList &waitingFor);
    void useKeptResult();
    void joined();
    void runNextCheck();
    void checkEnded();
    bool comparesStart(const KeptStream &kept) const;
    // Where each stream compared begins in the source and in the result;
    // `names` gets each one's name for a message ("the sound #1").
    QList<StreamStart> streamStarts(QStringList *names) const;
    qint64 fileStartUs() const; // the source's start, which its frames' times count from
    void verified();
    void succeed(const QString &result);
    void fail(Step step, Cause cause, const QString &detail = {}, const QString &path = {},
              const OsError &system = {});
    void fail(const Failure &failure);
    void failSilent(Step step, const QString &tool);
    // Whether the source is no longer the file the video started with.
    bool sourceChanged() const;
    void failTool(Step step, ToolProcess *tool, const QStringList &lines, const QString &startError,
                  const ToolCommand &command);
    void report();
    void pollEnlargedFrames();
    void sampleEncoderCpu();
    QList<qint64> guardNumbers(const Chunk &chunk) const;
    QString inFolder(int slot) const;
    QString outFolder(int slot) const;
    Chunk *chunkIn(Chunk::State state);

    VideoPlan m_plan;
    ToolProcess *m_tool;     // ffprobe, the joiner: one at a time
    ToolProcess *m_upscaler; // the upscaler of the chunk being enlarged
    ToolProcess *m_encoder;  // the encoder of the chunk being encoded
    FrameSource *m_frames;
    BackgroundWork *m_background;
    QTimer *m_poll;
    QTimer *m_heartbeat;
    QTimer *m_cpuPoll; // the encoder's processor time, while it runs
    quint64 m_serial = 0;
    quint64 m_upscaleSerial = 0;
    quint64 m_encodeSerial = 0;
    quint64 m_generation = 0; // a stop makes results still on their way stale
    Phase m_phase = Phase::Idle;
    QStringList m_lines;         // the running tool's last lines
    QStringList m_upscalerLines; // the upscaler's
    double m_framesReused = 0;   // this run's, see VideoProgress::framesReused
    bool m_reuseReported = false;
    bool m_exactInsteadOfFaster = false;
    QStringList m_encoderLines; // the encoder's
    QString m_startError;       // why a tool could not be started
    QString m_upscalerStartError;
    QString m_encoderStartError;
    ToolCommand m_command;
    ToolCommand m_upscaleCommand;
    ToolCommand m_encodeCommand;

    // The reports the result is judged on, read one after the other.
    struct Check
    {
        enum What
        {
            ResultTimes,   // the result's picture: size and every frame's time
            ResultStreams, // the result's streams (where its subtitles begin)
            SourcePacket,  // the first packet of a stream of the source
            ResultPacket,  // the first packet of a stream of the result
        };
        What what = ResultTimes;
        int stream = -1; // its index in its file
        ToolCommand command;
    };
    QList<Check> m_checks; // still to read; the first is being read
    QByteArray m_resultTimesReport;
    QByteArray m_resultStreamsReport;
    // Where streams' first packets are, on their file's clock; a stream
    // read and found empty has no entry.
    QHash<int, qint64> m_sourcePackets;
    QSet<int> m_sourcePacketsRead;
    QHash<int, qint64> m_resultPackets;
    // How much later the join writes kept streams of the source (by index),
    // when a first join showed them moved.
    QMap<int, qint64> m_delaysUs;
    bool m_joinedAgain = false;

    MediaInfo m_info; // once the times are read: of the restored picture
    FrameFormat m_frameFormat = FrameFormat::Jpeg;
    QList<SampleStretch> m_stretches;
    int m_stretch = 0; // the stretch being sampled
    FieldSample m_fieldSample;
    FieldRestoration m_restoration;
    // The video's own work folder; made in parts, the part's folder while
    // its chunks are made, then the video's shared folder for the join.
    WorkFolder m_work;
    QString m_toolInput;     // the source as the tools are given it
    SharedWork m_shared;    // made in parts or joined: the work tasks share
    FrameRange m_range;     // the frames this task makes: the whole video, or its part
    int m_joinAttempts = 0; // a part that found parts missing looks once more
    QList<qint64> m_timesUs; // every frame's time in the result
    qint64 m_nominalUs = 40000;
    StreamPlan m_streams;
    QString m_extension; // the result's file type
    QList<VideoNotice> m_notices;
    int m_chunkFrames = 1; // at most, see chunkLength
    qint64 m_runStart = 0; // the first frame this run decodes
    int m_nextSlot = 0;    // the frame folders of the next chunk to decode
    qint64 m_resumedAt = -1;
    qint64 m_framesThisRun = 0;
    int m_lastChunkFrames = 0;
    bool m_upscalerStarted = false;
    // The running encoder's processor time at its last two readings
    // (seconds; milliseconds of m_clock), and the finished encodes' total.
    struct CpuReading
    {
        double seconds = -1;
        qint64 atMs = 0;
    };
    CpuReading m_cpuLast, m_cpuBefore;
    QElapsedTimer m_clock;
    double m_encoderCpuSeconds = 0;
    qint64 m_encoderCpuFrames = 0;
    int m_encoderFramesDone = 0; // by the encode under way, as it reports
    QList<Chunk> m_chunks;       // in video order, not yet recorded as segments
    qint64 m_nextToDecode = 0;
    bool m_decoderEnded = false;
    QString m_result;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::VideoProgress)
Q_DECLARE_METATYPE(fl::VideoOutcome)
