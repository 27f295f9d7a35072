#pragma once

#include <QStringList>

namespace fl {

// True when the command line asks for the batch mode: "--batch" anywhere.
bool isBatchCommandLine(const QStringList &arguments);

// The batch mode's exit codes besides 0 (every video completed or skipped)
// and 1 to 125 (that many videos failed).
inline constexpr int kUsageError = 64;   // a command line it cannot use (as sysexits' EX_USAGE)
// Ctrl+C, a closed terminal, or the reader of its output went away.
inline constexpr int kInterrupted = 130;

// The batch mode: the same runner, placement and summary as the window, for
// a terminal or a scheduler, with no window and no display. Runs the whole
// list and returns the process's exit code (above). An interrupt stops the
// running tool and leaves the original untouched. Its lines are fixed
// English whatever the interface language (the README gives their format).
// Needs a QCoreApplication.
int runBatch(const QStringList &arguments);

} // namespace fl
