#include "platform/native/processors.h"

#include <cstdlib>

#if defined(__linux__)
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#elif defined(_WIN32)
#include <vector>
#include <windows.h>
#endif

namespace fl {

int physicalProcessorCores()
{
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        std::set<std::pair<int, int>> cores;
        int cpus = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            ++cpus;
            const std::string base =
                "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
            int package = -1, core = -1;
            std::ifstream(base + "physical_package_id") >> package;
            std::ifstream(base + "core_id") >> core;
            cores.insert({package, core < 0 ? cpu : core});
        }
        if (!cores.empty())
            return int(cores.size());
        if (cpus > 0)
            return cpus;
    }
#elif defined(_WIN32)
    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    if (length > 0) {
        std::vector<char> buffer(length);
        auto *info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data());
        if (GetLogicalProcessorInformationEx(RelationProcessorCore, info, &length)) {
            int cores = 0;
            for (DWORD offset = 0; offset < length;) {
                auto *entry = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(
                    buffer.data() + offset);
                ++cores;
                offset += entry->Size;
            }
            if (cores > 0)
                return cores;
        }
    }
#endif
    return 0;
}

void setEnvironmentAndRestart(const char *name, const char *value, [[maybe_unused]] char **argv)
{
#if defined(__linux__)
    setenv(name, value, 1);
    // /proc/self/exe is this very program even when argv[0] is a bare name
    // found on PATH or a relative path from another working folder. Its
    // target is run, so that ps and top name the program, not "exe"; the
    // link itself only when the file has been replaced or removed meanwhile.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        execv(self, argv);
    }
    execv("/proc/self/exe", argv);
    // Still here: run on as it is.
#elif defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

} // namespace fl
