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
#include <memory>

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
    // The partial copy's folder, found again should the user rename it.
    std::unique_ptr<FolderHandle> folder;

    void discard()
    {
        OsError ignored;
        QString copy = partial;
        if (!copy.isEmpty() && !ops.exists(copy) && folder && !folder->path().isEmpty())
            copy = folder->path() + QFileInfo(partial).fileName();
        if (!copy.isEmpty() && ops.exists(copy) && !ops.remove(copy, &ignored))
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
                             const PlacementChoice &choice, FileOps &ops,
                             const FileSnapshot &originalAtStart)
{
    PlacementOutcome out;
    const QString source = QDir::fromNativeSeparators(original);
    const bool resizeOriginal = choice.action == ResultAction::ResizeOriginal;
    const qint64 size = fileSizeOf(result);
    const FileSnapshot expected =
        originalAtStart.isValid() ? originalAtStart : FileSnapshot::of(source);
    OsError error;
    Pending pending{ops, {}, {}, {}};

    auto fail = [&](Cause cause) {
        out.failure.step = Step::Placing;
        out.failure.cause = cause;
        out.failure.system = error;
        out.failure.path = source;
        return out;
    };
    // Whether the original is still the very file the video was made from.
    // One that cannot be read is compared by its identity alone; one that
    // was not there to begin with has nothing to keep.
    const FileIdentity expectedIdentity =
        expected.isValid() ? expected.identity : FileIdentity::of(source);
    auto unchanged = [&] {
        if (expected.isValid())
            return FileSnapshot::of(source).sameAs(expected);
        return !expectedIdentity.isValid() || FileIdentity::of(source) == expectedIdentity;
    };

    PlacementRecord record;
    record.original = source;
    record.size = size > 0 ? size : 0;
    record.resultFingerprint = FileSnapshot::of(result).fingerprint;
    if (expectedIdentity.isValid())
        record.originalKey = expectedIdentity.key();
    const QString intended = intendedResultPath(choice, source);
    // A copy beside its original always carries a number, also when it is of
    // another file type (clip.webm: "clip (2).mkv"), so it is never taken
    // for an original; so does a result kept beside an original that changed.
    const bool besideOriginal = resizeOriginal || choice.sameFolder;
    auto freeCopyName = [&] {
        return besideOriginal ? makeNumberedFileName(intended, ops, &error)
                              : makeUniqueFileName(intended, ops, &error);
    };

    const bool changed = !unchanged();
    if (changed && besideOriginal && !isRealFolder(folderOf(source))) {
        // Its folder was renamed or removed: there is no "beside it" to keep
        // the result in, so it stays where it is.
        out.failure.original = OriginalState::Changed;
        out.failure.keptResult = result;
        return fail(Cause::SourceChanged);
    }
    if (resizeOriginal && !changed) {
        record.action = choice.sendToRecycleBin ? PlacementRecord::Action::ReplaceByTrash
                                                : PlacementRecord::Action::ReplaceByDelete;
        // The original's own name; with another file type, a name of that
        // type beside it that no file has.
        record.target = intended.compare(source, Qt::CaseSensitive) == 0
                            ? source
                            : makeUniqueFileName(intended, ops, &error);
        // Where the original is held while it is compared, should it have to
        // leave its name before the result takes it (see below).
        record.held = newPartialPath(folderOf(source));
    } else {
        record.action = PlacementRecord::Action::Copy;
        record.target = freeCopyName();
    }
    if (record.target.isEmpty())
        return fail(Cause::CannotSave);

    // The result could not be copied or could not take its name, the
    // original untouched: should the original have changed meanwhile (its
    // folder renamed), that is why.
    auto notPlaced = [&] {
        pending.discard();
        if (changed || !unchanged()) {
            out.failure.original = OriginalState::Changed;
            out.failure.keptResult = result;
            error = OsError{};
            return fail(Cause::SourceChanged);
        }
        return fail(Cause::CannotSave);
    };

    // The record names the partial copy before the copy exists, so a crash
    // at any moment leaves nothing the next start-up does not know of. A name
    // someone else took meanwhile only costs another try.
    const QString recordFolder = placementRecordFolder(choice.dataFolder);
    pending.record = newPlacementRecordPath(recordFolder);
    // Held while the placement runs, so that another Frameloom starting up
    // meanwhile leaves this placement to finish; it goes with the process.
    QDir().mkpath(recordFolder);
    const auto inUse = takeProcessLock(placementLockPath(pending.record));
    pending.folder = std::make_unique<FolderHandle>(folderOf(record.target));
    for (int attempt = 1;; ++attempt) {
        record.partial = newPartialPath(folderOf(record.target));
        if (ops.exists(record.partial) || record.partial == record.held) {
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
        if (error.code != EEXIST)
            return notPlaced();
        // The name was taken between the look and the copy: the file there
        // is not ours to remove.
        pending.partial.clear();
        if (attempt >= 10) {
            pending.forget();
            return fail(Cause::CannotSave);
        }
    }
    const QString partial = record.partial;
    QString target = record.target;
    // Set when a file took the original's own name while the result was on
    // its way there: the result then has a numbered name beside it.
    bool nameTaken = false;

    // Gives the copy its name. A name a file took meanwhile is never
    // overwritten: the next free one is taken instead.
    auto copyIntoPlace = [&] {
        for (int attempt = 1; attempt <= 10; ++attempt) {
            if (ops.rename(partial, target, &error))
                return true;
            if (error.code != EEXIST)
                return false;
            if (target == source) {
                nameTaken = true;
                target = makeNumberedFileName(intended, ops, &error);
            } else {
                target = record.action == PlacementRecord::Action::Copy
                             ? freeCopyName()
                             : makeUniqueFileName(intended, ops, &error);
            }
            if (target.isEmpty())
                return false;
        }
        return false;
    };
    auto placed = [&] {
        out.placed = true;
        out.bytes = std::max<qint64>(0, size);
        out.freedBytes =
            resizeOriginal && !out.originalLeft ? std::max<qint64>(0, expectedIdentity.size) : 0;
        out.target = target;
        return out;
    };
    // The result is safe under `target`, beside an original that is not the
    // file the video was made from (any more), or whose name another file
    // took: nothing of the user's was touched, and the user is told.
    auto keptBeside = [&] {
        out.resultSaved = true;
        out.failure.original = OriginalState::Changed;
        out.failure.keptResult = target;
        error = OsError{};
        return fail(Cause::SourceChanged);
    };

    if (record.action == PlacementRecord::Action::Copy) {
        if (!copyIntoPlace())
            return notPlaced();
        pending.forget(); // a record left behind is cleared at the next start-up
        if (changed || !unchanged())
            return keptBeside();
        return placed();
    }

    // The original changed after all, found before it is touched: the
    // result becomes a copy beside it, and the record says so first.
    auto keepAsCopy = [&] {
        record.action = PlacementRecord::Action::Copy;
        target = makeNumberedFileName(intended, ops, &error);
        record.target = target;
        if (target.isEmpty() || !ops.writeFile(pending.record, record.toJson(), &error) ||
            !copyIntoPlace()) {
            pending.discard();
            out.failure.original = OriginalState::Changed;
            out.failure.keptResult = result;
            error = OsError{};
            return fail(Cause::SourceChanged);
        }
        pending.forget();
        return keptBeside();
    };
    // Takes the original from its name to the hidden name `record.held` and
    // compares it there, where nothing else can take its place: Ok when it is
    // the file the video was made from. Anything else found under its name
    // gets the name back (Changed).
    enum class Held
    {
        Ok,
        Changed,
        Failed,
    };
    // The held file gets its name back; should a file have taken the name
    // meanwhile, it goes beside it under the next free number. Where it
    // is then; still the hidden name when neither worked, and then the
    // record stays, so the next start-up puts it back.
    auto release = [&] {
        OsError ignored;
        if (ops.rename(record.held, source, &ignored))
            return source;
        const QString free = makeNumberedFileName(source, ops, &ignored);
        if (!free.isEmpty() && ops.rename(record.held, free, &ignored))
            return free;
        pending.record.clear();
        return record.held;
    };
    auto hold = [&] {
        if (!ops.rename(source, record.held, &error))
            return ops.exists(source) ? Held::Failed : Held::Changed;
        if (FileIdentity::of(record.held) == expectedIdentity)
            return Held::Ok;
        release();
        return Held::Changed;
    };
    const bool trash = record.action == PlacementRecord::Action::ReplaceByTrash;
    const Cause cannotRemove = trash ? Cause::CannotTrash : Cause::CannotSave;

    // Before the original is touched: a run of the same list after a crash
    // from here on finds the result and does not enlarge it again.
    PlacedResults(choice.dataFolder).remember(source, target, partial);
    if (!unchanged())
        return keepAsCopy();

    if (target == source) {
        // The result and the original swap names in one step: no moment
        // without a video under its name. What the hidden name holds then is
        // compared: only the very original goes.
        if (ops.exchange(partial, source, &error)) {
            if (FileIdentity::of(partial) != expectedIdentity) {
                // Another file took the name at that very moment: it gets
                // the name back, and the result becomes a copy beside it.
                OsError back;
                if (!ops.exchange(partial, source, &back)) {
                    // The next start-up puts them back (see the record).
                    error = back;
                    return fail(Cause::CannotSave);
                }
                return keepAsCopy();
            }
            if (trash ? ops.trashAs(partial, source, &error) : ops.remove(partial, &error)) {
                pending.forget();
                return placed();
            }
            // The original cannot go: it gets its name back, and the result
            // waits in the work folder for the next try.
            OsError back;
            if (!ops.exchange(partial, source, &back))
                return fail(cannotRemove); // the next start-up puts them back
            pending.discard();
            return fail(cannotRemove);
        }
        if (!isUnsupportedError(error.code)) {
            if (!ops.exists(source))
                return keepAsCopy();
            pending.discard();
            return fail(cannotRemove);
        }
        // This file system cannot swap two names: the original is held
        // under a hidden name while it is compared, and the result takes its
        // name after that.
    }

    if (trash) {
        switch (hold()) {
        case Held::Failed:
            pending.discard();
            return fail(Cause::CannotTrash);
        case Held::Changed:
            return keepAsCopy();
        case Held::Ok:
            break;
        }
        if (!ops.trashAs(record.held, source, &error)) {
            release();
            pending.discard();
            return fail(Cause::CannotTrash);
        }
        if (!copyIntoPlace()) {
            // The original is in the trash and the copy is the video now: it
            // stays, and so does its record, so the next start-up tries again
            // to give it its name.
            out.failure.original = OriginalState::InTrash;
            out.failure.keptResult = partial;
            return fail(Cause::CannotPutInPlace);
        }
        pending.forget();
        return nameTaken ? keptBeside() : placed();
    }

    if (target == source) {
        switch (hold()) {
        case Held::Failed:
            pending.discard();
            return fail(Cause::CannotSave);
        case Held::Changed:
            return keepAsCopy();
        case Held::Ok:
            break;
        }
        if (!copyIntoPlace()) {
            release();
            pending.discard();
            return fail(Cause::CannotSave);
        }
    } else {
        // Another file type: the result takes its new name beside the
        // original, which goes after that (a crash before it is gone is
        // finished at the next start-up).
        if (!copyIntoPlace())
            return notPlaced();
        switch (hold()) {
        case Held::Failed:
            pending.forget();
            out.originalLeft = true;
            out.originalLeftAt = source;
            return placed();
        case Held::Changed:
            pending.forget();
            return keptBeside();
        case Held::Ok:
            break;
        }
    }
    if (!ops.remove(record.held, &error)) {
        out.originalLeft = true;
        out.originalLeftAt = release();
    }
    pending.forget();
    return nameTaken ? keptBeside() : placed();
}

namespace {

// The names of the files the placements folder holds for the program: a
// record, its lock, and what a record write cut short leaves beside it.
bool isRecordFileName(const QString &name)
{
    // Whole: a name with a line break after the pattern is not a record.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]{12}(\\.placement|\\.lock|\\.placement\\.[A-Za-z0-9]{6})")));
    return re.match(name).hasMatch();
}

// Whether `path` holds exactly the result a record was written for.
bool holdsRecordedResult(const PlacementRecord &r, const QString &path, FileOps &ops)
{
    if (!ops.exists(path) || fileSizeOf(path) != r.size)
        return false;
    return r.resultFingerprint.isEmpty() ||
           FileSnapshot::of(path).fingerprint == r.resultFingerprint;
}

// A file under one of the record's hidden names that is not the result: the
// original (or a file the user saved at that moment), taken from its name
// while placing compared it. It gets its name back, unless it is the very
// original the user chose to delete and its result is in its place already.
void putBackHeldFile(const PlacementRecord &r, FileOps &ops)
{
    OsError error;
    if (r.action == PlacementRecord::Action::ReplaceByDelete && !r.originalKey.isEmpty() &&
        FileIdentity::of(r.held).key() == r.originalKey && holdsRecordedResult(r, r.target, ops)) {
        ops.remove(r.held, &error);
        return;
    }
    if (ops.rename(r.held, r.original, &error))
        return;
    const QString free = makeNumberedFileName(r.original, ops, &error);
    if (!free.isEmpty())
        ops.rename(r.held, free, &error);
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
        // Cut short while the original was away from its name: it comes
        // back first. Swapped with the result, it is swapped back (the
        // result is then a complete copy beside it, removed below); held
        // under a hidden name, it is put back or, when the result is in its
        // place and it is the original the user chose to delete, deleted.
        if (r->action != PlacementRecord::Action::Copy && r->target == r->original &&
            ops.exists(r->partial) && !holdsRecordedResult(*r, r->partial, ops) &&
            !r->resultFingerprint.isEmpty() && holdsRecordedResult(*r, r->target, ops) &&
            !ops.exchange(r->partial, r->target, &error))
            continue; // the record stays: the next start tries again
        if (!r->held.isEmpty() && ops.exists(r->held))
            putBackHeldFile(*r, ops);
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
        const bool complete = holdsRecordedResult(*r, r->partial, ops);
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
