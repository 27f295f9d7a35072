#pragma once

#include "pipeline/runoptions.h"

#include <QString>

namespace fl {

class FileOps;
class RunOptions;

// The options that decide where a result goes, taken from the window when
// the placement begins (it then runs on a worker thread).
struct PlacementChoice
{
    ResultAction action = ResultAction::CreateCopies;
    bool sameFolder = true;       // copies beside their originals ...
    QString destinationFolder;    // ... or into this folder
    bool sendToRecycleBin = true; // Resize Original: trash, else delete

    static PlacementChoice from(const RunOptions &options);
};

// `path` itself when nothing of that name exists, else the first free
// "stem (n).ext" for n = 2, 3, ... in the same folder.
QString makeUniqueFileName(const QString &path);
QString makeUniqueFileName(const QString &path, FileOps &ops);

// What became of one encoded result.
struct PlacementOutcome
{
    bool placed = false;
    qint64 bytes = 0;   // size of the placed result (0 when not placed)
    QString target;     // where the result now is
    QString errorText;  // the operating-system error to report, if any
    QString keptResult; // the only remaining copy of the result, when the final step failed
};

// Puts the encoded result where the options say. The result is first copied
// beside its target under a temporary name; only then is the original sent
// to the trash or deleted (Resize Original), and the copy renamed into place.
// On any failure the original stays where it was and the partial copy is
// removed, unless it has become the only copy of the video. `tempOutputFile`
// is removed in every case except when it is the only copy.
// Safe to run on any thread: it touches only files.
PlacementOutcome placeResult(const QString &currentInputFile, const QString &tempOutputFile,
                             const PlacementChoice &choice, FileOps &ops);

} // namespace fl
