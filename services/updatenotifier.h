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
    // timer: its first tick starts the check, later ones look whether it has
    // ended (one second apart in the program, started by the caller). item:
    // the checkable menu entry, checked and disabled until the check ends.
    UpdateNotifier(QTimer *timer, QAction *item, QWidget *mainWindow,
                   const CheckConfig &config = CheckConfig::fromProgram(),
                   UpdateCheckState &state = updateCheckState());
    // Ends a check still running, so the program can end cleanly.
    ~UpdateNotifier() override;

    UpdatePopup *popup() const { return m_popup; }

signals:
    void popupCreated(fl::UpdatePopup *popup);

private:
    void timerTicked();
    void storeNotificationChoice();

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
