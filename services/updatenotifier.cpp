#include "services/updatenotifier.h"

#include "services/registrysettings.h"
#include "services/updatepopup.h"

#include <QAction>
#include <QTimer>

namespace fl {

UpdateNotifier::UpdateNotifier(QTimer *timer, QAction *item, QWidget *mainWindow,
                               const CheckConfig &config, UpdateCheckState &state)
    : QObject(mainWindow), m_timer(timer), m_item(item), m_mainWindow(mainWindow), m_config(config),
      m_state(state)
{
    connect(m_timer, &QTimer::timeout, this, &UpdateNotifier::timerTicked);
    connect(m_item, &QAction::triggered, this, &UpdateNotifier::storeNotificationChoice);
}

UpdateNotifier::~UpdateNotifier()
{
    // A check still waiting for the service ends now, failed, so that its
    // state is complete when the program ends.
    if (m_checker)
        m_checker->stop();
}

void UpdateNotifier::timerTicked()
{
    if (!m_state.checkStarted) {
        m_state.checkStarted = true;
        auto *checker = new UpdateChecker(m_config, m_state, this);
        connect(checker, &UpdateChecker::finished, checker, &QObject::deleteLater);
        m_checker = checker;
        checker->start();
        return;
    }
    if (!m_state.checkDone)
        return;

    m_timer->stop();
    m_item->setEnabled(true);
    if (m_state.showUpdate == 0)
        m_item->setChecked(false);
    if (m_state.popupDue && !m_popupShown) {
        m_popupShown = true; // one popup per run
        m_popup = new UpdatePopup(m_state.latestVersion, m_state.downloadUrl, m_mainWindow);
        emit popupCreated(m_popup);
    }
}

void UpdateNotifier::storeNotificationChoice()
{
    // The entry is checkable, so Qt has already flipped its mark: the mark
    // now shows the user's new choice. It takes effect at the next start.
    RegistrySettings registry(m_config.registryFile);
    registry.writeInteger(QStringLiteral("Settings"), QStringLiteral("ShowUpdate"),
                          m_item->isChecked() ? 1 : 0);
    registry.flush();
}

} // namespace fl
