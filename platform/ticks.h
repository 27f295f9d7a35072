#pragma once

#include <QtGlobal>

namespace fl {

// Milliseconds from a monotonic clock, truncated to 32 bits like a system tick
// count. Differences are taken as unsigned 32-bit values, so one wrap is fine.
quint32 tickCount();

inline quint32 ticksSince(quint32 start)
{
    return tickCount() - start;
}

} // namespace fl
