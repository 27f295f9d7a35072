/*
 * Lets several tasks share the work on one video and put together what they enlarged. prepare
 * names a folder under a root by hashing the source's name, size, modification time, settings and
 * sampled content; every other member uses that folder, so prepare comes first. Each task opens a
 * part-N-of-M subfolder as a WorkFolder for its frame range, and openPart refuses a part whose
 * frames overlap a part of another count that is in use. gather opens every part folder and
 * collects segments that match the whole run's chunks: either every chunk is found and the folders
 * stay held in m_held, or they are released and the lacking parts are named. Held folders are
 * dropped by releaseParts and the destructor, and deleted from disk by removeParts.
 */
#include "pipeline/sharedwork.h"

#include "platform/fileidentity.h"
#include "platform/fileutil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace fl {
namespace {

// How much of the video's content goes into its key: its start, middle and
// end, this much of each.
constexpr qint64 kSampleBytes = qint64(1) << 20;

QString partName(const PartChoice &part)
{
    // Index 2 of 5 gives "part-2-of-5"; partFolders reads this form back.
    return QStringLiteral("part-%1-of-%2").arg(part.index).arg(part.count);
}

QString userLockOf(const QString &lockFolder, const QString &name)
{
    // With no lock folder, no per-user lock file is named.
    return lockFolder.isEmpty() ? QString()
                                : lockFolder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

// The frames a whole run cuts a video into: first frame, and how many.
QMap<qint64, qint64> wholeRunChunks(qint64 totalFrames, int chunkFrames)
{
    QMap<qint64, qint64> chunks;
    const QList<qint64> starts = wholeRunChunkStarts(totalFrames, chunkFrames);
    // Each start maps to the distance to the next start, and the last one to the frame total. For
    // example, starts 0, 100 and 200 with 250 frames give {0:100, 100:100, 200:50}.
    for (qsizetype i = 0; i < starts.size(); ++i)
        chunks.insert(starts.at(i), (i + 1 < starts.size() ? starts.at(i + 1) : totalFrames) -
                                        starts.at(i));
    return chunks;
}

} // namespace

SharedWork::~SharedWork()
{
    // Only drops the held folders; their contents stay on disk for other tasks.
    releaseParts();
}

QString SharedWork::keyFor(const QString &source, const QString &settings)
{
    // The canonical path is empty when the file does not exist, which gives an empty key.
    const QFileInfo info(QFileInfo(source).canonicalFilePath());
    QFile file(info.filePath());
    if (info.filePath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("frameloom shared work\n"));
    hash.addData((info.fileName() + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n') +
                  QString::number(info.lastModified().toSecsSinceEpoch()) + QLatin1Char('\n') +
                  settings + QLatin1Char('\n'))
                     .toUtf8());
    // Reads three 1 MiB samples: the start, the middle and the end. For 10 MiB the offsets are 0,
    // 4.5 MiB and 9 MiB. Offsets below 0 in a file under 1 MiB are clamped to 0, so the same bytes
    // are read three times.
    for (const qint64 at : {qint64(0), size / 2 - kSampleBytes / 2, size - kSampleBytes}) {
        if (!file.seek(std::max<qint64>(0, at)))
            return {};
        const QByteArray sample = file.read(kSampleBytes);
        // An empty read of a non-empty file counts as failure; an empty file legitimately gives
        // empty samples.
        if (sample.isEmpty() && size > 0)
            return {};
        hash.addData(sample);
    }
    // Keeps the first 32 hex digits, that is, 128 bits of the digest.
    return QString::fromLatin1(hash.result().toHex().left(32));
}

bool SharedWork::prepare(const QString &root, const QString &source, const QString &settings,
                         QString *error)
{
    // Any folders held for a previous video are dropped before the members switch to the new one.
    releaseParts();
    m_root = root;
    m_source = QFileInfo(source).absoluteFilePath();
    m_settings = settings;
    const QString key = keyFor(source, settings);
    if (key.isEmpty()) {
        *error = QDir::toNativeSeparators(m_source);
        return false;
    }
    m_folder = root + QLatin1Char('/') + key;
    return makeOwnWorkFolder(m_folder, error);
}

QString SharedWork::partFolder(const PartChoice &part) const
{
    return m_folder + QLatin1Char('/') + partName(part);
}

QList<SharedWork::PartFolder> SharedWork::partFolders() const
{
    static const QRegularExpression form(QStringLiteral("^part-([0-9]+)-of-([0-9]+)$"));
    QList<PartFolder> found;
    for (const QString &name : QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = form.match(name);
        PartChoice part;
        // Besides the pattern, the round trip through partName rejects names such as
        // "part-02-of-5", which would parse to the same numbers as another folder.
        if (m.hasMatch() && isRealFolder(m_folder + QLatin1Char('/') + name) &&
            PartChoice::fromText(m.captured(1) + QLatin1Char('/') + m.captured(2), &part) &&
            partName(part) == name)
            found.append({name, part});
    }
    return found;
}

WorkFolder::Opened SharedWork::openPart(WorkFolder &work, const PartChoice &part,
                                        const FrameRange &frames, qint64 totalFrames,
                                        int chunkFrames, const QString &lockFolder,
                                        QString *busyPart, QString *error)
{
    const QString name = partName(part);
    const QString key = QFileInfo(m_folder).fileName();
    const WorkFolder::Opened opened =
        work.openAt(partFolder(part), userLockOf(lockFolder, key + QLatin1Char('-') + name),
                    m_source, m_settings, frames.first, error);
    if (opened == WorkFolder::Opened::Busy)
        *busyPart = part.name();
    if (opened != WorkFolder::Opened::Ok)
        return opened;
    // The same frames as a part of another count (the video sent again in
    // more or fewer parts while the first tasks still run): not made twice.
    for (const PartFolder &other : partFolders()) {
        // Parts of the same count are settled by openAt's own lock, and parts whose frames do not
        // overlap cannot collide.
        if (other.part.count == part.count ||
            !partFrames(totalFrames, chunkFrames, other.part.index, other.part.count)
                 .overlaps(frames))
            continue;
        if (WorkFolder::isInUse(m_folder + QLatin1Char('/') + other.name)) {
            // This task's own part is closed again, and the report names the other part that holds
            // the frames.
            work.close();
            *busyPart = other.part.name();
            return WorkFolder::Opened::Busy;
        }
    }
    return WorkFolder::Opened::Ok;
}

WorkFolder::Opened SharedWork::openVideo(WorkFolder &work, const QString &lockFolder,
                                         QString *error)
{
    // The whole-video folder opens at frame 0, and its lock is named by the key alone.
    return work.openAt(m_folder, userLockOf(lockFolder, QFileInfo(m_folder).fileName()), m_source,
                       m_settings, 0, error);
}

SharedWork::Gathered SharedWork::gather(qint64 totalFrames, int chunkFrames,
                                        const QString &lockFolder)
{
    releaseParts();
    const QMap<qint64, qint64> chunks = wholeRunChunks(totalFrames, chunkFrames);
    const QString key = QFileInfo(m_folder).fileName();
    QMap<qint64, WorkFolder::Segment> found;
    QSet<QString> running, begun;
    const QList<PartFolder> folders = partFolders();
    for (const PartFolder &f : folders) {
        const QString path = m_folder + QLatin1Char('/') + f.name;
        auto work = std::make_unique<WorkFolder>();
        QString error;
        // Opened where its own record says it begins, so that opening it
        // never clears what it holds.
        const WorkFolder::Opened opened =
            work->openAt(path, userLockOf(lockFolder, key + QLatin1Char('-') + f.name), m_source,
                         m_settings, WorkFolder::read(path).firstFrame, &error);
        // A busy part counts as running; any part that did not open is left out of the gathering.
        if (opened == WorkFolder::Opened::Busy)
            running.insert(f.part.name());
        if (opened != WorkFolder::Opened::Ok)
            continue;
        if (!work->segments().isEmpty())
            begun.insert(f.part.name());
        for (WorkFolder::Segment s : work->segments()) {
            // A segment counts only when it starts at a whole-run chunk and has exactly that
            // chunk's length; for a given start, the first folder listed wins. For example, for
            // the chunk {100:100}, a segment at 100 with 60 frames is ignored.
            if (chunks.value(s.firstFrame, -1) != s.frames || found.contains(s.firstFrame))
                continue;
            // The segment's file is made relative to the video's folder.
            s.file = f.name + QLatin1Char('/') + s.file;
            found.insert(s.firstFrame, s);
        }
        // Kept open so that its lock holds while the caller joins the segments.
        m_held.push_back(std::move(work));
    }

    Gathered g;
    QList<qint64> missing;
    for (auto it = chunks.cbegin(); it != chunks.cend(); ++it) {
        if (found.contains(it.key()))
            g.segments.append(found.value(it.key()));
        else
            missing.append(it.key());
    }
    // All chunks were found: the segments are in frame order, because the map is ordered.
    if (missing.isEmpty())
        return g;
    releaseParts();
    g.segments.clear();
    // Named as parts of the largest count any task was started with.
    int count = 0;
    for (const PartFolder &f : folders)
        count = std::max(count, f.part.count);
    if (count == 0) {
        g.missing << QStringLiteral("no part has been started");
        return g;
    }
    const QList<qint64> edges = partEdges(totalFrames, chunkFrames, count);
    for (int k = 1; k <= count; ++k) {
        const PartChoice part{k, count, false};
        const FrameRange frames{edges.at(k - 1), edges.at(k)};
        // A part is lacking when any missing chunk starts within its frames [first, end).
        const bool lacking = std::any_of(missing.cbegin(), missing.cend(), [&](qint64 start) {
            return start >= frames.first && start < frames.end;
        });
        if (!lacking)
            continue;
        const QString state = running.contains(part.name()) ? QStringLiteral("is still running")
                              : begun.contains(part.name()) ? QStringLiteral("is unfinished")
                                                            : QStringLiteral("has not been made");
        g.waitingFor << part.name();
        // end - 1 gives the part's last frame, inclusive.
        g.missing << QStringLiteral("part %1 (frames %2 to %3) %4")
                         .arg(part.name())
                         .arg(frames.first)
                         .arg(frames.end - 1)
                         .arg(state);
    }
    return g;
}

bool SharedWork::looksComplete(qint64 totalFrames, int chunkFrames) const
{
    // Reads each folder's record without opening it, so no lock is taken. Each chunk matched by a
    // segment is removed, and an empty map means every chunk was found.
    QMap<qint64, qint64> chunks = wholeRunChunks(totalFrames, chunkFrames);
    for (const PartFolder &f : partFolders()) {
        for (const WorkFolder::Segment &s :
             WorkFolder::read(m_folder + QLatin1Char('/') + f.name).segments) {
            if (chunks.value(s.firstFrame, -1) == s.frames)
                chunks.remove(s.firstFrame);
        }
    }
    return chunks.isEmpty();
}

void SharedWork::releaseParts()
{
    m_held.clear();
}

void SharedWork::removeParts()
{
    // Each held folder is deleted from disk before the list is cleared.
    for (const auto &work : m_held)
        work->remove();
    m_held.clear();
}

void SharedWork::recordPlacedAt(const QString &root, const QString &target,
                                const QString &settings, const QString &lockFolder)
{
    // A separate instance is keyed on the target, so the record describes the placed file by its
    // path and size. Any failure leaves nothing recorded and is not reported.
    SharedWork shared;
    WorkFolder work;
    QString error;
    if (shared.prepare(root, target, settings, &error) &&
        shared.openVideo(work, lockFolder, &error) == WorkFolder::Opened::Ok)
        work.setPlaced({QFileInfo(target).absoluteFilePath(), fileSizeOf(target)}, &error);
}

} // namespace fl
