#pragma once

#include "pipeline/mediainfo.h"

#include <QList>
#include <QString>
#include <optional>

namespace fl {

// A frame's place in time, as the decoder reported it.
struct DecodedFrame
{
    qint64 pts = 0;
    bool hasPts = false;
};

// Reads the decoder's per-frame report (ffmpeg's showinfo filter): the time
// base its timestamps count in, and one line per frame in the order the
// frames leave the decoder.
class ShowinfoReader
{
public:
    // Takes one line of the decoder's output; true when it was a frame line.
    bool addLine(const QString &line);
    // Frames reported so far and not yet taken.
    qsizetype pending() const { return m_frames.size(); }
    DecodedFrame take();
    Rational timeBase() const { return m_timeBase; }

private:
    QList<DecodedFrame> m_frames;
    Rational m_timeBase;
};

// Turns frame timestamps into microseconds for ffmpeg's concat lists, so
// every frame of the result keeps its own time: strictly increasing (a
// timestamp that repeats or goes back is moved just past the one before it)
// and without drift (each duration is the difference of two rounded times).
class FrameClock
{
public:
    FrameClock() = default;
    // `step`: the smallest distance between two frames, one tick of the time
    // base; `nominal`: a frame's duration when nothing else tells it.
    FrameClock(Rational timeBase, Rational frameRate);

    // Microseconds of a frame; frames without a timestamp follow the one
    // before at the nominal distance.
    qint64 place(const DecodedFrame &frame);
    qint64 nominalDurationUs() const { return m_nominalUs; }
    qint64 lastUs() const { return m_lastUs; }
    // Continues after a resume, from the last frame placed before.
    void resumeAfter(qint64 lastUs)
    {
        m_lastUs = lastUs;
        m_started = true;
    }

    static qint64 toMicroseconds(qint64 ticks, Rational timeBase);

private:
    Rational m_timeBase{1, 1000000};
    qint64 m_stepUs = 1;
    qint64 m_nominalUs = 40000;
    qint64 m_lastUs = 0;
    bool m_started = false;
};

// "12.345678": microseconds as seconds, exactly.
QString secondsText(qint64 microseconds);

// A concat list that gives each picture file its own duration. The pictures
// are read with the given time base, so their timestamps stay exact.
QByteArray frameListText(const QStringList &fileNames, const QList<qint64> &durationsUs,
                         Rational timeBase);

// A concat list that joins encoded segments, each starting where the one
// before ends.
QByteArray segmentListText(const QStringList &fileNames, const QList<qint64> &durationsUs);

} // namespace fl
