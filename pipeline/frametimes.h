#pragma once

#include "pipeline/mediainfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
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
// microseconds on the file's own clock: from ffprobe's JSON report of its
// packets (resultTimesCommand).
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

// The time of the packet in ffprobe's report of a stream's first packet
// (firstPacketCommand), in microseconds on the file's own clock; `found` is
// false when the stream has none. False, with `error` set, when the report
// is not what was asked for.
bool firstPacketFromFfprobeJson(const QByteArray &json, qint64 *us, bool *found, QString *error);

// Where a stream the result keeps as it was begins, in the source and in the
// result, each on its own file's clock.
struct StreamStart
{
    int sourceIndex = 0;
    qint64 sourceUs = 0;
    qint64 resultUs = 0;
    bool inResult = true; // false: the result's stream holds nothing
};

// The first thing in a result that is not where its source has it.
struct TimingFault
{
    enum Kind
    {
        None,
        Frame,  // a frame shown at another time, missing or one too many
        Stream, // a stream that begins elsewhere, or holds nothing
    };
    Kind kind = None;
    qsizetype index = -1;  // the frame's number, or the stream's place in the list judged
    qint64 expectedUs = 0; // on the source's clock
    qint64 foundUs = 0;    // the result's time, moved onto the source's clock
};

// Judges a result's timing against its source's. `sourceFrames` and each
// StreamStart's sourceUs are on the source's clock, `resultFrames` and
// resultUs on the result's. Every frame and the start of every stream must
// keep its distance to the others, within the tolerances; the whole file may
// be moved (a Matroska file begins where the sound's first packet is, an MP4
// file where its edit list says, an MPEG-TS file later still).
TimingFault judgeTiming(const QList<qint64> &sourceFrames, const QList<qint64> &resultFrames,
                        const QList<StreamStart> &starts, qint64 frameToleranceUs,
                        qint64 streamToleranceUs);

// How much later each stream (by its index in the source) must be written
// for it to begin where the source has it against the picture: a writer and
// a reader that disagree on a codec's delay (ffmpeg 5.1's Matroska writer
// does not add Opus's, its reader takes it off) move it by a fixed amount.
// Empty when the picture's frames are not where they should be, or when
// every stream already begins in its place.
QMap<int, qint64> startCorrections(const QList<qint64> &sourceFrames,
                                   const QList<qint64> &resultFrames,
                                   const QList<StreamStart> &starts, qint64 frameToleranceUs,
                                   qint64 streamToleranceUs);

// "12.345678": microseconds as seconds, exactly.
QString secondsText(qint64 microseconds);
// Seconds as ffprobe writes them ("1.440000") to microseconds, exactly.
qint64 microsecondsFromText(const QString &seconds, bool *ok = nullptr);

} // namespace fl
