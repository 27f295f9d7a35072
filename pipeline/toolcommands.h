#pragma once

#include <QString>
#include <QStringList>

namespace fl {

// A tool to start: the program and its argument vector (never a shell).
struct ToolCommand
{
    QString program;
    QStringList arguments;

    // Only for showing in an error box: every part quoted where needed.
    QString displayText() const;
};

// The frame rate handed to the encoder: an exact fraction such as
// "30000/1001", or empty when the source's rate could not be read.
struct FrameRate
{
    QString text;
    bool isKnown() const { return !text.isEmpty(); }
};

// The frame rate of the video stream that ffmpeg decodes, read from its own
// report of the input ("Stream #0:0...: Video: ..., 29.97 fps, ..."). NTSC
// rates, which ffmpeg rounds to two decimals, come back as their exact
// fraction (29.97 -> 30000/1001).
FrameRate frameRateFromDecoderOutput(const QStringList &lines);
// One reported rate ("29.97", "25", "1k") as an exact fraction.
QString exactFrameRate(const QString &reported);

QString toolPath(const QString &toolsDir, const QString &tool);

ToolCommand decodeCommand(const QString &toolsDir, const QString &input,
                          const QString &inFramesDir);
ToolCommand upscaleCommand(const QString &toolsDir, const QString &inFramesDir,
                           const QString &outFramesDir);
ToolCommand encodeCommand(const QString &toolsDir, const QString &outFramesDir,
                          const QString &input, const QString &output, const QString &videoCodec,
                          const FrameRate &rate);

// "libopenh264" when the tools' ffmpeg lists it among its encoders, else
// "libx264". Asks the tool (takes a moment).
QString chooseVideoEncoder(const QString &toolsDir);
QString chooseVideoEncoderFromList(const QString &encodersOutput);

} // namespace fl
