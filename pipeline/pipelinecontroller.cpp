#include "pipeline/pipelinecontroller.h"

#include "localisation/catalogue.h"
#include "pipeline/jobrunner.h"
#include "pipeline/resultform.h"
#include "pipeline/runsummary.h"
#include "platform/messageboxes.h"
#include "platform/ticks.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace fl {

PipelineController::PipelineController(const PipelineControls &controls, const QString &toolsDir,
                                       const QString &dataFolder, const QString &tempFolder,
                                       QObject *parent)
    : QObject(parent), m_c(controls),
      m_runner(new JobRunner(controls.list, this, this, toolsDir, dataFolder, tempFolder, this))
{
    connect(m_c.ButtonProcess, &QPushButton::clicked, m_runner, &JobRunner::ButtonProcessClick);
}

PipelineController::~PipelineController()
{
    m_runner->shutdown();
}

void PipelineController::windowClosing()
{
    m_runner->shutdown();
}

QString PipelineController::actionText() const
{
    return m_c.ComboBoxAction->currentText();
}
QString PipelineController::destinationText() const
{
    return m_c.ComboBoxDestination->currentText();
}
bool PipelineController::sendToRecycleBin() const
{
    return m_c.RadioButton1->isChecked();
}

void PipelineController::setStatusText(const QString &text)
{
    m_c.StatusPanel->setText(text);
}

void PipelineController::setButtonRunning(bool running)
{
    m_c.ButtonProcess->setText(TranslateText(running ? "STOP" : "Start"));
    m_c.ButtonProcess->setIcon(collectionIcon(running ? ImgStop : ImgTickButton));
}

void PipelineController::setMarquee(bool on)
{
    // A range of 0..0 is Qt's marquee; the position is never set.
    if (on)
        m_c.ProgressBar1->setRange(0, 0);
    else
        m_c.ProgressBar1->setRange(0, 100);
    m_c.ProgressBar1->setValue(0);
}

void PipelineController::showVideosPage()
{
    m_c.PageControl1->setCurrentIndex(0);
}

void PipelineController::focusDestination()
{
    m_c.ComboBoxDestination->setFocus();
}

void PipelineController::warning(const QString &text)
{
    MessageBoxes::warning(m_c.window, TranslateText("WARNING"), text);
}

void PipelineController::errorBox(const QString &title, const QString &text)
{
    MessageBoxes::error(m_c.window,
                        title.isEmpty() && m_c.window ? m_c.window->windowTitle() : title, text);
}

void PipelineController::processPendingEvents()
{
    QCoreApplication::processEvents();
}

void PipelineController::Bitti()
{
    setButtonRunning(false);
    setMarquee(false);
    setStatusText(TranslateText("Completed"));

    const RunState &s = m_runner->state();
    RunSummary summary;
    summary.videoCount = m_c.list->count();
    summary.elapsedMs = ticksSince(s.StartTick);
    summary.totalInputBytes = s.TotalInputBytes;
    summary.totalOutputBytes = s.TotalOutputBytes;

    TFormResult form(summary, this, m_c.list, m_c.window);
    form.showModal();
}

} // namespace fl
