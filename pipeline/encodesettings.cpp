#include "pipeline/encodesettings.h"
#include "platform/childprocess.h"

#include "pipeline/toolcommands.h"

#include <QProcess>
#include <QRegularExpression>

namespace fl {
namespace {

// CRF and preset of each codec and quality, for what the upscaler draws
// (flat areas, clean lines, fine grain it invents), measured with
// `bench_pipeline --codecs` on a drawn clip and a panned photograph, x2 to
// 1280x720. Against H.264 High (CRF 17): H.265 at CRF 19 is 67 % (drawn) and
// 73 % (photograph) of its size at -0.5 and -0.1 dB PSNR-Y; AV1 at CRF 28,
// preset 6, 48 % and 27 % at +0.4 and -1.1 dB. Each step down is about
// 1.5-2 dB and 55-65 % of the size. SVT-AV1's preset 6 costs twice preset
// 8's time and gains 0.5-1 dB at the same size; it stays far below the
// upscaler's time.
struct QualityStep
{
    VideoCodec codec;
    Quality quality;
    int crf;
    const char *preset;
};
constexpr QualityStep kQualitySteps[] = {
    {VideoCodec::H264, Quality::High, 17, "medium"},
    {VideoCodec::H264, Quality::Balanced, 20, "medium"},
    {VideoCodec::H264, Quality::Small, 23, "medium"},
    {VideoCodec::H265, Quality::High, 19, "medium"},
    {VideoCodec::H265, Quality::Balanced, 22, "medium"},
    {VideoCodec::H265, Quality::Small, 25, "medium"},
    {VideoCodec::AV1, Quality::High, 28, "6"},
    {VideoCodec::AV1, Quality::Balanced, 34, "6"},
    {VideoCodec::AV1, Quality::Small, 40, "6"},
};

// OpenH264 has no quality scale: bits per enlarged pixel and frame.
double openH264BitsPerPixel(Quality quality)
{
    switch (quality) {
    case Quality::High:
        break;
    case Quality::Balanced:
        return 0.08;
    case Quality::Small:
        return 0.05;
    }
    return 0.12;
}

bool listsEncoder(const QString &encodersOutput, const QString &name)
{
    // " V....D libx264   libx264 H.264 ...": the name is the second word of
    // a line whose flags begin with V; a mention in a description is no entry.
    const QRegularExpression line(QStringLiteral("^\\s*V\\S*\\s+") +
                                      QRegularExpression::escape(name) + QStringLiteral("\\s"),
                                  QRegularExpression::MultilineOption);
    return line.match(encodersOutput).hasMatch();
}

} // namespace

EncoderSupport EncoderSupport::fromList(const QString &encodersOutput)
{
    EncoderSupport s;
    s.known = encodersOutput.contains(QLatin1String("V....")) ||
              encodersOutput.contains(QLatin1String("Encoders:"));
    s.x264 = listsEncoder(encodersOutput, QStringLiteral("libx264"));
    s.openh264 = listsEncoder(encodersOutput, QStringLiteral("libopenh264"));
    s.x265 = listsEncoder(encodersOutput, QStringLiteral("libx265"));
    s.svtAv1 = listsEncoder(encodersOutput, QStringLiteral("libsvtav1"));
    return s;
}

EncoderSupport EncoderSupport::ask(const QString &toolsDir)
{
    QProcess p;
    makeToolProcess(p);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(toolPath(toolsDir, QStringLiteral("ffmpeg")),
            {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    if (!p.waitForStarted(5000))
        return {};
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return fromList(QString::fromLocal8Bit(p.readAll()));
}

QString EncoderSupport::encoderFor(VideoCodec codec) const
{
    if (!known) {
        switch (codec) {
        case VideoCodec::H264:
            return QStringLiteral("libx264");
        case VideoCodec::H265:
            return QStringLiteral("libx265");
        case VideoCodec::AV1:
            return QStringLiteral("libsvtav1");
        }
    }
    switch (codec) {
    case VideoCodec::H264:
        // x264 keeps more of the picture per bit; OpenH264 is what builds
        // without GPL encoders have.
        return x264 ? QStringLiteral("libx264")
                    : (openh264 ? QStringLiteral("libopenh264") : QString());
    case VideoCodec::H265:
        return x265 ? QStringLiteral("libx265") : QString();
    case VideoCodec::AV1:
        return svtAv1 ? QStringLiteral("libsvtav1") : QString();
    }
    return {};
}

QStringList EncodeSettings::arguments() const
{
    QStringList a{QStringLiteral("-c:v"), encoder};
    if (bitsPerSecond > 0) {
        a << QStringLiteral("-b:v") << QString::number(bitsPerSecond);
    } else {
        a << QStringLiteral("-crf") << QString::number(crf);
        if (!preset.isEmpty())
            a << QStringLiteral("-preset") << preset;
    }
    if (encoder == QLatin1String("libx265")) {
        QString params = QStringLiteral("log-level=error");
        if (!hdr.x265Params().isEmpty())
            params += QLatin1Char(':') + hdr.x265Params();
        a << QStringLiteral("-x265-params") << params;
    }
    if (encoder == QLatin1String("libsvtav1") && !hdr.svtAv1Params().isEmpty())
        a << QStringLiteral("-svtav1-params") << hdr.svtAv1Params();
    if (inOrder)
        a << QStringLiteral("-bf") << QStringLiteral("0");
    // The encoder picks its level from the rate it is told; without this it
    // is told the time base's rate (12,800 frames a second for many MP4s) and
    // declares a level that players with hardware decoders refuse. Frames
    // keep their own times (passthrough, the input's time base).
    if (frameRate.isValid() && frameRate.value() <= 1000)
        a << QStringLiteral("-r") << frameRate.text();
    return a;
}

EncodeSettings encodeSettingsFor(VideoCodec codec, Quality quality, const QString &encoder,
                                 const MediaInfo &info, int scale, const QString &container)
{
    EncodeSettings s;
    s.codec = codec;
    s.encoder = encoder;
    s.frameRate = info.frameRate;
    s.colours = resultColours(info, scale);
    if (codec != VideoCodec::H264 && (info.bitDepth > 8 || info.isHdr()))
        s.pixelFormat = QStringLiteral("yuv420p10le");
    if (info.isHdr())
        s.hdr = info.hdr;
    // AVI stores no presentation times: frames must come in the order shown.
    s.inOrder = container.compare(QLatin1String("avi"), Qt::CaseInsensitive) == 0;
    for (const QualityStep &step : kQualitySteps) {
        if (step.codec == codec && step.quality == quality) {
            s.crf = step.crf;
            s.preset = QString::fromLatin1(step.preset);
        }
    }
    if (encoder == QLatin1String("libopenh264")) {
        const double rate = info.frameRate.isValid() ? info.frameRate.value() : 25.0;
        s.bitsPerSecond = qint64(double(info.width) * scale * double(info.height) * scale * rate *
                                 openH264BitsPerPixel(quality));
        s.preset.clear();
    }
    return s;
}

QString videoCodecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H265:
        return QStringLiteral("H265");
    case VideoCodec::AV1:
        return QStringLiteral("AV1");
    case VideoCodec::H264:
        break;
    }
    return QStringLiteral("H264");
}

QString qualityName(Quality quality)
{
    switch (quality) {
    case Quality::Balanced:
        return QStringLiteral("Balanced");
    case Quality::Small:
        return QStringLiteral("Small");
    case Quality::High:
        break;
    }
    return QStringLiteral("High");
}

bool videoCodecFromName(const QString &name, VideoCodec *codec)
{
    for (VideoCodec c : {VideoCodec::H264, VideoCodec::H265, VideoCodec::AV1}) {
        if (name.compare(videoCodecName(c), Qt::CaseInsensitive) == 0) {
            *codec = c;
            return true;
        }
    }
    return false;
}

bool qualityFromName(const QString &name, Quality *quality)
{
    for (Quality q : {Quality::High, Quality::Balanced, Quality::Small}) {
        if (name.compare(qualityName(q), Qt::CaseInsensitive) == 0) {
            *quality = q;
            return true;
        }
    }
    return false;
}

} // namespace fl
