#include "pipeline/interlacing.h"

#include <algorithm>
#include <cmath>

namespace fl {
namespace {

constexpr int kStretches = 5;
constexpr int kStretchFrames = 60;
// decimate drops one frame in every cycle of this many.
constexpr int kCycle = 5;
constexpr int kMinJudged = 20;

QString orderName(FieldRestoration::Parity parity)
{
    switch (parity) {
    case FieldRestoration::TopFirst:
        return QStringLiteral("tff");
    case FieldRestoration::BottomFirst:
        return QStringLiteral("bff");
    case FieldRestoration::AutoParity:
        break;
    }
    return QStringLiteral("auto");
}

bool nearRate(Rational rate, double wanted)
{
    return rate.isValid() && std::fabs(rate.value() - wanted) < wanted * 0.001;
}

} // namespace

FieldSample &FieldSample::operator+=(const FieldSample &o)
{
    frames += o.frames;
    topFirst += o.topFirst;
    bottomFirst += o.bottomFirst;
    progressive += o.progressive;
    undetermined += o.undetermined;
    repeatedFields += o.repeatedFields;
    return *this;
}

bool fieldSampleFromPrint(const QByteArray &text, FieldSample *sample)
{
    FieldSample s;
    QByteArray single, repeated; // the frame's verdicts so far
    auto endFrame = [&] {
        if (single.isEmpty())
            return;
        ++s.frames;
        if (single == "tff")
            ++s.topFirst;
        else if (single == "bff")
            ++s.bottomFirst;
        else if (single == "progressive")
            ++s.progressive;
        else
            ++s.undetermined;
        if (repeated == "top" || repeated == "bottom")
            ++s.repeatedFields;
        single.clear();
        repeated.clear();
    };
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("frame:")) {
            endFrame();
        } else if (line.startsWith("lavfi.idet.single.current_frame=")) {
            single = line.mid(line.indexOf('=') + 1);
        } else if (line.startsWith("lavfi.idet.repeated.current_frame=")) {
            repeated = line.mid(line.indexOf('=') + 1);
        }
    }
    endFrame();
    if (s.frames == 0)
        return false;
    *sample = s;
    return true;
}

QList<SampleStretch> fieldSampleStretches(double duration, Rational frameRate)
{
    const double rate = frameRate.isValid() ? frameRate.value() : 0.0;
    const double stretchSeconds = rate > 0 ? kStretchFrames / rate : 0.0;
    // Spread only where the stretches lie well apart; else the whole start.
    if (!(duration > 0) || rate <= 0 || duration * rate < 2.0 * kStretches * kStretchFrames)
        return {{0.0, kStretches * kStretchFrames}};
    QList<SampleStretch> out;
    for (int i = 0; i < kStretches; ++i) {
        const double at = duration * (2 * i + 1) / (2.0 * kStretches);
        out.append({std::min(at, duration - 2 * stretchSeconds), kStretchFrames});
    }
    return out;
}

QString FieldRestoration::filters() const
{
    const QString order = orderName(parity);
    const QString bwdifParity = parity == AutoParity ? QStringLiteral("auto") : order;
    switch (kind) {
    case Telecined:
        // Fields matched back into film frames; a frame still combed after
        // matching (video-rate titles over film) is deinterlaced on its own;
        // then the one repeated frame in each cycle of five goes. combpel is
        // lowered from 80: drawn line art combs in few pixels per block, and
        // a combed frame let through is enlarged for everyone to see.
        return QStringLiteral("fieldmatch=order=%1:combmatch=full:combpel=16,"
                              "bwdif=mode=send_frame:parity=%2:deint=interlaced,decimate")
            .arg(order, bwdifParity);
    case Interlaced:
        return QStringLiteral("bwdif=mode=send_field:parity=%1:deint=all").arg(bwdifParity);
    case None:
        break;
    }
    return {};
}

Rational FieldRestoration::rate(Rational sourceRate) const
{
    return sourceRate.scaled(framesOut(), framesIn());
}

Rational FieldRestoration::timeBase(Rational sourceTimeBase) const
{
    return sourceTimeBase.scaled(1, framesOut());
}

int FieldRestoration::framesOut() const
{
    return kind == Telecined ? kCycle - 1 : kind == Interlaced ? 2 : 1;
}

int FieldRestoration::framesIn() const
{
    return kind == Telecined ? kCycle : 1;
}

qint64 FieldRestoration::frameCount(qint64 sourceFrames) const
{
    switch (kind) {
    case Telecined:
        // A last cycle that is not whole keeps all its frames.
        return sourceFrames / kCycle * (kCycle - 1) + sourceFrames % kCycle;
    case Interlaced:
        return 2 * sourceFrames;
    case None:
        break;
    }
    return sourceFrames;
}

QList<qint64> FieldRestoration::times(const QList<qint64> &src, qint64 nominalUs) const
{
    const qsizetype n = src.size();
    QList<qint64> out;
    out.reserve(frameCount(n));
    auto put = [&out](qint64 us) {
        // Never two frames at the same moment, whatever the source's times.
        if (!out.isEmpty() && us <= out.last())
            us = out.last() + 1;
        out.append(us);
    };
    switch (kind) {
    case None:
        return src;
    case Interlaced:
        for (qsizetype i = 0; i < n; ++i) {
            const qint64 length = i + 1 < n ? src.at(i + 1) - src.at(i)
                                  : i > 0   ? src.at(i) - src.at(i - 1)
                                            : nominalUs;
            put(src.at(i));
            put(src.at(i) + length / 2);
        }
        return out;
    case Telecined:
        for (qsizetype first = 0; first < n; first += kCycle) {
            if (first + kCycle > n) {
                // Passed on whole: each at its own time.
                for (qsizetype i = first; i < n; ++i)
                    put(src.at(i));
                break;
            }
            // The cycle lasts until the next begins; the video's last lasts
            // as long as its own frames say.
            qint64 span = first + kCycle < n ? src.at(first + kCycle) - src.at(first)
                                             : (src.at(first + kCycle - 1) - src.at(first)) *
                                                   kCycle / (kCycle - 1);
            if (span <= 0)
                span = nominalUs * kCycle;
            for (int k = 0; k < kCycle - 1; ++k)
                put(src.at(first) + span * k / (kCycle - 1));
        }
        return out;
    }
    return out;
}

FieldRestoration judgeFields(const FieldSample &s, Rational frameRate)
{
    FieldRestoration r;
    const int combed = s.topFirst + s.bottomFirst;
    const int judged = combed + s.progressive;
    if (judged < kMinJudged)
        return r;
    const bool ntscRate = nearRate(frameRate, 30000.0 / 1001.0) || nearRate(frameRate, 30.0);
    if (ntscRate && s.repeatedFields * 5 >= judged)
        r.kind = FieldRestoration::Telecined;
    else if (combed * 2 >= judged)
        r.kind = FieldRestoration::Interlaced;
    else
        return r;
    // idet's order where it is clear, else each frame's own flag.
    if (s.topFirst > 0 && s.topFirst >= 4 * s.bottomFirst)
        r.parity = FieldRestoration::TopFirst;
    else if (s.bottomFirst > 0 && s.bottomFirst >= 4 * s.topFirst)
        r.parity = FieldRestoration::BottomFirst;
    return r;
}

} // namespace fl
