#pragma once

#include <QString>

namespace fl {

// Takes a named lock for the life of the process. The outcome is deliberately
// not examined: a second instance starts like the first.
void createNamedLock(const QString &name);

} // namespace fl
