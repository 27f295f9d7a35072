#pragma once

#include "pipeline/runoptions.h"
#include "pipeline/runreport.h"
#include "platform/fileidentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace fl {

class FileOps;
struct OsError;

// Where one video's result goes, fixed when the video starts.
struct PlacementChoice
{
    ResultAction action = ResultAction::CreateCopies;
    bool sameFolder = true;       // copies beside their originals ...
    QString destinationFolder;    // ... or into this folder
    bool sendToRecycleBin = true; // Resize Original: trash, else delete
    // The result's file type ("mp4", "mkv", ...): the original's own, or
    // another when the original's cannot hold what the result holds. Empty:
    // the original's.
    QString resultExtension;
    // The data folder, whose "placements" folder holds the record of each
    // placement under way; start-up recovery looks there.
    QString dataFolder;

    static PlacementChoice from(const RunOptions &options, const QString &dataFolder);
};

// The folder a video's result goes to under these options (no trailing
// separator).
QString resultFolderFor(const RunOptions &options, const QString &video);

// The name the result of `original` is meant to have before a free one is
// looked for: the original's name in the result's folder, with the result's
// file type.
QString intendedResultPath(const PlacementChoice &choice, const QString &original);

// `path` itself when nothing of that name exists, else the first free
// "stem (n).ext" for n = 2, 3, ... in the same folder, the stem shortened
// (by whole characters) where the number would make the name too long for the
// file system. Empty when none up to n = kMaxNameNumber is free; `error` then
// says why.
inline constexpr int kMaxNameNumber = 9999;
QString makeUniqueFileName(const QString &path);
QString makeUniqueFileName(const QString &path, FileOps &ops, OsError *error = nullptr);
// The first free "stem (n).ext" for n = 2, 3, ..., even when `path` itself is free.
QString makeNumberedFileName(const QString &path, FileOps &ops, OsError *error = nullptr);

// What placing will need, asked before a video is enlarged so that hours of
// work never end in a refusal that was known before: for Resize Original,
// the original must be one that can be renamed or removed, and the trash (when
// chosen) must be there on its volume and take its name. Nothing when it
// will work as far as can be told.
std::optional<Failure> checkPlacementPossible(const PlacementChoice &choice,
                                              const QString &original);

// What became of one finished result.
struct PlacementOutcome
{
    bool placed = false;
    qint64 bytes = 0;          // size of the placed result (0 when not placed)
    qint64 freedBytes = 0;     // size of the original it replaced (0 for a copy)
    QString target;            // where the result now is
    bool originalLeft = false; // placed under a new name, but the original could not be deleted
    QString originalLeftAt;    // where that original is
    Failure failure;           // when not placed: why, and where the original and result are
    // Not placed as chosen, but the result is safe outside the work folder
    // (failure.keptResult: beside an original that changed meanwhile).
    bool resultSaved = false;
};

// Puts the finished result where the choice says. The result is first copied
// beside its target under a short temporary name (".fl-XXXXXX.part"); only
// then is the original replaced by it (Resize Original), or the copy renamed
// to its new name (copies). Before any of it a record of the placement is
// written to the data folder, so that recoverInterruptedPlacements can finish
// or clear away what a crash interrupted. On any failure the original stays
// where it was and the partial copy is removed, unless it has become the only
// copy of the video (failure.keptResult). `result` itself is never touched:
// it stays until the caller knows the video is done. Safe to run on any
// thread: it touches only files.
//
// The original is replaced only while it is the very file the video was made
// from (`originalAtStart`; when invalid, the original as placing begins):
// the same file with the same content. It is compared once the copy is made
// and again at the moment it is taken from its name: swapped with the result
// in one step (or moved to a hidden name where the file system cannot swap)
// and compared once more there, so that the file that goes is provably the
// one compared; a file found there instead gets its name back. If the
// original was replaced, rewritten, removed or its folder renamed meanwhile,
// nothing of the user's is moved or removed: the result is kept beside it as
// a numbered copy and the failure says so (Cause::SourceChanged). A name
// that a file took meanwhile is never overwritten either.
PlacementOutcome placeResult(const QString &original, const QString &result,
                             const PlacementChoice &choice, FileOps &ops,
                             const FileSnapshot &originalAtStart = {});

// What start-up recovery did with one interrupted placement.
struct RecoveryNotice
{
    enum Kind
    {
        Saved,             // the complete result took its name (target)
        RemovedUnfinished, // an unfinished copy was removed
        NotPutInPlace,     // the complete result could not take its name; it is at target
    };
    Kind kind = Saved;
    QString original;
    QString target;
    bool originalKept = false;
    OsError system;
};

// Run once at start-up, before a run can begin: finishes or clears away the
// placements that were under way when the program last stopped. A complete
// result whose original is gone takes the original's name (or its new name,
// for a copy); an unfinished or unneeded partial copy is removed. Only the
// records' own files are touched; anything else in their folder stays.
QList<RecoveryNotice> recoverInterruptedPlacements(const QString &dataFolder);
QList<RecoveryNotice> recoverInterruptedPlacements(const QString &dataFolder, FileOps &ops);

} // namespace fl
