#include "pipeline/toolcommands.h"

#include "pipeline/frametimes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>

namespace fl {

namespace {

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
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y")};
}

QString scalerFlags()
{
    return QStringLiteral("flags=bicubic+accurate_rnd+full_chroma_int");
}

// Colour tags for the encoder: exactly what the source says, nothing where
// it says nothing.
QStringList colourTags(const MediaInfo &info)
{
    QStringList a;
    if (!info.colorPrimaries.isEmpty())
        a << QStringLiteral("-color_primaries") << info.colorPrimaries;
    if (!info.colorTransfer.isEmpty())
        a << QStringLiteral("-color_trc") << info.colorTransfer;
    if (!info.colorSpace.isEmpty())
        a << QStringLiteral("-colorspace") << info.colorSpace;
    if (!info.colorRange.isEmpty())
        a << QStringLiteral("-color_range") << info.colorRange;
    return a;
}

bool isMp4Family(const QString &extension)
{
    return extension == QLatin1String("mp4") || extension == QLatin1String("m4v") ||
           extension == QLatin1String("mov");
}

} // namespace

QString ToolCommand::displayText() const
{
    QString s = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString &a : arguments)
        s += QLatin1Char(' ') + quoted(a);
    return s;
}

QString toolPath(const QString &toolsDir, const QString &tool)
{
#ifdef Q_OS_WIN
    return toolsDir + QLatin1Char('/') + tool + QStringLiteral(".exe");
#else
    return toolsDir + QLatin1Char('/') + tool;
#endif
}

QString upscalerToolName(Upscaler upscaler)
{
    return upscaler == Upscaler::VulkanTool ? QStringLiteral("realesrgan-ncnn-vulkan")
                                            : QStringLiteral("frameloom-upscale");
}

ToolCommand probeCommand(const QString &toolsDir, const QString &input)
{
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
             QStringLiteral("json"), QStringLiteral("-show_format"),
             QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
             QStringLiteral("-i"), input}};
}

