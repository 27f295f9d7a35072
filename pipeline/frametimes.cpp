/*
 * Turns ffprobe's JSON reports into microsecond times and checks a result's timing against its
 * source. The parsers read per-frame times of the source and packet times of a file; FrameClock
 * then places frames on a strictly rising clock, filling in frames whose time is unknown.
 * judgeTiming shifts both files so their earliest times meet and reports the first frame or stream
 * start off by more than its tolerance. startCorrections gives per-stream shifts when the frames
 * themselves agree. secondsText and microsecondsFromText convert between microseconds and decimal
 * seconds.
 */
#include "pipeline/frametimes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace fl {
namespace {

// A whole number that ffprobe writes as a JSON number; nothing else counts.
bool wholeNumber(const QJsonValue &v, qint64 *out)
{
    // Strings, null and missing keys are refused here, so a timestamp written as text never
    // counts.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The bound stays below 2^53 (about 9.007e15), where a double holds every whole number
    // exactly, and far inside qint64, so the cast below is exact.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return false;
    *out = qint64(d);
    return true;
}

} // namespace

bool frameTimesFromFfprobeJson(const QByteArray &json, Rational timeBase, qint64 fileStartUs,
                               QList<FrameTime> *times, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const QJsonValue frames = doc.object().value(QStringLiteral("frames"));
    // Reading "frames" before this check is harmless: a document that is no object gives an empty
    // object, whose value is undefined and so no array.
    if (!doc.isObject() || !frames.isArray()) {
        *error =
            QStringLiteral("ffprobe gave no list of frames (%1)").arg(parseError.errorString());
        return false;
    }
    QList<FrameTime> out;
    const QJsonArray list = frames.toArray();
    out.reserve(list.size());
    for (const QJsonValue &v : list) {
        const QJsonObject f = v.toObject();
        // What ffmpeg's decoder gives the frame: its best guess, else its pts.
        qint64 ticks = 0;
        FrameTime t;
        // A frame with neither time is still appended with known false, so the list's indexes keep
        // matching the decoder's frame order.
        if (wholeNumber(f.value(QStringLiteral("best_effort_timestamp")), &ticks) ||
            wholeNumber(f.value(QStringLiteral("pts")), &ticks)) {
            // Example: time base 1/90000, 180000 ticks and a file start of 500000 µs give 1500000
            // µs.
            t.us = FrameClock::toMicroseconds(ticks, timeBase) - fileStartUs;
            t.known = true;
        }
        out.append(t);
    }
    *times = out;
    return true;
}

bool resultTimesFromFfprobeJson(const QByteArray &json, QList<qint64> *timesUs, int *width,
                                int *height, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const QJsonObject root = doc.object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    const QJsonValue packets = root.value(QStringLiteral("packets"));
    // Only the first stream is used, so ffprobe must be asked for the one video stream.
    if (!doc.isObject() || streams.isEmpty() || !packets.isArray()) {
        *error = QStringLiteral("ffprobe gave no report of the result (%1)")
                     .arg(parseError.errorString());
        return false;
    }
    const QJsonObject stream = streams.first().toObject();
    const Rational timeBase = Rational::parse(stream.value(QStringLiteral("time_base")).toString());
    if (!timeBase.isValid()) {
        *error = QStringLiteral("the result's report has no time base");
        return false;
    }
    QList<qint64> out;
    for (const QJsonValue &v : packets.toArray()) {
        // AVI stores only the decoding order, which is the order shown when
        // there are no reordered frames (as the encoder makes them for AVI).
        const QJsonObject packet = v.toObject();
        qint64 time = 0;
        // Packets with neither time are dropped, so this list can be shorter than the source's
        // frames; firstTimingMismatch reports that as a mismatch.
        if (wholeNumber(packet.value(QStringLiteral("pts")), &time) ||
            wholeNumber(packet.value(QStringLiteral("dts")), &time))
            out.append(FrameClock::toMicroseconds(time, timeBase));
    }
    // Packets come in decoding order; frames are shown in time order.
    std::sort(out.begin(), out.end());
    *timesUs = out;
    *width = stream.value(QStringLiteral("width")).toInt();
    *height = stream.value(QStringLiteral("height")).toInt();
    return true;
}

