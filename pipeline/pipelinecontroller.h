#pragma once

#include "pipeline/runoptions.h"
#include "pipeline/runui.h"

#include <QObject>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace fl {

class JobRunner;
class VideoListModel;

// The main window's controls the pipeline reads and drives.
struct PipelineControls
{
    QWidget *window = nullptr;
    QPushButton *ButtonProcess = nullptr;
    QLabel *StatusPanel = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QComboBox *ComboBoxAction = nullptr;
    QComboBox *ComboBoxDestination = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    VideoListModel *list = nullptr;
};

// Connects the job runner to the main window: Start/STOP, the status panel,
// the marquee, the options read from the controls when they are needed, the
// boxes, and the run summary with its result window.
class PipelineController : public QObject, public RunOptions, public RunUi
{
    Q_OBJECT
public:
    PipelineController(const PipelineControls &controls, const QString &toolsDir,
                       const QString &dataFolder, const QString &tempFolder,
                       QObject *parent = nullptr);
    ~PipelineController() override;

    JobRunner *runner() const { return m_runner; }

    // The window closes: the running tool is ended with it.
    void windowClosing();

    // Ends a run: idle look, summary, result window.
    void Bitti();

    // RunOptions
    QString actionText() const override;
    QString destinationText() const override;
    bool sendToRecycleBin() const override;

    // RunUi
    void setStatusText(const QString &text) override;
    void setButtonRunning(bool running) override;
    void setMarquee(bool on) override;
    void showVideosPage() override;
    void focusDestination() override;
    void warning(const QString &text) override;
    void errorBox(const QString &title, const QString &text) override;
    void processPendingEvents() override;
    void runFinished() override { Bitti(); }

private:
    PipelineControls m_c;
    JobRunner *m_runner;
};

} // namespace fl
