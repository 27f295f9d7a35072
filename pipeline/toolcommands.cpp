/*
 * Builds, as ToolCommand values, the argument vectors of every ffprobe, ffmpeg and upscaler run
 * the pipeline makes; nothing here starts a process. The helpers at the top supply the shared
 * pieces: ffmpeg's opening options, one set of scaler flags used by both the decode and the encode
 * conversions, the colour tags, and the container family. Every program path comes from toolPath,
 * so all tools are looked for in the one folder. joinCommand copies the picture it is given
 * without encoding it, so its segments must already be in the form encodeSegmentCommand writes.
 */
#include "pipeline/toolcommands.h"

#include "pipeline/frametimes.h"
#include "platform/fileutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace fl {

namespace {

// An argument is left bare only when it is non-empty and has no space, tab or double quote.
// Otherwise it is wrapped in quotes with inner quotes backslashed, so `a b` shows as "a b" and an
// empty argument still shows as "".
QString quoted(const QString &s)
{
    if (!s.isEmpty() && !s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('"')) &&
        !s.contains(QLatin1Char('\t')))
        return s;
    QString e = s;
    e.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + e + QLatin1Char('"');
}

// The start of every ffmpeg command: no questions on standard input, no
// banner, and a log level at which the per-frame report still shows.
QStringList ffmpegStart()
{
    // -y lets ffmpeg overwrite an existing output without asking. -nostdin stops it reading the
    // standard input pipe ToolProcess keeps open. The log level is left to each command:
    // fieldSampleCommand and decodeCommand set it to error.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y")};
}

QString scalerFlags()
{
    // The same interpolation and rounding are used when decoding to RGB and when encoding back to
    // YUV, so the two conversions match.
    return QStringLiteral("flags=bicubic+accurate_rnd+full_chroma_int");
}

// Colour tags for the encoder: every one, so no player has to guess.
QStringList colourTags(const ColourTags &colours)
{
    // Only tags that have a value are written, so an unknown property is left to ffmpeg. With only
    // the range known, the result is just "-color_range" and its value.
    QStringList a;
    const std::pair<const char *, QString> tags[] = {{"-color_primaries", colours.primaries},
                                                     {"-color_trc", colours.transfer},
                                                     {"-colorspace", colours.matrix},
                                                     {"-color_range", colours.range}};
    for (const auto &[option, value] : tags) {
        if (!value.isEmpty())
            a << QString::fromLatin1(option) << value;
    }
    return a;
}

bool isMp4Family(const QString &extension)
{
    // The comparison is exact, so callers must pass a lower-case extension, as joinCommand does.
    return extension == QLatin1String("mp4") || extension == QLatin1String("m4v") ||
           extension == QLatin1String("mov");
}

} // namespace

QString ToolCommand::displayText() const
{
    // The program is always quoted and shown with the platform's separators; the arguments are
    // quoted only when quoted() finds it needed.
    QString s = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString &a : arguments)
        s += QLatin1Char(' ') + quoted(a);
    return s;
}

QString toolPath(const QString &toolsDir, const QString &tool)
{
    return toolsDir + QLatin1Char('/') + executableFileName(tool);
}

QString upscalerToolName(UpscalerTool tool)
{
    // Any value other than VulkanTool selects frameloom-upscale.
    return tool == UpscalerTool::VulkanTool ? QStringLiteral("realesrgan-ncnn-vulkan")
                                            : QStringLiteral("frameloom-upscale");
}

ToolCommand probeCommand(const QString &toolsDir, const QString &input)
{
    // "-v error" keeps standard error to real errors, while the JSON report goes to standard
    // output whole.
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
             QStringLiteral("json"), QStringLiteral("-show_format"),
             QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
             QStringLiteral("-i"), input}};
}

ToolCommand frameTimesCommand(const QString &toolsDir, const QString &input, int videoIndex)
{
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QString::number(videoIndex), QStringLiteral("-show_entries"),
             QStringLiteral("frame=best_effort_timestamp,pts"), QStringLiteral("-print_format"),
             QStringLiteral("json"), QStringLiteral("-i"), input}};
}

