#include "platform/childprocess.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace fl {

void makeToolProcess([[maybe_unused]] QProcess &process)
{
#ifdef Q_OS_LINUX
    // Runs in the child between fork and exec: only calls that are safe there.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
#endif
}

} // namespace fl