ToolCommand decodeCommand(const QString &toolsDir, const QString &input, const MediaInfo &info,
                          qint64 firstFrame)
{
    QString filters;
    if (firstFrame > 0)
        filters += QStringLiteral("select=gte(n\\,%1),").arg(firstFrame);
    // The report of each frame comes before any conversion, so it carries the
    // frame's own timestamp; a fixed size keeps every frame of the pipe the
    // same length should the stream change its size on the way.
    filters += QStringLiteral("showinfo,scale=w=%1:h=%2:in_color_matrix=%3:in_range=%4:%5,"
                              "format=rgb24")
                   .arg(info.width)
                   .arg(info.height)
                   .arg(info.scalerMatrix(), info.scalerRange(), scalerFlags());
    QStringList a = ffmpegStart();
    a << QStringLiteral("-loglevel") << QStringLiteral("info") << QStringLiteral("-noautorotate")
      << QStringLiteral("-i") << input << QStringLiteral("-map")
      << QStringLiteral("0:%1").arg(info.videoIndex) << QStringLiteral("-vf") << filters
      << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-f")
      << QStringLiteral("rawvideo") << QStringLiteral("pipe:1");
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand upscaleCommand(const QString &toolsDir, Upscaler upscaler, const QString &inFolder,
                           const QString &outFolder, int scale)
{
    return {toolPath(toolsDir, upscalerToolName(upscaler)),
            {QStringLiteral("-i"), inFolder, QStringLiteral("-o"), outFolder, QStringLiteral("-n"),
             QStringLiteral("realesr-animevideov3"), QStringLiteral("-s"), QString::number(scale),
             QStringLiteral("-f"), QStringLiteral("jpg")}};
}

EncodeSettings encodeSettingsFor(const QString &videoCodec, const MediaInfo &info,
                                 const QString &outputExtension)
{
    EncodeSettings s;
    s.videoCodec = videoCodec;
    s.inOrder = !isMp4Family(outputExtension.toLower());
    if (videoCodec != QLatin1String("libx264")) {
        // No quality scale: about 0.12 bits per enlarged pixel and frame.
        const double rate = info.frameRate.isValid() ? info.frameRate.value() : 25.0;
        s.bitsPerSecond = qint64(double(info.width) * 2 * double(info.height) * 2 * rate * 0.12);
    }
    return s;
}

ToolCommand encodeSegmentCommand(const QString &toolsDir, const QString &frameList,
                                 const MediaInfo &info, const EncodeSettings &settings,
                                 const QString &segment)
{
    // The pictures are JPEG (BT.601, full range); back to RGB, then to the
    // source's own matrix and range, so the colours look as they did.
    QString filters = QStringLiteral("scale=in_color_matrix=bt601:in_range=full:%1,format=rgb24,"
                                     "scale=out_color_matrix=%2:out_range=%3:%1")
                          .arg(scalerFlags(), info.scalerMatrix(), info.scalerRange());
    if (info.sampleAspect.isValid())
        filters += QStringLiteral(",setsar=%1").arg(info.sampleAspect.text());
    filters += QStringLiteral(",format=yuv420p");
    QStringList a = ffmpegStart();
    a << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe")
      << QStringLiteral("0") << QStringLiteral("-i") << frameList << QStringLiteral("-map")
      << QStringLiteral("0:v:0") << QStringLiteral("-vf") << filters << QStringLiteral("-fps_mode")
      << QStringLiteral("passthrough") << QStringLiteral("-enc_time_base:v") << QStringLiteral("-1")
      << QStringLiteral("-c:v") << settings.videoCodec;
    if (settings.videoCodec == QLatin1String("libx264"))
        a << QStringLiteral("-crf") << QString::number(settings.crf) << QStringLiteral("-preset")
          << QStringLiteral("medium");
    if (settings.inOrder)
        a << QStringLiteral("-bf") << QStringLiteral("0");
    else if (settings.bitsPerSecond > 0)
        a << QStringLiteral("-b:v") << QString::number(settings.bitsPerSecond);
    a << colourTags(info) << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-dn")
      << segment;
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

StreamPlan planOtherStreams(const MediaInfo &info, const QString &outputExtension)
{
    const QString ext = outputExtension.toLower();
    const bool mp4 = isMp4Family(ext);
    static const QStringList mp4Audio = {QStringLiteral("aac"),  QStringLiteral("mp3"),
                                         QStringLiteral("ac3"),  QStringLiteral("eac3"),
                                         QStringLiteral("alac"), QStringLiteral("opus"),
                                         QStringLiteral("mp2"),  QStringLiteral("flac")};
    static const QStringList aviAudio = {
        QStringLiteral("mp3"),       QStringLiteral("mp2"),       QStringLiteral("ac3"),
        QStringLiteral("aac"),       QStringLiteral("pcm_s16le"), QStringLiteral("pcm_u8"),
        QStringLiteral("pcm_s24le"), QStringLiteral("adpcm_ms"),  QStringLiteral("adpcm_ima_wav"),
        QStringLiteral("dts")};
    static const QStringList textSubtitles = {QStringLiteral("mov_text"), QStringLiteral("subrip"),
                                              QStringLiteral("srt"),      QStringLiteral("ass"),
                                              QStringLiteral("ssa"),      QStringLiteral("webvtt"),
                                              QStringLiteral("text")};

    // Pictures an MP4 file can show as its cover.
    static const QStringList coverCodecs = {QStringLiteral("mjpeg"), QStringLiteral("png"),
                                            QStringLiteral("bmp")};

    StreamPlan plan;
    int audioOut = 0;
    int subtitleOut = 0;
    int videoOut = 1; // the enlarged picture is the first
    for (const OtherStream &s : info.others) {
        const QString what = QStringLiteral("#%1 %2").arg(s.index).arg(s.codec);
        // Naming one stream's metadata turns off the copying of all others',
        // so each kept stream names its own (language, title, ...).
        auto keepMetadata = [&](const char *type, int out) {
            plan.arguments
                << QStringLiteral("-map_metadata:s:%1:%2").arg(QLatin1String(type)).arg(out)
                << QStringLiteral("1:s:%1").arg(s.index);
        };
        switch (s.kind) {
        case OtherStream::Audio: {
            plan.arguments << QStringLiteral("-map") << QStringLiteral("1:%1").arg(s.index);
            keepMetadata("a", audioOut);
            const bool fits = mp4 ? mp4Audio.contains(s.codec) : aviAudio.contains(s.codec);
            const QString codecOption = QStringLiteral("-c:a:%1").arg(audioOut++);
            if (fits) {
                plan.arguments << codecOption << QStringLiteral("copy");
            } else {
                // Kept, in a form the container can hold.
                plan.arguments << codecOption
                               << (mp4 ? QStringLiteral("aac") : QStringLiteral("libmp3lame"))
                               << QStringLiteral("-b:a:%1").arg(audioOut - 1)
                               << QStringLiteral("256k");
            }
            break;
        }
        case OtherStream::Subtitle:
            if (mp4 && textSubtitles.contains(s.codec)) {
                plan.arguments << QStringLiteral("-map") << QStringLiteral("1:%1").arg(s.index);
                keepMetadata("s", subtitleOut);
                plan.arguments << QStringLiteral("-c:s:%1").arg(subtitleOut++)
                               << QStringLiteral("mov_text");
            } else {
                plan.dropped << QStringLiteral("subtitles ") + what;
            }
            break;
        case OtherStream::Data:
            // Time codes and similar: carried where the container knows them.
            if (mp4 && s.codec == QLatin1String("tmcd"))
                break; // the MP4 writer makes its own
            // MP4 keeps its chapters in a text track of its own; they are
            // copied as chapters, and the writer makes the track again.
            if (s.codec == QLatin1String("bin_data") && info.chapterCount > 0)
                break;
            plan.dropped << QStringLiteral("data ") + what;
            break;
        case OtherStream::Attachment:
            plan.dropped << QStringLiteral("attachment ") + what;
            break;
        case OtherStream::Cover:
            if (mp4 && coverCodecs.contains(s.codec)) {
                // Copied as it is, and marked as the cover again.
                plan.arguments << QStringLiteral("-map") << QStringLiteral("1:%1").arg(s.index);
                keepMetadata("v", videoOut);
                plan.arguments << QStringLiteral("-c:v:%1").arg(videoOut) << QStringLiteral("copy")
                               << QStringLiteral("-disposition:v:%1").arg(videoOut)
                               << QStringLiteral("attached_pic");
                ++videoOut;
            } else {
                plan.dropped << QStringLiteral("picture ") + what;
            }
            break;
        case OtherStream::Picture:
            plan.dropped << QStringLiteral("picture ") + what;
            break;
        }
    }
    if (!mp4 && info.chapterCount > 0)
        plan.dropped << QStringLiteral("chapters");
    return plan;
}

ToolCommand joinCommand(const QString &toolsDir, const QString &segmentList, const QString &input,
                        const MediaInfo &info, const StreamPlan &plan, qint64 videoStartUs,
                        const QString &output)
{
    const QString ext = QFileInfo(output).suffix().toLower();
    const bool mp4 = isMp4Family(ext);
    QStringList a = ffmpegStart();
    // AVI has no presentation times, so no place for an offset either.
    if (videoStartUs != 0 && mp4)
        a << QStringLiteral("-itsoffset") << secondsText(videoStartUs);
    a << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe")
      << QStringLiteral("0") << QStringLiteral("-i") << segmentList << QStringLiteral("-i") << input
      << QStringLiteral("-map") << QStringLiteral("0:v:0") << plan.arguments
      << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-map_metadata")
      << QStringLiteral("1") << QStringLiteral("-map_metadata:s:v:0")
      << QStringLiteral("1:s:%1").arg(info.videoIndex) << QStringLiteral("-map_chapters")
      << QStringLiteral("1");
    if (mp4) {
        if (info.rotation != 0) {
            // The writer turns this tag back into the display matrix that
            // ffprobe reported for the source.
            a << QStringLiteral("-metadata:s:v:0")
              << QStringLiteral("rotate=%1").arg((info.rotation % 360 + 360) % 360);
        }
        a << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    } else {
        // AVI counts in frames: at the source's rate, or its writer doubles
        // the rate and fills every other place with an empty frame.
        a << QStringLiteral("-bsf:v") << QStringLiteral("h264_mp4toannexb");
        if (info.frameRate.isValid())
            a << QStringLiteral("-r") << info.frameRate.text();
    }
    a << output;
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand verifyCommand(const QString &toolsDir, const QString &result)
{
    return {toolPath(toolsDir, QStringLiteral("ffprobe")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
             QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets,width,height"),
             QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-i"),
             result}};
}

QString chooseVideoEncoderFromList(const QString &encodersOutput)
{
    static const QRegularExpression openh264(QStringLiteral("^\\s*V\\S*\\s+libopenh264\\s"),
                                             QRegularExpression::MultilineOption);
    return openh264.match(encodersOutput).hasMatch() ? QStringLiteral("libopenh264")
                                                     : QStringLiteral("libx264");
}

QString chooseVideoEncoder(const QString &toolsDir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(toolPath(toolsDir, QStringLiteral("ffmpeg")),
            {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    if (!p.waitForStarted(5000))
        return chooseVideoEncoderFromList({});
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return chooseVideoEncoderFromList({});
    }
    return chooseVideoEncoderFromList(QString::fromLocal8Bit(p.readAll()));
}

} // namespace fl
