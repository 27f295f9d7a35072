/*
 * Moves a window by the pointer's travel between mouse events. A press of any button except the
 * right one starts the drag, and a release of any button ends it.
 */
#include "platform/windowdrag.h"

#include <QMouseEvent>
#include <QWidget>

namespace fl {

void WindowDrag::handle(QWidget *window, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::RightButton) {
            m_dragging = true;
            m_from = me->globalPosition().toPoint();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            const QPoint now = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            window->move(window->pos() + (now - m_from));
            // Resetting the anchor on each move makes every shift relative to the last event
            // rather than to the press.
            m_from = now;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
}

} // namespace fl
