/*
 * Keeps the video records in one list and serves them to a view as three columns: the name, a size
 * read from the file system each time a cell is asked for, and a status taken from an outside
 * RowStatusSource. Every change to the list is wrapped in the matching begin/end insert, remove or
 * reset calls and is followed by countChanged(). The status source is only pointed to, never
 * deleted, and statusChanged() lets it ask for a single row to be redrawn.
 */
#include "videolist/videolistmodel.h"

#include "platform/fileutil.h"
#include "platform/filenames.h"

#include <algorithm>

namespace fl {

QString formatWithSeparators(qint64 value, const QLocale &locale)
{
    // A copy, so clearing OmitGroupSeparator forces separators even where the given locale leaves
    // them out: 1234567 becomes "1,234,567" in English.
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(value);
}

VideoListModel::VideoListModel(QObject *parent) : QAbstractTableModel(parent) {}

int VideoListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int VideoListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VideoListModel::data(const QModelIndex &index, int role) const
{
    // An invalid or out-of-range row yields an empty value.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const VideoItem &r = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColumnName:
            return shownPath(r.path);
        case ColumnSize:
            // Nothing is cached: each request asks the file system again.
            return formatWithSeparators(fileSizeOf(r.path), m_locale);
        case ColumnStatus:
            return status(index.row());
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == ColumnStatus) {
            const QString tip = statusDetail(index.row());
            if (!tip.isEmpty())
                return tip;
        }
        // The Status column prefers its detail text; with none, and in the other columns, the
        // tooltip repeats the cell's display text.
        return data(index, Qt::DisplayRole);
    case Qt::TextAlignmentRole:
        if (index.column() != ColumnName)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        break;
    }
    return {};
}

QVariant VideoListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return m_headers.value(section);
    if (role == Qt::TextAlignmentRole)
        return int(section == ColumnName ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    return {};
}

void VideoListModel::setHeaders(const QStringList &headers)
{
    m_headers = headers;
    // Covers every column, 0 to ColumnCount - 1.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void VideoListModel::append(const QString &path)
{
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(VideoItem{path});
    endInsertRows();
    emit countChanged(count());
}

void VideoListModel::append(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const int first = int(m_items.size());
    // With 5 records and 3 paths, rows 5 to 7 are announced; the early return above avoids a last
    // row below the first.
    beginInsertRows({}, first, first + int(paths.size()) - 1);
    m_items.reserve(m_items.size() + paths.size());
    for (const QString &p : paths)
        m_items.append(VideoItem{p});
    endInsertRows();
    emit countChanged(count());
}

void VideoListModel::removeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    beginRemoveRows({}, index, index);
    m_items.removeAt(index);
    endRemoveRows();
    emit countChanged(count());
}

void VideoListModel::deleteRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // {4, 1, 4} becomes {1, 4}; out-of-range entries still reach aboutToDeleteRows but are skipped
    // when removing.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty())
        return;
    emit aboutToDeleteRows(rows);
    // From the last down, so the indexes still to remove stay valid; the view
    // is told once, not once per row.
    beginResetModel();
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (*it >= 0 && *it < m_items.size())
            m_items.removeAt(*it);
    }
    endResetModel();
    emit countChanged(count());
}

void VideoListModel::clear()
{
    beginResetModel();
    m_items.clear();
    // Gives back the memory of a large list.
    m_items.squeeze();
    endResetModel();
    emit countChanged(0);
}

QString VideoListModel::status(int i) const
{
    // Without a source, or for a row out of range, the text is empty.
    return m_status && i >= 0 && i < m_items.size() ? m_status->statusText(i) : QString();
}

QString VideoListModel::statusDetail(int i) const
{
    return m_status && i >= 0 && i < m_items.size() ? m_status->statusTip(i) : QString();
}

void VideoListModel::setStatusSource(const RowStatusSource *source)
{
    m_status = source;
    // Redraws the whole Status column; skipped when empty, since the last row would be -1.
    if (!m_items.isEmpty())
        emit dataChanged(index(0, ColumnStatus), index(int(m_items.size()) - 1, ColumnStatus));
}

void VideoListModel::statusChanged(int i)
{
    if (i >= 0 && i < m_items.size())
        emit dataChanged(index(i, ColumnStatus), index(i, ColumnStatus));
}

} // namespace fl
