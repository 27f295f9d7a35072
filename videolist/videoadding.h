#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>

class QThread;

namespace fl {

class VideoListModel;

// The one test of what counts as a video: the extension (from the last point
// of the last path component), without regard to case, is .mp4 or .avi.
bool isSupportedVideo(const QString &fileName);

// Every way of adding videos ends here. Files are appended as given; folders
// are scanned depth-first on a worker thread whose finds reach the list in
// batches on the GUI thread, so the window stays responsive and the records
// and the view's row count always agree; Clear, Delete, another request or
// Start may come in between. Requests are carried out one after the other in
// the order they were made.
class VideoAdder : public QObject
{
    Q_OBJECT
public:
    explicit VideoAdder(VideoListModel *model, QObject *parent = nullptr);
    // Ends a running scan and waits for its thread.
    ~VideoAdder() override;

    // Whether scans descend into sub-folders; a running scan reads it at
    // every sub-folder it meets.
    void setIncludeSubfolders(bool include) { m_includeSubfolders->store(include); }
    // Milliseconds between two batches during a scan; 0 sends every find on
    // its own.
    void setBatchInterval(int ms) { m_batchIntervalMs = ms; }

    // Add Folder: scans the folder.
    void addFolder(const QString &folder);
    // Dropped paths and command-line arguments: an existing folder is
    // scanned, a supported file name appended (existing or not), anything
    // else ignored.
    void addPaths(const QStringList &paths);
    // Add Files: everything the user chose, in order, no type test.
    void addFiles(const QStringList &files);

    // True while requests are still being carried out.
    bool isBusy() const { return m_worker != nullptr || !m_queue.isEmpty(); }
    // Ends running and waiting requests (the window is closing).
    void abortScans();

signals:
    // After every batch of appended records.
    void added();
    // Every request made so far has been carried out.
    void idle();

private:
    struct Request
    {
        QStringList paths;
        bool typeTest = true; // false: Add Files, every path is appended
    };
    void enqueue(Request request);
    void startNext();
    void appendBatch(quint64 request, const QStringList &batch);
    void requestDone(quint64 request);

    VideoListModel *m_model;
    std::shared_ptr<std::atomic<bool>> m_includeSubfolders;
    std::shared_ptr<std::atomic<bool>> m_abort;
    int m_batchIntervalMs = 15;
    QList<Request> m_queue;
    QThread *m_worker = nullptr;
    quint64 m_requestSerial = 0;
};

} // namespace fl
