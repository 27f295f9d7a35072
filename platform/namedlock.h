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

// A lock file that another machine may see (a data folder on a shared home).
// Its owner keeps it fresh (touchLock, every minute or so): a lock of a
// process on this machine that is gone is taken over at once, a lock whose
// owner has not touched it for `staleAfterMs` (a process on another machine
// that died) is taken over then. Null when a living owner holds it.
std::unique_ptr<QLockFile> takeSharedLock(const QString &path, qint64 staleAfterMs);
// The owner is alive: the lock file's time of change is now.
void touchLock(const QString &path);

// A folder for lock files that only this user can write (the user's runtime
// folder, else one of the user's own in the temporary folder), shared by
// every copy of the program this user runs on this machine, whatever its
// data folder. Empty when there is none that is safely the user's.
QString userLockFolder();

} // namespace fl
