/*
 * Brings the program up in a fixed order: core state from the executable, then what the windows
 * need, then the main window with every subsystem joined to it. Program owns the main window; the
 * pipeline controller, preview opener, background askers and timer are created with that window as
 * parent. Start-up notices and the update check are deferred until the event loop runs. On
 * destruction the window goes first and the background pools then get a bounded wait.
 */
#include "app/startup.h"

#include "app/mainwindow.h"
#include "app/previewopener.h"
#include "core/datafolder.h"
#include "core/identity.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "localisation/languagewindow.h"
#include "pipeline/jobrunner.h"
#include "pipeline/pipelinecontroller.h"
#include "pipeline/placement.h"
#include "pipeline/runtexts.h"
#include "platform/backgroundwork.h"
#include "platform/filenames.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"
#include "resources/imagecollection.h"
#include "services/aboutwindow.h"
#include "services/feedbackwindow.h"
#include "services/updatenotifier.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

namespace fl {

void initialiseCore(const QString &executable)
{
    // The order matters: the data folder is chosen from the identity's company and product,
    // settings.ini lives in that folder, and the language file is named in those settings.
    setIdentity(readIdentity(executable));
    const AppIdentity &id = identity();
    setDataFolder(chooseDataFolder(QFileInfo(executable).absolutePath(), id.company, id.product));
    appSettings().open(dataFolder() + QStringLiteral("settings.ini"));
    loadLanguage(
        appSettings().readString(QStringLiteral("Settings"), QStringLiteral("LanguageFile")));
}

void initialiseProgram(const QString &executable)
{
    initialiseCore(executable);
    QApplication::setWindowIcon(appIcon());
    // Message boxes translate their texts through the catalogue loaded by initialiseCore.
    MessageBoxes::setTranslator([](const QString &text) { return translateText(text); });
}

QStringList startUpNotices()
{
    QStringList notices;
    if (appSettings().unreadableFileSetAside()) {
        notices << translateText("The settings could not be read and are back to their defaults. "
                                 "The old file was kept as %1.")
                       .arg(shownPath(appSettings().badCopyPath()));
    }
    const RunTexts texts;
    // Each placement that a crash left unfinished is settled here and adds one translated notice.
    for (const RecoveryNotice &n : recoverInterruptedPlacements(dataFolder()))
        notices << texts.recoveryText(n);
    return notices;
}

Program::Program(const ProgramSetup &setup) : m_window(std::make_unique<MainWindow>())
{
    MainWindow *w = m_window.get();

    // The job runner behind Start.
    const QString toolsDir = setup.toolsDir.isEmpty() ? QCoreApplication::applicationDirPath() +
                                                            QStringLiteral("/realesrgan")
                                                      : setup.toolsDir;
    // An empty setup field falls back to the running program's own location: realesrgan beside the
    // executable for the tools, the system's temporary folder for temporary files.
    const QString tempFolder = setup.tempFolder.isEmpty() ? QDir::tempPath() : setup.tempFolder;
    m_pipeline = new PipelineController(
        w->runControls(), [w] { return w->runOptions(); }, toolsDir, dataFolder(), tempFolder, w);
    QObject::connect(w, &MainWindow::closing, m_pipeline, &PipelineController::windowClosing);
    // Runs while the window is being built, before the user can start a run.
    m_pipeline->runner()->cleanUpAfterEarlierRuns();
    // Which codecs the tools' ffmpeg has, asked off the GUI thread.
    auto *ask = new BackgroundWork(w);
    ask->run<EncoderSupport>([toolsDir] { return EncoderSupport::ask(toolsDir); },
                             [w](EncoderSupport support) { w->setEncoderSupport(support); });

    // A settings file that cannot be written is said once, when it first matters.
    appSettings().onFirstSaveFailure([w](const QString &reason) {
        MessageBoxes::show(w, {MsgIcon::Warning,
                               translateText("WARNING"),
                               translateText("Your settings cannot be saved: %1").arg(reason),
                               {},
                               0,
                               0});
    });

    // One frame enlarged before hours of work.
    m_previewOpener = new PreviewOpener([w] { return w->runOptions(); }, toolsDir, tempFolder, w);
    // Each preview request opens with the options as the window shows them at that moment.
    QObject::connect(w, &MainWindow::previewRequested, m_previewOpener, &PreviewOpener::open);

    // The Help menu's windows, each made anew when it is opened.
    QObject::connect(w, &MainWindow::languageRequested, w, [w] {
        LanguageWindow window([w](const QString &file) { w->setLanguageFile(file); }, w);
        ModalWindows::exec(window);
    });
    // The string is copied so the lambda does not refer to setup, which lasts only for the
    // constructor call.
    const QString serviceBase = setup.serviceBase;
    QObject::connect(w, &MainWindow::feedbackRequested, w, [w, serviceBase] {
        FeedbackWindow window(w, serviceBase);
        ModalWindows::exec(window);
    });
    QObject::connect(w, &MainWindow::aboutRequested, w, [w] {
        AboutWindow window(w);
        ModalWindows::exec(window);
    });

    // What start-up found, told once the window is on screen.
    const QStringList notices = startUpNotices();
    if (!notices.isEmpty()) {
        // A zero-length single shot runs once the event loop turns. With w as its context it is
        // dropped if the window is gone first. Several notices are separated by a blank line.
        QTimer::singleShot(0, w, [w, notices] {
            MessageBoxes::show(w, {MsgIcon::Information,
                                   w->windowTitle(),
                                   notices.join(QStringLiteral("\n\n")),
                                   {},
                                   0,
                                   0});
        });
    }

    // The update check, one second after start-up.
    auto *checkTimer = new QTimer(w);
    // The timer repeats every 1000 ms once started. The notifier is handed the timer and the
    // Update Notifications action.
    checkTimer->setInterval(1000);
    new UpdateNotifier(checkTimer, w->updateNotificationsAction(), w, setup.updateCheck);
    checkTimer->start();
}

Program::~Program()
{
    // The window and the runner first, so that their jobs are told to end.
    m_window.reset();
    // Pending work gets up to ten seconds in all, and the result is ignored.
    finishBackgroundWork(10000);
}

// Both pools share one deadline. For example, with 10000 ms, if the Normal pool takes 7000 ms, the
// Background pool gets about 3000 ms.
bool finishBackgroundWork(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    bool done = true;
    // waitForDone comes before && so every pool is still waited on after an earlier one has run
    // out of time. A remaining time of -1, which a negative argument gives, is clamped to 0, so
    // waitForDone never receives the -1 that means no limit.
    for (auto priority : {BackgroundWork::Priority::Normal, BackgroundWork::Priority::Background})
        done = BackgroundWork::pool(priority).waitForDone(
                   int(std::max<qint64>(0, deadline.remainingTime()))) &&
               done;
    return done;
}

} // namespace fl
