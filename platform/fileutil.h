#pragma once

#include <QString>

namespace fl {

// True when a new file "chk.tmp" can be created in the folder. The probe only
// creates a file that does not exist yet, so a leftover chk.tmp makes the
// folder count as unwritable.
bool isDirectoryWritable(const QString &folder);

// Size of the file found under the path, or -1 when there is none. A folder
// counts as found (its size as the file system reports it), like a directory
// search that accepts every attribute.
qint64 fileSizeOf(const QString &path);

// The folder with exactly one trailing '/' (native separators are accepted).
QString withTrailingSeparator(const QString &folder);

} // namespace fl
