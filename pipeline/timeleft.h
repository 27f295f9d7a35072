#pragma once

#include <QtGlobal>

namespace fl {

// The time a run has left, from the work it has done so far. The work is
// counted in source pixels (frames x width x height), so videos of different
// sizes weigh what they cost. The rate is all the work this run has done
// over all the time it took, not the last seconds' speed: a chunk's decoding
// and encoding, when no frame is enlarged, are part of the rate, so the
// estimate holds across the chunks' edges instead of jumping at each.
class TimeLeftEstimator
{
public:
    // The run begins (or a new run).
    void start(qint64 nowMs);
    // `doneThisRun`: work done by this run (not what earlier runs left
    // done); `left`: work still to do.
    void update(qint64 nowMs, double doneThisRun, double left);
    // -1 while too little is known.
    qint64 secondsLeft() const { return m_secondsLeft; }

    // Before this much time and work nothing is said.
    static constexpr qint64 kWarmUpMs = 5000;

private:
    qint64 m_startMs = 0;
    qint64 m_secondsLeft = -1;
};

} // namespace fl
