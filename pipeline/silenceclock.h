#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace fl {

// How long a tool may give no sign of life before it counts as hung and is
// stopped. A sign of life is output, progress the caller sees (an enlarged
// frame written, a decoded frame read) or processor time the tool used, so
// a tool that computes for a long time (a 4K frame in the upscaler on a slow
// processor, the encoder's look-ahead at the end of a chunk) is never
// silent: only one that waits for something that does not come is (a named
// pipe under a video's name, a network share that went away, a hung
// graphics driver). Measured with `bench_pipeline --silence` (640x360, x2,
// on two cores under a load of 18): the longest spans without processor
// time were 0.35 s for ffprobe, 1.6 s for the upscaler, 0.3 s for the
// encoder, 0.07 s for the joiner (the decoder waits between chunks, which
// is not counted). Five minutes leaves room for far slower machines and for
// a graphics card that takes minutes over a large frame while the
// processor waits.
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
