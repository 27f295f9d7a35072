#pragma once

#include <QString>
#include <functional>

namespace fl {

enum class EntryKind
{
    File,
    Folder,
    LinkToFolder,
    // A named pipe, a socket or a device (or a link to one): no file to read.
    Special,
};

// Lists one folder in the file system's own order, every entry (hidden ones
// too) except "." and "..", without asking the file system about each entry
// where the listing already says what it is. `visit` may process events and
// list other folders. False when the folder cannot be listed.
bool listFolder(const QString &folder,
                const std::function<void(const QString &name, EntryKind kind)> &visit);

} // namespace fl
