#pragma once

#include "platform/fileidentity.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>

namespace fl {

class BackgroundWork;
class VideoListModel;

// The file types Frameloom takes, as extensions without the dot, lower case:
// mp4 avi mkv mov m4v webm ts m2ts mts mpg mpeg vob wmv flv.
const QStringList &videoExtensions();
// The one test of what counts as a video: the extension (from the last point
// of the last path component), without regard to case, is one of them.
bool isSupportedVideo(const QString &fileName);

// Every way of adding videos ends here. Files are appended as given; folders
// are scanned depth-first by a background job whose finds reach the list in
// batches on the GUI thread, so the window stays responsive and the records
// and the view's row count always agree; Clear, Delete, another request or
// Start may come in between. Requests are carried out one after the other in
// the order they were made.
class VideoAdder : public QObject
{
    Q_OBJECT
public:
    explicit VideoAdder(VideoListModel *model, QObject *parent = nullptr);
    // Ends a running scan (without waiting for it).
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
    // scanned, a supported file name appended (existing or not), any other
    // file named: rejected() tells which.
    void addPaths(const QStringList &paths);
    // Add Files: everything the user chose, in order, no type test.
    void addFiles(const QStringList &files);
    // Whatever the way, only a regular file (or a name where nothing is yet)
    // is a video: a named pipe, a socket or a device under a video's name is
    // never added (opening a named pipe waits until someone writes to it),
    // and rejected() says what it is. Nothing is opened to tell.

    // True while requests are still being carried out.
    bool isBusy() const { return m_scanning || !m_queue.isEmpty(); }
    // Ends running and waiting requests (the window is closing).
    void abortScans();

signals:
    // After every batch of appended records.
    void added();
    // A file given by name that is not of a type Frameloom takes (`kind`
    // Regular or Missing), or a path of a video's name that is no file at
    // all (`kind` says what it is).
    void rejected(const QString &path, fl::FileKind kind);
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
    void reject(quint64 request, const QString &path, FileKind kind);
    void requestDone(quint64 request);

    VideoListModel *m_model;
    BackgroundWork *m_background;
    std::shared_ptr<std::atomic<bool>> m_includeSubfolders;
    std::shared_ptr<std::atomic<bool>> m_abort;
    int m_batchIntervalMs = 15;
    QList<Request> m_queue;
    bool m_scanning = false;
    quint64 m_requestSerial = 0;
};

} // namespace fl
