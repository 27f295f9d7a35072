#pragma once

#include <QList>
#include <QLockFile>
#include <QString>
#include <memory>

namespace fl {

// A video's work in progress, kept in the data folder so that STOP, a crash
// or a closed window loses nothing: its finished segments and where the next
// one begins. The folder is named after the source's path, size and time of
// change, so a changed source starts over; a lock keeps a second copy of the
// program out of it.
class WorkFolder
{
public:
    struct Segment
    {
        QString file;          // name inside the folder
        qint64 firstFrame = 0; // number of its first frame in the video
        qint64 frames = 0;
        qint64 startUs = 0; // its first frame's time
    };

    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // Opens (or creates) the work folder of `source` under `root` and takes
    // its lock. False with `error` set when it cannot be made or another
    // copy of the program is working on the same video.
    bool open(const QString &root, const QString &source, QString *error);
    void close();

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    const QList<Segment> &segments() const { return m_segments; }
    qint64 framesDone() const { return m_framesDone; }
    qint64 lastFrameUs() const { return m_lastFrameUs; }
    bool hasProgress() const { return !m_segments.isEmpty(); }

    // Records a finished segment (its file already in the folder) and saves
    // the record at once.
    bool addSegment(const Segment &segment, qint64 lastFrameUs, QString *error);
    // Forgets every segment (the decoder did not continue where expected).
    void reset();
    // Removes the folder: its video is done.
    void remove();

    // The folder name for a source: a hash of its path, size and change time.
    static QString keyFor(const QString &source);
    // At start-up: removes work folders untouched for `maxAgeDays` whose
    // video nobody works on.
    static void removeStale(const QString &root, int maxAgeDays);

private:
    bool save(QString *error) const;

    QString m_path;
    QString m_source;
    std::unique_ptr<QLockFile> m_lock;
    QList<Segment> m_segments;
    qint64 m_framesDone = 0;
    qint64 m_lastFrameUs = 0;
};

// The frame folders of one run in the temporary folder, under a name of
// their own, so two copies of the program never share them. Removed when the
// run ends in any way; folders left by a process that is gone are removed at
// the next start.
class RunFolder
{
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    bool create(const QString &tempFolder, QString *error);
    void remove();
    QString path() const { return m_path; }
    QString inFolder() const { return m_path + QStringLiteral("/in"); }
    QString outFolder() const { return m_path + QStringLiteral("/out"); }
    // Empties a frame folder (its files; the folder stays).
    static bool clearFolder(const QString &folder);

    // The name pattern of run folders, for the clean-up at start-up.
    static QString namePrefix() { return QStringLiteral("frameloom-"); }
    static void removeLeftovers(const QString &tempFolder);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace fl
