#include "pipeline/placement.h"

#include "localisation/catalogue.h"
#include "pipeline/fileops.h"
#include "pipeline/placementjournal.h"
#include "pipeline/runoptions.h"
#include "platform/fileutil.h"
#include "platform/namedlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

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

// Whether a file name fits the file system's limit: 255 bytes of UTF-8 on
// Linux file systems, 255 UTF-16 units on Windows.
bool nameFits(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size() <= 255;
#else
    return QFile::encodeName(name).size() <= 255;
#endif
}

// "stem (n).ext", the stem cut short by whole characters when needed.
QString numberedName(const NameParts &parts, int n)
{
    const QString suffix = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    QString stem = parts.stem;
    while (!stem.isEmpty() && !nameFits(stem + suffix + parts.extension)) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return parts.folder + stem + suffix + parts.extension;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// What the user reads: what failed for which file, the system's reason, and
// what became of the original and the result.
QString report(const QString &what, const QString &cause, const QString &state)
{
    return what + QLatin1Char('\n') + cause + QLatin1Char('\n') + state;
}

QString couldNotSave(const QString &original)
{
    return translateText("The enlarged video of %1 could not be saved.").arg(nativePath(original));
}

QString couldNotPutInPlace(const QString &original)
{
    return translateText("The enlarged video of %1 could not be put in its place.")
        .arg(nativePath(original));
}

QString originalKept()
{
    return translateText("The original was kept.");
}

QString keptAs(const QString &path)
{
    return translateText("The enlarged video was kept as:") + QLatin1Char('\n') + nativePath(path);
}

// One placement's partial copy and its record, removed together: the record
// goes only once the copy is gone, so nothing hidden outlives both.
struct Pending
{
    FileOps &ops;
    QString record;  // empty until written
    QString partial; // empty until the name is chosen

    void discard()
    {
        OsError ignored;
        if (!partial.isEmpty() && ops.exists(partial) && !ops.remove(partial, &ignored))
            return; // the next start-up removes it
        forget();
    }
    void forget()
    {
        OsError ignored;
        if (!record.isEmpty())
            ops.remove(record, &ignored);
    }
};

} // namespace

QString makeUniqueFileName(const QString &path, FileOps &ops, OsError *error)
{
    if (!ops.exists(path))
        return path;
    const NameParts parts = split(path);
    // A bound, so a folder that someone filled with every name cannot hold
    // the placement for ever.
    for (int n = 2; n <= kMaxNameNumber; ++n) {
        const QString candidate = numberedName(parts, n);
        if (!ops.exists(candidate))
            return candidate;
    }
    if (error)
        *error = OsError::fromCode(EEXIST);
    return {};
}

QString makeUniqueFileName(const QString &path)
{
    return makeUniqueFileName(path, FileOps::system());
}

QString resultFolderFor(const RunOptions &options, const QString &video)
{
    if (options.action() == ResultAction::CreateCopies && !options.destinationIsSameFolder())
        return options.destinationFolder();
    return QFileInfo(video).absolutePath();
}

