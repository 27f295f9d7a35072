#pragma once

#include "pipeline/runsummary.h"
#include "pipeline/toolcommands.h"
#include "pipeline/upscalerchoice.h"
#include "pipeline/videojob.h"
#include "pipeline/workfolder.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace fl {

class BackgroundWork;
class FileOps;
class RunOptions;
class RunUi;
class VideoListModel;
struct PlacementOutcome;

// A video's status as its row shows it: "Upscaling 37 %", "Joining...".
QString videoStatusText(const VideoProgress &progress);
// "Resuming at 63 %": the share an earlier run already did.
QString resumeStatusText(const VideoProgress &progress);

// The state of a run: one for the program, one run at a time.
struct RunState
{
    int currentIndex = 0;
    bool abortRequested = false;
    int completed = 0;
    qint64 totalInputBytes = 0;  // of the videos that completed
    qint64 totalOutputBytes = 0; // of their placed results
    quint32 startTick = 0;
    QString currentInputFile;
    QList<FailedVideo> failures;
};

// Walks the video list in order and hands each video to a VideoJob, then
// places its result (on a worker thread) and goes on to the next. Nothing
// here waits: tools, checks, placement and the questions to the system
// report back through the event loop, and a failure never holds the batch.
class JobRunner : public QObject
{
    Q_OBJECT
public:
    // `toolsDir` holds ffmpeg, ffprobe and the upscalers; `dataFolder` (ends
    // with '/') holds the videos' work folders; each run makes its frame
    // folders in `tempFolder`.
    JobRunner(VideoListModel *list, const RunOptions *options, RunUi *ui, const QString &toolsDir,
              const QString &dataFolder, const QString &tempFolder, QObject *parent = nullptr);
    ~JobRunner() override;

    // Start when idle, STOP while running.
    void startOrStop();
    // False when a check refused to start (the user has been told why).
    bool start();
    void stop();
    // The window closes: end the running tool and drive nothing more. A
    // placement under way is finished first, so no file is left half-moved.
    void shutdown();
    // At start-up, away from the GUI thread: frame folders of runs whose
    // process is gone, and work folders untouched for a week.
    void cleanUpAfterEarlierRuns();

    bool isRunning() const { return m_running; }
    const RunState &state() const { return m_state; }
    // The encoder of this run ("libopenh264" or "libx264"; empty before it is known).
    QString videoEncoder() const { return m_videoEncoder; }
    UpscalerChoice upscalerChoice() const { return m_choice; }
    QString workRoot() const { return m_dataFolder + QStringLiteral("work"); }

    // Tests: file operations of placement that fail on demand; chunk sizes.
    void setFileOps(FileOps *ops);
    void setChunkLimits(qint64 budgetBytes, int maxFrames);
    // Tests: where the upscaler's choice comes from instead of the Vulkan loader.
    void setGpuProbe(std::function<UpscalerChoice()> probe);

signals:
    // After each video: its index and whether it was completed, with where
    // its result now is, or why it failed.
    void videoFinished(int index, bool completed, const QString &detail);
    void runEnded(bool aborted);
    // Progress of the current video, as its job reports it.
    void videoProgress(int index, const VideoProgress &progress);

private:
    void prepareThenBegin();
    void beginVideo();
    void jobProgress(const VideoProgress &p);
    void jobFinished(const VideoOutcome &outcome);
    void placementDone(quint64 run, const PlacementOutcome &outcome);
    void finishVideo(bool completed, const QString &detail);
    void endRun();
    QString failureText(const QString &stageKey, const QString &cause) const;
    void updateSpeed(qint64 framesEnlarged);
    void publishProgress(double videoFraction);

    // The window owns the list and may be gone first when it is destroyed.
    QPointer<VideoListModel> m_list;
    const RunOptions *m_options;
    RunUi *m_ui;
    BackgroundWork *m_background;
    FileOps *m_ops;
    QString m_toolsDir;
    QString m_dataFolder;
    QString m_tempFolder;
    qint64 m_chunkBudget = qint64(2) << 30;
    int m_maxChunkFrames = 300;
    std::function<UpscalerChoice()> m_gpuProbe;

    RunState m_state;
    RunFolder m_runFolder;
    std::unique_ptr<VideoJob> m_job;
    bool m_running = false;
    bool m_shutDown = false;
    bool m_placing = false;
    quint64 m_run = 0; // counts runs, so a late report of an old run is dropped
    QString m_videoEncoder;
    UpscalerChoice m_choice;
    bool m_choiceKnown = false;

    // Progress by frames.
    QList<qint64> m_frameEstimates; // per video, 0 while unknown
    qint64 m_framesBefore = 0;      // estimated frames of the videos already handled
    QElapsedTimer m_speedClock;
    QList<QPair<qint64, qint64>> m_speedSamples; // (ms, frames enlarged this run)
    qint64 m_framesEnlargedBefore = 0;           // by earlier videos of this run
    double m_framesPerSecond = 0;
    VideoProgress m_lastProgress;
};

} // namespace fl
