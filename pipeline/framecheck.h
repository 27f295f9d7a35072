#pragma once

#include <QList>
#include <QString>

namespace fl {

// A poor match between enlarged frames, shrunk back to their source's size,
// and the source frames means the upscaler drew something else. Luma PSNR
// measured on single frames shrunk back by area, before encoding
// (frameloom-upscale, realesr-animevideov3 x2):
//   right: photographs (coffee, chelsea, astronaut, brick, text) 32-37 dB;
//          testsrc2 64x48 31.5 dB; mandelbrot 31.5 dB; grey noise 26.6 dB;
//          testsrc 64x48 25.6 dB; chessboard 23.7 dB; cellauto (pixel-sized
//          black and white) 22.1 dB, the hardest picture found.
//   wrong: realesrgan-ncnn-vulkan on llvmpipe (dark channels wrapped to 255)
//          7.4-10.4 dB; colour-inverted frames 0.3-14.7 dB.
// The limit applies to the mean over a chunk's samples, so one odd frame
// cannot fail a video, and sits between the worst right mean and the best
// wrong one.
constexpr double kPictureGuardLimitDb = 18.0;

struct FrameCheck
{
    bool ok = true;
    QString error;             // the first fault, naming the frame
    bool wrongPicture = false; // the fault is a poor match, not a broken file
    double meanDb = 0;         // mean guard figure of the samples (when there were any)
    int samples = 0;
};

// How frames travel from the decoder through the upscaler to the encoder.
enum class FrameFormat
{
    Jpeg,  // 8 bits, what both upscalers read and write
    Png16, // 16-bit PNG, for sources of more than 8 bits through frameloom-upscale
};

// Checks a chunk of enlarged frames before they are encoded: every frame
// (frame%08d.jpg or .png from `firstNumber`, `count` of them) has its enlarged frame
// in `outFolder`, decodes completely (a cut-short JPEG is a fault) and is
// exactly `scale` times the source's width and height. The frames numbered
// in `guardNumbers` are also shrunk back and compared with their sources in
// `inFolder`; their mean must reach kPictureGuardLimitDb. Runs on any thread.
FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder,
                               qint64 firstNumber, int count, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers,
                               FrameFormat format = FrameFormat::Jpeg);

// The frame file of number `n` in a folder.
QString frameFileName(qint64 n, FrameFormat format = FrameFormat::Jpeg);
// "jpg" or "png": the upscaler's -f.
QString frameExtension(FrameFormat format);

} // namespace fl
