#pragma once

#include "pipeline/mediainfo.h"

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

QString toolPath(const QString &toolsDir, const QString &tool);

// Which program enlarges the frames.
enum class Upscaler
{
    VulkanTool,    // realesrgan-ncnn-vulkan, on a graphics card
    ProcessorTool, // frameloom-upscale, on the processor
};
QString upscalerToolName(Upscaler upscaler);

// ffprobe's JSON report of a video: format, streams and chapters.
ToolCommand probeCommand(const QString &toolsDir, const QString &input);

// Decodes the picture stream into raw RGB frames on standard output, from the
// frame numbered `firstFrame` on (0 for the whole video), with a line per
// frame on standard error that gives its timestamp. Frames are turned the way
// the file stores them (rotation is carried as a tag) and converted to RGB
// with the source's own colour matrix and range.
ToolCommand decodeCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                          qint64 firstFrame);

// Enlarges every picture of `inFolder` into `outFolder`, `scale` times the size.
ToolCommand upscaleCommand(const QString &toolsDir, Upscaler upscaler, const QString &inFolder,
                           const QString &outFolder, int scale);

// The encoder's settings for the segments of one video.
struct EncodeSettings
{
    QString videoCodec = QStringLiteral("libx264");
    int crf = 17;             // x264: what the upscaler drew stays (>= 40 dB)
    qint64 bitsPerSecond = 0; // encoders without a quality scale
    bool inOrder = false;     // no reordered (B) frames: AVI stores no presentation times
};
EncodeSettings encodeSettingsFor(const QString &videoCodec, const MediaInfo &info,
                                 const QString &outputExtension = QStringLiteral("mp4"));

// Encodes the pictures a concat list names (each with its own duration) into
// one segment, converting back to the source's colour matrix and range and
// tagging the colours as the source has them.
ToolCommand encodeSegmentCommand(const QString &toolsDir, const QString &frameList,
                                 const MediaInfo &info, const EncodeSettings &settings,
                                 const QString &segment);

// What the result keeps of the source's other streams.
struct StreamPlan
{
    QStringList arguments; // -map and codec options for the kept streams
    QStringList dropped;   // what the container cannot hold, for the user
};
StreamPlan planOtherStreams(const MediaInfo &info, const QString &outputExtension);

// Joins the segments without encoding again and adds every stream the source
// has besides its picture, its chapters and metadata, and the picture's
// rotation; the picture starts `videoStartUs` after the file's start, as the
// source's did.
ToolCommand joinCommand(const QString &toolsDir, const QString &segmentList, const QString &input,
                        const MediaInfo &info, const StreamPlan &plan, qint64 videoStartUs,
                        const QString &output);

// Counts the result's frames: ffprobe's JSON report of its picture stream.
ToolCommand verifyCommand(const QString &toolsDir, const QString &result);

// "libopenh264" when ffmpeg's list of encoders names it, else "libx264".
QString chooseVideoEncoderFromList(const QString &encodersOutput);
// Asks the tools' ffmpeg (takes a moment; call it off the GUI thread).
QString chooseVideoEncoder(const QString &toolsDir);

} // namespace fl
