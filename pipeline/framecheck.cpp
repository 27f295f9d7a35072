#include "pipeline/framecheck.h"

#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscalererror.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <filesystem>

namespace fl {

QString frameFileName(qint64 n)
{
    return QStringLiteral("frame%1.jpg").arg(n, 8, 10, QLatin1Char('0'));
}

namespace {

std::filesystem::path nativePath(const QString &p)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(p.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(p).toStdString());
#endif
}

} // namespace

FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder,
                               qint64 firstNumber, int count, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers)
{
    FrameCheck check;
    double worst = INFINITY;
    for (int i = 0; i < count; ++i) {
        const qint64 n = firstNumber + i;
        const QString name = frameFileName(n);
        const QString in = inFolder + QLatin1Char('/') + name;
        const QString out = outFolder + QLatin1Char('/') + name;
        try {
            if (!QFileInfo::exists(out)) {
                check.ok = false;
                check.error = QStringLiteral("frame %1 was not enlarged").arg(n);
                return check;
            }
            const RgbImage enlarged = readImageFile(nativePath(out));
            const int width = sourceWidth, height = sourceHeight;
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
            if (guardNumbers.contains(n)) {
                const RgbImage source = readImageFile(nativePath(in));
                const double db =
                    lumaPsnr(shrinkByAreaAverage(enlarged, source.width, source.height), source);
                ++check.samples;
                worst = std::min(worst, db);
                if (db < kPictureGuardLimitDb) {
                    check.ok = false;
                    check.wrongPicture = true;
                    check.worstDb = db;
                    check.error = QStringLiteral("frame %1 matches its source at only %2 dB")
                                      .arg(n)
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
    check.worstDb = std::isfinite(worst) ? worst : 0;
    return check;
}

} // namespace fl
