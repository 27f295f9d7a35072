#include "platform/ticks.h"

#include <QElapsedTimer>

namespace fl {

quint32 tickCount()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Start at an arbitrary point like the system's counter does; only
    // differences matter.
    return static_cast<quint32>(clock.elapsed() + 1000);
}

} // namespace fl
