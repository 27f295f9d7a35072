#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

// A program run with its standard input or output on a pipe to this process,
// started from an argument vector (no shell), for feeding frames to ffmpeg
// or reading them back from it. Linux only, like the rest of the benchmarks
// that start processes.
class ChildProcess
{
public:
    enum class Pipe
    {
        ToChild,   // we write its standard input
        FromChild, // we read its standard output
    };

    // Standard error goes to /dev/null unless `showErrors`.
    ChildProcess(const std::vector<std::string> &command, Pipe pipe, bool showErrors = true);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }
    // All of `size` bytes; false when the child stopped reading.
    bool write(const void *data, std::size_t size);
    // Exactly `size` bytes; false at the end of the child's output.
    bool read(void *data, std::size_t size);
    // Everything the child writes until it closes its output.
    std::string readAll();
    // Closes our end of the pipe and waits; true when the child exited with 0.
    bool finish();
    // Processor time the child used (user and system), once finished.
    double cpuSeconds() const { return m_cpuSeconds; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_finished = false;
    bool m_succeeded = false;
    double m_cpuSeconds = 0;
};
