#pragma once

#include <QPoint>

class QEvent;
class QWidget;

namespace fl {

// Moving a window by dragging any point of its surface: a press of any
// button but the right one starts, every move shifts the window by the
// pointer's travel since the last event, the release ends it.
class WindowDrag
{
public:
    // Reacts to mouse press, move and release events; ignores the rest.
    void handle(QWidget *window, QEvent *event);
    bool isDragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_from; // the pointer's screen position at the last event
};

} // namespace fl
