/*
 * Remembers the button, menu and time of the last closing; a click on that same button within
 * swallowWindowMs is refused once, then forgotten.
 */
#include "services/menuclickguard.h"

namespace fl {

bool MenuClickGuard::shouldOpen(const void *button, const void *menu, quint32 now)
{
    if (button && button == m_button && menu == m_menu &&
        quint32(now - m_closedAt) < swallowWindowMs) {
        m_button = nullptr;
        m_menu = nullptr;
        return false;
    }
    return true;
}

void MenuClickGuard::menuClosed(const void *button, const void *menu, quint32 now)
{
    m_button = button;
    m_menu = menu;
    m_closedAt = now;
}

} // namespace fl
