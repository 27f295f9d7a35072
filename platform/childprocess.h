#pragma once

class QProcess;

namespace fl {

// Prepares a tool's process so that only the program decides when it ends:
// Ctrl+C in the terminal reaches the program, which stops the tool itself
// (the tool gets a process group of its own), and the tool ends with the
// program should the program be killed (Linux). Call before start().
void makeToolProcess(QProcess &process);

} // namespace fl
