#pragma once

#include <QStringList>

namespace fl::bench {

// bench_pipeline --codecs: what each video codec and quality costs and keeps
// on enlarged frames, measured with the commands the program runs. `args`
// are the program's arguments; the exit code is returned.
int runCodecBench(const QStringList &args);

} // namespace fl::bench
