#include "videolist/videolistdelegate.h"

#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QAbstractFileIconProvider>
#include <QFileInfo>

namespace fl {

VideoListDelegate::VideoListDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QIcon VideoListDelegate::iconFor(const QString &path) const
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

void VideoListDelegate::initStyleOption(QStyleOptionViewItem *option,
                                        const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != VideoListModel::ColumnName)
        return;
    option->icon = iconFor(index.data(Qt::DisplayRole).toString());
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(16, 16);
}

} // namespace fl
