#include "videolist/videolistmodel.h"

#include "platform/fileutil.h"
#include "resources/imagecollection.h"

#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <algorithm>

namespace fl {

QString FormatWithSeparators(qint64 value, const QLocale &locale)
{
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
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TMyRecord &r = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case ColumnName:
            return r.FName;
        case ColumnSize:
            return FormatWithSeparators(FileSizeOf(r.FName), m_locale);
        case ColumnStatus:
            return r.FStatus;
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == ColumnName)
            return iconFor(r.FName);
        break;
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
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void VideoListModel::append(const QString &path)
{
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(TMyRecord{path, QString(), 0});
    endInsertRows();
    emit countChanged(count());
}

void VideoListModel::append(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const int first = int(m_items.size());
    beginInsertRows({}, first, first + int(paths.size()) - 1);
    m_items.reserve(m_items.size() + paths.size());
    for (const QString &p : paths)
        m_items.append(TMyRecord{p, QString(), 0});
    endInsertRows();
    emit countChanged(count());
}

void VideoListModel::DeleteVideoItem(int index)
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
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty())
        return;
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
    m_items.squeeze();
    endResetModel();
    emit countChanged(0);
}

void VideoListModel::setStatus(int index, const QString &status)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].FStatus = status;
    emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

void VideoListModel::clearStatuses()
{
    for (TMyRecord &r : m_items)
        r.FStatus.clear();
    if (!m_items.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_items.size()) - 1, ColumnCount - 1));
}

QIcon VideoListModel::iconFor(const QString &path) const
{
    const QFileInfo info(path);
    const QString key = info.suffix().toLower();
    auto it = m_iconCache.constFind(key);
    if (it != m_iconCache.constEnd())
        return it.value();
    static QAbstractFileIconProvider provider;
    QIcon icon = info.exists() ? provider.icon(info) : QIcon();
    if (icon.isNull()) // no icon theme on this desktop, or nothing there
        icon = namedIcon(QStringLiteral("video_file"));
    // Only icons of existing files are kept: a missing file's generic icon must
    // not stand for its whole type.
    if (info.exists())
        m_iconCache.insert(key, icon);
    return icon;
}

} // namespace fl
