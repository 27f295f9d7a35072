#include "app/startup.h"

#include "app/datafolder.h"
#include "app/identity.h"
#include "app/inisettings.h"
#include "app/tappform.h"
#include "localisation/catalogue.h"
#include "localisation/translateform.h"
#include "resources/imagecollection.h"

#include <QApplication>
#include <QFileInfo>

namespace fl {

void initialiseProgram(const QString &executable)
{
    setIdentity(readIdentity(executable));
    const AppIdentity &id = identity();
    setDataFolder(chooseDataFolder(QFileInfo(executable).absolutePath(), id.AppCompany,
                                   id.AppProduct));
    AppSettings().open(DataFolder() + QStringLiteral("settings.ini"));
    LoadLanguage(AppSettings().readString(QStringLiteral("Settings"), QStringLiteral("LanguageFile")));
    QApplication::setWindowIcon(appIcon());
}

std::unique_ptr<TAppForm> createMainWindow()
{
    auto window = std::make_unique<TAppForm>();
    TAppForm *w = window.get();
    Q_UNUSED(w);

    // Job runner.

    // Language window.
    QObject::connect(w, &TAppForm::languageRequested, w, [w] {
        TTranslateForm form([w](const QString &file) { w->SetLanguageFile(file); }, w);
        form.exec();
    });

    // Feedback, update check and About window.

    return window;
}

} // namespace fl
