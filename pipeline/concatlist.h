#pragma once

#include "pipeline/mediainfo.h"
#include "platform/oserror.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace fl {

// The lists ffmpeg's concat reader takes: files in order, each with its own
// duration, so every frame of the result keeps its own time.
class ConcatList
{
public:
    // Pictures, read with the source's time base so their times stay exact.
    static ConcatList ofFrames(const QStringList &fileNames, const QList<qint64> &durationsUs,
                               Rational timeBase);
    // Encoded segments, each starting where the one before ends.
    static ConcatList ofSegments(const QStringList &fileNames, const QList<qint64> &durationsUs);

    // The durations of frames or segments that start at `startsUs`: each
    // lasts until the next starts, the last `lastDurationUs`.
    static QList<qint64> durationsOf(const QList<qint64> &startsUs, qint64 lastDurationUs);

    const QByteArray &text() const { return m_text; }
    // Writes the list; false with the path and the system's error otherwise.
    bool write(const QString &path, OsError *error) const;

private:
    QByteArray m_text;
};

} // namespace fl
