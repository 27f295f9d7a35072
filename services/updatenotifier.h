#pragma once

#include "services/updatechecker.h"
#include "services/updatecheckstate.h"
#include "services/updatepopup.h"

#include <QObject>
#include <QPointer>

class QAction;
class QTimer;

namespace fl {

// The main window's side of the update check: the timer that starts it and
// waits for its end, the "Update Notifications" menu entry, and the popup.
class UpdateNotifier : public QObject
{
    Q_OBJECT
public:
    // timer: TimerChecker (1 s, started by the caller); item: the checkable
    // menu entry, checked and disabled until the check ends.
    UpdateNotifier(QTimer *timer, QAction *item, QWidget *mainWindow,
                   const CheckConfig &config = CheckConfig::fromProgram(),
                   UpdateCheckState &state = updateCheckState());
    // Stops a check still running, so the program can end cleanly.
    ~UpdateNotifier() override;

    void TimerCheckerTimer();
    void UpdateNotifications1Click();

    UpdatePopup *popup() const { return m_popup; }

signals:
    void popupCreated(UpdatePopup *popup);

private:
    QTimer *m_timer;
    QAction *m_item;
    QPointer<QWidget> m_mainWindow;
    CheckConfig m_config;
    UpdateCheckState &m_state;
    QPointer<UpdateChecker> m_checker;
    QPointer<UpdatePopup> m_popup;
    bool m_popupShown = false;
};

} // namespace fl
