#include "pipeline/placement.h"

#include "pipeline/fileops.h"
#include "pipeline/placedresults.h"
#include "pipeline/placementjournal.h"
#include "platform/fileidentity.h"
#include "platform/fileutil.h"
#include "platform/namedlock.h"
#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// "stem (n).ext", the stem cut short by whole characters when needed.
QString numberedName(const NameParts &parts, int n)
{
    const QString suffix = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    QString stem = parts.stem;
    while (!stem.isEmpty() && !fileNameFits(stem + suffix + parts.extension)) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return parts.folder + stem + suffix + parts.extension;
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
    return makeNumberedFileName(path, ops, error);
}

QString makeNumberedFileName(const QString &path, FileOps &ops, OsError *error)
{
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
    if (options.usesDestination())
        return QDir::fromNativeSeparators(options.destination);
    return QFileInfo(video).absolutePath();
}

PlacementChoice PlacementChoice::from(const RunOptions &options, const QString &dataFolder)
{
    PlacementChoice c;
    c.dataFolder = dataFolder;
    c.action = options.action;
    c.sameFolder = options.sameFolder;
    c.destinationFolder = options.destination;
    c.sendToRecycleBin = options.sendToRecycleBin;
    return c;
}

QString intendedResultPath(const PlacementChoice &choice, const QString &original)
{
    const NameParts parts = split(original);
    const QString extension = choice.resultExtension.isEmpty()
                                  ? parts.extension
                                  : QLatin1Char('.') + choice.resultExtension;
    // The result keeps the original's way of writing its file type
    // (CLIP.AVI stays CLIP.AVI) unless it is another type.
    const QString ext =
        parts.extension.compare(extension, Qt::CaseInsensitive) == 0 ? parts.extension : extension;
    const bool copyElsewhere = choice.action == ResultAction::CreateCopies && !choice.sameFolder;
    const QString folder =
        copyElsewhere ? withTrailingSeparator(choice.destinationFolder) : parts.folder;
    return folder + parts.stem + ext;
}

std::optional<Failure> checkPlacementPossible(const PlacementChoice &choice,
                                              const QString &original)
{
    if (choice.action != ResultAction::ResizeOriginal)
        return std::nullopt;
    Failure f;
    f.step = Step::Preparing;
    f.path = QDir::fromNativeSeparators(original);
    if (isProtectedFromChange(original)) {
        f.cause = Cause::CannotReplace;
        f.system = OsError::fromCode(EPERM);
        return f;
    }
    if (choice.sendToRecycleBin) {
        switch (trashAvailability(original)) {
        case TrashAvailability::Available:
            break;
        case TrashAvailability::NoTrashOnVolume:
            f.cause = Cause::NoTrash;
            return f;
        case TrashAvailability::NameTooLong:
            f.cause = Cause::TrashNameTooLong;
            f.system = OsError::fromCode(ENAMETOOLONG);
            return f;
        }
    }
    return std::nullopt;
}

