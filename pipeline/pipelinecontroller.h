#pragma once

#include "pipeline/jobrunner.h"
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

class RunModel;
class RunStatusColumn;
class VideoListModel;

// The main window's controls that show a run.
struct RunControls
{
    QWidget *window = nullptr;
    QPushButton *startButton = nullptr;
    QLabel *statusText = nullptr;          // the status bar's first panel
    QLabel *deviceText = nullptr;          // what the frames are enlarged on, and the scale
    QProgressBar *videoProgress = nullptr; // its text: percentage, speed, time left
    QProgressBar *batchProgress = nullptr;
    QTabWidget *pages = nullptr;
    QComboBox *destinationBox = nullptr;
    VideoListModel *list = nullptr;
};

// Joins the job runner to the main window: Start/STOP, and the window's view
// of the run model (status bar, progress bars, the list's Status column),
// the boxes (never waited for), and the result window after a run.
class PipelineController : public QObject, public RunUi
{
    Q_OBJECT
public:
    PipelineController(const RunControls &controls, JobRunner::OptionsSource options,
                       const QString &toolsDir, const QString &dataFolder,
                       const QString &tempFolder, QObject *parent = nullptr);
    ~PipelineController() override;

    JobRunner *runner() const { return m_runner; }
    RunModel *model() const { return m_model; }

    // The window closes: the running tool is ended with it.
    void windowClosing();

    // RunUi
    void startRefused(StartProblem problem, const QString &detail) override;
    void videoFailed(int index) override;
    void askDeleteInstead(int index, const Failure &failure,
                          std::function<void(bool)> answer) override;
    void beep() override;

private:
    void runStarted();
    void videoChanged(int index);
    void progressChanged();
    void runEnded(bool aborted);
    void setButtonRunning(bool running);
    void showResultWindow();

    RunControls m_c;
    RunModel *m_model;
    RunStatusColumn *m_statusColumn;
    JobRunner *m_runner;
    // The open failure box that later failures join: the first few in its
    // text, the rest under its details, so that it never outgrows the screen.
    QPointer<QMessageBox> m_failureBox;
    int m_failuresInText = 0;
    QStringList m_failureDetails;
    QTimer *m_detailsUpdate;
};

} // namespace fl