ToolCommand fieldSampleCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                               double startSeconds, int frames)
{
    QStringList a = ffmpegStart();
    a << QStringLiteral("-loglevel") << QStringLiteral("error");
    // -ss before -i seeks in the input. It is written only for a positive start, with three
    // decimals, so 12.5 becomes "12.500".
    if (startSeconds > 0)
        a << QStringLiteral("-ss") << QString::number(startSeconds, 'f', 3);
    // idet marks each frame, metadata prints its verdict to standard output ("-"), and the null
    // muxer throws the frames away.
    a << QStringLiteral("-i") << input << QStringLiteral("-map")
      << QStringLiteral("0:%1").arg(info.videoIndex) << QStringLiteral("-frames:v")
      << QString::number(frames) << QStringLiteral("-vf")
      << QStringLiteral("idet,metadata=mode=print:file=-") << QStringLiteral("-f")
      << QStringLiteral("null") << QStringLiteral("-");
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand firstFrameSideDataCommand(const QString &toolsDir, const QString &input, int videoIndex)
{
    // The read interval limits ffprobe to the start of the stream, so only the first frame's side
    // data is reported rather than the whole video being decoded.
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QString::number(videoIndex), QStringLiteral("-read_intervals"), QStringLiteral("%+#1"),
             QStringLiteral("-show_entries"), QStringLiteral("frame_side_data"),
             QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-i"), input}};
}

ToolCommand decodeCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                          qint64 firstFrame, FrameFormat frames, const QString &restore)
{
    QString filters;
    // The restore filters come before select, so they count frames from the video's start. With
    // firstFrame 1200 the chain gains "select=gte(n\,1200),"; the comma is escaped so the
    // filtergraph does not split the expression there.
    if (!restore.isEmpty())
        filters += restore + QLatin1Char(',');
    if (firstFrame > 0)
        filters += QStringLiteral("select=gte(n\\,%1),").arg(firstFrame);
    // A fixed size keeps every frame of the pipe the same length should the
    // stream change its size on the way.
    filters += QStringLiteral("scale=w=%1:h=%2:in_color_matrix=%3:in_range=%4:%5,format=%6")
                   .arg(info.width)
                   .arg(info.height)
                   .arg(info.scalerMatrix(), info.scalerRange(), scalerFlags(),
                        frames == FrameFormat::Png16 ? QStringLiteral("rgb48le")
                                                     : QStringLiteral("rgb24"));
    QStringList a = ffmpegStart();
    // -noautorotate keeps frames as stored. Passthrough neither duplicates nor drops frames, so
    // the frames on the pipe match the count select used.
    a << QStringLiteral("-loglevel") << QStringLiteral("error") << QStringLiteral("-noautorotate")
      << QStringLiteral("-i") << input << QStringLiteral("-map")
      << QStringLiteral("0:%1").arg(info.videoIndex) << QStringLiteral("-vf") << filters
      << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-f")
      << QStringLiteral("rawvideo") << QStringLiteral("pipe:1");
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand upscaleCommand(const QString &toolsDir, UpscalerTool tool, const QString &inFolder,
                           const QString &outFolder, int scale, UpscalePrecision precision,
                           FrameFormat frames)
{
    // The model is always realesr-animevideov3; -f names the picture format the upscaler writes.
    ToolCommand c{toolPath(toolsDir, upscalerToolName(tool)),
                  {QStringLiteral("-i"), inFolder, QStringLiteral("-o"), outFolder,
                   QStringLiteral("-n"), QStringLiteral("realesr-animevideov3"),
                   QStringLiteral("-s"), QString::number(scale), QStringLiteral("-f"),
                   frameExtension(frames)}};
    // Any precision other than Exact and Automatic is passed as int8.
    if (tool == UpscalerTool::ProcessorTool && precision != UpscalePrecision::Automatic)
        c.arguments << QStringLiteral("--precision")
                    << (precision == UpscalePrecision::Exact ? QStringLiteral("exact")
                                                             : QStringLiteral("int8"));
    return c;
}

ToolCommand encodeSegmentCommand(const QString &toolsDir, const QString &frameList,
                                 const MediaInfo &info, const EncodeSettings &settings,
                                 const QString &segment, FrameFormat frames)
{
    // JPEG pictures are YUV (BT.601, full range): back to their RGB first.
    // 16-bit PNG pictures are RGB already. Then to the result's matrix and
    // range, so a player shows the colours the source showed.
    QString filters = frames == FrameFormat::Jpeg
                          ? QStringLiteral("scale=in_color_matrix=bt601:in_range=full:%1,"
                                           "format=rgb24,")
                                .arg(scalerFlags())
                          : QString();
    // For 16-bit PNG frames this is the only scale step: RGB goes straight to the result's matrix
    // and range.
    filters += QStringLiteral("scale=out_color_matrix=%1:out_range=%2:%3")
                   .arg(scalerMatrixName(settings.colours.matrix),
                        scalerRangeName(settings.colours.range), scalerFlags());
    // setsar carries the source's pixel shape over, so the enlarged picture keeps its display
    // proportions.
    if (info.sampleAspect.isValid())
        filters += QStringLiteral(",setsar=%1").arg(info.sampleAspect.text());
    filters += QStringLiteral(",format=") + settings.pixelFormat;
    QStringList a = ffmpegStart();
    // "-safe 0" lets the concat list name any path. "-enc_time_base -1" makes the encoder use the
    // input's time base, so with passthrough each picture keeps the duration the list gives it.
    // -an -sn -dn keep only the picture.
    a << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe")
      << QStringLiteral("0") << QStringLiteral("-i") << frameList << QStringLiteral("-map")
      << QStringLiteral("0:v:0") << QStringLiteral("-vf") << filters << QStringLiteral("-fps_mode")
      << QStringLiteral("passthrough") << QStringLiteral("-enc_time_base:v") << QStringLiteral("-1")
      << settings.arguments() << colourTags(settings.colours) << QStringLiteral("-an")
      << QStringLiteral("-sn") << QStringLiteral("-dn") << segment;
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand joinCommand(const QString &toolsDir, const QString &segmentList, const QString &input,
                        const MediaInfo &info, const StreamPlan &plan, qint64 videoStartUs,
                        VideoCodec codec, const QString &output)
{
    // The suffix is lower-cased so "MP4" and "mp4" choose the same container options.
    const QString ext = QFileInfo(output).suffix().toLower();
    const bool mp4 = isMp4Family(ext);
    const bool avi = ext == QLatin1String("avi");
    QStringList a = ffmpegStart();
    // AVI has no presentation times, so no place for an offset either.
    if (videoStartUs != 0 && !avi)
        a << QStringLiteral("-itsoffset") << secondsText(videoStartUs);
    // Input 0 is the segment list and input 1 the source. The earlier -itsoffset belongs to the
    // segment list, which is the input that follows it. The picture is copied, while
    // plan.arguments bring the source's other streams. Global metadata comes from the source, and
    // the picture's stream metadata from the source's picture stream.
    a << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe")
      << QStringLiteral("0") << QStringLiteral("-i") << segmentList << QStringLiteral("-i") << input
      << QStringLiteral("-map") << QStringLiteral("0:v:0") << plan.arguments
      << QStringLiteral("-c:v:0") << QStringLiteral("copy") << QStringLiteral("-map_metadata")
      << QStringLiteral("1") << QStringLiteral("-map_metadata:s:v:0")
      << QStringLiteral("1:s:%1").arg(info.videoIndex) << QStringLiteral("-map_chapters")
      << QStringLiteral("1")
      // The source's tags name the program that encoded the source; the
      // result's picture was encoded here (the file's own tag is ffmpeg's).
      << QStringLiteral("-metadata") << QStringLiteral("encoder=")
      << QStringLiteral("-metadata:s:v:0") << QStringLiteral("encoder=");
    if (mp4 && codec == VideoCodec::H265) {
        // Apple's players open H.265 in MP4 only under this tag.
        a << QStringLiteral("-tag:v:0") << QStringLiteral("hvc1");
    }
    if (mp4) {
        // The rotation is brought into 0..359, so -90 becomes ((-90 % 360) + 360) % 360 = 270 and
        // 450 becomes 90.
        if (info.rotation != 0) {
            // The writer turns this tag back into the display matrix that
            // ffprobe reported for the source.
            a << QStringLiteral("-metadata:s:v:0")
              << QStringLiteral("rotate=%1").arg((info.rotation % 360 + 360) % 360);
        }
        // faststart moves the index to the front of the file after writing, so playback can begin
        // before the whole file is read.
        a << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    } else if (avi) {
        // AVI counts in frames: at the source's rate, or its writer doubles
        // the rate and fills every other place with an empty frame.
        a << QStringLiteral("-bsf:v:0") << QStringLiteral("h264_mp4toannexb");
        // -r is set only when the source's rate is known; otherwise the writer's own rate is used.
        if (info.frameRate.isValid())
            a << QStringLiteral("-r") << info.frameRate.text();
    }
    a << output;
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand resultTimesCommand(const QString &toolsDir, const QString &result)
{
    // v:0 is used because the joined result's picture is its first stream. Packet times and the
    // stream's time base are read without decoding a frame.
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("v:0"), QStringLiteral("-show_entries"),
             QStringLiteral("packet=pts,dts:stream=width,height,time_base:format=start_time"),
             QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-i"),
             result}};
}

} // namespace fl
