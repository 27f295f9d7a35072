#pragma once

#include <cstdio>
#include <filesystem>

namespace fl {

// This process's number.
int currentProcessId();

// A new file opened for writing bytes (any name the system takes, also one
// outside the current code page on Windows); null with errno set otherwise.
std::FILE *openFileForWriting(const std::filesystem::path &path);

// Puts what was written to `file` (flushed already) on the disk before it
// returns, where the system lets a program ask for that: 0, or the errno.
int syncFileToDisk(std::FILE *file);

// The folder of the running program's own file; empty where the system
// cannot tell.
std::filesystem::path runningProgramFolder();

} // namespace fl
