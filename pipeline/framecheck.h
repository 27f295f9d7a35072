#pragma once

#include <QList>
#include <QString>

namespace fl {

// A poor match between an enlarged frame, shrunk back to its source's size,
// and the source frame means the upscaler drew something else. Measured
// luma PSNR of frames shrunk back, before encoding: a correct enlargement
// of natural video (a 720x405 street scene) ~38 dB, of the sharp-edged test
// pattern at 64x48 ~30 dB; the Vulkan tool's wrapped colours on a software
// driver ~10-12 dB, colour-inverted frames ~5 dB. The limit sits in the
// wide gap between.
constexpr double kPictureGuardLimitDb = 20.0;

struct FrameCheck
{
    bool ok = true;
    QString error;             // the first fault, naming the frame
    bool wrongPicture = false; // the fault is a poor match, not a broken file
    double worstDb = 0;        // worst guard figure seen (when samples were compared)
    int samples = 0;
};

// Checks a chunk of enlarged frames before they are encoded: every frame
// (frame%08d.jpg from `firstNumber`, `count` of them) has its enlarged frame
// in `outFolder`, decodes completely (a cut-short JPEG is a fault) and is
// exactly `scale` times the source's width and height. The frames numbered
// in `guardNumbers` are also shrunk back and compared with their sources in
// `inFolder`. Runs on any thread.
FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder,
                               qint64 firstNumber, int count, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers);

// The frame file of number `n` in a folder.
QString frameFileName(qint64 n);

} // namespace fl
