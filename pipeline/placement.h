#pragma once

#include <QString>

namespace fl {

class FileOps;
class RunOptions;

// `path` itself when nothing of that name exists, else the first free
// "stem (n).ext" for n = 2, 3, ... in the same folder.
QString MakeUniqueFileName(const QString &path);
QString MakeUniqueFileName(const QString &path, FileOps &ops);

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
PlacementOutcome PlaceResult(const QString &currentInputFile, const QString &tempOutputFile,
                             const RunOptions &options, FileOps &ops);

} // namespace fl
