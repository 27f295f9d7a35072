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
    connect(m_timer, &QTimer::timeout, this, &UpdateNotifier::TimerCheckerTimer);
    connect(m_item, &QAction::triggered, this, &UpdateNotifier::UpdateNotifications1Click);
}

UpdateNotifier::~UpdateNotifier()
{
    if (m_checker && m_checker->isRunning()) {
        m_checker->requestInterruption();
        // The request notices within a tenth of a second.
        m_checker->wait(5000);
    }
}

void UpdateNotifier::TimerCheckerTimer()
{
    if (!m_state.CheckStarted) {
        m_state.CheckStarted = true;
        auto *checker = new UpdateChecker(m_config, m_state);
        connect(checker, &QThread::finished, checker, &QObject::deleteLater);
        m_checker = checker;
        checker->start();
        return;
    }
    if (!m_state.CheckDone.load(std::memory_order_acquire))
        return;

    m_timer->stop();
    m_item->setEnabled(true);
    if (m_state.ShowUpdate == 0)
        m_item->setChecked(false);
    if (m_state.PopupDue && !m_popupShown) {
        m_popupShown = true; // one popup per run
        m_popup = new UpdatePopup(m_state.LatestVersion, m_state.DownloadURL, m_mainWindow);
        emit popupCreated(m_popup);
    }
}

void UpdateNotifier::UpdateNotifications1Click()
{
    // The entry is checkable, so Qt has already flipped its mark: the mark
    // now shows the user's new choice. It takes effect at the next start.
    RegistrySettings registry(m_config.registryFile);
    registry.writeInteger(QStringLiteral("Settings"), QStringLiteral("ShowUpdate"),
                          m_item->isChecked() ? 1 : 0);
    registry.flush();
}

} // namespace fl
