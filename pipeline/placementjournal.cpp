/*
 * Turns a placement record into indented JSON and reads it back, and builds the paths that go with
 * a record. The record path, the lock path and the partial-copy path all get random names.
 * fromJson rejects any content whose partial or held name does not match the pattern that
 * newPartialPath makes, or that lies outside the folders the action requires. These folder checks
 * only work because folderOf normalises both sides the same way. isPartialName is the one check
 * shared by path creation and parsing.
 */
#include "pipeline/placementjournal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace fl {
namespace {

// Draws each character uniformly from the 62 in the table. sizeof includes the terminating NUL, so
// bounded(62) yields indices 0 to 61 and the NUL is never picked.
QString randomLetters(int count)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    s.reserve(count);
    for (int i = 0; i < count; ++i)
        s += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return s;
}

// Copy, and any value outside the enum, falls through to "copy". fromJson compares against these
// same strings, so the names written and the names read cannot drift apart.
const char *actionName(PlacementRecord::Action a)
{
    switch (a) {
    case PlacementRecord::Action::ReplaceByTrash:
        return "replace-trash";
    case PlacementRecord::Action::ReplaceByDelete:
        return "replace-delete";
    case PlacementRecord::Action::Copy:
        break;
    }
    return "copy";
}

} // namespace

QString folderOf(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    // Separators are normalised first, so "C:\\v\\a.mp4" gives "C:/v/". A bare "a.mp4" has no
    // slash, so lastIndexOf returns -1 and left(0) gives "".
    return p.left(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray PlacementRecord::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), 1);
    o.insert(QStringLiteral("action"), QLatin1String(actionName(action)));
    o.insert(QStringLiteral("original"), original);
    o.insert(QStringLiteral("target"), target);
    o.insert(QStringLiteral("partial"), partial);
    if (!held.isEmpty())
        o.insert(QStringLiteral("held"), held);
    // Stored as a string because a JSON number is a double and would lose exactness above 2^53.
    // fromJson parses it back with toLongLong.
    o.insert(QStringLiteral("size"), QString::number(size));
    if (!resultFingerprint.isEmpty())
        o.insert(QStringLiteral("resultFingerprint"), QString::fromLatin1(resultFingerprint));
    if (!originalKey.isEmpty())
        o.insert(QStringLiteral("originalKey"), originalKey);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<PlacementRecord> PlacementRecord::fromJson(const QByteArray &content)
{
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing or non-numeric format reads as 0 and is rejected.
    if (o.value(QStringLiteral("format")).toInt() != 1)
        return std::nullopt;
    PlacementRecord r;
    const QString action = o.value(QStringLiteral("action")).toString();
    if (action == QLatin1String(actionName(Action::ReplaceByTrash)))
        r.action = Action::ReplaceByTrash;
    else if (action == QLatin1String(actionName(Action::ReplaceByDelete)))
        r.action = Action::ReplaceByDelete;
    else if (action == QLatin1String(actionName(Action::Copy)))
        r.action = Action::Copy;
    else
        return std::nullopt;
    r.original = o.value(QStringLiteral("original")).toString();
    r.target = o.value(QStringLiteral("target")).toString();
    r.partial = o.value(QStringLiteral("partial")).toString();
    // An absent key reads as an empty string, which the record treats as "held never used".
    r.held = o.value(QStringLiteral("held")).toString();
    r.resultFingerprint = o.value(QStringLiteral("resultFingerprint")).toString().toLatin1();
    r.originalKey = o.value(QStringLiteral("originalKey")).toString();
    bool ok = false;
    // A missing size gives an empty string, which leaves ok false, so the record is rejected
    // below.
    r.size = o.value(QStringLiteral("size")).toString().toLongLong(&ok);
    // A result that replaces its original lands in the original's folder.
    const bool replacing = r.action != Action::Copy;
    // Example: partial "/v/.fl-abc123.part" with target "/v/clip.mp4" passes; for a replace, the
    // original must also be in "/v/". A held name must match the partial pattern, sit beside the
    // original and differ from partial.
    if (!ok || r.size < 0 || r.original.isEmpty() || r.target.isEmpty() ||
        !isPartialName(QFileInfo(r.partial).fileName()) ||
        folderOf(r.partial) != folderOf(r.target) ||
        (replacing && folderOf(r.target) != folderOf(r.original)) ||
        (!r.held.isEmpty() && (!isPartialName(QFileInfo(r.held).fileName()) ||
                               folderOf(r.held) != folderOf(r.original) || r.held == r.partial)))
        return std::nullopt;
    return r;
}

QString placementRecordFolder(const QString &dataFolder)
{
    QString f = dataFolder;
    // "/data" becomes "/data/placements/". An empty folder stays empty, so the result is the
    // relative "placements/".
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f + QStringLiteral("placements/");
}

QString newPlacementRecordPath(const QString &recordFolder)
{
    return recordFolder + randomLetters(12) + QLatin1String(kRecordSuffix);
}

QString placementLockPath(const QString &recordPath)
{
    QString path = recordPath;
    // "x.placement" becomes "x.lock". A path without the suffix simply gets ".lock" appended.
    if (path.endsWith(QLatin1String(kRecordSuffix)))
        path.chop(qsizetype(qstrlen(kRecordSuffix)));
    return path + QLatin1String(kLockSuffix);
}

QString newPartialPath(const QString &folder)
{
    // `folder` must already end in '/'. The six random characters match the {6} class in
    // isPartialName.
    return folder + QStringLiteral(".fl-") + randomLetters(6) + QStringLiteral(".part");
}

bool isPartialName(const QString &fileName)
{
    // Whole: a name with a line break after the pattern is not one of ours.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.fl-[A-Za-z0-9]{6}\\.part")));
    // The anchored pattern requires the whole name to match, so "a.fl-abc123.part" is rejected.
    return re.match(fileName).hasMatch();
}

} // namespace fl
