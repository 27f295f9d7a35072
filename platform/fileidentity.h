#pragma once

#include <QByteArray>
#include <QString>

namespace fl {

// Which file a path names, whatever the path: the same file reached through
// a symlinked folder, a relative path or a second name (a hard link) has the
// same identity. On Linux the device and inode number, on Windows the volume
// serial number and file index; with the size and time of change, so that a
// file that was rewritten counts as another one.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0; // time of the last change, nanoseconds since 1970

    bool isValid() const { return size >= 0; }
    bool sameFile(const FileIdentity &o) const { return device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity &o) const
    {
        return sameFile(o) && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }

    // A short text for folder and lock names ("<hex digits>").
    QString key() const;

    // The identity of the file `path` names, following symlinks; an invalid
    // one when there is no such file.
    static FileIdentity of(const QString &path);
};

// What a path names, asked of the file system without opening it (opening a
// named pipe waits until someone writes to it). Links are followed.
enum class FileKind
{
    Missing, // nothing there (or a link that leads nowhere)
    Regular, // a file
    Folder,
    Pipe,   // a named pipe (FIFO)
    Socket, // a local socket
    Device, // a character or block device
    Other,  // anything else the system has
};
FileKind fileKindOf(const QString &path);

// A regular file as it is at one moment: its identity and a hash (SHA-256,
// hex) of its size and its first and last MiB, both taken through one open
// handle so that they describe the same file. The file is opened without
// waiting, and only a regular file is read: a pipe or a device put under the
// name never holds the caller. Invalid when there is no regular file there.
struct FileSnapshot
{
    FileKind kind = FileKind::Missing;
    FileIdentity identity;
    QByteArray fingerprint;

    bool isValid() const { return kind == FileKind::Regular && !fingerprint.isEmpty(); }
    // The same file with the same content as far as both can tell: the same
    // device and inode, size, time of change and fingerprint.
    bool sameAs(const FileSnapshot &o) const
    {
        return isValid() && o.isValid() && identity == o.identity && fingerprint == o.fingerprint;
    }

    static FileSnapshot of(const QString &path);
};

// Whether `path` is a symlink itself (not what it points to).
bool isSymlink(const QString &path);
// Whether `path` is a real folder: not a symlink, not a file.
bool isRealFolder(const QString &path);
// Whether `path` itself (not what it may point to) belongs to the user this
// program runs as. Always true on Windows, whose temporary folder is the user's.
bool isOwnedByCurrentUser(const QString &path);

// Whether the file's own flags forbid renaming or removing it (Linux:
// immutable or append-only, as chattr sets them; Windows: read-only). False
// when the flags cannot be read.
bool isProtectedFromChange(const QString &path);

} // namespace fl
