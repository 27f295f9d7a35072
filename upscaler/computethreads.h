#pragma once

namespace fl {

// Physical cores this process may run on. The network's convolutions keep a
// core's vector units busy, so a second thread on a core's sibling only adds
// contention: one compute thread per core is the fastest setting.
int physicalCoreCount();

// Sets the number of threads oneDNN and the library's own parallel loops use
// when called from this thread (OpenMP keeps the setting per thread).
void useComputeThreads(int count);

// Makes idle compute threads sleep instead of spinning, so a frame that
// waits for its file, or another process sharing the cores (the video
// encoder, a second upscaler), does not lose CPU time to them.
//
// GNU OpenMP reads OMP_WAIT_POLICY only while it is being loaded, before
// main() runs, so setting the variable in main() is too late. On Linux this
// therefore sets it and re-executes the program once (same process id, same
// open files); it returns normally when the variable is already set (by the
// user or by the earlier pass) or the re-execution fails. Elsewhere it just
// sets the variable, which runtimes that read it at their first parallel
// region (Intel's, Microsoft's) honour. Call it first thing in main().
void ensurePassiveWaiting(char **argv);

} // namespace fl