PlacementOutcome placeResult(const QString &original, const QString &result,
                             const PlacementChoice &choice, FileOps &ops)
{
    PlacementOutcome out;
    const QString source = QDir::fromNativeSeparators(original);
    const bool resizeOriginal = choice.action == ResultAction::ResizeOriginal;
    const qint64 size = fileSizeOf(result);
    const qint64 originalSize = fileSizeOf(source);
    OsError error;
    Pending pending{ops, {}, {}};

    auto fail = [&](Cause cause) {
        out.failure.step = Step::Placing;
        out.failure.cause = cause;
        out.failure.system = error;
        out.failure.path = source;
        return out;
    };

    PlacementRecord record;
    record.original = source;
    record.size = size > 0 ? size : 0;
    if (const FileIdentity id = FileIdentity::of(source); id.isValid())
        record.originalKey = id.key();
    const QString intended = intendedResultPath(choice, source);
    if (resizeOriginal) {
        record.action = choice.sendToRecycleBin ? PlacementRecord::Action::ReplaceByTrash
                                                : PlacementRecord::Action::ReplaceByDelete;
        // The original's own name; with another file type, a name of that
        // type beside it that no file has.
        record.target = intended.compare(source, Qt::CaseSensitive) == 0
                            ? source
                            : makeUniqueFileName(intended, ops, &error);
    } else {
        record.action = PlacementRecord::Action::Copy;
        // A copy beside its original always carries a number, also when it
        // is of another file type (clip.webm: "clip (2).mkv"), so it is never
        // taken for an original.
        record.target = choice.sameFolder ? makeNumberedFileName(intended, ops, &error)
                                          : makeUniqueFileName(intended, ops, &error);
    }
    if (record.target.isEmpty())
        return fail(Cause::CannotSave);
    const QString target = record.target;
    const bool sameName = target == source;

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
            return fail(Cause::CannotSave);
        }
        if (!ops.writeFile(pending.record, record.toJson(), &error)) {
            pending.forget();
            return fail(Cause::CannotSave);
        }
        pending.partial = record.partial;
        if (ops.copy(result, record.partial, &error))
            break;
        if (error.code != EEXIST) {
            pending.discard();
            return fail(Cause::CannotSave);
        }
        // The name was taken between the look and the copy: the file there
        // is not ours to remove.
        pending.partial.clear();
        if (attempt >= 10) {
            pending.forget();
            return fail(Cause::CannotSave);
        }
    }
    const QString partial = record.partial;
    // Before the original is touched: a run of the same list after a crash
    // from here on finds the result and does not enlarge it again.
    if (resizeOriginal)
        PlacedResults(choice.dataFolder).remember(source, target, partial);

    if (record.action == PlacementRecord::Action::ReplaceByTrash) {
        if (!ops.moveToTrash(source, &error)) {
            pending.discard();
            return fail(Cause::CannotTrash);
        }
        if (!ops.rename(partial, target, &error)) {
            // The original is in the trash and the copy is the video now: it
            // stays, and so does its record, so the next start-up tries again
            // to give it its name.
            out.failure.original = OriginalState::InTrash;
            out.failure.keptResult = partial;
            return fail(Cause::CannotPutInPlace);
        }
    } else if (record.action == PlacementRecord::Action::ReplaceByDelete && sameName) {
        // One rename over the original: no moment without a video under its
        // name, and no separate delete that a crash could follow.
        if (!ops.replace(partial, target, &error)) {
            pending.discard();
            return fail(Cause::CannotSave);
        }
    } else if (!ops.rename(partial, target, &error)) {
        pending.discard();
        return fail(Cause::CannotSave);
    } else if (record.action == PlacementRecord::Action::ReplaceByDelete) {
        // The result has its new name beside the original; the original goes
        // now (a crash before this is finished at the next start-up).
        if (!ops.remove(source, &error)) {
            pending.forget();
            out.placed = true;
            out.bytes = std::max<qint64>(0, size);
            out.target = target;
            out.originalLeft = true;
            return out;
        }
    }

    pending.forget(); // a record left behind is cleared at the next start-up
    out.placed = true;
    out.bytes = std::max<qint64>(0, size);
    out.freedBytes = resizeOriginal ? std::max<qint64>(0, originalSize) : 0;
    out.target = target;
    return out;
}

namespace {

// The names of the files the placements folder holds for the program: a
// record, its lock, and what a record write cut short leaves beside it.
bool isRecordFileName(const QString &name)
{
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z0-9]{12}(\\.placement|\\.lock|\\.placement\\.[A-Za-z0-9]{6})$"));
    return re.match(name).hasMatch();
}

} // namespace

QList<RecoveryNotice> recoverInterruptedPlacements(const QString &dataFolder, FileOps &ops)
{
    QList<RecoveryNotice> done;
    const QString folder = placementRecordFolder(dataFolder);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + name;
        OsError error;
        // Anything else there is not the program's to touch.
        if (!isRecordFileName(name) || isSymlink(path))
            continue;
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
            f.open(QIODevice::ReadOnly) ? PlacementRecord::fromJson(f.read(1 << 20)) : std::nullopt;
        f.close();
        if (!r) {
            ops.remove(path, &error);
            continue;
        }
        const bool originalThere = ops.exists(r->original);
        if (!ops.exists(r->partial)) {
            // Finished, or cleared away before the record was. One case is
            // left to finish: the result took its new name beside an
            // original that was to be deleted. The original goes only while
            // it is the very file the user chose to replace and its new name
            // holds the very result placed for it: a file of the same size
            // there, or another file under the original's name since, stays.
            if (r->action == PlacementRecord::Action::ReplaceByDelete && r->target != r->original &&
                originalThere && !r->originalKey.isEmpty() &&
                FileIdentity::of(r->original).key() == r->originalKey &&
                PlacedResults(dataFolder).holdsResult(r->original, r->target))
                ops.remove(r->original, &error);
            ops.remove(path, &error);
            continue;
        }
        const bool complete = fileSizeOf(r->partial) == r->size;
        RecoveryNotice notice;
        notice.original = r->original;
        if (complete && !originalThere) {
            // The original went (to the trash, or the user removed it) after
            // the copy was complete: the copy is the video now.
            QString target = r->target;
            if (ops.exists(target))
                target = makeUniqueFileName(target, ops, &error);
            if (target.isEmpty() || !ops.rename(r->partial, target, &error)) {
                notice.kind = RecoveryNotice::NotPutInPlace;
                notice.target = r->partial;
                notice.system = error;
                done << notice;
                continue; // the record stays for the next start
            }
            notice.kind = RecoveryNotice::Saved;
            notice.target = target;
        } else {
            // The original is there, or the copy never became complete.
            if (!ops.remove(r->partial, &error))
                continue; // the record stays: the next start tries again
            notice.kind = RecoveryNotice::RemovedUnfinished;
            notice.originalKept = originalThere;
        }
        done << notice;
        ops.remove(path, &error);
    }
    return done;
}

QList<RecoveryNotice> recoverInterruptedPlacements(const QString &dataFolder)
{
    return recoverInterruptedPlacements(dataFolder, FileOps::system());
}

} // namespace fl
