#include "videolist/videoadding.h"

#include "platform/dirlist.h"
#include "videolist/videolistmodel.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace fl {

bool Destekleniyormu(const QString &fileName)
{
    const qsizetype slash =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return false;
    const QStringView ext = QStringView(fileName).mid(dot);
    return ext.compare(QLatin1String(".mp4"), Qt::CaseInsensitive) == 0 ||
           ext.compare(QLatin1String(".avi"), Qt::CaseInsensitive) == 0;
}

VideoAdder::VideoAdder(VideoListModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_includeSubfolders([] { return true; }),
      m_pump([] { QCoreApplication::processEvents(); })
{
}

void VideoAdder::setIncludeSubfolders(std::function<bool()> includeSubfolders)
{
    m_includeSubfolders = std::move(includeSubfolders);
}

void VideoAdder::setEventPump(std::function<void()> pump)
{
    m_pump = std::move(pump);
}

void VideoAdder::flush(bool pump)
{
    if (!m_pending.isEmpty()) {
        // Appended before anything else can run: the records and the row
        // count change together.
        const QStringList batch = std::exchange(m_pending, {});
        m_model->append(batch);
        emit added();
    }
    if (pump && m_pump) {
        m_sincePump.restart();
        m_pump();
    }
}

void VideoAdder::AddMyFolder(const QString &folder)
{
    if (m_depth == 0) {
        m_aborted = false;
        m_followedLinks.clear();
    }
    ++m_depth;
    m_sincePump.start();
    AddAllFilesInDir(folder);
    --m_depth;
    flush(true);
}

void VideoAdder::AddAllFilesInDir(const QString &folder)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    // Every entry, hidden and system ones too, in the file system's order;
    // a sub-folder is scanned where it is met.
    listFolder(folder, [&](const QString &name, EntryKind kind) {
        if (m_aborted)
            return;
        if (kind == EntryKind::Folder) {
            if (m_includeSubfolders())
                AddAllFilesInDir(base + name);
            return;
        }
        if (kind == EntryKind::LinkToFolder) {
            // A link to a folder is followed once per scan, so a link that
            // points back up the tree cannot make the scan endless.
            if (m_includeSubfolders()) {
                const QString target = QFileInfo(base + name).canonicalFilePath();
                if (!target.isEmpty() && !m_followedLinks.contains(target)) {
                    m_followedLinks.insert(target);
                    AddAllFilesInDir(base + name);
                }
            }
            return;
        }
        if (!Destekleniyormu(name))
            return;
        m_pending.append(base + name);
        if (m_pumpIntervalMs <= 0 || m_sincePump.elapsed() >= m_pumpIntervalMs)
            flush(true);
    });
}

void VideoAdder::addPaths(const QStringList &paths)
{
    for (const QString &p : paths) {
        if (QFileInfo(p).isDir())
            AddMyFolder(p);
        else if (Destekleniyormu(p))
            m_pending.append(p);
    }
    flush(false);
}

void VideoAdder::addFiles(const QStringList &files)
{
    m_pending.append(files);
    flush(false);
}

} // namespace fl
