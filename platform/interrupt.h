#pragma once

#include <functional>

class QObject;

namespace fl {

// Calls `handler` on `context`'s thread, from its event loop, when the user
// interrupts the program from its terminal (Ctrl+C, SIGINT/SIGTERM; the
// console's Ctrl+C on Windows), when its terminal is closed (SIGHUP; the
// console window's close on Windows), or when the reader of its output has
// gone (SIGPIPE, e.g. `| head`). A second interrupt ends the program at once.
void onInterrupt(QObject *context, std::function<void()> handler);

} // namespace fl
