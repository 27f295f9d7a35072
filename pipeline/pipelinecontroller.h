#pragma once

#include "pipeline/runui.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace fl {

class JobRunner;
class RunOptions;
class VideoListModel;

// The main window's controls the job runner drives.
struct RunControls
{
    QWidget *window = nullptr;
    QPushButton *startButton = nullptr;
    QLabel *statusText = nullptr;          // the status bar's first panel
    QLabel *deviceText = nullptr;          // what the frames are enlarged on
    QProgressBar *videoProgress = nullptr; // its text: percentage, speed, time left
    QProgressBar *batchProgress = nullptr;
    QTabWidget *pages = nullptr;
    QComboBox *destinationBox = nullptr;
    VideoListModel *list = nullptr;
};

// Connects the job runner to the main window: Start/STOP, the status bar and
// progress, the boxes (never waited for), and the run summary with its result
// window.
class PipelineController : public QObject, public RunUi
{
    Q_OBJECT
public:
    PipelineController(const RunControls &controls, const RunOptions *options,
                       const QString &toolsDir, const QString &dataFolder,
                       const QString &tempFolder, QObject *parent = nullptr);
    ~PipelineController() override;

    JobRunner *runner() const { return m_runner; }

    // The window closes: the running tool is ended with it.
    void windowClosing();

    // "1 h 05 min", "4 min", "35 s".
    static QString durationText(qint64 seconds);

    // RunUi
    void setStatusText(const QString &text) override;
    void setButtonRunning(bool running) override;
    void setProgress(const RunProgress &progress) override;
    void showVideosPage() override;
    void focusDestination() override;
    void warning(const QString &text) override;
    void reportFailure(const QString &text) override;
    void beep() override;
    void runFinished(const RunSummary &summary) override;

private:
    RunControls m_c;
    const RunOptions *m_options;
    JobRunner *m_runner;
    bool m_running = false;
    // The open failure box that later failures join: the first few in its
    // text, the rest under its details, so that it never outgrows the screen.
    QPointer<QMessageBox> m_failureBox;
    int m_failuresInText = 0;
    QStringList m_failureDetails;
    QTimer *m_detailsUpdate;
};

} // namespace fl
