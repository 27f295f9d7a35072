#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace fl {

// What the data folder remembers of one placement under way: written and on
// disk before the partial copy is made, removed after the last rename, so a
// crash at any point between leaves a record of every file it concerns.
struct PlacementRecord
{
    enum class Action
    {
        ReplaceByTrash,  // the original goes to the trash, then the copy takes its name
        ReplaceByDelete, // the copy is renamed over the original
        Copy,            // the copy is renamed to a new name; the original stays
    };
    Action action = Action::Copy;
    QString original;
    QString target;  // where the result goes (the original's name when replacing)
    QString partial; // the copy in progress, in the target's folder
    // A hidden name in the original's folder where the original is held
    // while it is checked, before it goes (empty when never used).
    QString held;
    qint64 size = 0; // the result's size: a partial copy of this size is complete
    // The result's fingerprint (FileSnapshot): tells the complete result from
    // a file of the user's under one of the names above. Empty in records
    // of earlier versions.
    QByteArray resultFingerprint;
    // The original's identity (FileIdentity::key) when the record was
    // written: recovery deletes an original only while it is still that file.
    QString originalKey;

    QByteArray toJson() const;
    // Empty when the content is not a record, or names a partial copy that
    // placement would never have made (so recovery cannot be led to remove
    // another file).
    static std::optional<PlacementRecord> fromJson(const QByteArray &content);
};

// "<data folder>/placements/"
QString placementRecordFolder(const QString &dataFolder);
// A new "<folder>/<random>.placement".
QString newPlacementRecordPath(const QString &recordFolder);
inline constexpr char kRecordSuffix[] = ".placement";
// "<folder>/<random>.lock" beside "<folder>/<random>.placement": held by the
// process doing that placement (a QLockFile, stale once that process is gone).
QString placementLockPath(const QString &recordPath);
inline constexpr char kLockSuffix[] = ".lock";

// The folder part of a path, with its trailing '/' ("" for a bare name).
QString folderOf(const QString &path);

// A short name of fixed length for a partial copy in `folder` (which ends in
// '/'): ".fl-XXXXXX.part". Short, so that it fits wherever the result's own
// name fits.
QString newPartialPath(const QString &folder);
bool isPartialName(const QString &fileName);

} // namespace fl
