/*
 * Keeps one VideoRun per row of the video list for the current run, along with the run's progress
 * and the last summary that was not aborted. The runner calls beginRun, then setVideo, setCurrent
 * and setProgress, then endRun. Each call emits a signal that views use to refresh.
 * RunStatusColumn serves the list's Status column from these entries.
 */
#include "pipeline/runmodel.h"

#include "pipeline/runtexts.h"

namespace fl {

RunModel::RunModel(VideoListModel *list, QObject *parent) : QObject(parent)
{
    // Without a list nothing follows it, and its rows are kept until the next beginRun.
    if (!list)
        return;
    // The runs' rows move with the list's: removed rows take their entries.
    connect(list, &VideoListModel::aboutToDeleteRows, this, &RunModel::removeRows);
    connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                QList<int> rows;
                for (int r = first; r <= last; ++r)
                    rows << r;
                removeRows(rows);
            });
    // An emptied list leaves no rows to keep.
    connect(list, &VideoListModel::countChanged, this, [this](int count) {
        if (count == 0)
            m_videos.clear();
    });
}

void RunModel::removeRows(const QList<int> &rows)
{
    // Removing from the back keeps the indexes still to be removed valid when rows come in
    // ascending order; out-of-range rows are skipped.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (*it >= 0 && *it < m_videos.size())
            m_videos.removeAt(*it);
    }
}

const VideoRun &RunModel::video(int index) const
{
    // A shared default entry, so any out-of-range index reads as Waiting and the reference stays
    // valid.
    static const VideoRun waiting;
    return index >= 0 && index < m_videos.size() ? m_videos.at(index) : waiting;
}

void RunModel::beginRun(int videoCount)
{
    const int before = int(m_videos.size());
    m_videos = QList<VideoRun>(videoCount);
    m_running = true;
    m_current = -1;
    m_progress = RunProgress{};
    emit runStarted();
    // The old count is covered too, so rows that dropped out refresh: 5 rows before and 3 now
    // signals rows 0 to 4.
    for (int i = 0; i < std::max(before, videoCount); ++i)
        emit videoChanged(i);
    emit progressChanged();
}

void RunModel::setVideo(int index, const VideoRun &video)
{
    if (index < 0)
        return;
    // Rows past the end are added as Waiting entries before the write.
    if (index >= m_videos.size())
        m_videos.resize(index + 1);
    m_videos[index] = video;
    emit videoChanged(index);
}

void RunModel::setCurrent(int index)
{
    m_current = index;
}

void RunModel::setProgress(const RunProgress &progress)
{
    m_progress = progress;
    emit progressChanged();
}

void RunModel::endRun(const RunSummary &summary, bool aborted)
{
    m_running = false;
    // An aborted run keeps the previous summary.
    if (!aborted)
        m_summary = summary;
    // A scale of 0 marks that no video is running.
    m_progress.scale = 0;
    emit runEnded(aborted);
}

RunStatusColumn::RunStatusColumn(RunModel *model, VideoListModel *list, QObject *parent)
    : QObject(parent), m_model(model), m_list(list)
{
    list->setStatusSource(this);
    // Every change of a run entry refreshes that row's status in the list.
    connect(model, &RunModel::videoChanged, list, &VideoListModel::statusChanged);
}

RunStatusColumn::~RunStatusColumn()
{
    // m_list is a QPointer, so a list already destroyed is skipped.
    if (m_list)
        m_list->setStatusSource(nullptr);
}

QString RunStatusColumn::statusText(int row) const
{
    return RunTexts().statusText(m_model->video(row));
}

QString RunStatusColumn::statusTip(int row) const
{
    return RunTexts().statusTip(m_model->video(row));
}

} // namespace fl
