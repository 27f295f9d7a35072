/*
 * Thin wrappers over the platform's physical core count, OpenMP's thread count and the restart
 * that sets OMP_WAIT_POLICY.
 */
#include "upscaler/computethreads.h"

#include "platform/native/processors.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fl {

int physicalCoreCount()
{
    const int cores = physicalProcessorCores();
    // Falls back to the logical processors, and to at least 1, when the platform gives no core
    // count.
    return cores > 0 ? cores : int(std::max(1u, std::thread::hardware_concurrency()));
}

void useComputeThreads(int count)
{
#ifdef _OPENMP
    omp_set_num_threads(std::max(1, count));
#else
    (void)count;
#endif
}

void ensurePassiveWaiting(char **argv)
{
    // A variable already set means no restart, which also ends the second pass.
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    setEnvironmentAndRestart("OMP_WAIT_POLICY", "PASSIVE", argv);
}

} // namespace fl
