#pragma once

#include <QString>
#include <filesystem>

class QFile;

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

// The file name of a program called `name` ("ffmpeg.exe" on Windows).
QString executableFileName(const QString &name);

// A path as the C++ library's file functions take it.
std::filesystem::path toFilesystemPath(const QString &path);

// Whether a file name fits the file system's limit: 255 bytes of UTF-8 on
// Linux file systems, 255 UTF-16 units on Windows.
bool fileNameFits(const QString &name);

// Writes the file's data through to the disk (not only to the system's cache).
bool flushToDisk(QFile &file);
// Writes the folder's list of names through to the disk, so a new name or a
// rename in it survives a power cut (Windows writes it with the rename).
void flushFolderOf(const QString &path);
// Renames `from` over `to` in one step: at every moment `to` names the old
// file or the new one. False with `errno` (Windows: the last error) set.
bool renameOver(const QString &from, const QString &to);

} // namespace fl
