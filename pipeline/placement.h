#pragma once

#include "pipeline/runoptions.h"

#include <QString>
#include <QStringList>

namespace fl {

class FileOps;
class RunOptions;
struct OsError;

// The options that decide where a result goes, taken from the window when
// the placement begins (it then runs on a worker thread).
struct PlacementChoice
{
    ResultAction action = ResultAction::CreateCopies;
    bool sameFolder = true;       // copies beside their originals ...
    QString destinationFolder;    // ... or into this folder
    bool sendToRecycleBin = true; // Resize Original: trash, else delete
    // The data folder, whose "placements" folder holds the record of each
    // placement under way; start-up recovery looks there.
    QString dataFolder;

    static PlacementChoice from(const RunOptions &options, const QString &dataFolder);
};

// The folder a video's result goes to under these options (no trailing
// separator).
QString resultFolderFor(const RunOptions &options, const QString &video);

// `path` itself when nothing of that name exists, else the first free
// "stem (n).ext" for n = 2, 3, ... in the same folder, the stem shortened
// (by whole characters) where the number would make the name too long for the
// file system. Empty when none up to n = kMaxNameNumber is free; `error` then
// says why.
inline constexpr int kMaxNameNumber = 9999;
QString makeUniqueFileName(const QString &path);
QString makeUniqueFileName(const QString &path, FileOps &ops, OsError *error = nullptr);

// What became of one encoded result.
struct PlacementOutcome
{
    bool placed = false;
    qint64 bytes = 0;         // size of the placed result (0 when not placed)
    QString target;           // where the result now is
    QString errorText;        // for the user: which video, the system's reason, and
                              // what became of the original and of the result
    QString cause;            // the system's reason alone
    QString keptResult;       // the only remaining copy of the result, when the final step failed
    bool originalKept = true; // the original is still under its name, unchanged
};

// Puts the encoded result where the options say. The result is first copied
// beside its target under a short temporary name (".fl-XXXXXX.part"); only
// then is the original replaced by it in one rename (Resize Original,
// delete), or sent to the trash and the copy renamed into place (Resize
// Original, trash), or the copy renamed to its new name (copies). Before any
// of it a record of the placement is written to the data folder, so that
// recoverInterruptedPlacements can finish or clear away what a crash
// interrupted. On any failure the original stays where it was and the partial
// copy is removed, unless it has become the only copy of the video
// (keptResult). `tempOutputFile` is removed in every case.
// Safe to run on any thread: it touches only files.
PlacementOutcome placeResult(const QString &currentInputFile, const QString &tempOutputFile,
                             const PlacementChoice &choice, FileOps &ops);

// Run once at start-up, before a run can begin: finishes or clears away the
// placements that were under way when the program last stopped. A complete
// result whose original is gone takes the original's name (or its new name,
// for a copy); an unfinished or unneeded partial copy is removed. Returns one
// text per thing done, for the window to show; empty when there was nothing.
QStringList recoverInterruptedPlacements(const QString &dataFolder);
QStringList recoverInterruptedPlacements(const QString &dataFolder, FileOps &ops);

} // namespace fl
