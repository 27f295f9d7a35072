#include "pipeline/pipelinecontroller.h"

#include "localisation/catalogue.h"
#include "pipeline/jobrunner.h"
#include "pipeline/resultwindow.h"
#include "pipeline/runsummary.h"
#include "platform/messageboxes.h"
#include "platform/ticks.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace fl {

PipelineController::PipelineController(const RunControls &controls, const RunOptions *options,
                                       const QString &toolsDir, const QString &dataFolder,
                                       const QString &tempFolder, QObject *parent)
    : QObject(parent), m_c(controls), m_options(options),
      m_runner(new JobRunner(controls.list, options, this, toolsDir, dataFolder, tempFolder, this))
{
    connect(m_c.startButton, &QPushButton::clicked, m_runner, &JobRunner::startOrStop);
}

PipelineController::~PipelineController()
{
    m_runner->shutdown();
}

void PipelineController::windowClosing()
{
    m_runner->shutdown();
}

void PipelineController::setStatusText(const QString &text)
{
    m_c.statusText->setText(text);
}

void PipelineController::setButtonRunning(bool running)
{
    m_c.startButton->setText(translateText(running ? "STOP" : "Start"));
    m_c.startButton->setIcon(collectionIcon(running ? ImgStop : ImgTickButton));
}

void PipelineController::setMarquee(bool on)
{
    // A range of 0..0 is Qt's marquee.
    if (on)
        m_c.videoProgress->setRange(0, 0);
    else
        m_c.videoProgress->setRange(0, 100);
    m_c.videoProgress->setValue(0);
}

void PipelineController::showVideosPage()
{
    m_c.pages->setCurrentIndex(0);
}

void PipelineController::focusDestination()
{
    m_c.destinationBox->setFocus();
}

void PipelineController::warning(const QString &text)
{
    MessageBoxes::warning(m_c.window, translateText("WARNING"), text);
}

void PipelineController::reportFailure(const QString &title, const QString &text)
{
    if (m_failureBox && m_failureBox->isVisible()) {
        // One box collects the failures of an unattended batch.
        m_failureBox->setText(m_failureBox->text() + QStringLiteral("\n\n") + text);
        return;
    }
    MessageRequest r;
    r.icon = title.isEmpty() ? MsgIcon::Warning : MsgIcon::Error;
    r.title = title.isEmpty() ? translateText("WARNING") : title;
    r.text = text;
    m_failureBox = MessageBoxes::show(m_c.window, r);
}

void PipelineController::beep()
{
    fl::beep();
}

void PipelineController::finishRun()
{
    setButtonRunning(false);
    setMarquee(false);
    setStatusText(translateText("Completed"));

    const RunState &s = m_runner->state();
    RunSummary summary;
    summary.videoCount = m_c.list->count();
    summary.elapsedMs = ticksSince(s.startTick);
    summary.totalInputBytes = s.totalInputBytes;
    summary.totalOutputBytes = s.totalOutputBytes;

    // Shown from the event loop, not from inside the runner's own call.
    QPointer<QWidget> window = m_c.window;
    QMetaObject::invokeMethod(
        this,
        [this, summary, window] {
            ResultWindow form(summary, m_options, m_c.list, window);
            form.showModal();
        },
        Qt::QueuedConnection);
}

} // namespace fl
