#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>

namespace fl {

class VideoListModel;

// The one test of what counts as a video: the extension (from the last point
// of the last path component), without regard to case, is .mp4 or .avi.
bool Destekleniyormu(const QString &fileName);

// Every way of adding videos ends here: files appended as given, folders
// scanned depth-first. While a scan runs the window's events are processed
// at short intervals; at each such point the records and the view's row
// count are equal, so Clear, Delete, another scan or Start may run in between.
class VideoAdder : public QObject
{
    Q_OBJECT
public:
    explicit VideoAdder(VideoListModel *model, QObject *parent = nullptr);

    // Read each time a scan meets a sub-folder.
    void setIncludeSubfolders(std::function<bool()> includeSubfolders);
    // How events are processed during a scan (tests count or suppress it).
    void setEventPump(std::function<void()> pump);
    // Milliseconds between two pumps during a scan; 0 pumps after every file.
    void setPumpInterval(int ms) { m_pumpIntervalMs = ms; }

    // A folder scan (AddMyFolder / AddAllFilesInDir).
    void AddMyFolder(const QString &folder);
    // Dropped paths and command-line arguments: an existing folder is
    // scanned, a supported file name appended (existing or not), anything
    // else ignored.
    void addPaths(const QStringList &paths);
    // Add Files: everything the user chose, in order, no type test.
    void addFiles(const QStringList &files);

    // Ends running scans at their next entry (the window is closing).
    void abortScans() { m_aborted = true; }

signals:
    // After every batch of appended records.
    void added();

private:
    void AddAllFilesInDir(const QString &folder);
    void flush(bool pump);

    VideoListModel *m_model;
    std::function<bool()> m_includeSubfolders;
    std::function<void()> m_pump;
    QStringList m_pending;
    QSet<QString> m_followedLinks;
    QElapsedTimer m_sincePump;
    int m_pumpIntervalMs = 15;
    int m_depth = 0;
    bool m_aborted = false;
};

} // namespace fl
