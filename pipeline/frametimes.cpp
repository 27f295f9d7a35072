#include "pipeline/frametimes.h"

#include <QRegularExpression>

namespace fl {

bool ShowinfoReader::addLine(const QString &line)
{
    if (!line.contains(QLatin1String("showinfo")))
        return false;
    static const QRegularExpression config(QStringLiteral("config in time_base:\\s*(\\d+)/(\\d+)"));
    static const QRegularExpression frame(
        QStringLiteral("\\bn:\\s*\\d+\\s+pts:\\s*(-?\\d+|NOPTS)"));
    const auto c = config.match(line);
    if (c.hasMatch()) {
        m_timeBase = Rational{c.captured(1).toLongLong(), c.captured(2).toLongLong()};
        return false;
    }
    const auto f = frame.match(line);
    if (!f.hasMatch())
        return false;
    DecodedFrame d;
    bool ok = false;
    d.pts = f.captured(1).toLongLong(&ok);
    d.hasPts = ok;
    m_frames.append(d);
    return true;
}

DecodedFrame ShowinfoReader::take()
{
    return m_frames.isEmpty() ? DecodedFrame{} : m_frames.takeFirst();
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

qint64 FrameClock::place(const DecodedFrame &frame)
{
    qint64 us = frame.hasPts ? toMicroseconds(frame.pts, m_timeBase)
                             : (m_started ? m_lastUs + m_nominalUs : 0);
    if (m_started && us < m_lastUs + m_stepUs)
        us = m_lastUs + m_stepUs;
    m_lastUs = us;
    m_started = true;
    return us;
}

QString secondsText(qint64 us)
{
    const bool negative = us < 0;
    const qint64 a = negative ? -us : us;
    return (negative ? QStringLiteral("-") : QString()) + QString::number(a / 1000000) +
           QLatin1Char('.') + QStringLiteral("%1").arg(a % 1000000, 6, 10, QLatin1Char('0'));
}

QByteArray frameListText(const QStringList &fileNames, const QList<qint64> &durationsUs,
                         Rational timeBase)
{
    // The picture reader counts time in 1/framerate: the source's own time
    // base makes every frame's time exact.
    const QByteArray rate =
        QByteArray::number(timeBase.den) + '/' + QByteArray::number(timeBase.num);
    QByteArray out = "ffconcat version 1.0\n";
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        out += "file '" + fileNames.at(i).toUtf8() + "'\n";
        out += "option framerate " + rate + '\n';
        out += "duration " + secondsText(durationsUs.value(i)).toLatin1() + '\n';
    }
    return out;
}

QByteArray segmentListText(const QStringList &fileNames, const QList<qint64> &durationsUs)
{
    QByteArray out = "ffconcat version 1.0\n";
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        out += "file '" + fileNames.at(i).toUtf8() + "'\n";
        out += "duration " + secondsText(durationsUs.value(i)).toLatin1() + '\n';
    }
    return out;
}

} // namespace fl
