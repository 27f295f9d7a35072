/*
 * Shows a run in the main window and answers the runner's requests through RunUi. The constructor
 * builds the run model, the list's Status column and the job runner over one video list, then ties
 * the Start button to the runner and the model's signals to the private handlers that redraw the
 * button, status text and progress bars. Failures gather in one warning box that is not waited
 * for; a single-shot timer refreshes its details. After a run that was not aborted, the result
 * window opens from the event loop.
 */
#include "pipeline/pipelinecontroller.h"

#include "localisation/catalogue.h"
#include "pipeline/resultwindow.h"
#include "pipeline/runmodel.h"
#include "pipeline/runtexts.h"
#include "platform/messageboxes.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

namespace fl {

// The runner gets this object as its RunUi and the same model, so both the model's signals and the
// runner's requests arrive here.
PipelineController::PipelineController(const RunControls &controls,
                                       JobRunner::OptionsSource options, const QString &toolsDir,
                                       const QString &dataFolder, const QString &tempFolder,
                                       QObject *parent)
    : QObject(parent), m_c(controls), m_model(new RunModel(controls.list, this)),
      m_statusColumn(new RunStatusColumn(m_model, controls.list, this)),
      m_runner(new JobRunner(controls.list, m_model, std::move(options), this, toolsDir, dataFolder,
                             tempFolder, this)),
      m_detailsUpdate(new QTimer(this))
{
    // One button starts and stops; setButtonRunning swaps its label and icon to match.
    connect(m_c.startButton, &QPushButton::clicked, m_runner, &JobRunner::startOrStop);
    connect(m_model, &RunModel::runStarted, this, &PipelineController::runStarted);
    connect(m_model, &RunModel::videoChanged, this, &PipelineController::videoChanged);
    connect(m_model, &RunModel::progressChanged, this, &PipelineController::progressChanged);
    connect(m_model, &RunModel::runEnded, this, &PipelineController::runEnded);
    // Failures can come hundreds a second (a whole folder that cannot be
    // written): the details are set at most a few times a second.
    m_detailsUpdate->setSingleShot(true);
    // The first failure past the box's text starts the timer; later ones within 250 ms only join
    // m_failureDetails, so the details are rebuilt at most four times a second.
    m_detailsUpdate->setInterval(250);
    connect(m_detailsUpdate, &QTimer::timeout, this, [this] {
        // The QPointer is null once the box object is destroyed, so a timeout after that does
        // nothing.
        if (m_failureBox)
            m_failureBox->setDetailedText(m_failureDetails.join(QStringLiteral("\n\n")));
    });
}

PipelineController::~PipelineController()
{
    // Ends the runner's work before the controller's children, the runner among them, are
    // destroyed.
    m_runner->shutdown();
}

void PipelineController::windowClosing()
{
    m_runner->shutdown();
}

void PipelineController::setButtonRunning(bool running)
{
    m_c.startButton->setText(translateText(running ? "STOP" : "Start"));
    m_c.startButton->setIcon(collectionIcon(running ? ImgStop : ImgTickButton));
    if (m_c.batchProgress)
        m_c.batchProgress->setVisible(running);
    if (!running) {
        m_c.videoProgress->setTextVisible(false);
        if (m_c.deviceText)
            m_c.deviceText->clear();
    }
}

void PipelineController::runStarted()
{
    setButtonRunning(true);
    m_c.statusText->setText(translateText("Processing..."));
}

void PipelineController::videoChanged(int index)
{
    if (!m_model->isRunning() || index != m_model->current())
        return;
    m_c.statusText->setText(RunTexts().panelText(m_model->video(index)));
}

void PipelineController::progressChanged()
{
    const RunProgress &p = m_model->progress();
    const bool running = m_model->isRunning();
    // The current video's bar carries its percentage, the speed and the
    // time left; the status bar names what the frames are enlarged on.
    QStringList parts;
    if (p.video >= 0)
        parts << QStringLiteral("%1 %").arg(int(std::floor(std::clamp(p.video, 0.0, 1.0) * 100)));
    if (p.framesPerSecond > 0) {
        parts << translateText("%1 frames/s")
                     .arg(QLocale().toString(p.framesPerSecond, 'f',
                                             p.framesPerSecond < 10 ? 2 : 1));
    }
    if (p.secondsLeft >= 0)
        parts << translateText("%1 left").arg(RunTexts().durationText(p.secondsLeft));
    const QString text = parts.join(QStringLiteral("  \u00b7  "));

    // A range of 0..0 is Qt's marquee: only while the frame count is unknown.
    QProgressBar *video = m_c.videoProgress;
    // While running with no known fraction the bar is a marquee; otherwise it counts thousandths,
    // 0.4567 giving 457.
    if (running && p.video < 0) {
        video->setRange(0, 0);
    } else {
        video->setRange(0, 1000);
        video->setValue(int(std::lround(std::clamp(p.video, 0.0, 1.0) * 1000)));
    }
    video->setFormat(text);
    // Hidden once the run ends, so no stale speed or time stays on the bar.
    video->setTextVisible(running && !text.isEmpty());
    video->setToolTip(text);
    if (m_c.deviceText) {
        QString device = p.device;
        // The scale joins the device with a separator, or stands alone as "×2" when no device is
        // named.
        if (p.scale > 0)
            device += (device.isEmpty() ? QString() : QStringLiteral("  \u00b7  ")) +
                      QStringLiteral("\u00d7%1").arg(p.scale);
        m_c.deviceText->setText(running ? device : QString());
    }
    if (m_c.batchProgress) {
        m_c.batchProgress->setRange(0, 1000);
        m_c.batchProgress->setValue(int(std::lround(std::clamp(p.batch, 0.0, 1.0) * 1000)));
    }
}

void PipelineController::runEnded(bool aborted)
{
    setButtonRunning(false);
    // An aborted run resets the bar and opens no result window.
    if (aborted) {
        m_c.videoProgress->setRange(0, 1000);
        m_c.videoProgress->setValue(0);
        m_c.statusText->setText(translateText("Aborted"));
        return;
    }
    m_c.videoProgress->setRange(0, 1000);
    m_c.videoProgress->setValue(1000);
    // The status bar ends with what really happened.
    const RunSummary &summary = m_model->summary();
    const int failed = int(summary.failures.size());
    // No failures gives "Completed"; failures with a videoCount of 0 give "Failed"; otherwise e.g.
    // 2 failures give "Completed; 2 failed".
    if (failed == 0)
        m_c.statusText->setText(translateText("Completed"));
    else if (summary.videoCount == 0)
        m_c.statusText->setText(translateText("Failed"));
    else
        m_c.statusText->setText(translateText("Completed; %1 failed").arg(failed));
    // Shown from the event loop, not from inside the runner's own call.
    QMetaObject::invokeMethod(this, &PipelineController::showResultWindow, Qt::QueuedConnection);
}

void PipelineController::showResultWindow()
{
    // showModal keeps this stack-held window alive until the user closes it.
    ResultWindow form(m_model->summary(), m_model, m_c.list, m_c.window);
    form.showModal();
}

void PipelineController::startRefused(StartProblem problem, const QString &detail)
{
    MessageBoxes::warning(m_c.window, translateText("WARNING"),
                          RunTexts().startProblemText(problem, detail));
    // No videos sends the user to the first page; every other problem but a missing temporary
    // folder puts focus on the destination box.
    if (problem == StartProblem::NoVideos)
        m_c.pages->setCurrentIndex(0);
    else if (problem != StartProblem::NoTemporaryFolder)
        m_c.destinationBox->setFocus();
}

namespace {
// Failures shown in the box's own text; later ones go under its details.
constexpr int kFailuresInText = 3;
} // namespace

void PipelineController::videoFailed(int index)
{
    const QString text =
        RunTexts().failureReport(m_c.list->name(index), m_model->video(index).failure);
    // With kFailuresInText at 3: the first failure opens the box, the second and third join its
    // text, the fourth on go to its details.
    if (m_failureBox && m_failureBox->isVisible()) {
        // One box collects the failures of an unattended batch.
        if (m_failuresInText < kFailuresInText) {
            ++m_failuresInText;
            m_failureBox->setText(m_failureBox->text() + QStringLiteral("\n\n") + text);
        } else {
            m_failureDetails << text;
            if (!m_detailsUpdate->isActive())
                m_detailsUpdate->start();
        }
        return;
    }
    // A new box starts counting again, and old details and a pending timer are dropped so they
    // cannot land on it.
    m_failuresInText = 1;
    m_failureDetails.clear();
    m_detailsUpdate->stop();
    MessageRequest r;
    r.icon = MsgIcon::Warning;
    r.title = translateText("WARNING");
    r.text = text;
    m_failureBox = MessageBoxes::show(m_c.window, r);
}

void PipelineController::askDeleteInstead(int index, const Failure &failure,
                                          std::function<void(bool)> answer)
{
    MessageRequest r;
    r.icon = MsgIcon::Question;
    r.title = translateText("Confirmation");
    r.text = RunTexts().failureLine(failure) + QStringLiteral("\n\n") +
             translateText("Delete the original of this video permanently instead?") +
             QLatin1Char('\n') + QDir::toNativeSeparators(m_c.list->name(index));
    r.buttons = {translateText("Delete permanently"), translateText("No")};
    // Enter and Escape both choose "No", so only clicking button 0 passes true to `answer`.
    r.defaultButton = 1;
    r.escapeButton = 1;
    MessageBoxes::askLater(m_c.window, r, [answer](int chosen) { answer(chosen == 0); });
}

void PipelineController::beep()
{
    // Qualified, so the free function is called and not this member again.
    fl::beep();
}

} // namespace fl
