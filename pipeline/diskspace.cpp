#include "pipeline/diskspace.h"

#include "platform/testhook.h"

#include <QDir>
#include <QMap>
#include <QStorageInfo>
#include <algorithm>
#include <cmath>

namespace fl {
namespace {

struct FreeSpaceTag;
using FreeSpaceHook = TestHook<FreeSpaceTag, qint64(const QString &)>;

// The existing folder nearest to `folder` (a destination may not exist yet).
QString existingFolder(const QString &folder)
{
    QDir d(folder);
    while (!d.exists() && !d.isRoot() && d.cdUp()) {
    }
    return d.absolutePath();
}

} // namespace

qint64 freeBytes(const QString &folder)
{
    if (FreeSpaceHook::isSet())
        return FreeSpaceHook::get()(folder);
    const QStorageInfo storage(existingFolder(folder));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

std::optional<SpaceShortage> findSpaceShortage(const QList<SpaceNeed> &needs)
{
    // Needs on the same file system add up.
    struct Volume
    {
        QString folder;
        qint64 need = 0;
        qint64 free = -1;
    };
    QMap<QString, Volume> volumes;
    for (const SpaceNeed &n : needs) {
        QString key = QDir::cleanPath(n.folder);
        if (!FreeSpaceHook::isSet()) {
            const QStorageInfo storage(existingFolder(n.folder));
            if (storage.isValid())
                key = QString::fromUtf8(storage.device()) + QLatin1Char('|') + storage.rootPath();
        }
        Volume &v = volumes[key];
        if (v.folder.isEmpty()) {
            v.folder = n.folder;
            v.free = freeBytes(n.folder);
        }
        v.need += n.bytes;
    }
    for (const Volume &v : std::as_const(volumes)) {
        if (v.free >= 0 && v.need > v.free)
            return SpaceShortage{v.folder, v.need, v.free};
    }
    return std::nullopt;
}

namespace {
// Bytes per pixel of a high-quality JPEG, generously.
constexpr double kJpegBytesPerPixel = 2.0;
// A 16-bit PNG, stored uncompressed: six bytes of samples, a row's filter
// byte, the stored blocks' headers and the file's chunks.
constexpr double kPng16BytesPerPixel = 6.2;
// Bytes per enlarged pixel and frame of an encoded result, generously: CRF
// 17 H.264 of enlarged anime and photographs stays well below it.
constexpr double kResultBytesPerPixel = 0.02;
} // namespace

SpaceEstimate estimateSpace(int width, int height, qint64 frames, qint64 sourceBytes, int scale,
                            int chunkFrames, FrameFormat format)
{
    const double pixels = double(width) * double(height);
    const double bytesPerPixel =
        format == FrameFormat::Png16 ? kPng16BytesPerPixel : kJpegBytesPerPixel;
    SpaceEstimate e;
    e.bytesPerFrame = qint64(std::ceil(pixels * bytesPerPixel * (1 + scale * scale)));
    e.chunkBytes = e.bytesPerFrame * std::max(1, chunkFrames);
    e.resultBytes =
        std::max<qint64>(sourceBytes * 3, qint64(pixels * scale * scale * kResultBytesPerPixel *
                                                 double(std::max<qint64>(frames, 1))));
    // The segments, and the joined result beside them until it is placed.
    e.workBytes = e.resultBytes * 2;
    return e;
}

int chunkFramesFor(int width, int height, int scale, qint64 budget, int maxFrames,
                   FrameFormat format)
{
    const qint64 perFrame = estimateSpace(width, height, 1, 0, scale, 1, format).bytesPerFrame;
    const double fits = perFrame > 0 ? std::floor(double(budget) / double(perFrame)) : maxFrames;
    return int(std::clamp(fits, 1.0, double(std::max(1, maxFrames))));
}

int chunkLength(qint64 first, qint64 total, qint64 runStart, int chunkFrames)
{
    const qint64 left = total - first;
    if (left <= 0)
        return 0;
    chunkFrames = std::max(1, chunkFrames);
    const int edge = chunkFrames / 10;
    if (edge < 8)
        return int(std::min<qint64>(left, chunkFrames));
    if (first == runStart)
        return int(std::min<qint64>(left, edge));
    if (left < 2 * edge)
        return int(left); // the last
    if (left > chunkFrames + edge)
        return chunkFrames;
    return int(left - edge); // the last follows with `edge` frames
}

void setFreeSpaceForTests(std::function<qint64(const QString &)> freeSpace)
{
    FreeSpaceHook::set(std::move(freeSpace));
}

} // namespace fl
