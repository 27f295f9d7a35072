#pragma once

#include "pipeline/partplan.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"
#include "pipeline/silenceclock.h"
#include "pipeline/toolcommands.h"
#include "platform/fileidentity.h"

#include <QString>

namespace fl {

// Everything one video's work depends on, taken once when the video starts:
// the steps after that read only this, never a window or a setting, so a
// change made meanwhile applies from the next video on.
struct VideoPlan
{
    int index = 0;         // its row in the list
    QString input;         // the source, absolute
    FileIdentity identity; // of the source when the video started
    // The source's content then too: placing replaces only that very file.
    FileSnapshot snapshot;
    RunOptions options;    // as they were when the video started
    PlacementChoice
        placement;        // where the result goes; its file type is set once the source is read
    QString resultFolder; // the folder the result goes to

    UpscalerTool upscaler = UpscalerTool::ProcessorTool;
    QString device;  // what the frames are enlarged on, for the user
    QString encoder; // ffmpeg's encoder for options.codec

    QString toolsDir; // ffmpeg, ffprobe and the upscalers
    QString inFolder; // this run's frame folders
    QString outFolder;
    QString workRoot;                          // where work folders live
    QString lockFolder;                        // the user's lock folder (may be empty)
    qint64 chunkBudgetBytes = qint64(2) << 30; // frames of one chunk on disk
    int maxChunkFrames = 300;
    quint64 guardSeed = 0; // chooses the frames the picture guard picks at random
    // The whole video, or one part of it made by one of several tasks, or
    // the join of their parts (batch mode's --part and --join).
    PartChoice part;
    // A tool that gives no sign of life this long is stopped (0: never).
    qint64 silenceLimitMs = kToolSilenceLimitMs;

    int scale() const { return options.scale; }
    // What the segments are made with: work kept with other settings is not
    // reused. (Which upscaler drew the frames does not count: both draw the
    // same picture.)
    QString workSettings() const
    {
        return QStringLiteral("scale=%1 codec=%2 quality=%3 encoder=%4 precision=%5 deinterlace=%6")
            .arg(options.scale)
            .arg(videoCodecName(options.codec), qualityName(options.quality), encoder)
            .arg(int(options.precision))
            .arg(options.deinterlace == Deinterlace::Off ? QStringLiteral("off")
                                                         : QStringLiteral("auto"));
    }
};

} // namespace fl
