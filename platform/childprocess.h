#pragma once

#include <QtGlobal>

class QProcess;

namespace fl {

// How much of the machine a tool may take.
enum class ToolPriority
{
    Normal,
    Background, // runs when the others leave the processor idle (nice 10)
};

// Prepares a tool's process so that only the program decides when it ends:
// Ctrl+C in the terminal reaches the program, which stops the tool itself
// (the tool gets a process group of its own), and the tool ends with the
// program should the program be killed (Linux). Call before start().
void makeToolProcess(QProcess &process, ToolPriority priority = ToolPriority::Normal);

// The processor time (user and system, all its threads) the process `pid`
// has used so far, in milliseconds; below 0 when it cannot be read.
qint64 processorTimeMs(qint64 pid);

// Lowers the calling thread's priority to the background tools' for the
// rest of its life (only ever lowered: an unprivileged process cannot raise
// it again).
void lowerThisThreadsPriority();

} // namespace fl
