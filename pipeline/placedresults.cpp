#include "pipeline/placedresults.h"

#include "platform/fileidentity.h"
#include "platform/fileutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace fl {
namespace {

// One spelling for every way of writing a path to the same place: absolute,
// "." and ".." resolved, its folder's links followed (the file's own name is
// kept, so a result that replaced a link is found under the link's name).
QString samePlace(const QString &path)
{
    const QFileInfo info(QDir::fromNativeSeparators(path));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return withTrailingSeparator(folder) + info.fileName();
}

// Records are found by the original's place, and by the placed file's
// identity (device and inode).
QString placeKey(const QString &path)
{
    return QStringLiteral("path:") + samePlace(path);
}

QString identityKey(const FileIdentity &id)
{
    return QStringLiteral("file:%1:%2").arg(id.device).arg(id.inode);
}

// Whether the file under `path` is exactly the one a record describes.
bool matches(const QJsonObject &o, const QString &path)
{
    const FileIdentity id = FileIdentity::of(path);
    if (!id.isValid() || QString::number(id.size) != o.value(QStringLiteral("size")).toString() ||
        QString::number(id.modifiedNs) != o.value(QStringLiteral("modified")).toString() ||
        QString::number(id.inode) != o.value(QStringLiteral("inode")).toString())
        return false;
    // Records of earlier versions have no device.
    const QJsonValue device = o.value(QStringLiteral("device"));
    if (!device.isUndefined() && QString::number(id.device) != device.toString())
        return false;
    return QString::fromLatin1(PlacedResults::fingerprint(path)) ==
           o.value(QStringLiteral("fingerprint")).toString();
}

} // namespace

PlacedResults::PlacedResults(const QString &dataFolder)
    : m_folder(withTrailingSeparator(dataFolder) + QStringLiteral("placed/"))
{
}

QString PlacedResults::recordPath(const QString &key) const
{
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + QString::fromLatin1(hash.left(32)) + QStringLiteral(".json");
}

QByteArray PlacedResults::fingerprint(const QString &path)
{
    return FileSnapshot::of(path).fingerprint;
}

bool PlacedResults::remember(const QString &original, const QString &target,
                             const QString &resultFile)
{
    const FileIdentity id = FileIdentity::of(resultFile);
    if (!id.isValid() || !QDir().mkpath(m_folder))
        return false;
    const QJsonObject o{
        {QStringLiteral("format"), 1},
        {QStringLiteral("original"), samePlace(original)},
        {QStringLiteral("target"), samePlace(target)},
        {QStringLiteral("size"), QString::number(id.size)},
        {QStringLiteral("modified"), QString::number(id.modifiedNs)},
        {QStringLiteral("device"), QString::number(id.device)},
        {QStringLiteral("inode"), QString::number(id.inode)},
        {QStringLiteral("fingerprint"), QString::fromLatin1(fingerprint(resultFile))}};
    const QByteArray json = QJsonDocument(o).toJson();
    // Renaming keeps a file's identity: the result about to take its name
    // is found by it under any name it is reached by.
    bool ok = true;
    for (const QString &key : {placeKey(original), identityKey(id)}) {
        QSaveFile f(recordPath(key));
        ok = f.open(QIODevice::WriteOnly) && f.write(json) > 0 && f.commit() && ok;
    }
    return ok;
}

QJsonObject PlacedResults::read(const QString &recordFile) const
{
    QFile f(recordFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(f.read(64 * 1024)).object();
    if (o.value(QStringLiteral("format")).toInt() != 1 ||
        o.value(QStringLiteral("target")).toString().isEmpty())
        return {};
    return o;
}

QJsonObject PlacedResults::recordOf(const QString &original) const
{
    const QJsonObject o = read(recordPath(placeKey(original)));
    if (!o.isEmpty())
        return o.value(QStringLiteral("original")).toString() == samePlace(original)
                   ? o
                   : QJsonObject();
    // A record of an earlier version: named after the absolute path alone.
    const QString absolute = QFileInfo(QDir::fromNativeSeparators(original)).absoluteFilePath();
    const QJsonObject earlier = read(recordPath(absolute));
    if (earlier.value(QStringLiteral("original")).toString() != absolute)
        return {};
    return earlier;
}

bool PlacedResults::holdsResult(const QString &original, const QString &file) const
{
    const QJsonObject o = recordOf(original);
    const QString target = o.value(QStringLiteral("target")).toString();
    // (Earlier versions wrote the absolute path.)
    return !o.isEmpty() &&
           (target == samePlace(file) ||
            target == QFileInfo(QDir::fromNativeSeparators(file)).absoluteFilePath()) &&
           matches(o, file);
}

QString PlacedResults::placedResultFor(const QString &original) const
{
    const QString target = recordOf(original).value(QStringLiteral("target")).toString();
    if (target.isEmpty())
        return {};
    // The original's name holds the result, or (another file type) the
    // original is gone and its new name holds it.
    if (target != samePlace(original) && QFileInfo::exists(original))
        return {};
    // Another file there now is the user's to enlarge.
    return holdsResult(original, target) ? target : QString();
}

bool PlacedResults::isPlacedResult(const QString &path) const
{
    const FileIdentity id = FileIdentity::of(path);
    if (!id.isValid())
        return false;
    const QJsonObject o = read(recordPath(identityKey(id)));
    return !o.isEmpty() && matches(o, path);
}

} // namespace fl
