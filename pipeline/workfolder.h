#pragma once

#include "platform/fileidentity.h"

#include <QList>
#include <QLockFile>
#include <QString>
#include <memory>

namespace fl {

// A video's work in progress, kept in the data folder so that STOP, a crash,
// a closed window or a failed placement loses nothing: its finished segments,
// where the next one begins, and once joined and checked, the result until
// it is in place. The folder is named after the source file's identity (not
// its path: a second name for the same file finds the same work), and its
// record names the settings the segments were made with, so a changed file
// or a changed setting starts over. Two locks keep other copies of the
// program out: one in the folder, which other machines sharing the data
// folder see, and one in the user's lock folder, which copies of the program
// with another data folder on this machine see.
class WorkFolder
{
public:
    struct Segment
    {
        QString file;          // name inside the folder
        qint64 firstFrame = 0; // number of its first frame in the video
        qint64 frames = 0;
        qint64 startUs = 0; // its first frame's time
        qint64 bytes = 0;   // its file's size; 0: not recorded (not checked)
    };

    // The finished result, joined and checked, waiting to be placed.
    struct Result
    {
        QString file; // name inside the folder
        qint64 size = 0;
        qint64 frames = 0;
    };

    // The checked result that was put in place: it needs no joining again.
    struct Placed
    {
        QString target; // where it went
        qint64 size = 0;
    };

    // What a work folder's record holds, as far as its files are still
    // there and whole.
    struct Record
    {
        QString settings;
        qint64 firstFrame = 0; // where its segments begin in the video
        QList<Segment> segments;
        qint64 framesDone = 0; // in its segments (or its result)
        qint64 lastFrameUs = 0;
        Result result;
        Placed placed;
    };
    // Reads the record of the work folder `folder` without taking its locks:
    // the segments that follow one another from its first frame, each file
    // there at its recorded size, and the result when its file is whole.
    static Record read(const QString &folder);

    enum class Opened
    {
        Ok,
        Busy,   // another copy of the program works on this video
        Failed, // the folder cannot be made; see the error
    };

    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // Opens (or makes) the work folder of the file `identity` names under
    // `root` and takes its locks. `settings` names what the segments are made
    // with; a record made with other settings is cleared. `lockFolder` is the
    // user's lock folder (may be empty).
    Opened open(const QString &root, const FileIdentity &identity, const QString &source,
                const QString &settings, const QString &lockFolder, QString *error);
    // The same for the folder `path` itself, whose segments begin at frame
    // `firstFrame`, with the user's lock `userLockPath` (may be empty). The
    // folder's parent must exist.
    Opened openAt(const QString &path, const QString &userLockPath, const QString &source,
                  const QString &settings, qint64 firstFrame, QString *error);
    void close();
    bool isOpen() const { return !m_path.isEmpty(); }

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    const QList<Segment> &segments() const { return m_segments; }
    qint64 framesDone() const { return m_framesDone; }
    qint64 firstFrame() const { return m_firstFrame; }
    // The first frame no segment holds yet.
    qint64 nextFrame() const { return m_firstFrame + m_framesDone; }
    qint64 lastFrameUs() const { return m_lastFrameUs; }
    bool hasProgress() const { return !m_segments.isEmpty() || hasResult(); }
    // A checked result whose file is still there, whole.
    bool hasResult() const { return !m_result.file.isEmpty(); }
    const Result &result() const { return m_result; }
    // Where the result went, when it was put in place and is still there.
    const Placed &placed() const { return m_placed; }

    // Records a finished segment (its file already in the folder) and saves
    // the record at once.
    bool addSegment(const Segment &segment, qint64 lastFrameUs, QString *error);
    // Records the checked result (its file already in the folder); the
    // segments it was joined from are removed.
    bool setResult(const Result &result, QString *error);
    // Records that the result has been put in place (at `target`, of `size`
    // bytes); everything else in the folder goes, the folder and its record
    // stay, so a later task learns the video is done.
    bool setPlaced(const Placed &placed, QString *error);
    // Forgets every segment, the result and where it was placed.
    void reset();
    // Keeps the locks fresh, for other machines that share the data folder.
    void touch();
    // The video is done (its result in place): the folder goes.
    void remove();
    // The video failed before anything was kept: an empty folder goes.
    void removeIfEmpty();

    // At start-up: removes work folders untouched for `maxAgeDays` that this
    // program made (a folder of its name pattern, carrying its mark, a real
    // folder and not a link) and that nobody works on. Anything else in
    // `root` stays.
    // A folder of this kind may hold work folders of its own (the parts of
    // a video): it goes only when they are idle as long and nobody works on
    // them either.
    static void removeStale(const QString &root, int maxAgeDays);
    // Whether a living task holds the lock of the work folder `folder`.
    static bool isInUse(const QString &folder);
    // How long another machine's lock counts after its owner last touched it.
    static constexpr qint64 kStaleLockMs = 10 * 60 * 1000;

private:
    bool save(QString *error) const;

    QString m_path;
    QString m_source;
    QString m_settings;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLockFile> m_userLock;
    QString m_userLockPath;
    QList<Segment> m_segments;
    qint64 m_firstFrame = 0;
    qint64 m_framesDone = 0;
    qint64 m_lastFrameUs = 0;
    Result m_result;
    Placed m_placed;
};

// Makes `path` as a folder of the program's own work (with its mark), or
// checks that it is one already. False, with the path in `error`, when it
// cannot be made or is not the program's.
bool makeOwnWorkFolder(const QString &path, QString *error);

// The frame folders of one run in the temporary folder, under a name of
// their own ("frameloom-" and six letters), so two copies of the program
// never share them. Removed when the run ends in any way; folders left by a
// process that is gone are removed at the next start, and only those.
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

    // Whether `name` is a run folder's name.
    static bool isRunFolderName(const QString &name);
    // At start-up: removes the run folders of processes that are gone. Only
    // entries of the exact name pattern that are real folders (never a link,
    // nothing behind one) and carry the mark a run folder gets when it is
    // made; anything else in the temporary folder stays.
    static void removeLeftovers(const QString &tempFolder);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

// Removes a folder this program made, with everything in it, never following
// a link: a link inside is removed as a link, what it points to stays.
bool removeOwnFolder(const QString &folder);

} // namespace fl
