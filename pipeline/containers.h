#pragma once

#include "pipeline/encodesettings.h"
#include "pipeline/mediainfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace fl {

// A stream of the source that the result keeps.
struct KeptStream
{
    int sourceIndex = 0;
    OtherStream::Kind kind = OtherStream::Audio;
    bool copied = true; // as it was: not encoded again, nor turned into another format
    // Its packets keep their times: copied, or picture subtitles written
    // again picture for picture (sound encoded again gains the encoder's delay).
    bool sameTimes = true;
    QStringList options; // its metadata, codec and flags, after its -map
};

// What the result keeps of the source's other streams, in a file of a given type.
struct StreamPlan
{
    // In the result's order: the first is the result's stream 1 (the
    // enlarged picture is stream 0).
    QList<KeptStream> kept;
    QStringList dropped; // what the file type cannot hold, for the user ("subtitles #2 subrip")
    // Kept, but not as they were (an audio track encoded again, subtitles
    // turned into the file type's own text format).
    QStringList changed;

    // -map and the options of every kept stream; each stream is taken from
    // the input `inputOf` names for its index, else from input 1 (the source).
    QStringList arguments(const QHash<int, int> &inputOf = {}) const;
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
