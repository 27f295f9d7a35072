#pragma once

#include "pipeline/encodesettings.h"
#include "pipeline/runmodel.h"
#include "pipeline/runoptions.h"
#include "pipeline/timeleft.h"
#include "pipeline/upscalerchoice.h"
#include "pipeline/videojob.h"
#include "pipeline/workfolder.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace fl {

class BackgroundWork;
class FileOps;
class RunUi;
class ToolProcess;
class VideoListModel;
struct PlacementOutcome;

// Walks the video list in order: takes each video's plan from the options as
// they are when it starts, hands it to a VideoJob, places its result (on a
// worker thread) and goes on to the next. What happens is written into the
// run model as data. Nothing here waits: tools, checks, placement and the
// questions to the system report back through the event loop, and a failure
// never holds the batch.
class JobRunner : public QObject
{
    Q_OBJECT
public:
    // The options as the user has them now: asked at Start and when each
    // video starts.
    using OptionsSource = std::function<RunOptions()>;

    // `toolsDir` holds ffmpeg, ffprobe and the upscalers; `dataFolder` holds
    // the videos' work folders and the placement records; each run makes its
    // frame folders in `tempFolder`.
    JobRunner(VideoListModel *list, RunModel *model, OptionsSource options, RunUi *ui,
              const QString &toolsDir, const QString &dataFolder, const QString &tempFolder,
              QObject *parent = nullptr);
    ~JobRunner() override;

    // Start when idle, STOP while running.
    void startOrStop();
    // False when a check refused to start (the user has been told why).
    bool start();
    void stop();
    // The window closes: end the running tool and drive nothing more. A
    // placement under way is finished first (bounded), so no file is left
    // half-moved.
    void shutdown();
    // At start-up, away from the GUI thread: frame folders of runs whose
    // process is gone, and work folders untouched for a week.
    void cleanUpAfterEarlierRuns();

    bool isRunning() const { return m_running; }
    // Where the videos' work folders are: the data folder's "work", or
    // another folder (one that several machines share, for parts).
    QString workRoot() const
    {
        return m_workRoot.isEmpty() ? m_dataFolder + QStringLiteral("work") : m_workRoot;
    }
    void setWorkRoot(const QString &folder);
    // The part of each video this run makes, or the join (batch mode, one video).
    void setPart(const PartChoice &part);

    // Tests: file operations of placement that fail on demand; chunk sizes;
    // where the upscaler's choice comes from instead of the Vulkan loader;
    // the seed of the picture guard's random picks (none: a new one for
    // every video).
    void setFileOps(FileOps *ops);
    void setChunkLimits(qint64 budgetBytes, int maxFrames);
    void setGpuProbe(std::function<UpscalerChoice()> probe);
    void setGuardSeed(std::optional<quint64> seed) { m_guardSeed = seed; }
    // How long a tool may give no sign of life (see SilenceClock).
    void setSilenceLimit(qint64 ms) { m_silenceLimitMs = ms; }

private:
    void prepareThenBegin();
    void beginVideo();
    bool takePlan(int index, VideoPlan *plan);
    void jobProgress(const VideoProgress &p);
    void jobFinished(const VideoOutcome &outcome);
    void place();
    void placementDone(quint64 run, const PlacementOutcome &outcome);
    void deleteInsteadAnswered(quint64 run, int index, bool yes);
    void completeVideo(const QString &result, const QList<VideoNotice> &notices);
    void failVideo(const Failure &failure);
    void skipVideo(SkipReason reason, int sameAs = -1);
    void nextVideo();
    void endRun();
    void publishProgress();
    VideoState videoState() const;
    // A quick look at the videos ahead (their size and frames), for the
    // time left before the run reaches them.
    void surveyNext();
    void surveyed(quint64 serial);
    // RunSummary::reusedShare of the run so far.
    double reusedShare() const;
    VideoRun &current();
    void changed();

    // The window owns the list and may be gone first when it is destroyed.
    QPointer<VideoListModel> m_list;
    QPointer<RunModel> m_model;
    OptionsSource m_options;
    RunUi *m_ui;
    BackgroundWork *m_background;
    FileOps *m_ops;
    QString m_toolsDir;
    QString m_dataFolder;
    QString m_tempFolder;
    QString m_lockFolder;
    QString m_workRoot;
    PartChoice m_part;
    qint64 m_chunkBudget = qint64(2) << 30;
    int m_maxChunkFrames = 300;
    std::optional<quint64> m_guardSeed;
    qint64 m_silenceLimitMs = kToolSilenceLimitMs;
    std::function<UpscalerChoice()> m_gpuProbe;

    bool m_running = false;
    bool m_shutDown = false;
    bool m_placing = false;
    quint64 m_run = 0; // counts runs, so a late report of an old run is dropped
    UpscalerChoice m_choice;
    bool m_choiceKnown = false;
    EncoderSupport m_encoders;
    bool m_encodersKnown = false;
    RunFolder m_runFolder;

    // The video in hand.
    int m_index = -1;
    VideoPlan m_plan;
    VideoRun m_video;
    std::unique_ptr<VideoJob> m_job;
    VideoOutcome m_outcome; // a finished job's, until placed
    enum class TrashAnswer
    {
        NotAsked,
        Pending,
        Delete,
        Refused,
    };
    TrashAnswer m_trashAnswer = TrashAnswer::NotAsked;
    Failure m_trashProblem;

    // The run's totals and the videos it has seen.
    RunSummary m_summary;
    quint32 m_startTick = 0;
    QList<FileIdentity> m_seen; // by row

    // Progress: work in source pixels.
    QList<double> m_work;        // per video: frames x pixels, 0 while unknown
    double m_workDoneBefore = 0; // of the videos already handled
    double m_workResumed = 0;    // done by earlier runs, within this run's videos
    QElapsedTimer m_clock;
    // The figures are published at least every second, so the time left
    // counts down while a long frame is enlarged.
    QTimer *m_tick;
    TimeLeftEstimator m_timeLeft;
    QList<VideoWork> m_videoWork; // per video, as far as known
    ToolProcess *m_survey;
    int m_surveyIndex = 0;
    bool m_surveyStarted = false;
    quint64 m_surveySerial = 0;
    QList<QPair<qint64, qint64>> m_speedSamples; // (ms, frames enlarged this run)
    qint64 m_framesEnlargedBefore = 0;           // by earlier videos of this run
    double m_framesReusedBefore = 0;             // of those, see VideoProgress::framesReused
    bool m_reuseReported = false;                // by any video of this run
    double m_framesPerSecond = 0;
    VideoProgress m_lastProgress;
};

} // namespace fl
