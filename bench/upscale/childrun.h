#pragma once

#include <string>
#include <utility>
#include <vector>

// Runs a program to its end from an argument vector (no shell), its output
// thrown away, and measures it: wall-clock time, processor time (user and
// system, its threads summed) and peak memory. Linux only (fork, exec,
// wait4), like the benchmarks that use it.
struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    long maxRssKb = 0;
    std::string firstErrorLine; // of its standard error, when `keepError`
};

// `environment` adds variables (NAME, value) to this process's own.
ChildRun runChild(const std::vector<std::string> &command,
                  const std::vector<std::pair<std::string, std::string>> &environment = {},
                  bool keepError = false);
