#pragma once

#include "pipeline/mediainfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace fl {

// A frame's time in microseconds from the file's start, where the file says one.
struct FrameTime
{
    qint64 us = 0;
    bool known = false;
};

// Every frame of the picture stream in the order the decoder gives them,
// read from ffprobe's JSON report of its frames (frameTimesCommand): only
// numbers from a structured report, so no text of the video (a title, a
// tag, a chapter's name, the file's name) can pass for a time.
// `fileStartUs`: the file's start, which ffmpeg counts frame times from.
// False, with `error` set, when the report is not what was asked for.
bool frameTimesFromFfprobeJson(const QByteArray &json, Rational timeBase, qint64 fileStartUs,
                               QList<FrameTime> *times, QString *error);

// The presentation times of a result's picture stream, in order, in
// microseconds from the file's start: from ffprobe's JSON report of its
// packets and of the file's start (resultTimesCommand).
bool resultTimesFromFfprobeJson(const QByteArray &json, QList<qint64> *timesUs, int *width,
                                int *height, QString *error);

// Turns the frames' times into the times the result gives them: strictly
// increasing (a time that repeats or goes back is moved just past the one
// before it) and without drift (each duration is the difference of two
// rounded times).
class FrameClock
{
public:
    FrameClock() = default;
    // One tick of the time base is the smallest distance between two frames;
    // a frame lasts 1/frameRate when nothing else tells.
    FrameClock(Rational timeBase, Rational frameRate);

    // Microseconds of a frame; frames without a time follow the one before
    // at the nominal distance.
    qint64 place(const FrameTime &frame);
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

// The first frame whose time in `result` is further than `toleranceUs` from
// its time in `expected`, or -1 when every frame is where it should be and
// both hold the same number of frames (a missing or extra frame counts as
// the first one that differs).
qsizetype firstTimingMismatch(const QList<qint64> &expected, const QList<qint64> &result,
                              qint64 toleranceUs);

// "12.345678": microseconds as seconds, exactly.
QString secondsText(qint64 microseconds);
// Seconds as ffprobe writes them ("1.440000") to microseconds, exactly.
qint64 microsecondsFromText(const QString &seconds, bool *ok = nullptr);

} // namespace fl
