#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace fl::bench {

// Writes an H.264 clip of `source` (an ffmpeg lavfi source) with a sine
// sound of the same length.
bool makeClip(const QString &path, const QString &source, double seconds);

// One run of the job runner over `clips` with the real tools, the upscaler
// on the processor, copies into `work`/dest (`work` is emptied first);
// `tick` is called every `tickMs` while it runs. `ok` is false, and the
// reason printed, for every video that did not complete.
struct BenchRun
{
    double seconds = 0;
    bool ok = true;
};
BenchRun runClips(const QString &tools, const QString &work, const QStringList &clips,
                  int maxChunkFrames, int tickMs, const std::function<void()> &tick);

} // namespace fl::bench