FrameClock::FrameClock(Rational timeBase, Rational frameRate)
{
    if (timeBase.isValid())
        m_timeBase = timeBase;
    // One tick, rounded up, so two frames never share a time after rounding
    // into the time base again.
    const qint64 tickNum = m_timeBase.num * 1000000;
    // Ceiling division: a 1/30000 time base gives (1000000 + 29999) / 30000 = 34 µs, not 33.
    m_stepUs = (tickNum + m_timeBase.den - 1) / m_timeBase.den;
    if (m_stepUs < 1)
        m_stepUs = 1;
    if (frameRate.isValid())
        m_nominalUs =
            std::max<qint64>(m_stepUs, toMicroseconds(frameRate.den, Rational{1, frameRate.num}));
}

qint64 FrameClock::toMicroseconds(qint64 ticks, Rational tb)
{
    if (!tb.isValid())
        return 0;
    // ticks * num * 10^6 / den, rounded to the nearest microsecond (halves
    // away from zero), in steps that cannot overflow for any real video.
    const bool negative = ticks < 0;
    // Splitting into whole and remainder keeps the multiplication by 10^6 on a value below den.
    // Working on the magnitude rounds halves away from zero on both sides. Example: 3 ticks at 1/2
    // give whole 1, rest 1, so 1000000 + (1000000 + 1) / 2 = 1500000.
    const qint64 x = (negative ? -ticks : ticks) * tb.num;
    const qint64 whole = x / tb.den;
    const qint64 rest = x % tb.den;
    const qint64 us = whole * 1000000 + (rest * 1000000 + tb.den / 2) / tb.den;
    return negative ? -us : us;
}

qint64 FrameClock::place(const FrameTime &frame)
{
    // An unknown first frame is put at 0; an unknown later one one nominal frame after the last.
    qint64 us = frame.known ? frame.us : (m_started ? m_lastUs + m_nominalUs : 0);
    // Keeps times strictly rising: with last 1000, step 34 and a known time of 1010, the frame
    // goes to 1034.
    if (m_started && us < m_lastUs + m_stepUs)
        us = m_lastUs + m_stepUs;
    m_lastUs = us;
    m_started = true;
    return us;
}

qsizetype firstTimingMismatch(const QList<qint64> &expected, const QList<qint64> &result,
                              qint64 toleranceUs)
{
    const qsizetype common = std::min(expected.size(), result.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (std::llabs(expected.at(i) - result.at(i)) > toleranceUs)
            return i;
    }
    // Returns -1 only when the lists have the same size and every pair agrees. Otherwise it
    // returns the first index only one list has: 5 expected against 4 found gives 4.
    return expected.size() == result.size() ? -1 : common;
}

bool firstPacketFromFfprobeJson(const QByteArray &json, qint64 *us, bool *found, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const QJsonObject root = doc.object();
    const QJsonValue packets = root.value(QStringLiteral("packets"));
    const Rational timeBase = Rational::parse(root.value(QStringLiteral("streams"))
                                                  .toArray()
                                                  .first()
                                                  .toObject()
                                                  .value(QStringLiteral("time_base"))
                                                  .toString());
    // A missing "streams" chain ends in an empty string and so an invalid time base, which is
    // checked together with the document.
    if (!doc.isObject() || !packets.isArray() || !timeBase.isValid()) {
        *error = QStringLiteral("ffprobe gave no report of the stream's first packet (%1)")
                     .arg(parseError.errorString());
        return false;
    }
    *found = false;
    // This takes the first packet in file order that has a time, not the earliest one. When no
    // packet has a time, found stays false and the call still succeeds.
    for (const QJsonValue &v : packets.toArray()) {
        const QJsonObject packet = v.toObject();
        qint64 time = 0;
        if (wholeNumber(packet.value(QStringLiteral("pts")), &time) ||
            wholeNumber(packet.value(QStringLiteral("dts")), &time)) {
            *us = FrameClock::toMicroseconds(time, timeBase);
            *found = true;
            break;
        }
    }
    return true;
}

namespace {

// The earliest of the first frame and every stream's start, on one file's clock.
qint64 earliest(const QList<qint64> &frames, const QList<StreamStart> &starts, bool source)
{
    // With no frames and no stream counted, this gives 0. Streams missing from the result count
    // only for the source.
    qint64 first = frames.isEmpty() ? 0 : frames.first();
    bool any = !frames.isEmpty();
    for (const StreamStart &s : starts) {
        if (!source && !s.inResult)
            continue;
        const qint64 t = source ? s.sourceUs : s.resultUs;
        first = any ? std::min(first, t) : t;
        any = true;
    }
    return first;
}

} // namespace

