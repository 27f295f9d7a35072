/*
 * Tracks a tool run's silence: start records the process's processor time and starts the quiet
 * timer, and expired counts any growth in that time as life, restarting the timer.
 */
#include "pipeline/silenceclock.h"

#include "platform/childprocess.h"

namespace fl {

void SilenceClock::start(qint64 pid, qint64 limitMs)
{
    m_pid = pid;
    m_limitMs = limitMs;
    m_processorMs = processorTimeMs(pid);
    m_quiet.start();
}

bool SilenceClock::expired()
{
    if (m_limitMs <= 0 || !m_quiet.isValid())
        return false;
    const qint64 used = processorTimeMs(m_pid);
    if (used > m_processorMs) {
        m_processorMs = used;
        m_quiet.restart();
        return false;
    }
    return m_quiet.elapsed() >= m_limitMs;
}

} // namespace fl
