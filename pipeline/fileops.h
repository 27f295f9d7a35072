#pragma once

#include "platform/oserror.h"

#include <QByteArray>
#include <QString>

namespace fl {

// The file operations of result placement, behind one seam so tests can make
// any of them fail (tests run as root, where permissions prove nothing).
// Each returns false on failure and then fills `error` with the system's
// error number and text.
class FileOps
{
public:
    virtual ~FileOps() = default;

    // Copies to a new file; never overwrites. The copy is flushed to disk
    // before it counts as done, because the original may be removed next.
    virtual bool copy(const QString &from, const QString &to, OsError *error);
    virtual bool remove(const QString &path, OsError *error);
    // Renames within one folder; never replaces an existing file, not even
    // one saved under the name a moment before (EEXIST).
    virtual bool rename(const QString &from, const QString &to, OsError *error);
    // Swaps the files under two names of one folder in one step: at every
    // moment each name holds one of them. Where the file system cannot,
    // fails with an error isUnsupportedError() knows.
    virtual bool exchange(const QString &a, const QString &b, OsError *error);
    // Moves the file under the hidden name `path` to the desktop's trash as
    // the file `shownAs` beside it (see moveFileToTrashAs), without a
    // question or a progress window. When the trash refuses, the file stays
    // under `path`, and `error` may carry only the system's words (code 0).
    virtual bool trashAs(const QString &path, const QString &shownAs, OsError *error);
    virtual bool exists(const QString &path);
    // Whether a new file can be made in the folder (one is made and removed).
    virtual bool canCreateFileIn(const QString &folder, OsError *error);
    // Writes a small file whole, making its folder when needed: after a crash
    // the file holds the old content or the new, and the new is on disk
    // before this returns.
    virtual bool writeFile(const QString &path, const QByteArray &content, OsError *error);

    // The operations the program uses.
    static FileOps &system();
};

} // namespace fl
