#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace fl {

// Takes a named lock for the life of the process. The outcome is deliberately
// not examined: a second instance starts like the first.
void createNamedLock(const QString &name);

// A lock file held for as long as the returned object lives. It goes stale
// only when its owner process is gone, never because it is old. Null when a
// living process holds it.
std::unique_ptr<QLockFile> takeProcessLock(const QString &path);

} // namespace fl
