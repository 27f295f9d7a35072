#include "pipeline/workfolder.h"

#include "platform/namedlock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace fl {
namespace {

const QString kManifest = QStringLiteral("progress.json");
const QString kLock = QStringLiteral("lock");
// Written into every folder the program makes for its work, before anything
// else: clean-up removes nothing that does not carry it.
const QString kWorkMark = QStringLiteral("frameloom-work");
const QString kRunMark = QStringLiteral("frameloom-run");

bool writeMark(const QString &path)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write("Made by Frameloom for its own work; removed when that work is done.\n") > 0 &&
           f.commit();
}

// Whether `folder` is one this program made and may remove: a real folder
// (not a link), of this user, carrying the program's mark.
bool isOwnFolder(const QString &folder, const QString &mark)
{
    return isRealFolder(folder) && isOwnedByCurrentUser(folder) &&
           QFileInfo(folder + QLatin1Char('/') + mark).isFile() &&
           !isSymlink(folder + QLatin1Char('/') + mark);
}

// A work folder's name: the file identity's key.
bool isWorkFolderName(const QString &name)
{
    // Whole: a name with a line break after the pattern is not one of ours.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return re.match(name).hasMatch();
}

// Removes a folder of ours whose lock file (inside it) `lock` holds:
// everything but the lock and the mark first, then the lock is let go, then
// the mark goes and the folder, empty now, is removed. So the folder carries
// its mark as long as it holds anything else, and a crash at any moment
// leaves one the next clean-up knows as its own. Should another copy take
// the lock in between, the folder is not empty and stays with it; no link
// is ever followed.
void removeLockedFolder(const QString &folder, const QString &mark, std::unique_ptr<QLockFile> lock)
{
    if (!isRealFolder(folder))
        return;
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &e : entries) {
        if (e.fileName() == kLock || e.fileName() == mark)
            continue;
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
    lock->unlock();
    const QString markPath = folder + QLatin1Char('/') + mark;
    if (!isSymlink(markPath))
        QFile::remove(markPath);
    QDir().rmdir(folder);
}

// Whether `path` holds what a lock file of QLockFile holds: the process
// number on its first line and a few short lines after it. Anything else
// under that name is not the program's.
bool looksLikeLockFile(const QString &path)
{
    if (isSymlink(path) || !QFileInfo(path).isFile() || QFileInfo(path).size() > 4096)
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.read(4096).split('\n');
    bool number = false;
    return lines.size() >= 2 && lines.size() <= 8 && lines.first().toLongLong(&number) > 0 &&
           number;
}

// A folder of ours left with nothing but its lock: what an earlier version
// left when it was killed while removing the folder, or a copy left when it
// was killed between taking the lock and writing the mark. Of the name
// pattern (checked by the caller), a real folder of this user, holding
// exactly one entry, a lock file that no living process holds: removing the
// lock and the empty folder removes nothing else.
template <typename TakeLock>
void removeFolderWithOnlyALock(const QString &folder, TakeLock takeLock)
{
    if (!isRealFolder(folder) || !isOwnedByCurrentUser(folder))
        return;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System);
    const QString lockPath = folder + QLatin1Char('/') + kLock;
    if (entries != QStringList{kLock} || !isOwnedByCurrentUser(lockPath) ||
        !looksLikeLockFile(lockPath))
        return;
    if (auto lock = takeLock(lockPath)) {
        lock->unlock();
        QDir().rmdir(folder);
    }
}

} // namespace

bool removeOwnFolder(const QString &folder)
{
    // QDir::removeRecursively removes links inside as links, but started on a
    // link it empties the folder the link points to.
    if (!isRealFolder(folder))
        return false;
    return QDir(folder).removeRecursively();
}

WorkFolder::~WorkFolder()
{
    close();
}

