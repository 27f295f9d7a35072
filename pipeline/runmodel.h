#pragma once

#include "pipeline/runreport.h"
#include "pipeline/runsummary.h"

#include "videolist/videolistmodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace fl {

class VideoListModel;

// Where one video of a run stands, as data: the list's Status column, the
// result window and the batch mode's lines are views of it.
struct VideoRun
{
    enum class State
    {
        Waiting, // not reached (yet)
        Running,
        Completed,
        Failed,
        Aborted, // stopped by the user
        Skipped, // not worked on; see skip
    };
    State state = State::Waiting;
    Step step = Step::Preparing; // while running: what it is doing
    double fraction = 0;         // of the whole video, 0..1
    qint64 framesDone = 0;       // frames enlarged, of this run and earlier ones
    qint64 framesTotal = 0;      // 0 while unknown
    qint64 resumedAt = -1;       // frames an earlier run had done, or -1
    bool placingKeptResult = false;
    Failure failure;                               // when Failed
    SkipReason skip = SkipReason::AlreadyEnlarged; // when Skipped
    int sameAs = -1;                               // SameFileAgain: the earlier row
    QString result;                                // when Completed: where the result is
    QList<VideoNotice> notices;                    // when Completed: what the user should know
    QString resultFolder;                          // where its result goes (known once it started)
};

// How far the whole run has come.
struct RunProgress
{
    double video = -1;          // the current video, 0..1; below 0 while unknown
    double batch = -1;          // the whole list, 0..1; below 0 while unknown
    double framesPerSecond = 0; // enlarged frames per second; 0 while unknown
    double reusedShare = -1;    // as RunSummary::reusedShare, so far
    qint64 secondsLeft = -1;    // for the whole list; below 0 while unknown
    QString device;             // what the frames are enlarged on
    // The current video is computed exactly although Faster was chosen.
    bool exactInsteadOfFaster = false;
    int scale = 0;              // the current video's scale; 0 while none runs
};

// The state of the run, one entry per row of the video list. The job runner
// writes it; everything that shows a run reads it. It follows the list:
// rows removed there are removed here.
class RunModel : public QObject
{
    Q_OBJECT
public:
    explicit RunModel(VideoListModel *list = nullptr, QObject *parent = nullptr);

    // A row never reached (or past the end) is Waiting.
    const VideoRun &video(int index) const;
    int count() const { return int(m_videos.size()); }
    bool isRunning() const { return m_running; }
    int current() const { return m_current; }
    const RunProgress &progress() const { return m_progress; }
    // The last run that ended by itself.
    const RunSummary &summary() const { return m_summary; }

    // The runner's side.
    void beginRun(int videoCount);
    void setVideo(int index, const VideoRun &video);
    void setCurrent(int index);
    void setProgress(const RunProgress &progress);
    void endRun(const RunSummary &summary, bool aborted);

signals:
    void runStarted();
    void videoChanged(int index);
    void progressChanged();
    // After the last video (aborted false; summary() holds its figures), or STOP.
    void runEnded(bool aborted);

private:
    void removeRows(const QList<int> &rows);

    QList<VideoRun> m_videos;
    bool m_running = false;
    int m_current = -1;
    RunProgress m_progress;
    RunSummary m_summary;
};

} // namespace fl

namespace fl {

// The list's Status column as a view of the run model, in the user's language.
class RunStatusColumn : public QObject, public RowStatusSource
{
    Q_OBJECT
public:
    RunStatusColumn(RunModel *model, VideoListModel *list, QObject *parent = nullptr);
    ~RunStatusColumn() override;
    QString statusText(int row) const override;
    QString statusTip(int row) const override;

private:
    RunModel *m_model;
    QPointer<VideoListModel> m_list;
};

} // namespace fl
