/*
 * Checks enlarged frames before they are encoded. It walks frame numbers from firstNumber for
 * count frames and stops at the first fault: a missing output, a file that fails to decode, or a
 * size other than exactly scale times the source. Frames listed in guardNumbers are also shrunk
 * back and compared with their sources by luma PSNR. Their mean, not any single value, must reach
 * kPictureGuardLimitDb.
 */
#include "pipeline/framecheck.h"

#include "platform/fileutil.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscalererror.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <filesystem>

namespace fl {

QString frameExtension(FrameFormat format)
{
    return format == FrameFormat::Png16 ? QStringLiteral("png") : QStringLiteral("jpg");
}

QString frameFileName(qint64 n, FrameFormat format)
{
    // For example, n = 42 in Jpeg gives "frame00000042.jpg": eight digits, zero-padded.
    return QStringLiteral("frame%1.").arg(n, 8, 10, QLatin1Char('0')) + frameExtension(format);
}

FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder,
                               qint64 firstNumber, int count, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers, FrameFormat format)
{
    FrameCheck check;
    double sum = 0;
    // Starting at infinity guarantees that the first sample becomes the worst one.
    double worst = INFINITY;
    qint64 worstFrame = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 n = firstNumber + i;
        const QString name = frameFileName(n, format);
        const QString in = inFolder + QLatin1Char('/') + name;
        const QString out = outFolder + QLatin1Char('/') + name;
        try {
            if (!QFileInfo::exists(out)) {
                check.ok = false;
                check.error = QStringLiteral("frame %1 was not enlarged").arg(n);
                return check;
            }
            // 16-bit frames are judged in 8 bits, which is plenty to tell a
            // right picture from a wrong one.
            const RgbImage enlarged = readImageFile(toFilesystemPath(out));
            const int width = sourceWidth, height = sourceHeight;
            // For example, a 320x240 source at scale 2 must come back as exactly 640x480.
            if (enlarged.width != width * scale || enlarged.height != height * scale) {
                check.ok = false;
                check.error = QStringLiteral("frame %1 is %2x%3 instead of %4x%5")
                                  .arg(n)
                                  .arg(enlarged.width)
                                  .arg(enlarged.height)
                                  .arg(width * scale)
                                  .arg(height * scale);
                return check;
            }
            // Guard numbers outside this chunk's range are never visited by the loop, so they add
            // no samples.
            if (guardNumbers.contains(n)) {
                const RgbImage source = readImageFile(toFilesystemPath(in));
                // Equal pictures give infinity; 99 dB counts as a perfect match.
                const double db = std::min(
                    99.0,
                    lumaPsnr(shrinkByAreaAverage(enlarged, source.width, source.height), source));
                ++check.samples;
                sum += db;
                if (db < worst) {
                    worst = db;
                    worstFrame = n;
                }
            }
        } catch (const UpscalerError &e) {
            check.ok = false;
            check.error = QString::fromStdString(e.what());
            return check;
        }
    }
    // With no samples the picture test is skipped, and ok stays true once every frame has passed.
    if (check.samples > 0) {
        check.meanDb = sum / check.samples;
        // For example, samples of 30 and 10 dB average 20, which passes the 18 dB limit despite
        // the poor single frame.
        if (check.meanDb < kPictureGuardLimitDb) {
            check.ok = false;
            check.wrongPicture = true;
            check.error = QStringLiteral("shrunk back, the frames match their sources at only "
                                         "%1 dB; frame %2 at %3 dB")
                              .arg(check.meanDb, 0, 'f', 1)
                              .arg(worstFrame)
                              .arg(worst, 0, 'f', 1);
        }
    }
    return check;
}

} // namespace fl
