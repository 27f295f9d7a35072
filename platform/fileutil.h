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
// Renames `from` to `to` only while nothing is under `to`: the test and the
// rename are one step where the file system allows it (Linux), so a file
// saved under that name a moment before is never replaced. False with
// `errno` set (EEXIST when the name is taken).
bool renameNoReplace(const QString &from, const QString &to);
// Swaps the files under two names of one folder in one step: at every
// moment each name holds one of the two files. False with `errno` set;
// EINVAL, ENOTSUP or ENOSYS when the file system or the system cannot.
bool exchangeFiles(const QString &a, const QString &b);
// Whether `errno` says that a call is not supported where it was made.
bool isUnsupportedError(int code);

// A folder held open, so that it is found again should it be renamed
// meanwhile (Linux; elsewhere its path is the one it was opened by).
class FolderHandle
{
public:
    explicit FolderHandle(const QString &path);
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    // Where the folder is now, with a trailing '/'; empty when it is gone.
    QString path() const;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace fl
