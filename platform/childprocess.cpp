#include "platform/childprocess.h"

#include <QByteArray>
#include <QFile>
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

qint64 processorTimeMs([[maybe_unused]] qint64 pid)
{
    if (pid <= 0)
        return -1;
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.read(4096);
    // After "pid (name) ": the name may hold blanks and brackets, so the
    // fields are counted from its last ')'. utime and stime are the 14th
    // and 15th fields, the 12th and 13th after the name.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    bool userOk = false, systemOk = false;
    const qint64 ticks = fields.at(11).toLongLong(&userOk) + fields.at(12).toLongLong(&systemOk);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || perSecond <= 0)
        return -1;
    return ticks * 1000 / perSecond;
#elif defined(Q_OS_WIN)
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return -1;
    FILETIME created, exited, kernel, user;
    const bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
    CloseHandle(h);
    if (!ok)
        return -1;
    auto ms = [](const FILETIME &t) {
        return qint64((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
    };
    return ms(kernel) + ms(user);
#else
    return -1;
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
