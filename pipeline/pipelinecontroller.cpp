#include "pipeline/pipelinecontroller.h"

#include "localisation/catalogue.h"
#include "pipeline/jobrunner.h"
#include "pipeline/resultwindow.h"
#include "pipeline/runsummary.h"
#include "platform/messageboxes.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

namespace fl {

PipelineController::PipelineController(const RunControls &controls, const RunOptions *options,
                                       const QString &toolsDir, const QString &dataFolder,
                                       const QString &tempFolder, QObject *parent)
    : QObject(parent), m_c(controls), m_options(options),
      m_runner(new JobRunner(controls.list, options, this, toolsDir, dataFolder, tempFolder, this)),
      m_detailsUpdate(new QTimer(this))
{
    connect(m_c.startButton, &QPushButton::clicked, m_runner, &JobRunner::startOrStop);
    // Failures can come hundreds a second (a whole folder that cannot be
    // written): the details are set at most a few times a second.
    m_detailsUpdate->setSingleShot(true);
    m_detailsUpdate->setInterval(250);
    connect(m_detailsUpdate, &QTimer::timeout, this, [this] {
        if (m_failureBox)
            m_failureBox->setDetailedText(m_failureDetails.join(QStringLiteral("\n\n")));
    });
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
    m_running = running;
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

QString PipelineController::durationText(qint64 seconds)
{
    if (seconds >= 3600) {
        const qint64 minutes = (seconds + 59) / 60;
        return translateText("%1 h %2 min")
            .arg(minutes / 60)
            .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    if (seconds >= 60)
        return translateText("%1 min").arg((seconds + 59) / 60);
    return translateText("%1 s").arg(std::max<qint64>(seconds, 1));
}

void PipelineController::setProgress(const RunProgress &p)
{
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
        parts << translateText("%1 left").arg(durationText(p.secondsLeft));
    const QString text = parts.join(QStringLiteral("  \u00b7  "));

    // A range of 0..0 is Qt's marquee: only while the frame count is unknown.
    QProgressBar *video = m_c.videoProgress;
    if (m_running && p.video < 0) {
        video->setRange(0, 0);
    } else {
        video->setRange(0, 1000);
        video->setValue(int(std::lround(std::clamp(p.video, 0.0, 1.0) * 1000)));
    }
    video->setFormat(text);
    video->setTextVisible(m_running && !text.isEmpty());
    video->setToolTip(text);
    if (m_c.deviceText)
        m_c.deviceText->setText(m_running ? p.device : QString());
    if (m_c.batchProgress) {
        m_c.batchProgress->setRange(0, 1000);
        m_c.batchProgress->setValue(int(std::lround(std::clamp(p.batch, 0.0, 1.0) * 1000)));
    }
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

namespace {
// Failures shown in the box's own text; later ones go under its details.
constexpr int kFailuresInText = 3;
} // namespace

void PipelineController::reportFailure(const QString &text)
{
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
    m_failuresInText = 1;
    m_failureDetails.clear();
    m_detailsUpdate->stop();
    MessageRequest r;
    r.icon = MsgIcon::Warning;
    r.title = translateText("WARNING");
    r.text = text;
    m_failureBox = MessageBoxes::show(m_c.window, r);
}

void PipelineController::beep()
{
    fl::beep();
}

void PipelineController::runFinished(const RunSummary &summary)
{
    setButtonRunning(false);
    setProgress(RunProgress{1, 1, 0, -1, {}});
    // The status bar ends with what really happened.
    const int failed = int(summary.failures.size());
    if (failed == 0)
        setStatusText(translateText("Completed"));
    else if (summary.videoCount == 0)
        setStatusText(translateText("Failed"));
    else
        setStatusText(translateText("Completed; %1 failed").arg(failed));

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
