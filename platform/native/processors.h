#pragma once

namespace fl {

// Physical cores this process may run on (hyper-threads counted once, the
// affinity mask respected where the system has one); 0 when the system
// cannot tell.
int physicalProcessorCores();

// Sets an environment variable for this process and, where the runtime read
// the environment when the program was loaded (Linux: GNU OpenMP), starts
// this same program again in place with the same arguments, so that it reads
// the new value. Returns only where it did not restart.
void setEnvironmentAndRestart(const char *name, const char *value, char **argv);

} // namespace fl
