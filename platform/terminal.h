#pragma once

namespace fl {

// Whether the program's standard output goes to a terminal (a person
// watching) rather than a file, a pipe or nothing.
bool standardOutputIsTerminal();

} // namespace fl
