#pragma once

#include "pipeline/toolcommands.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace fl {

class DosCommand;
class FileOps;
class RunOptions;
class RunUi;
class VideoListModel;

// The run state: one set for the program, only one run at a time.
struct RunState
{
    qint32 CurrentStage = 0; // 1 decode, 2 upscale, 3 encode, 4 judged
    qint32 CurrentIndex = 0;
    bool AbortRequested = false;
    qint64 TotalInputBytes = 0;
    qint64 TotalOutputBytes = 0;
    quint32 StartTick = 0;
    QString CurrentInputFile;
    QString TempOutputFile;
    QString InFramesDir;
    QString OutFramesDir;
};

// Walks the video list in order and runs decoder, upscaler and encoder for
// each video, one process at a time, driven by the end of each process.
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
    void ButtonProcessClick();
    // False when a check refused to start (the user has been told why).
    bool start();
    void stop();
    // The window closes: end the running tool and drive nothing more.
    void shutdown();

    bool isRunning() const { return m_running; }
    const RunState &state() const { return m_state; }
    DosCommand *DosCommand1() const { return m_dos; }
    // The encoder of this run ("libopenh264" or "libx264"; empty before the first encode).
    QString videoEncoder() const { return m_videoEncoder; }

    // Tests: file operations of placement that fail on demand.
    void setFileOps(FileOps *ops);

signals:
    // After each video: its index and whether it was completed.
    void videoFinished(int index, bool completed);
    void runEnded(bool aborted);

private:
    void ResizeVideoAI(const QString &inputfile);
    void DosCommand1Terminated(quint64 serial);
    void DosCommand1ExecuteError(quint64 serial, const QString &systemText);
    void DosCommand1NewLine(const QString &line);

    void execute(const ToolCommand &command);
    bool judgeStage() const;
    void finishVideo(bool encoded);
    void failSoon();
    int countFrames(const QString &folder) const;
    bool upscaledEveryFrame() const;
    bool prepareFolder(const QString &folder) const;

    VideoListModel *m_list;
    const RunOptions *m_options;
    RunUi *m_ui;
    DosCommand *m_dos;
    FileOps *m_ops;
    QString m_toolsDir;
    QString m_dataFolder;
    QString m_tempFolder;

    RunState m_state;
    bool m_running = false;
    bool m_shutDown = false;
    quint64 m_serial = 0;  // the tool start the stage machine waits for
    quint64 m_run = 0;     // counts runs, so a queued failure of an old run is dropped
    ToolCommand m_command; // for the start-error box
    QStringList m_decoderLines;
    FrameRate m_frameRate;
    QString m_videoEncoder;
};

} // namespace fl
