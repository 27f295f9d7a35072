/*
 * Runs a program in a forked child with standard output sent to /dev/null and standard error
 * discarded or captured in a temporary file. It then waits for the child and fills a ChildRun from
 * wait4's resource usage. The temporary file is created before fork, so parent and child share one
 * descriptor; the parent reads it back from the start and removes it.
 */
#include "childrun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildRun runChild(const std::vector<std::string> &command,
                  const std::vector<std::pair<std::string, std::string>> &environment,
                  bool keepError)
{
    ChildRun run;
    char errorFile[] = "/tmp/frameloom-bench-stderr-XXXXXX";
    // mkstemp rewrites the X's in place, so errorFile then holds the real name unlink needs; if
    // mkstemp fails, the child's error output goes to /dev/null.
    const int errorFd = keepError ? mkstemp(errorFile) : -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(errorFd >= 0 ? errorFd : null, 2);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &part : command)
            argv.push_back(const_cast<char *>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; status 127 makes ok false.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // When fork or wait4 fails, run keeps its defaults: ok false and zero figures.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.maxRssKb = usage.ru_maxrss;
        // Seconds and microseconds are summed apart: 1 s 600000 µs user plus 2 s 700000 µs system
        // gives 3 + 1.3 = 4.3.
        run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    if (errorFd >= 0) {
        char line[512] = {};
        // Offset 0 is needed because the shared descriptor's position stands past the child's
        // writes; at most 511 bytes are read.
        const ssize_t got = pread(errorFd, line, sizeof line - 1, 0);
        if (got > 0) {
            std::string text(line, std::size_t(got));
            run.firstErrorLine = text.substr(0, text.find('\n'));
        }
        close(errorFd);
        unlink(errorFile);
    }
    return run;
}