PlacementChoice PlacementChoice::from(const RunOptions &options, const QString &dataFolder)
{
    PlacementChoice c;
    c.dataFolder = dataFolder;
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
    const QString original = QDir::fromNativeSeparators(currentInputFile);
    const bool resizeOriginal = choice.action == ResultAction::ResizeOriginal;
    const qint64 size = fileSizeOf(tempOutputFile);
    OsError error;
    Pending pending{ops, {}, {}};

    auto fail = [&](const QString &what, const QString &state) {
        out.cause = error.text();
        out.errorText = report(what, out.cause, state);
        OsError ignored;
        ops.remove(tempOutputFile, &ignored);
        return out;
    };

    PlacementRecord record;
    record.original = original;
    record.size = size > 0 ? size : 0;
    if (resizeOriginal) {
        record.action = choice.sendToRecycleBin ? PlacementRecord::Action::ReplaceByTrash
                                                : PlacementRecord::Action::ReplaceByDelete;
        record.target = original;
    } else {
        record.action = PlacementRecord::Action::Copy;
        const QString folder = choice.sameFolder ? folderOf(original)
                                                 : withTrailingSeparator(choice.destinationFolder);
        record.target = makeUniqueFileName(folder + fileNameOf(original), ops, &error);
        if (record.target.isEmpty())
            return fail(couldNotSave(original), originalKept());
    }
    const QString target = record.target;

    // The record names the partial copy before the copy exists, so a crash
    // at any moment leaves nothing the next start-up does not know of. A name
    // someone else took meanwhile only costs another try.
    const QString recordFolder = placementRecordFolder(choice.dataFolder);
    pending.record = newPlacementRecordPath(recordFolder);
    // Held while the placement runs, so that another Frameloom starting up
    // meanwhile leaves this placement to finish; it goes with the process.
    QDir().mkpath(recordFolder);
    const auto inUse = takeProcessLock(placementLockPath(pending.record));
    for (int attempt = 1;; ++attempt) {
        record.partial = newPartialPath(folderOf(target));
        if (ops.exists(record.partial)) {
            if (attempt < 10)
                continue;
            error = OsError::fromCode(EEXIST);
            pending.forget();
            return fail(couldNotSave(original), originalKept());
        }
        if (!ops.writeFile(pending.record, record.toJson(), &error)) {
            pending.forget();
            return fail(couldNotSave(original), originalKept());
        }
        pending.partial = record.partial;
        if (ops.copy(tempOutputFile, record.partial, &error))
            break;
        if (error.code != EEXIST) {
            pending.discard();
            return fail(couldNotSave(original), originalKept());
        }
        // The name was taken between the look and the copy: the file there
        // is not ours to remove.
        pending.partial.clear();
        if (attempt >= 10) {
            pending.forget();
            return fail(couldNotSave(original), originalKept());
        }
    }
    const QString partial = record.partial;

    if (record.action == PlacementRecord::Action::ReplaceByTrash) {
        if (!ops.moveToTrash(original, &error)) {
            pending.discard();
            return fail(translateText("%1 could not be moved to the Recycle Bin.")
                            .arg(nativePath(original)),
                        originalKept());
        }
        out.originalKept = false;
        if (!ops.rename(partial, target, &error)) {
            // The original is in the trash and the copy is the video now: it
            // stays, and so does its record, so the next start-up tries again
            // to give it the original's name.
            out.keptResult = partial;
            return fail(couldNotPutInPlace(original),
                        translateText("The original is in the Recycle Bin.") + QLatin1Char('\n') +
                            keptAs(partial));
        }
    } else if (record.action == PlacementRecord::Action::ReplaceByDelete) {
        // One rename over the original: no moment without a video under its
        // name, and no separate delete that a crash could follow.
        if (!ops.replace(partial, target, &error)) {
            pending.discard();
            return fail(couldNotSave(original), originalKept());
        }
        out.originalKept = false;
    } else if (!ops.rename(partial, target, &error)) {
        pending.discard();
        return fail(couldNotSave(original), originalKept());
    }

    pending.forget(); // a record left behind is cleared at the next start-up
    OsError ignored;
    ops.remove(tempOutputFile, &ignored); // a failure here is harmless
    out.placed = true;
    out.bytes = size > 0 ? size : 0;
    out.target = target;
    return out;
}

QStringList recoverInterruptedPlacements(const QString &dataFolder, FileOps &ops)
{
    QStringList done;
    const QString folder = placementRecordFolder(dataFolder);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + name;
        OsError error;
        if (name.endsWith(QLatin1String(kLockSuffix))) {
            // A lock whose record is gone: removed unless its process lives.
            if (!names.contains(name.chopped(qsizetype(qstrlen(kLockSuffix))) +
                                QLatin1String(kRecordSuffix))) {
                takeProcessLock(path); // and let go at once
            }
            continue;
        }
        if (!name.endsWith(QLatin1String(kRecordSuffix))) {
            ops.remove(path, &error); // a record whose writing was cut short
            continue;
        }
        const auto inUse = takeProcessLock(placementLockPath(path));
        if (!inUse)
            continue; // another Frameloom is placing this one now
        QFile f(path);
        const std::optional<PlacementRecord> r =
            f.open(QIODevice::ReadOnly) ? PlacementRecord::fromJson(f.readAll()) : std::nullopt;
        f.close();
        if (!r) {
            ops.remove(path, &error);
            continue;
        }
        if (!ops.exists(r->partial)) {
            // Finished, or cleared away before the record was: nothing to do.
            ops.remove(path, &error);
            continue;
        }
        const bool originalThere = ops.exists(r->original);
        const bool complete = fileSizeOf(r->partial) == r->size;
        if (complete && !originalThere) {
            // The original went (to the trash, or the user removed it) after
            // the copy was complete: the copy is the video now.
            QString target = r->target;
            if (ops.exists(target))
                target = makeUniqueFileName(target, ops, &error);
            if (target.isEmpty() || !ops.rename(r->partial, target, &error)) {
                done << report(couldNotPutInPlace(r->original), error.text(), keptAs(r->partial));
                continue; // the record stays for the next start
            }
            done << translateText(
                        "After an interruption, the enlarged video of %1 was saved as %2.")
                        .arg(nativePath(r->original), nativePath(target));
        } else {
            // The original is there, or the copy never became complete.
            if (!ops.remove(r->partial, &error))
                continue; // the record stays: the next start tries again
            QString text =
                translateText(
                    "After an interruption, an unfinished enlarged video of %1 was removed.")
                    .arg(nativePath(r->original));
            if (originalThere)
                text += QLatin1Char('\n') + originalKept();
            done << text;
        }
        ops.remove(path, &error);
    }
    return done;
}

QStringList recoverInterruptedPlacements(const QString &dataFolder)
{
    return recoverInterruptedPlacements(dataFolder, FileOps::system());
}

} // namespace fl
