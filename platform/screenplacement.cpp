/*
 * Centres a window's frame on the primary screen's available area, and does nothing when there is
 * no primary screen.
 */
#include "platform/screenplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace fl {

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect r = window->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    window->move(r.topLeft());
}

} // namespace fl
