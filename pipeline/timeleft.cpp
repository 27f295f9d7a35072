#include "pipeline/timeleft.h"

#include <cmath>

namespace fl {

void TimeLeftEstimator::start(qint64 nowMs)
{
    m_startMs = nowMs;
    m_secondsLeft = -1;
}

void TimeLeftEstimator::update(qint64 nowMs, double doneThisRun, double left)
{
    const qint64 elapsedMs = nowMs - m_startMs;
    if (elapsedMs < kWarmUpMs || doneThisRun <= 0) {
        m_secondsLeft = -1;
        return;
    }
    const double perMs = doneThisRun / double(elapsedMs);
    m_secondsLeft = left <= 0 ? 0 : qint64(std::ceil(left / perMs / 1000.0));
}

} // namespace fl
