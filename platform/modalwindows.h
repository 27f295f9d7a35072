#pragma once

#include <functional>

class QDialog;

namespace fl {

// Every window the program shows modally (result, language, feedback, About)
// goes through here, so tests can look at the window instead of waiting on
// its loop.
class ModalWindows
{
public:
    // Runs the window's modal loop, or hands the window to the test hook.
    static int exec(QDialog &window);

    // Tests: the hook gets every window instead of the screen; an empty
    // function restores real windows.
    using Hook = std::function<int(QDialog &)>;
    static void setHook(Hook hook);
};

} // namespace fl
