/*
 * Runs each modal dialog's own loop, or, when a test hook is set, passes the dialog to the hook
 * and returns the hook's result instead.
 */
#include "platform/modalwindows.h"

#include "platform/testhook.h"

#include <QDialog>

namespace fl {
namespace {

using WindowHook = TestHook<ModalWindows, int(QDialog &)>;

} // namespace

int ModalWindows::exec(QDialog &window)
{
    if (WindowHook::isSet())
        return WindowHook::get()(window);
    return window.exec();
}

void ModalWindows::setHook(Hook hook)
{
    WindowHook::set(std::move(hook));
}

} // namespace fl
