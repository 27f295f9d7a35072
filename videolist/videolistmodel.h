#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QLocale>

namespace fl {

// One video of the list.
struct VideoItem
{
    QString path; // full path, exactly as added
};

// What the Status column shows for a row: the run's state, kept elsewhere.
class RowStatusSource
{
public:
    virtual ~RowStatusSource() = default;
    virtual QString statusText(int row) const = 0;
    virtual QString statusTip(int row) const = 0; // the status's reason, as its tooltip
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
    // The Status column's text and tooltip of row `i`.
    QString status(int i) const;
    QString statusDetail(int i) const;

    void append(const QString &path);
    void append(const QStringList &paths);
    // Removes one record; an index out of range does nothing.
    void removeAt(int index);
    // Removes the given rows (any order, duplicates allowed).
    void deleteRows(QList<int> rows);
    void clear();
    // Where the Status column's texts come from (none: an empty column);
    // statusChanged() redraws a row's.
    void setStatusSource(const RowStatusSource *source);
    void statusChanged(int index);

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
    // Before the given rows (sorted, each once) are removed together.
    void aboutToDeleteRows(const QList<int> &rows);

private:
    QList<VideoItem> m_items;
    const RowStatusSource *m_status = nullptr;
    QStringList m_headers;
    QLocale m_locale;
    bool m_runActive = false;
};

} // namespace fl
