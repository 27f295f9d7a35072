#pragma once

#include "pipeline/partplan.h"
#include "pipeline/workfolder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace fl {

// The work on one video that several tasks share, each maybe on a machine of
// its own, in a folder under a work root they all see:
//
//   <root>/<key>/               the join's: its lock, the joined result, and
//                               once placed, where it went
//   <root>/<key>/part-K-of-N/   part K of N: its lock and its segments
//
// The key is not the file's device and inode, which differ between machines
// that mount the same share (and between mounts on one machine): it is made
// from what every machine sees alike, the file's name, size, time of last
// change (in whole seconds, which every file system keeps) and a sample of
// its content, with the settings the segments are made with. A copy of the
// video with the same name in another folder finds the same work, and so
// does a machine that mounts the share at another place.
class SharedWork
{
public:
    SharedWork() = default;
    ~SharedWork();
    SharedWork(const SharedWork &) = delete;
    SharedWork &operator=(const SharedWork &) = delete;

    // The folder name of `source`'s shared work under `settings`; empty when
    // the file cannot be read.
    static QString keyFor(const QString &source, const QString &settings);

    // Makes (or finds) the video's folder under `root`. False with the
    // folder (or the source that cannot be read) in `error`.
    bool prepare(const QString &root, const QString &source, const QString &settings,
                 QString *error);
    QString folder() const { return m_folder; }
    QString partFolder(const PartChoice &part) const;

    // Opens part `part`'s folder in `work`, its segments beginning at
    // `frames.first`. Busy, with the part in `busyPart`, when another task
    // works on this part, or on frames of it as a part of another count.
    WorkFolder::Opened openPart(WorkFolder &work, const PartChoice &part, const FrameRange &frames,
                                qint64 totalFrames, int chunkFrames, const QString &lockFolder,
                                QString *busyPart, QString *error);
    // Opens the video's own folder in `work`: the join's lock.
    WorkFolder::Opened openVideo(WorkFolder &work, const QString &lockFolder, QString *error);

    // What the join found in the parts' folders.
    struct Gathered
    {
        // One segment for each chunk of the whole video, in order; each file
        // named from the video's folder ("part-1-of-2/segment-....mp4").
        QList<WorkFolder::Segment> segments;
        // The parts that are not done, as "2/3 (frames 100 to 199) is still
        // running"; empty when every chunk has its segment.
        QStringList missing;
        QStringList waitingFor; // the same parts by name, "2/3"
    };
    // With the video's folder open: takes the lock of every part's folder
    // (held until releaseParts or removeParts) and finds the segment of each
    // chunk a whole run of `totalFrames` would make.
    Gathered gather(qint64 totalFrames, int chunkFrames, const QString &lockFolder);
    // Whether every chunk has its segment, read without any lock.
    bool looksComplete(qint64 totalFrames, int chunkFrames) const;
    void releaseParts();
    // The joined result is recorded: the parts' folders it was made from go.
    void removeParts();

    // Records under the work of the file now at `target` (the result that
    // replaced its original) that it is a placed result, so a task started
    // on that file later learns the video is done.
    static void recordPlacedAt(const QString &root, const QString &target, const QString &settings,
                               const QString &lockFolder);

private:
    struct PartFolder
    {
        QString name; // "part-1-of-2"
        PartChoice part;
    };
    QList<PartFolder> partFolders() const;

    QString m_root;
    QString m_folder;
    QString m_source;
    QString m_settings;
    std::vector<std::unique_ptr<WorkFolder>> m_held; // the parts' folders, during the join
};

} // namespace fl
