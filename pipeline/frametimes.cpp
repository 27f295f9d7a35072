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
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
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
        if (wholeNumber(f.value(QStringLiteral("best_effort_timestamp")), &ticks) ||
            wholeNumber(f.value(QStringLiteral("pts")), &ticks)) {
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
    if (!doc.isObject() || streams.isEmpty() || !packets.isArray()) {
        *error = QStringLiteral("ffprobe gave no report of the result (%1)")
                     .arg(parseError.errorString());
        return false;
    }
    const QJsonObject stream = streams.first().toObject();
    const Rational timeBase = Rational::parse(stream.value(QStringLiteral("time_base")).toString());
    bool ok = true;
    const QString startText = root.value(QStringLiteral("format"))
                                  .toObject()
                                  .value(QStringLiteral("start_time"))
                                  .toString();
    const qint64 startUs = startText.isEmpty() ? 0 : microsecondsFromText(startText, &ok);
    if (!timeBase.isValid() || !ok) {
        *error = QStringLiteral("the result's report has no time base or start");
        return false;
    }
    QList<qint64> out;
    for (const QJsonValue &v : packets.toArray()) {
        // AVI stores only the decoding order, which is the order shown when
        // there are no reordered frames (as the encoder makes them for AVI).
        const QJsonObject packet = v.toObject();
        qint64 time = 0;
        if (wholeNumber(packet.value(QStringLiteral("pts")), &time) ||
            wholeNumber(packet.value(QStringLiteral("dts")), &time))
            out.append(FrameClock::toMicroseconds(time, timeBase) - startUs);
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
    const qint64 x = (negative ? -ticks : ticks) * tb.num;
    const qint64 whole = x / tb.den;
    const qint64 rest = x % tb.den;
    const qint64 us = whole * 1000000 + (rest * 1000000 + tb.den / 2) / tb.den;
    return negative ? -us : us;
}

qint64 FrameClock::place(const FrameTime &frame)
{
    qint64 us = frame.known ? frame.us : (m_started ? m_lastUs + m_nominalUs : 0);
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
    return expected.size() == result.size() ? -1 : common;
}

QString secondsText(qint64 us)
{
    const bool negative = us < 0;
    const qint64 a = negative ? -us : us;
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
        const bool roundUp = digits.size() > 6 && digits.at(6) >= QLatin1Char('5');
        digits = digits.left(6).leftJustified(6, QLatin1Char('0'));
        fraction = digits.toLongLong(&fractionOk) + (roundUp ? 1 : 0);
        for (QChar c : body.mid(dot + 1))
            fractionOk = fractionOk && c.isDigit();
    }
    if (ok)
        *ok = wholeOk && fractionOk && whole >= 0;
    const qint64 us = whole * 1000000 + fraction;
    return negative ? -us : us;
}

} // namespace fl
