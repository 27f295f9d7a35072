#pragma once

#include <QList>
#include <QString>

namespace fl {

// A poor match between an enlarged frame, shrunk back to its source's size,
// and its source frame means the upscaler drew something else. Luma PSNR
// measured on single frames shrunk back by area, before encoding
// (frameloom-upscale, realesr-animevideov3 x2):
//   right: photographs (coffee, chelsea, astronaut, brick, text) 32-37 dB;
//          testsrc2 64x48 31.5 dB; mandelbrot 31.5 dB; grey noise 26.6 dB;
//          testsrc 64x48 25.6 dB; chessboard 23.7 dB; cellauto (pixel-sized
//          black and white) 22.1 dB, the hardest picture found.
//   wrong: realesrgan-ncnn-vulkan on llvmpipe (dark channels wrapped to 255)
//          7.4-10.4 dB; colour-inverted frames 0.3-14.7 dB; a black frame
//          in place of a testsrc one 5-6 dB.
// The limit sits between the worst right frame and the best wrong one, and
// applies to every sampled frame on its own: a mean over the samples let one
// wrong frame among good ones through.
constexpr double kPictureGuardLimitDb = 18.0;

// One frame in this many of a video is compared with its source, besides the
// first and last of every chunk and one picked at random in each.
constexpr qint64 kGuardEvery = 50;

struct FrameCheck
{
    bool ok = true;
    QString error;             // the first fault, naming the video's frame
    bool wrongPicture = false; // the fault is a poor match, not a broken file
    double worstDb = 0;        // the worst guard figure of the samples (when there were any)
    int samples = 0;
};

// How frames travel from the decoder through the upscaler to the encoder.
enum class FrameFormat
{
    Jpeg,  // 8 bits, what both upscalers read and write
    Png16, // 16-bit PNG, for sources of more than 8 bits through frameloom-upscale
};

// The frames of a chunk that are compared with their sources, as file
// numbers from 1: the chunk's first and last, every frame whose number in
// the video is a multiple of kGuardEvery, and the file `randomPick` (from
// 1; 0 for none). Sorted, each once.
QList<qint64> guardFrameNumbers(qint64 firstVideoFrame, int count, int randomPick);

// The chunk's frame picked at random (a file number from 1), the same for the
// same seed and chunk, so a run with a known seed can be checked.
int randomGuardPick(quint64 seed, qint64 firstVideoFrame, int count);

// Checks a chunk of enlarged frames before they are encoded: every frame
// (frame%08d.jpg or .png from 1 to `count`, the first being the video's
// frame `firstVideoFrame`) has its enlarged frame in `outFolder`, decodes
// completely (a cut-short JPEG is a fault) and is exactly `scale` times the
// source's width and height. The frames numbered in `guardNumbers` are also
// shrunk back and compared with their sources in `inFolder`; each must reach
// kPictureGuardLimitDb. Runs on any thread.
FrameCheck checkEnlargedFrames(const QString &inFolder, const QString &outFolder, int count,
                               qint64 firstVideoFrame, int sourceWidth, int sourceHeight,
                               int scale, const QList<qint64> &guardNumbers,
                               FrameFormat format = FrameFormat::Jpeg);

// The frame file of number `n` in a folder.
QString frameFileName(qint64 n, FrameFormat format = FrameFormat::Jpeg);
// "jpg" or "png": the upscaler's -f.
QString frameExtension(FrameFormat format);

} // namespace fl