bool makeOwnWorkFolder(const QString &path, QString *error)
{
    // Another task, maybe on another machine, may make it at the same moment:
    // between its making and its mark the folder is this user's and holds
    // nothing but (the writing of) the mark, and whichever task comes first
    // marks it; the mark is the same file. A folder that holds anything else
    // without the mark is not one this program made: it is left alone, and
    // so is the video.
    const QString mark = path + QLatin1Char('/') + kWorkMark;
    const bool made = QFileInfo::exists(path) || QDir().mkpath(path);
    if (made && !isOwnFolder(path, kWorkMark) && isRealFolder(path) &&
        isOwnedByCurrentUser(path)) {
        const QStringList inside = QDir(path).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (std::all_of(inside.cbegin(), inside.cend(),
                        [](const QString &name) { return name.startsWith(kWorkMark); }))
            writeMark(mark);
    }
    if (!made || !isOwnFolder(path, kWorkMark)) {
        *error = QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

WorkFolder::Record WorkFolder::read(const QString &folder)
{
    Record record;
    QFile f(folder + QLatin1Char('/') + kManifest);
    if (!f.open(QIODevice::ReadOnly))
        return record;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    auto number = [](const QJsonObject &from, const char *key) {
        return qint64(from.value(QLatin1String(key)).toDouble());
    };
    // A name from the record is only ever a name inside the folder.
    auto fileHere = [&](const QString &name, qint64 bytes) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        return !name.isEmpty() && QFileInfo(name).fileName() == name && file.isFile() &&
               (bytes <= 0 || file.size() == bytes);
    };
    record.settings = o.value(QStringLiteral("settings")).toString();
    record.firstFrame = std::max<qint64>(0, number(o, "firstFrame"));
    for (const QJsonValue &v : o.value(QStringLiteral("segments")).toArray()) {
        const QJsonObject s = v.toObject();
        const Segment seg{s.value(QStringLiteral("file")).toString(), number(s, "firstFrame"),
                          number(s, "frames"), number(s, "startUs"), number(s, "bytes")};
        // A segment whose file went missing or was cut short ends what can
        // be resumed.
        if (seg.frames <= 0 || seg.firstFrame != record.firstFrame + record.framesDone ||
            !fileHere(seg.file, seg.bytes))
            break;
        record.segments.append(seg);
        record.framesDone += seg.frames;
    }
    record.lastFrameUs = number(o, "lastFrameUs");
    const QJsonObject r = o.value(QStringLiteral("result")).toObject();
    const Result result{r.value(QStringLiteral("file")).toString(), number(r, "size"),
                        number(r, "frames")};
    if (result.size > 0 && fileHere(result.file, result.size)) {
        record.result = result;
        record.framesDone = result.frames;
    }
    const QJsonObject p = o.value(QStringLiteral("placed")).toObject();
    const Placed placed{p.value(QStringLiteral("target")).toString(), number(p, "size")};
    // Placed where it still is: a result the user has removed since is no
    // reason to leave the video undone.
    if (!placed.target.isEmpty() && QFileInfo(placed.target).isFile() &&
        QFileInfo(placed.target).size() == placed.size)
        record.placed = placed;
    return record;
}

WorkFolder::Opened WorkFolder::open(const QString &root, const FileIdentity &identity,
                                    const QString &source, const QString &settings,
                                    const QString &lockFolder, QString *error)
{
    const QString key = identity.key();
    return openAt(root + QLatin1Char('/') + key,
                  lockFolder.isEmpty() ? QString()
                                       : lockFolder + QLatin1Char('/') + key +
                                             QStringLiteral(".lock"),
                  source, settings, 0, error);
}

WorkFolder::Opened WorkFolder::openAt(const QString &path, const QString &userLockPath,
                                      const QString &source, const QString &settings,
                                      qint64 firstFrame, QString *error)
{
    close();
    // A copy of the program with another data folder, on this machine.
    if (!userLockPath.isEmpty()) {
        m_userLockPath = userLockPath;
        m_userLock = takeProcessLock(m_userLockPath);
        if (!m_userLock) {
            close();
            return Opened::Busy;
        }
    }
    if (!makeOwnWorkFolder(path, error)) {
        close();
        return Opened::Failed;
    }
    // This copy of the program, or one on another machine sharing the folder.
    m_lock = takeSharedLock(path + QLatin1Char('/') + kLock, kStaleLockMs);
    if (!m_lock) {
        close();
        return Opened::Busy;
    }
    m_path = path;
    m_source = QFileInfo(source).absoluteFilePath();
    m_settings = settings;
    m_firstFrame = firstFrame;

    if (!QFileInfo::exists(filePath(kManifest)))
        return Opened::Ok; // a fresh start
    const Record record = read(path);
    if (record.settings != m_settings || record.firstFrame != firstFrame) {
        // Made for another scale, codec or upscaler, or for other frames:
        // start over.
        reset();
        return Opened::Ok;
    }
    m_segments = record.segments;
    m_framesDone = record.framesDone;
    m_lastFrameUs = record.lastFrameUs;
    m_result = record.result;
    m_placed = record.placed;
    if (!hasProgress() && m_placed.target.isEmpty())
        reset();
    return Opened::Ok;
}

void WorkFolder::close()
{
    m_lock.reset();
    m_userLock.reset();
    m_userLockPath.clear();
    m_path.clear();
    m_segments.clear();
    m_firstFrame = 0;
    m_framesDone = 0;
    m_lastFrameUs = 0;
    m_result = Result{};
    m_placed = Placed{};
}

bool WorkFolder::addSegment(const Segment &segment, qint64 lastFrameUs, QString *error)
{
    m_segments.append(segment);
    m_framesDone += segment.frames;
    m_lastFrameUs = lastFrameUs;
    return save(error);
}

bool WorkFolder::setResult(const Result &result, QString *error)
{
    m_result = result;
    const QList<Segment> joined = m_segments;
    m_segments.clear();
    if (!save(error))
        return false;
    // The record no longer names them: a crash from here leaves only files
    // the folder's removal takes with it.
    for (const Segment &s : joined)
        QFile::remove(filePath(s.file));
    return true;
}

bool WorkFolder::setPlaced(const Placed &placed, QString *error)
{
    m_placed = placed;
    m_result = Result{};
    m_segments.clear();
    m_framesDone = 0;
    if (!save(error))
        return false;
    // Only the record is needed from here: the rest of the folder goes (a
    // link inside as a link).
    const QFileInfoList entries = QDir(m_path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &e : entries) {
        if (e.fileName() == kLock || e.fileName() == kWorkMark || e.fileName() == kManifest)
            continue;
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
    return true;
}

void WorkFolder::reset()
{
    for (const Segment &s : std::as_const(m_segments))
        QFile::remove(filePath(s.file));
    if (!m_result.file.isEmpty())
        QFile::remove(filePath(m_result.file));
    m_segments.clear();
    m_result = Result{};
    m_placed = Placed{};
    m_framesDone = 0;
    m_lastFrameUs = 0;
    QFile::remove(filePath(kManifest));
}

void WorkFolder::touch()
{
    if (m_lock)
        touchLock(filePath(kLock));
}

bool WorkFolder::save(QString *error) const
{
    QJsonArray segments;
    for (const Segment &s : m_segments) {
        segments.append(QJsonObject{{QStringLiteral("file"), s.file},
                                    {QStringLiteral("firstFrame"), double(s.firstFrame)},
                                    {QStringLiteral("frames"), double(s.frames)},
                                    {QStringLiteral("startUs"), double(s.startUs)},
                                    {QStringLiteral("bytes"), double(s.bytes)}});
    }
    QJsonObject o{{QStringLiteral("source"), m_source},
                  {QStringLiteral("settings"), m_settings},
                  {QStringLiteral("firstFrame"), double(m_firstFrame)},
                  {QStringLiteral("segments"), segments},
                  {QStringLiteral("lastFrameUs"), double(m_lastFrameUs)}};
    if (!m_result.file.isEmpty()) {
        o.insert(QStringLiteral("result"),
                 QJsonObject{{QStringLiteral("file"), m_result.file},
                             {QStringLiteral("size"), double(m_result.size)},
                             {QStringLiteral("frames"), double(m_result.frames)}});
    }
    if (!m_placed.target.isEmpty()) {
        o.insert(QStringLiteral("placed"),
                 QJsonObject{{QStringLiteral("target"), m_placed.target},
                             {QStringLiteral("size"), double(m_placed.size)}});
    }
    // Replaced in one step: a crash leaves the old record or the new one.
    QSaveFile f(filePath(kManifest));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(o).toJson()) < 0 || !f.commit()) {
        *error =
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(f.fileName()), f.errorString());
        return false;
    }
    return true;
}

