#pragma once

#include "pipeline/encodesettings.h"
#include "pipeline/mediainfo.h"

#include <QString>
#include <QStringList>

namespace fl {

// What the result keeps of the source's other streams, in a file of a given type.
struct StreamPlan
{
    QStringList arguments; // -map and codec options for the kept streams
    QStringList dropped;   // what the file type cannot hold, for the user ("subtitles #2 subrip")
    // Kept, but not as they were (an audio track encoded again, subtitles
    // turned into the file type's own text format).
    QStringList changed;
};

// What a result of file type `extension` ("mp4", "mkv", "MOV", ...) keeps of
// the streams of `info` besides its picture, and how.
StreamPlan planOtherStreams(const MediaInfo &info, const QString &extension);

// Whether a file of type `extension` can hold a picture made by `codec`.
bool containerHoldsCodec(const QString &extension, VideoCodec codec);
// Whether a file of type `extension` can give every frame its own time:
// AVI counts in frames of one rate from the file's start.
bool containerHoldsTiming(const QString &extension, bool constantRate, bool startsAtZero);

// The result's file type: the source's own when it can hold the picture's
// codec, the frames' timing and every other stream as it is; otherwise
// Matroska ("mkv"), which holds them all. Lower case, without a dot.
QString chooseResultExtension(const MediaInfo &info, const QString &sourceExtension,
                              VideoCodec codec, bool constantRate, bool startsAtZero);

} // namespace fl
