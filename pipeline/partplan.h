#pragma once

#include <QList>
#include <QString>

namespace fl {

// One video made by several tasks, each on a machine of its own: part K of N
// enlarges and encodes one range of the video's chunks; the join puts the
// segments of every part together.
struct PartChoice
{
    int index = 0; // K, from 1; 0: the whole video, as one run makes it
    int count = 0; // N
    bool joinOnly = false;

    bool isPart() const { return index > 0; }
    // Parts or the join: the work is shared between tasks.
    bool isShared() const { return isPart() || joinOnly; }
    // "2/5".
    QString name() const;

    // Reads "K/N" (1 <= K <= N <= kMaxParts); false for anything else.
    static bool fromText(const QString &text, PartChoice *part);
};

inline constexpr int kMaxParts = 10000;

// Frames [first, end) of a video.
struct FrameRange
{
    qint64 first = 0;
    qint64 end = 0;

    qint64 frames() const { return end - first; }
    bool isEmpty() const { return end <= first; }
    bool overlaps(const FrameRange &o) const { return first < o.end && o.first < end; }
};

// The first frame of every chunk a run that starts at frame 0 cuts a video of
// `total` frames into (chunkLength's cut). Every part keeps to these edges,
// whichever frame it starts or resumes at, so its segments are the ones a
// single run would have encoded.
QList<qint64> wholeRunChunkStarts(qint64 total, int chunkFrames);

// Where each of `count` parts begins, then the video's end: at the chunk
// edges nearest to equal shares (a tie goes to the later edge), each part
// at least one chunk while there are as many chunks as parts; with fewer,
// some parts get no frames.
QList<qint64> partEdges(qint64 total, int chunkFrames, int count);
// The frames of part `index` (from 1) of `count`.
FrameRange partFrames(qint64 total, int chunkFrames, int index, int count);

} // namespace fl
