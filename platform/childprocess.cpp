#include "platform/childprocess.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fl {

namespace {
constexpr int kBackgroundNice = 10;
}

void makeToolProcess([[maybe_unused]] QProcess &process, [[maybe_unused]] ToolPriority priority)
{
#ifdef Q_OS_LINUX
    const bool background = priority == ToolPriority::Background;
    // Runs in the child between fork and exec: only calls that are safe there.
    process.setChildProcessModifier([background] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (background)
            ::setpriority(PRIO_PROCESS, 0, kBackgroundNice);
    });
#elif defined(Q_OS_WIN)
    if (priority == ToolPriority::Background) {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
            args->flags |= BELOW_NORMAL_PRIORITY_CLASS;
        });
    }
#endif
}

void lowerThisThreadsPriority()
{
#ifdef Q_OS_LINUX
    // On Linux each thread has a nice value of its own.
    const auto thread = id_t(::syscall(SYS_gettid));
    if (::getpriority(PRIO_PROCESS, thread) < kBackgroundNice)
        ::setpriority(PRIO_PROCESS, thread, kBackgroundNice);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

} // namespace fl