void WorkFolder::remove()
{
    if (m_lock)
        removeLockedFolder(m_path, kWorkMark, std::move(m_lock));
    close();
}

void WorkFolder::removeIfEmpty()
{
    if (!hasProgress())
        remove();
}

bool WorkFolder::isInUse(const QString &folder)
{
    return isRealFolder(folder) && !takeSharedLock(folder + QLatin1Char('/') + kLock, kStaleLockMs);
}

void WorkFolder::removeStale(const QString &root, int maxAgeDays)
{
    const QDateTime limit = QDateTime::currentDateTime().addDays(-maxAgeDays);
    // When a work folder last showed signs of work: its record changed, or
    // its owner kept its lock fresh.
    auto lastWork = [](const QString &folder) {
        QFileInfo latest(folder + QLatin1Char('/') + kManifest);
        if (!latest.exists())
            latest = QFileInfo(folder);
        const QFileInfo lock(folder + QLatin1Char('/') + kLock);
        return lock.exists() ? std::max(latest.lastModified(), lock.lastModified())
                             : latest.lastModified();
    };
    const QStringList names =
        QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    auto takeLock = [](const QString &lock) { return takeSharedLock(lock, kStaleLockMs); };
    for (const QString &name : names) {
        const QString folder = root + QLatin1Char('/') + name;
        if (!isWorkFolderName(name))
            continue;
        if (!isOwnFolder(folder, kWorkMark)) {
            removeFolderWithOnlyALock(folder, takeLock);
            continue;
        }
        // The shared work of a video made in parts holds the parts' folders.
        QStringList inner;
        for (const QString &entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (isOwnFolder(folder + QLatin1Char('/') + entry, kWorkMark))
                inner << folder + QLatin1Char('/') + entry;
        }
        bool idle = lastWork(folder) <= limit;
        for (const QString &each : std::as_const(inner))
            idle = idle && lastWork(each) <= limit;
        if (!idle)
            continue;
        auto lock = takeLock(folder + QLatin1Char('/') + kLock);
        if (!lock)
            continue;
        // Nobody may be at work inside either.
        std::vector<std::unique_ptr<QLockFile>> innerLocks;
        for (const QString &each : std::as_const(inner)) {
            if (auto innerLock = takeLock(each + QLatin1Char('/') + kLock))
                innerLocks.push_back(std::move(innerLock));
            else
                break;
        }
        if (innerLocks.size() == size_t(inner.size()))
            removeLockedFolder(folder, kWorkMark, std::move(lock));
    }
}

