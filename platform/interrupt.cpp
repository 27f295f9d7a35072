#include "platform/interrupt.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fl {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_pipeClosed{false};

struct Target
{
    QPointer<QObject> context;
    std::function<void()> handler;
};

Target &target()
{
    static Target t;
    return t;
}

#ifdef Q_OS_WIN
BOOL WINAPI consoleHandler(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    if (g_interrupts.fetch_add(1) > 0)
        ExitProcess(130);
    QObject *context = target().context;
    if (context)
        QMetaObject::invokeMethod(
            context,
            [] {
                if (target().handler)
                    target().handler();
            },
            Qt::QueuedConnection);
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

void signalHandler(int signal)
{
    // Only what is safe in a signal handler: count, and wake the event loop.
    if (signal == SIGPIPE) {
        // Every later write to the closed pipe raises it again: only the
        // first counts, and never as the second interrupt that ends at once.
        if (g_pipeClosed.exchange(true))
            return;
    } else if (g_interrupts.fetch_add(1) > 0) {
        _exit(130);
    }
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}
#endif

} // namespace

void onInterrupt(QObject *context, std::function<void()> handler)
{
    target() = Target{context, std::move(handler)};
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0)
            return;
        ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
        auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &c, 1);
            if (target().handler)
                target().handler();
        });
    }
    struct sigaction sa = {};
    sa.sa_handler = signalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The terminal was closed (or the session ended): the same clean stop.
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
#endif
}

} // namespace fl
