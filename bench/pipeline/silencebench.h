#pragma once

#include <QStringList>

namespace fl::bench {

// bench_pipeline --silence [--size WxH]: one clip through the runner with
// the real tools, each tool's processor time sampled every 20 ms: the
// longest span in which each tool used none, the room the runner's silence
// limit must leave.
int runSilenceBench(const QStringList &args);

} // namespace fl::bench
