#pragma once

#include "pipeline/toolcommands.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace fl {

class BackgroundWork;
class FileOps;
class RunOptions;
class RunUi;
class ToolProcess;
class VideoListModel;
struct PlacementOutcome;

// The run state: one set for the program, only one run at a time.
struct RunState
{
    enum Stage
    {
        Idle = 0,
        Decode = 1,
        Upscale = 2,
        Encode = 3,
        Judged = 4, // the video's outcome is known
    };
    Stage stage = Idle;
    int currentIndex = 0;
    bool abortRequested = false;
    qint64 totalInputBytes = 0;
    qint64 totalOutputBytes = 0;
    quint32 startTick = 0;
    QString currentInputFile;
    QString tempOutputFile;
    QString inFramesDir;
    QString outFramesDir;
};

// Walks the video list in order and runs decoder, upscaler and encoder for
// each video, one process at a time, driven by the end of each process.
// Nothing here waits: tools, placement and the encoder query report back
// through the event loop.
class JobRunner : public QObject
{
    Q_OBJECT
public:
    // `toolsDir` holds ffmpeg and realesrgan-ncnn-vulkan; `dataFolder` (ends
    // with '/') receives the encoder's temporary result; the frame folders go
    // into `tempFolder`.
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

    bool isRunning() const { return m_running; }
    const RunState &state() const { return m_state; }
    ToolProcess *toolProcess() const { return m_tool; }
    // The encoder of this run ("libopenh264" or "libx264"; empty before the first encode).
    QString videoEncoder() const { return m_videoEncoder; }

    // Tests: file operations of placement that fail on demand.
    void setFileOps(FileOps *ops);

signals:
    // After each video: its index and whether it was completed.
    void videoFinished(int index, bool completed);
    void runEnded(bool aborted);

private:
    void startStage(const QString &inputFile);
    void stageEnded(quint64 serial);
    void toolStartFailed(quint64 serial, const QString &systemText);
    void toolOutputLine(const QString &line);

    void execute(const ToolCommand &command);
    bool judgeStage() const;
    void placeAndFinish();
    void placementDone(quint64 run, const PlacementOutcome &outcome);
    void finishVideo(bool completed);
    void failSoon();
    void chooseEncoderThenEncode();
    bool upscaledEveryFrame() const;
    bool prepareFolder(const QString &folder) const;

    VideoListModel *m_list;
    const RunOptions *m_options;
    RunUi *m_ui;
    ToolProcess *m_tool;
    BackgroundWork *m_background;
    FileOps *m_ops;
    QString m_toolsDir;
    QString m_dataFolder;
    QString m_tempFolder;

    RunState m_state;
    bool m_running = false;
    bool m_shutDown = false;
    bool m_placing = false;
    quint64 m_serial = 0;  // the tool start the stage machine waits for
    quint64 m_run = 0;     // counts runs, so a late report of an old run is dropped
    ToolCommand m_command; // for the start-error box
    QStringList m_decoderLines;
    FrameRate m_frameRate;
    QString m_videoEncoder;
};

} // namespace fl
