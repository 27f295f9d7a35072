#pragma once

#include "pipeline/containers.h"
#include "pipeline/encodesettings.h"
#include "pipeline/framecheck.h"
#include "pipeline/mediainfo.h"
#include "pipeline/runoptions.h"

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
enum class UpscalerTool
{
    VulkanTool,    // realesrgan-ncnn-vulkan, on a graphics card
    ProcessorTool, // frameloom-upscale, on the processor
};
QString upscalerToolName(UpscalerTool tool);

// ffprobe's JSON report of a video: format, streams and chapters.
ToolCommand probeCommand(const QString &toolsDir, const QString &input);

// ffprobe's JSON report of every frame of the picture stream `videoIndex`:
// the time each is shown at, in the order the decoder gives them. It decodes
// the whole stream: a moment for a short video, a minute for a long one.
ToolCommand frameTimesCommand(const QString &toolsDir, const QString &input, int videoIndex);

// idet's verdict on `frames` frames of the picture stream from `startSeconds`
// on, one frame after the other on standard output (fieldSampleFromPrint).
ToolCommand fieldSampleCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                               double startSeconds, int frames);

// The side data of the first frame of the picture stream `videoIndex`
// (ffprobe's JSON report): where an HDR video states its mastering display
// and light levels when its container does not.
ToolCommand firstFrameSideDataCommand(const QString &toolsDir, const QString &input,
                                      int videoIndex);

// Decodes the picture stream into raw RGB frames on standard output, from the
// frame numbered `firstFrame` on (0 for the whole video). `restore` are the
// filters that return telecined film to its frames or give interlaced video
// a frame per field (FieldRestoration::filters, empty for none): they always
// see the video from its first frame, so frame `firstFrame` is the same
// frame whether a run starts there or comes to it. Frames are turned the way
// the file stores them (rotation is carried as a tag) and converted to RGB
// as a player shows them (sourceColours()). For 16-bit PNG frames the
// samples are 16 bits (rgb48le), else 8 (rgb24).
ToolCommand decodeCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                          qint64 firstFrame, FrameFormat frames = FrameFormat::Jpeg,
                          const QString &restore = {});

// Enlarges every picture of `inFolder` into `outFolder`, `scale` times the
// size, with the model of that scale, into files of `frames`' format.
// frameloom-upscale is told the precision unless it is Automatic (its own
// default); the Vulkan tool has one precision only.
ToolCommand upscaleCommand(const QString &toolsDir, UpscalerTool tool, const QString &inFolder,
                           const QString &outFolder, int scale,
                           UpscalePrecision precision = UpscalePrecision::Automatic,
                           FrameFormat frames = FrameFormat::Jpeg);

// Encodes the pictures a concat list names (each with its own duration) into
// one segment: from the frames' RGB to the result's YUV (settings.colours,
// settings.pixelFormat), every colour tag written.
ToolCommand encodeSegmentCommand(const QString &toolsDir, const QString &frameList,
                                 const MediaInfo &info, const EncodeSettings &settings,
                                 const QString &segment, FrameFormat frames = FrameFormat::Jpeg);

// Joins the segments without encoding again and adds every stream the source
// has besides its picture, its chapters and metadata, and the picture's
// rotation; the picture starts `videoStartUs` after the file's start, as the
// source's did. `codec` is the segments' picture format.
ToolCommand joinCommand(const QString &toolsDir, const QString &segmentList, const QString &input,
                        const MediaInfo &info, const StreamPlan &plan, qint64 videoStartUs,
                        VideoCodec codec, const QString &output);

// The result's picture: its size, and the time of every frame (ffprobe's
// JSON report of its packets, which it reads without decoding).
ToolCommand resultTimesCommand(const QString &toolsDir, const QString &result);

} // namespace fl
