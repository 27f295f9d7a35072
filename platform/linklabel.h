#pragma once

class QEvent;
class QLabel;

namespace fl {

// A label that acts as a link: underlined, with the hand cursor. Its owner
// watches it with an event filter and asks isLinkClick.
void styleAsLink(QLabel *label);

// A left-button release inside the label, as any click acts on release.
bool isLinkClick(const QLabel *label, const QEvent *event);

} // namespace fl
