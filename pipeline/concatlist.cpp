/*
 * Builds the text of an ffconcat list, one file entry per name with its duration, and writes it to
 * disk; ofFrames also sets each picture's frame rate from the source time base, and durationsOf
 * turns start times into the durations both builders take.
 */
#include "pipeline/concatlist.h"

#include "pipeline/frametimes.h"

#include <QFile>
#include <cerrno>

namespace fl {

ConcatList ConcatList::ofFrames(const QStringList &fileNames, const QList<qint64> &durationsUs,
                                Rational timeBase)
{
    // The picture reader counts time in 1/framerate: the source's own time
    // base makes every frame's time exact.
    const QByteArray rate =
        QByteArray::number(timeBase.den) + '/' + QByteArray::number(timeBase.num);
    // The rate is the time base flipped, so a time base of 1/24 gives "option framerate 24/1".
    ConcatList list;
    list.m_text = "ffconcat version 1.0\n";
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        list.m_text += "file '" + fileNames.at(i).toUtf8() + "'\n";
        list.m_text += "option framerate " + rate + '\n';
        // A name without a matching duration gets value()'s default of 0.
        list.m_text += "duration " + secondsText(durationsUs.value(i)).toLatin1() + '\n';
    }
    return list;
}

ConcatList ConcatList::ofSegments(const QStringList &fileNames, const QList<qint64> &durationsUs)
{
    ConcatList list;
    list.m_text = "ffconcat version 1.0\n";
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        list.m_text += "file '" + fileNames.at(i).toUtf8() + "'\n";
        list.m_text += "duration " + secondsText(durationsUs.value(i)).toLatin1() + '\n';
    }
    return list;
}

QList<qint64> ConcatList::durationsOf(const QList<qint64> &startsUs, qint64 lastDurationUs)
{
    QList<qint64> durations;
    durations.reserve(startsUs.size());
    // Example: starts 0, 40000 and 100000 with a last duration of 40000 give 40000, 60000 and
    // 40000.
    for (qsizetype i = 0; i < startsUs.size(); ++i)
        durations << (i + 1 < startsUs.size() ? startsUs.at(i + 1) - startsUs.at(i)
                                              : lastDurationUs);
    return durations;
}

bool ConcatList::write(const QString &path, OsError *error) const
{
    QFile f(path);
    // errno is cleared first, so a zero code afterwards means no system error was recorded, and
    // Qt's own error text is used instead.
    errno = 0;
    // Writing fewer bytes than the text holds counts as a failure.
    if (f.open(QIODevice::WriteOnly) && f.write(m_text) == m_text.size() && f.flush())
        return true;
    *error = OsError::last();
    if (error->code == 0)
        error->message = f.errorString();
    return false;
}

} // namespace fl
