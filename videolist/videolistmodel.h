#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QLocale>

namespace fl {

// One video of the list.
struct VideoItem
{
    QString path;         // full path, exactly as added
    QString status;       // text of the Status column
    QString statusDetail; // the status's reason (a failure's cause), shown as its tooltip
};

// The size as a whole number with the locale's thousands separators.
QString formatWithSeparators(qint64 value, const QLocale &locale = QLocale());

// The list of videos and the virtual view over it: the model holds the
// records and nothing per row besides; the size is asked of the file system
// only when a row is drawn (the view adds the file's icon the same way).
class VideoListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColumnName = 0,
        ColumnSize = 1,
        ColumnStatus = 2,
        ColumnCount = 3
    };

    explicit VideoListModel(QObject *parent = nullptr);

    // View side.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The records.
    const QList<VideoItem> &items() const { return m_items; }
    int count() const { return int(m_items.size()); }
    QString name(int i) const { return m_items.value(i).path; }
    QString status(int i) const { return m_items.value(i).status; }
    QString statusDetail(int i) const { return m_items.value(i).statusDetail; }

    void append(const QString &path);
    void append(const QStringList &paths);
    // Removes one record; an index out of range does nothing.
    void removeAt(int index);
    // Removes the given rows (any order, duplicates allowed).
    void deleteRows(QList<int> rows);
    void clear();
    // Sets a record's status (and the reason shown as its tooltip) and
    // redraws its row.
    void setStatus(int index, const QString &status, const QString &detail = {});
    void clearStatuses();

    // A run addresses records by index; while it is active the records may
    // only grow at the end.
    bool isRunActive() const { return m_runActive; }
    void setRunActive(bool active) { m_runActive = active; }

    // Column captions, already translated.
    void setHeaders(const QStringList &headers);

    // Locale used for the size column (tests set one explicitly).
    void setLocale(const QLocale &locale) { m_locale = locale; }

signals:
    void countChanged(int count);

private:
    QList<VideoItem> m_items;
    QStringList m_headers;
    QLocale m_locale;
    bool m_runActive = false;
};

} // namespace fl
