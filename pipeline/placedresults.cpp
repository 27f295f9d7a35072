#include "pipeline/placedresults.h"

#include "platform/fileidentity.h"
#include "platform/filenames.h"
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

constexpr qint64 kEdgeBytes = qint64(1) << 20;

QString absolute(const QString &path)
{
    return QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath();
}

} // namespace

PlacedResults::PlacedResults(const QString &dataFolder)
    : m_folder(withTrailingSeparator(dataFolder) + QStringLiteral("placed/"))
{
}

QString PlacedResults::recordPath(const QString &original) const
{
    const QByteArray key =
        QCryptographicHash::hash(nativePath(absolute(original)), QCryptographicHash::Sha256).toHex();
    return m_folder + QString::fromLatin1(key.left(32)) + QStringLiteral(".json");
}

QByteArray PlacedResults::fingerprint(const QString &path)
{
    QFile f;
    if (!openFile(f, path, QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint64 size = f.size();
    hash.addData(QByteArray::number(size));
    hash.addData(f.read(kEdgeBytes));
    if (size > kEdgeBytes) {
        f.seek(std::max(kEdgeBytes, size - kEdgeBytes));
        hash.addData(f.read(kEdgeBytes));
    }
    return hash.result().toHex();
}

bool PlacedResults::remember(const QString &original, const QString &target,
                             const QString &resultFile)
{
    const FileIdentity id = FileIdentity::of(resultFile);
    if (!id.isValid() || !QDir().mkpath(m_folder))
        return false;
    const QJsonObject o{
        {QStringLiteral("format"), 1},
        {QStringLiteral("original"), absolute(original)},
        {QStringLiteral("target"), absolute(target)},
        {QStringLiteral("size"), QString::number(id.size)},
        {QStringLiteral("modified"), QString::number(id.modifiedNs)},
        {QStringLiteral("inode"), QString::number(id.inode)},
        {QStringLiteral("fingerprint"), QString::fromLatin1(fingerprint(resultFile))}};
    QSaveFile f(recordPath(original));
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0 && f.commit();
}

QJsonObject PlacedResults::recordOf(const QString &original) const
{
    QFile f(recordPath(original));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(f.read(64 * 1024)).object();
    if (o.value(QStringLiteral("format")).toInt() != 1 ||
        o.value(QStringLiteral("original")).toString() != absolute(original) ||
        o.value(QStringLiteral("target")).toString().isEmpty())
        return {};
    return o;
}

bool PlacedResults::holdsResult(const QString &original, const QString &file) const
{
    const QJsonObject o = recordOf(original);
    if (o.isEmpty() || o.value(QStringLiteral("target")).toString() != absolute(file))
        return false;
    const FileIdentity id = FileIdentity::of(file);
    return id.isValid() && QString::number(id.size) == o.value(QStringLiteral("size")).toString() &&
           QString::number(id.modifiedNs) == o.value(QStringLiteral("modified")).toString() &&
           QString::number(id.inode) == o.value(QStringLiteral("inode")).toString() &&
           QString::fromLatin1(fingerprint(file)) ==
               o.value(QStringLiteral("fingerprint")).toString();
}

QString PlacedResults::placedResultFor(const QString &original) const
{
    const QString target = recordOf(original).value(QStringLiteral("target")).toString();
    if (target.isEmpty())
        return {};
    // The original's name holds the result, or (another file type) the
    // original is gone and its new name holds it.
    if (target != absolute(original) && pathExists(original))
        return {};
    // Another file there now is the user's to enlarge.
    return holdsResult(original, target) ? target : QString();
}

} // namespace fl
