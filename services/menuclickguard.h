#pragma once

#include <QtGlobal>

namespace fl {

// A click on a menu's button while its menu is open both closes the menu and
// reaches the button. This remembers the last menu's closing so that such a
// click (within 100 ms) does not open the menu again at once.
class MenuClickGuard
{
public:
    static constexpr quint32 swallowWindowMs = 100;

    // True when the menu should open now; false swallows this click once.
    bool shouldOpen(const void *button, const void *menu, quint32 now);
    // The menu of this button has just closed.
    void menuClosed(const void *button, const void *menu, quint32 now);

private:
    const void *m_button = nullptr;
    const void *m_menu = nullptr;
    quint32 m_closedAt = 0;
};

} // namespace fl
