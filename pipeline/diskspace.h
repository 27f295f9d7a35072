#pragma once

#include "pipeline/framecheck.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace fl {

// Bytes a step of a video will write into a folder.
struct SpaceNeed
{
    QString folder;
    qint64 bytes = 0;
};

// A file system that has less free space than a video needs.
struct SpaceShortage
{
    QString folder; // the first folder named on it
    qint64 needBytes = 0;
    qint64 freeBytes = 0;
};

// Free bytes on the file system that holds `folder`; -1 when unknown.
qint64 freeBytes(const QString &folder);

// Compares what a video needs with what the folders' file systems have
// (needs on one file system add up). Nothing when it fits.
std::optional<SpaceShortage> findSpaceShortage(const QList<SpaceNeed> &needs);

// What one video takes on disk while it is worked on, generously.
struct SpaceEstimate
{
    qint64 bytesPerFrame = 0; // a decoded and an enlarged frame, as files of their format
    qint64 chunkBytes = 0;    // one chunk of frames in the temporary folder
    qint64 resultBytes = 0;   // the result, where it is placed
    qint64 workBytes = 0;     // the segments and the joined result in the work folder
};
// For a video of `frames` frames of width x height whose file has `sourceBytes`,
// enlarged `scale` times, in chunks of `chunkFrames` whose frames are `format`
// files.
SpaceEstimate estimateSpace(int width, int height, qint64 frames, qint64 sourceBytes, int scale,
                            int chunkFrames, FrameFormat format = FrameFormat::Jpeg);

// How many frames a chunk of a video of this size holds within `budget`.
int chunkFramesFor(int width, int height, int scale, qint64 budget, int maxFrames,
                   FrameFormat format = FrameFormat::Jpeg);

// How many frames the chunk that starts at frame `first` takes, of a video
// of `total` frames cut into chunks of at most `chunkFrames`, in a run that
// began at `runStart`. A run's first chunk and a video's last are a tenth
// of a chunk: the upscaler starts once a few frames are decoded, not a
// whole chunk, and what is left to encode after it has finished is short.
// Chunks of fewer than 80 frames are not cut further.
int chunkLength(qint64 first, qint64 total, qint64 runStart, int chunkFrames);

// Tests: the free space of every folder comes from here; an empty function
// restores the file systems' own figures.
void setFreeSpaceForTests(std::function<qint64(const QString &folder)> freeSpace);

} // namespace fl