TimingFault judgeTiming(const QList<qint64> &sourceFrames, const QList<qint64> &resultFrames,
                        const QList<StreamStart> &starts, qint64 frameToleranceUs,
                        qint64 streamToleranceUs)
{
    // Each file's times from its earliest: the whole file may have moved.
    const qint64 sourceZero = earliest(sourceFrames, starts, true);
    const qint64 resultZero = earliest(resultFrames, starts, false);
    // Example: with source zero 0 and result zero 1000000, a result frame at 1040000 lands at
    // 40000.
    auto onSourceClock = [&](qint64 resultUs) { return resultUs - resultZero + sourceZero; };
    TimingFault fault;
    QList<qint64> moved;
    moved.reserve(resultFrames.size());
    for (qint64 t : resultFrames)
        moved << onSourceClock(t);
    const qsizetype frame = firstTimingMismatch(sourceFrames, moved, frameToleranceUs);
    if (frame >= 0) {
        fault.kind = TimingFault::Frame;
        fault.index = frame;
        fault.expectedUs = sourceFrames.value(frame);
        fault.foundUs = moved.value(frame);
        return fault;
    }
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const StreamStart &s = starts.at(i);
        const qint64 found = onSourceClock(s.resultUs);
        // A stream missing from the result is a fault in itself, reported with a found time of 0.
        if (!s.inResult || std::llabs(found - s.sourceUs) > streamToleranceUs) {
            fault.kind = TimingFault::Stream;
            fault.index = i;
            fault.expectedUs = s.sourceUs;
            fault.foundUs = s.inResult ? found : 0;
            return fault;
        }
    }
    // Reached only when every frame and every stream start is within its tolerance.
    return fault;
}

QMap<int, qint64> startCorrections(const QList<qint64> &sourceFrames,
                                   const QList<qint64> &resultFrames,
                                   const QList<StreamStart> &starts, qint64 frameToleranceUs,
                                   qint64 streamToleranceUs)
{
    QMap<int, qint64> corrections;
    // Corrections need the frames to pair one to one.
    if (sourceFrames.isEmpty() || resultFrames.size() != sourceFrames.size())
        return corrections;
    // Against the picture's first frame: its frames must be right among themselves.
    const qint64 sourceFirst = sourceFrames.first(), resultFirst = resultFrames.first();
    for (qsizetype i = 0; i < sourceFrames.size(); ++i) {
        // Each frame's distance from the first frame must match. If one frame is off, no
        // correction is given at all.
        if (std::llabs((resultFrames.at(i) - resultFirst) - (sourceFrames.at(i) - sourceFirst)) >
            frameToleranceUs)
            return {};
    }
    for (const StreamStart &s : starts) {
        if (!s.inResult)
            continue;
        // Example: a stream that starts 500000 µs after the first frame in the source and 400000
        // µs after it in the result gives late = 100000. It is keyed by the source's stream index.
        const qint64 late = (s.sourceUs - sourceFirst) - (s.resultUs - resultFirst);
        if (std::llabs(late) > streamToleranceUs)
            corrections.insert(s.sourceIndex, late);
    }
    return corrections;
}

QString secondsText(qint64 us)
{
    const bool negative = us < 0;
    const qint64 a = negative ? -us : us;
    // Example: -1500 gives "-0.001500"; the fraction is padded to six digits.
    return (negative ? QStringLiteral("-") : QString()) + QString::number(a / 1000000) +
           QLatin1Char('.') + QStringLiteral("%1").arg(a % 1000000, 6, 10, QLatin1Char('0'));
}

qint64 microsecondsFromText(const QString &seconds, bool *ok)
{
    // Exact for ffprobe's six decimals; more are rounded.
    const QString t = seconds.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    const QString body = negative ? t.mid(1) : t;
    const qsizetype dot = body.indexOf(QLatin1Char('.'));
    bool wholeOk = false, fractionOk = true;
    const qint64 whole = (dot < 0 ? body : body.left(dot)).toLongLong(&wholeOk);
    qint64 fraction = 0;
    if (dot >= 0) {
        QString digits = body.mid(dot + 1);
        // Only the seventh decimal decides rounding: "1.2345675" gives 1234568. "0.9999995" gives
        // a fraction of 1000000, which the sum below carries into the seconds.
        const bool roundUp = digits.size() > 6 && digits.at(6) >= QLatin1Char('5');
        digits = digits.left(6).leftJustified(6, QLatin1Char('0'));
        fraction = digits.toLongLong(&fractionOk) + (roundUp ? 1 : 0);
        // Every decimal must be a digit, including those after the sixth.
        for (QChar c : body.mid(dot + 1))
            fractionOk = fractionOk && c.isDigit();
    }
    if (ok)
        *ok = wholeOk && fractionOk && whole >= 0;
    const qint64 us = whole * 1000000 + fraction;
    return negative ? -us : us;
}

} // namespace fl
