#include "pipeline/workfolder.h"

#include "platform/namedlock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

namespace fl {
namespace {

const QString kManifest = QStringLiteral("progress.json");
const QString kLock = QStringLiteral("lock");

// A folder whose lock no living process holds: removed with everything in it.
void removeIfUnowned(const QString &folder, const QString &lockPath)
{
    if (auto lock = takeProcessLock(lockPath)) {
        lock->unlock();
        QDir(folder).removeRecursively();
    }
}

} // namespace

WorkFolder::~WorkFolder()
{
    close();
}

QString WorkFolder::keyFor(const QString &source)
{
    const QFileInfo info(source);
    const QByteArray id = info.absoluteFilePath().toUtf8() + '\n' +
                          QByteArray::number(info.size()) + '\n' +
                          QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    return QString::fromLatin1(
        QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(24));
}

bool WorkFolder::open(const QString &root, const QString &source, QString *error)
{
    close();
    const QString path = root + QLatin1Char('/') + keyFor(source);
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    m_lock = takeProcessLock(path + QLatin1Char('/') + kLock);
    if (!m_lock) {
        *error = QStringLiteral("another copy of the program is working on this video");
        return false;
    }
    m_path = path;
    m_source = QFileInfo(source).absoluteFilePath();

    QFile f(filePath(kManifest));
    if (!f.open(QIODevice::ReadOnly))
        return true; // a fresh start
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.value(QStringLiteral("source")).toString() != m_source)
        return true; // not ours after all: start over
    for (const QJsonValue &v : o.value(QStringLiteral("segments")).toArray()) {
        const QJsonObject s = v.toObject();
        Segment seg{s.value(QStringLiteral("file")).toString(),
                    qint64(s.value(QStringLiteral("firstFrame")).toDouble()),
                    qint64(s.value(QStringLiteral("frames")).toDouble()),
                    qint64(s.value(QStringLiteral("startUs")).toDouble())};
        // A segment whose file went missing ends what can be resumed.
        if (seg.frames <= 0 || seg.firstFrame != m_framesDone ||
            !QFileInfo::exists(filePath(seg.file)))
            break;
        m_segments.append(seg);
        m_framesDone += seg.frames;
    }
    m_lastFrameUs = qint64(o.value(QStringLiteral("lastFrameUs")).toDouble());
    if (m_segments.isEmpty())
        reset();
    return true;
}

void WorkFolder::close()
{
    m_lock.reset();
    m_path.clear();
    m_segments.clear();
    m_framesDone = 0;
    m_lastFrameUs = 0;
}

bool WorkFolder::addSegment(const Segment &segment, qint64 lastFrameUs, QString *error)
{
    m_segments.append(segment);
    m_framesDone += segment.frames;
    m_lastFrameUs = lastFrameUs;
    return save(error);
}

void WorkFolder::reset()
{
    for (const Segment &s : std::as_const(m_segments))
        QFile::remove(filePath(s.file));
    m_segments.clear();
    m_framesDone = 0;
    m_lastFrameUs = 0;
    QFile::remove(filePath(kManifest));
}

bool WorkFolder::save(QString *error) const
{
    QJsonArray segments;
    for (const Segment &s : m_segments) {
        segments.append(QJsonObject{{QStringLiteral("file"), s.file},
                                    {QStringLiteral("firstFrame"), double(s.firstFrame)},
                                    {QStringLiteral("frames"), double(s.frames)},
                                    {QStringLiteral("startUs"), double(s.startUs)}});
    }
    const QJsonObject o{{QStringLiteral("source"), m_source},
                        {QStringLiteral("segments"), segments},
                        {QStringLiteral("lastFrameUs"), double(m_lastFrameUs)}};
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
    const QString path = m_path;
    close();
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

void WorkFolder::removeStale(const QString &root, int maxAgeDays)
{
    const QDateTime limit = QDateTime::currentDateTime().addDays(-maxAgeDays);
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        QFileInfo latest(folder.absoluteFilePath() + QLatin1Char('/') + kManifest);
        if (!latest.exists())
            latest = folder;
        if (latest.lastModified() > limit)
            continue;
        removeIfUnowned(folder.absoluteFilePath(),
                        folder.absoluteFilePath() + QLatin1Char('/') + kLock);
    }
}

RunFolder::~RunFolder()
{
    remove();
}

bool RunFolder::create(const QString &tempFolder, QString *error)
{
    remove();
    QTemporaryDir dir(QDir(tempFolder).filePath(namePrefix() + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        *error = QStringLiteral("cannot create a folder in %1: %2")
                     .arg(QDir::toNativeSeparators(tempFolder), dir.errorString());
        return false;
    }
    dir.setAutoRemove(false);
    m_path = dir.path();
    m_lock = takeProcessLock(m_path + QLatin1Char('/') + kLock);
    if (!m_lock || !QDir().mkpath(inFolder()) || !QDir().mkpath(outFolder())) {
        *error = QStringLiteral("cannot create the frame folders in %1")
                     .arg(QDir::toNativeSeparators(m_path));
        remove();
        return false;
    }
    return true;
}

void RunFolder::remove()
{
    m_lock.reset();
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
    m_path.clear();
}

bool RunFolder::clearFolder(const QString &folder)
{
    bool ok = true;
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        ok = dir.remove(name) && ok;
    return ok;
}

void RunFolder::removeLeftovers(const QString &tempFolder)
{
    const QFileInfoList folders =
        QDir(tempFolder)
            .entryInfoList({namePrefix() + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    const QDateTime justMade = QDateTime::currentDateTime().addSecs(-60);
    for (const QFileInfo &folder : folders) {
        const QString lockPath = folder.absoluteFilePath() + QLatin1Char('/') + kLock;
        // A folder without its lock may be one another copy is making right now.
        if (!QFileInfo::exists(lockPath) && folder.lastModified() > justMade)
            continue;
        removeIfUnowned(folder.absoluteFilePath(), lockPath);
    }
}

} // namespace fl
