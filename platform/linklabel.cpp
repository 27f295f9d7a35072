/*
 * Makes a QLabel look and act like a link: styleAsLink sets its font and cursor once, and
 * isLinkClick tests the events the owner's filter forwards.
 */
#include "platform/linklabel.h"

#include <QLabel>
#include <QMouseEvent>

namespace fl {

void styleAsLink(QLabel *label)
{
    QFont underlined = label->font();
    underlined.setUnderline(true);
    label->setFont(underlined);
    label->setCursor(Qt::PointingHandCursor);
}

bool isLinkClick(const QLabel *label, const QEvent *event)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    // The cast holds because only mouse-release events get past the check above.
    const auto *me = static_cast<const QMouseEvent *>(event);
    return me->button() == Qt::LeftButton && label->rect().contains(me->position().toPoint());
}

} // namespace fl
