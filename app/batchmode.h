#pragma once

#include <QStringList>

namespace fl {

// True when the command line asks for the batch mode: "--batch" anywhere.
bool isBatchCommandLine(const QStringList &arguments);

// The batch mode: the same runner, placement and summary as the window, for
// a terminal or a scheduler, with no window and no display. Runs the whole
// list and returns the process's exit code: 0 when every video completed,
// else the number of videos that failed (at most 125); 2 for a command line
// it cannot use; 130 when interrupted (Ctrl+C), which stops the running tool
// and leaves the original untouched. Needs a QCoreApplication.
int runBatch(const QStringList &arguments);

} // namespace fl
