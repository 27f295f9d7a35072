#include "pipeline/framecheck.h"

#include "platform/fileutil.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscalererror.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>
#include <filesystem>

namespace fl {

QString frameExtension(FrameFormat format)
{
    return format == FrameFormat::Png16 ? QStringLiteral("png") : QStringLiteral("jpg");
}

QString frameFileName(qint64 n, FrameFormat format)
{
    return QStringLiteral("frame%1.").arg(n, 8, 10, QLatin1Char('0')) + frameExtension(format);
}

QList<qint64> guardFrameNumbers(qint64 firstVideoFrame, int count, int randomPick)
{
    QList<qint64> numbers;
    for (int n = 1; n <= count; ++n) {
        const qint64 frame = firstVideoFrame + n - 1;
        if (n == 1 || n == count || n == randomPick || frame % kGuardEvery == 0)
            numbers.append(n);
    }
    return numbers;
}

int randomGuardPick(quint64 seed, qint64 firstVideoFrame, int count)
{
    if (count <= 0)
        return 0;
    const quint64 mixed = seed ^ (quint64(firstVideoFrame) * 0x9e3779b97f4a7c15ULL);
    const quint32 words[2] = {quint32(mixed), quint32(mixed >> 32)};
    QRandomGenerator pick(words, 2);
    return 1 + int(pick.bounded(quint32(count)));
}

FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder, int count,
                               qint64 firstVideoFrame, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers, FrameFormat format)
{
    FrameCheck check;
    check.worstDb = INFINITY;
    for (int n = 1; n <= count; ++n) {
        const qint64 frame = firstVideoFrame + n - 1;
        const QString name = frameFileName(n, format);
        const QString in = inFolder + QLatin1Char('/') + name;
        const QString out = outFolder + QLatin1Char('/') + name;
        try {
            if (!QFileInfo::exists(out)) {
                check.ok = false;
                check.error = QStringLiteral("frame %1 was not enlarged").arg(frame);
                return check;
            }
            // 16-bit frames are judged in 8 bits, which is plenty to tell a
            // right picture from a wrong one.
            const RgbImage enlarged = readImageFile(toFilesystemPath(out));
            const int width = sourceWidth, height = sourceHeight;
            if (enlarged.width != width * scale || enlarged.height != height * scale) {
                check.ok = false;
                check.error = QStringLiteral("frame %1 is %2x%3 instead of %4x%5")
                                  .arg(frame)
                                  .arg(enlarged.width)
                                  .arg(enlarged.height)
                                  .arg(width * scale)
                                  .arg(height * scale);
                return check;
            }
            if (guardNumbers.contains(n)) {
                const RgbImage source = readImageFile(toFilesystemPath(in));
                // Equal pictures give infinity; 99 dB counts as a perfect match.
                const double db = std::min(
                    99.0,
                    lumaPsnr(shrinkByAreaAverage(enlarged, source.width, source.height), source));
                ++check.samples;
                check.worstDb = std::min(check.worstDb, db);
                if (db < kPictureGuardLimitDb) {
                    check.ok = false;
                    check.wrongPicture = true;
                    check.error = QStringLiteral("shrunk back, frame %1 matches its source at "
                                                 "only %2 dB")
                                      .arg(frame)
                                      .arg(db, 0, 'f', 1);
                    return check;
                }
            }
        } catch (const UpscalerError &e) {
            check.ok = false;
            check.error = QString::fromStdString(e.what());
            return check;
        }
    }
    if (check.samples == 0)
        check.worstDb = 0;
    return check;
}

} // namespace fl
