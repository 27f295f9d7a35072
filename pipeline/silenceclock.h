#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace fl {

// How long a tool may give no sign of life before it counts as hung and is
// stopped. A sign of life is output, progress the caller sees (an enlarged
// frame written, a decoded frame read) or processor time the tool used, so
// a tool that computes for a long time (a 4K frame in the upscaler, the
// encoder's look-ahead at the end of a chunk) is never silent: only one that
// waits for something that does not come is (a named pipe under a video's
// name, a network share that went away, a hung graphics driver). Measured
// with `bench_pipeline --silence` (see bench/pipeline): the longest gaps
// without any sign of life were well under a second for every tool, the
// longest in the Vulkan upscaler, which waits for the graphics card while a
// frame is drawn; five minutes leaves that room for a large frame on a slow
// card many times over.
inline constexpr qint64 kToolSilenceLimitMs = 5 * 60 * 1000;

// The silence of one tool run: started with the tool, told of its output
// and progress, asked now and then whether the limit has passed.
class SilenceClock
{
public:
    // `limitMs` <= 0: never silent.
    void start(qint64 pid, qint64 limitMs);
    void stop() { m_limitMs = 0; }
    // Output or progress: the tool lives.
    void heard() { m_quiet.restart(); }
    // Whether the tool has given no sign of life for the limit. Reads its
    // processor time, which counts as a sign of life when it grew.
    bool expired();
    qint64 limitMs() const { return m_limitMs; }

private:
    QElapsedTimer m_quiet;
    qint64 m_pid = 0;
    qint64 m_limitMs = 0;
    qint64 m_processorMs = -1;
};

} // namespace fl
