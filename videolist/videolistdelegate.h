#pragma once

#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>

namespace fl {

// Draws the video list's rows with the desktop's icon for each file type in
// front of the name. Icons are looked up only for rows being drawn and kept
// per file type, so a list of 100,000 videos costs one lookup per type.
class VideoListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit VideoListDelegate(QObject *parent = nullptr);

    // The icon shown for a video file.
    QIcon iconFor(const QString &path) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    mutable QHash<QString, QIcon> m_iconCache; // per lower-case extension
};

} // namespace fl
