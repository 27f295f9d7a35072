#include "videolist/videoadding.h"

#include "platform/backgroundwork.h"
#include "platform/dirlist.h"
#include "videolist/videolistmodel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <functional>

namespace fl {

const QStringList &videoExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("mp4"), QStringLiteral("avi"),  QStringLiteral("mkv"),
        QStringLiteral("mov"), QStringLiteral("m4v"),  QStringLiteral("webm"),
        QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("mts"),
        QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("vob"),
        QStringLiteral("wmv"), QStringLiteral("flv")};
    return extensions;
}

bool isSupportedVideo(const QString &fileName)
{
    const qsizetype slash =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return false;
    const QStringView ext = QStringView(fileName).mid(dot + 1);
    for (const QString &known : videoExtensions()) {
        if (ext.compare(known, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

// Whether what `path` names may be listed as a video: a regular file, or
// nothing yet (a name added before its file is there).
bool canBeVideo(FileKind kind)
{
    return kind == FileKind::Regular || kind == FileKind::Missing;
}

// Walks one request's paths on the worker thread and hands its finds over
// in batches.
class Scan
{
public:
    using Deliver = std::function<void(const QStringList &)>;
    using Reject = std::function<void(const QString &, FileKind)>;

    Scan(std::shared_ptr<std::atomic<bool>> includeSubfolders,
         std::shared_ptr<std::atomic<bool>> abort, int batchIntervalMs, Deliver deliver,
         Reject reject)
        : m_includeSubfolders(std::move(includeSubfolders)), m_abort(std::move(abort)),
          m_batchIntervalMs(batchIntervalMs), m_deliver(std::move(deliver)),
          m_reject(std::move(reject))
    {
        m_sinceBatch.start();
    }

    void run(const QStringList &paths, bool typeTest)
    {
        for (const QString &p : paths) {
            if (m_abort->load())
                break;
            const FileKind kind = fileKindOf(p);
            if (typeTest && kind == FileKind::Folder) {
                scanFolder(p);
            } else if ((!typeTest || isSupportedVideo(p)) && canBeVideo(kind)) {
                found(p);
            } else {
                flush(); // the list keeps the order the names were given in
                m_reject(p, kind);
            }
        }
        flush();
    }

private:
    void found(const QString &path)
    {
        m_pending.append(path);
        if (m_batchIntervalMs <= 0 || m_sinceBatch.elapsed() >= m_batchIntervalMs)
            flush();
    }

    void flush()
    {
        m_sinceBatch.restart();
        if (!m_pending.isEmpty())
            m_deliver(std::exchange(m_pending, {}));
    }

    void scanFolder(const QString &folder)
    {
        QString base = folder;
        if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
            base += QLatin1Char('/');
        // Every entry, hidden and system ones too, in the file system's order;
        // a sub-folder is scanned where it is met.
        listFolder(folder, [&](const QString &name, EntryKind kind) {
            if (m_abort->load())
                return;
            if (kind == EntryKind::Folder) {
                if (m_includeSubfolders->load())
                    scanFolder(base + name);
                return;
            }
            if (kind == EntryKind::LinkToFolder) {
                // A link to a folder is followed once per scan, so a link that
                // points back up the tree cannot make the scan endless.
                if (m_includeSubfolders->load()) {
                    const QString target = QFileInfo(base + name).canonicalFilePath();
                    if (!target.isEmpty() && !m_followedLinks.contains(target)) {
                        m_followedLinks.insert(target);
                        scanFolder(base + name);
                    }
                }
                return;
            }
            if (!isSupportedVideo(name))
                return;
            if (kind == EntryKind::Special) {
                // Named like a video, but no file: told, never added.
                flush();
                m_reject(base + name, fileKindOf(base + name));
                return;
            }
            found(base + name);
        });
    }

    std::shared_ptr<std::atomic<bool>> m_includeSubfolders;
    std::shared_ptr<std::atomic<bool>> m_abort;
    int m_batchIntervalMs;
    Deliver m_deliver;
    Reject m_reject;
    QStringList m_pending;
    QSet<QString> m_followedLinks;
    QElapsedTimer m_sinceBatch;
};

bool needsScan(const QStringList &paths)
{
    for (const QString &p : paths) {
        if (fileKindOf(p) == FileKind::Folder)
            return true;
    }
    return false;
}

} // namespace

VideoAdder::VideoAdder(VideoListModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_background(new BackgroundWork(this)),
      m_includeSubfolders(std::make_shared<std::atomic<bool>>(true)),
      m_abort(std::make_shared<std::atomic<bool>>(false))
{
}

VideoAdder::~VideoAdder()
{
    abortScans();
}

void VideoAdder::abortScans()
{
    m_queue.clear();
    if (!m_scanning)
        return;
    // The scan stops at its next folder entry; what it still finds is dropped.
    m_abort->store(true);
    m_scanning = false;
    ++m_requestSerial;
}

void VideoAdder::addFolder(const QString &folder)
{
    enqueue(Request{{folder}, true});
}

void VideoAdder::addPaths(const QStringList &paths)
{
    enqueue(Request{paths, true});
}

void VideoAdder::addFiles(const QStringList &files)
{
    enqueue(Request{files, false});
}

void VideoAdder::enqueue(Request request)
{
    if (request.paths.isEmpty())
        return;
    // Names that need no folder scan are appended at once, unless an earlier
    // request is still under way (they must come after its finds).
    if (!isBusy() && !(request.typeTest && needsScan(request.paths))) {
        QStringList batch;
        for (const QString &p : std::as_const(request.paths)) {
            const FileKind kind = fileKindOf(p);
            if ((!request.typeTest || isSupportedVideo(p)) && canBeVideo(kind)) {
                batch.append(p);
                continue;
            }
            if (!batch.isEmpty()) {
                m_model->append(std::exchange(batch, {}));
                emit added();
            }
            emit rejected(p, kind);
        }
        if (!batch.isEmpty()) {
            m_model->append(batch);
            emit added();
        }
        emit idle();
        return;
    }
    m_queue.append(std::move(request));
    if (!m_scanning)
        startNext();
}

void VideoAdder::startNext()
{
    if (m_queue.isEmpty()) {
        emit idle();
        return;
    }
    const Request request = m_queue.takeFirst();
    const quint64 serial = ++m_requestSerial;
    m_abort = std::make_shared<std::atomic<bool>>(false);
    m_scanning = true;
    const BackgroundWork::Post post = m_background->poster();
    auto scan = std::make_shared<Scan>(
        m_includeSubfolders, m_abort, m_batchIntervalMs,
        [this, serial, post](const QStringList &batch) {
            post([this, serial, batch] { appendBatch(serial, batch); });
        },
        [this, serial, post](const QString &path, FileKind kind) {
            post([this, serial, path, kind] { reject(serial, path, kind); });
        });
    // Posted after the scan's last batch, so the request ends after its finds.
    m_background->start([scan, request, post, serial, this] {
        scan->run(request.paths, request.typeTest);
        post([this, serial] { requestDone(serial); });
    });
}

void VideoAdder::appendBatch(quint64 request, const QStringList &batch)
{
    if (request != m_requestSerial || m_abort->load())
        return; // a scan that was ended
    m_model->append(batch);
    emit added();
}

void VideoAdder::reject(quint64 request, const QString &path, FileKind kind)
{
    if (request != m_requestSerial || m_abort->load())
        return;
    emit rejected(path, kind);
}

void VideoAdder::requestDone(quint64 request)
{
    if (request != m_requestSerial || !m_scanning)
        return;
    m_scanning = false;
    startNext();
}

} // namespace fl
