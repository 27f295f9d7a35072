#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace fl {

// Results this program put in their originals' places, remembered in the
// data folder: running the same list again (a requeued batch job, a second
// try after a crash) finds the result there and does not enlarge it a
// second time, whatever name the result is reached by (the same path
// written another way, a symlinked folder, a second name of the file).
// A result counts as the one placed only while it is the very same file:
// its identity, size, time of change and a hash of its first and last MiB.
class PlacedResults
{
public:
    explicit PlacedResults(const QString &dataFolder);

    // Remembers that the complete result `resultFile` is about to take the
    // name `target` in place of `original` (written before the original is
    // touched: a crash after that still finds it).
    bool remember(const QString &original, const QString &target, const QString &resultFile);
    // Where the result placed for `original` is, when that file is still
    // exactly that result: `original` itself, or its new name when the result
    // has another file type. Empty otherwise.
    QString placedResultFor(const QString &original) const;
    // Whether `file` is exactly the result remembered for `original`, under
    // the name it was to take, whatever has become of the original since.
    bool holdsResult(const QString &original, const QString &file) const;
    // Whether the file `path` names is exactly a result placed by this
    // program, by whatever name it is reached.
    bool isPlacedResult(const QString &path) const;

    // SHA-256 over the size and the first and last MiB (FileSnapshot's).
    static QByteArray fingerprint(const QString &path);

private:
    QString recordPath(const QString &key) const;
    // The record of `original`, empty when there is none that names it.
    QJsonObject recordOf(const QString &original) const;
    QJsonObject read(const QString &recordFile) const;
    QString m_folder;
};

} // namespace fl
