#include "pipeline/placement.h"

#include "pipeline/fileops.h"
#include "pipeline/runoptions.h"
#include "platform/fileutil.h"

#include <QDir>
#include <QFileInfo>

namespace fl {
namespace {

struct NameParts
{
    QString folder; // with trailing '/'
    QString stem;
    QString extension; // with its dot, or empty
};

NameParts split(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    NameParts parts;
    parts.folder = p.left(slash + 1);
    const QString name = p.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        parts.stem = name.left(dot);
        parts.extension = name.mid(dot);
    } else {
        parts.stem = name;
    }
    return parts;
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(QDir::fromNativeSeparators(path)).fileName();
}

QString folderOf(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    return p.left(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name in the target's folder for the copy in progress, so the final
// rename stays within one file system.
QString partialNameFor(const QString &target, FileOps &ops)
{
    const NameParts t = split(target);
    return makeUniqueFileName(
        t.folder + QLatin1Char('.') + t.stem + t.extension + QStringLiteral(".part"), ops);
}

} // namespace

QString makeUniqueFileName(const QString &path, FileOps &ops)
{
    if (!ops.exists(path))
        return path;
    const NameParts parts = split(path);
    for (qint64 n = 2;; ++n) {
        const QString candidate = parts.folder + parts.stem + QStringLiteral(" (") +
                                  QString::number(n) + QLatin1Char(')') + parts.extension;
        if (!ops.exists(candidate))
            return candidate;
    }
}

QString makeUniqueFileName(const QString &path)
{
    return makeUniqueFileName(path, FileOps::system());
}

PlacementChoice PlacementChoice::from(const RunOptions &options)
{
    PlacementChoice c;
    c.action = options.action();
    c.sameFolder = options.destinationIsSameFolder();
    c.destinationFolder = options.destinationFolder();
    c.sendToRecycleBin = options.sendToRecycleBin();
    return c;
}

PlacementOutcome placeResult(const QString &currentInputFile, const QString &tempOutputFile,
                             const PlacementChoice &choice, FileOps &ops)
{
    PlacementOutcome out;
    const bool resizeOriginal = choice.action == ResultAction::ResizeOriginal;
    const qint64 size = fileSizeOf(tempOutputFile);
    OsError error;

    QString target;
    if (resizeOriginal) {
        target = QDir::fromNativeSeparators(currentInputFile);
    } else {
        const QString folder = choice.sameFolder ? folderOf(currentInputFile)
                                                 : withTrailingSeparator(choice.destinationFolder);
        target = makeUniqueFileName(folder + fileNameOf(currentInputFile), ops);
    }

    const QString partial = partialNameFor(target, ops);
    if (!ops.copy(tempOutputFile, partial, &error)) {
        out.errorText = error.text();
        ops.remove(partial, &error);
        ops.remove(tempOutputFile, &error);
        return out;
    }

    if (resizeOriginal) {
        const bool gone = choice.sendToRecycleBin ? ops.moveToTrash(currentInputFile, &error)
                                                  : ops.remove(currentInputFile, &error);
        if (!gone) {
            out.errorText = error.text();
            OsError ignored;
            ops.remove(partial, &ignored);
            ops.remove(tempOutputFile, &ignored);
            return out;
        }
    }

    if (!ops.rename(partial, target, &error)) {
        out.errorText = error.text();
        OsError ignored;
        if (resizeOriginal) {
            // The original is gone: the copy beside it is now the video.
            out.keptResult = partial;
        } else {
            ops.remove(partial, &ignored);
        }
        ops.remove(tempOutputFile, &ignored);
        return out;
    }

    OsError ignored;
    ops.remove(tempOutputFile, &ignored); // a failure here is harmless
    out.placed = true;
    out.bytes = size > 0 ? size : 0;
    out.target = target;
    return out;
}

} // namespace fl