RunFolder::~RunFolder()
{
    remove();
}

bool RunFolder::create(const QString &tempFolder, QString *error)
{
    remove();
    QTemporaryDir dir(QDir(tempFolder).filePath(QStringLiteral("frameloom-XXXXXX")));
    if (!dir.isValid()) {
        *error =
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(tempFolder), dir.errorString());
        return false;
    }
    dir.setAutoRemove(false);
    m_path = dir.path();
    m_lock = takeProcessLock(m_path + QLatin1Char('/') + kLock);
    if (!writeMark(m_path + QLatin1Char('/') + kRunMark) || !m_lock || !QDir().mkpath(inFolder()) ||
        !QDir().mkpath(outFolder())) {
        *error = QDir::toNativeSeparators(m_path);
        remove();
        return false;
    }
    return true;
}

void RunFolder::remove()
{
    if (m_lock)
        removeLockedFolder(m_path, kRunMark, std::move(m_lock));
    else if (!m_path.isEmpty())
        removeOwnFolder(m_path);
    m_path.clear();
}

bool RunFolder::clearFolder(const QString &folder)
{
    bool ok = true;
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        ok = dir.remove(name) && ok;
    return ok;
}

bool RunFolder::isRunFolderName(const QString &name)
{
    // QTemporaryDir's six letters and digits after the prefix, and nothing
    // else (not even a line break).
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("frameloom-[A-Za-z0-9]{6}")));
    return re.match(name).hasMatch();
}

void RunFolder::removeLeftovers(const QString &tempFolder)
{
    const QStringList names =
        QDir(tempFolder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString folder = QDir(tempFolder).filePath(name);
        if (!isRunFolderName(name))
            continue;
        // The mark is written right after the folder is made and its lock
        // taken; a folder that has none yet may be one another copy is
        // making this moment (its lock is alive then), and stays.
        if (!isOwnFolder(folder, kRunMark)) {
            removeFolderWithOnlyALock(folder, takeProcessLock);
            continue;
        }
        if (auto lock = takeProcessLock(folder + QLatin1Char('/') + kLock))
            removeLockedFolder(folder, kRunMark, std::move(lock));
    }
}

} // namespace fl
