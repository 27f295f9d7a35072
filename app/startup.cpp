#include "app/startup.h"

#include "app/datafolder.h"
#include "app/identity.h"
#include "app/inisettings.h"
#include "app/tappform.h"
#include "localisation/catalogue.h"
#include "localisation/translateform.h"
#include "pipeline/pipelinecontroller.h"
#include "platform/messageboxes.h"
#include "resources/imagecollection.h"
#include "services/taboutbox.h"
#include "services/tfeedbackform.h"
#include "services/updatenotifier.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace fl {

void initialiseProgram(const QString &executable)
{
    setIdentity(readIdentity(executable));
    const AppIdentity &id = identity();
    setDataFolder(
        chooseDataFolder(QFileInfo(executable).absolutePath(), id.AppCompany, id.AppProduct));
    AppSettings().open(DataFolder() + QStringLiteral("settings.ini"));
    LoadLanguage(
        AppSettings().readString(QStringLiteral("Settings"), QStringLiteral("LanguageFile")));
    QApplication::setWindowIcon(appIcon());
    MessageBoxes::setTranslator([](const QString &text) { return TranslateText(text); });
}

std::unique_ptr<TAppForm> createMainWindow()
{
    auto window = std::make_unique<TAppForm>();
    TAppForm *w = window.get();

    // Job runner.
    PipelineControls controls{w,
                              w->ButtonProcess,
                              w->StatusPanel,
                              w->ProgressBar1,
                              w->PageControl1,
                              w->ComboBoxAction,
                              w->ComboBoxDestination,
                              w->RadioButton1,
                              w->videoList()};
    auto *pipeline = new PipelineController(
        controls, QCoreApplication::applicationDirPath() + QStringLiteral("/realesrgan"),
        DataFolder(), QDir::tempPath(), w);
    QObject::connect(w, &TAppForm::closing, pipeline, &PipelineController::windowClosing);

    // Language window.
    QObject::connect(w, &TAppForm::languageRequested, w, [w] {
        TTranslateForm form([w](const QString &file) { w->SetLanguageFile(file); }, w);
        form.exec();
    });

    // Feedback, update check and About window.
    QObject::connect(w, &TAppForm::feedbackRequested, w, [w] {
        TFeedbackForm form(w);
        form.exec();
    });
    QObject::connect(w, &TAppForm::aboutRequested, w, [w] {
        TAboutBox box(w);
        box.exec();
    });
    w->TimerChecker = new QTimer(w);
    w->TimerChecker->setInterval(1000);
    new UpdateNotifier(w->TimerChecker, w->UpdateNotifications1, w);
    w->TimerChecker->start();

    return window;
}

} // namespace fl
