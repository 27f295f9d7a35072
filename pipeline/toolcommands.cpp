#include "pipeline/toolcommands.h"

#include <QDir>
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

const QString kFramePattern = QStringLiteral("/frame%08d.jpg");

// ffmpeg reads '%' in a frame pattern as a format; the folder's own '%'
// characters are doubled so they stay plain characters.
QString framePattern(const QString &folder)
{
    QString f = folder;
    f.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return f + kFramePattern;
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

ToolCommand decodeCommand(const QString &toolsDir, const QString &input, const QString &inFramesDir)
{
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")),
            {QStringLiteral("-i"), input, QStringLiteral("-qscale:v"), QStringLiteral("1"),
             QStringLiteral("-qmin"), QStringLiteral("1"), QStringLiteral("-qmax"),
             QStringLiteral("1"), QStringLiteral("-vsync"), QStringLiteral("0"),
             framePattern(inFramesDir)}};
}

ToolCommand upscaleCommand(const QString &toolsDir, const QString &inFramesDir,
                           const QString &outFramesDir)
{
    return {toolPath(toolsDir, QStringLiteral("realesrgan-ncnn-vulkan")),
            {QStringLiteral("-i"), inFramesDir, QStringLiteral("-o"), outFramesDir,
             QStringLiteral("-n"), QStringLiteral("realesr-animevideov3"), QStringLiteral("-s"),
             QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("jpg")}};
}

ToolCommand encodeCommand(const QString &toolsDir, const QString &outFramesDir,
                          const QString &input, const QString &output, const QString &videoCodec,
                          const FrameRate &rate)
{
    // -y: the runner removes a stale output before every encode; should that
    // removal fail, ffmpeg must not stop to ask on a standard input nobody
    // answers.
    QStringList a{QStringLiteral("-y")};
    // The frames carry the source's rate; without it ffmpeg reads them at 25
    // per second and the video drifts away from its audio.
    if (rate.isKnown())
        a << QStringLiteral("-framerate") << rate.text;
    a << QStringLiteral("-i") << framePattern(outFramesDir) << QStringLiteral("-i") << input
      << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
      << QStringLiteral("1:a:0?") << QStringLiteral("-c:a") << QStringLiteral("copy")
      << QStringLiteral("-c:v") << videoCodec << QStringLiteral("-r")
      << (rate.isKnown() ? rate.text : QStringLiteral("23.98")) << QStringLiteral("-pix_fmt")
      << QStringLiteral("yuv420p") << output;
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

QString exactFrameRate(const QString &reported)
{
    QString r = reported.trimmed();
    double scale = 1;
    if (r.endsWith(QLatin1Char('k'))) {
        r.chop(1);
        scale = 1000;
    }
    bool ok = false;
    const double value = r.toDouble(&ok) * scale;
    if (!ok || !(value > 0) || value > 1e6)
        return {};
    const double whole = std::round(value);
    if (std::fabs(value - whole) < 0.005)
        return QString::number(qint64(whole));
    // ffmpeg shows N*1000/1001 rounded to two decimals (29.97, 23.98, 59.94).
    const double ntsc = std::round(value * 1.001);
    if (ntsc >= 1 && std::fabs(ntsc * 1000.0 / 1001.0 - value) < 0.006)
        return QString::number(qint64(ntsc) * 1000) + QStringLiteral("/1001");
    // Any other rate: the shown value as a fraction of hundredths.
    const qint64 hundredths = qint64(std::llround(value * 100));
    return QString::number(hundredths) + QStringLiteral("/100");
}

FrameRate frameRateFromDecoderOutput(const QStringList &lines)
{
    // Input streams ("Stream #0:1[0x2](und): Video: ..."), which of them
    // ffmpeg decodes ("Stream #0:1 -> #0:0 ..."), both from its report.
    static const QRegularExpression streamLine(
        QStringLiteral("^\\s*Stream #0:(\\d+)\\S*:\\s*Video:(.*)$"));
    static const QRegularExpression mappingLine(QStringLiteral("^\\s*Stream #0:(\\d+) -> #0:0"));
    static const QRegularExpression fps(QStringLiteral(",\\s*([0-9.]+k?) fps"));
    static const QRegularExpression tbr(QStringLiteral(",\\s*([0-9.]+k?) tbr"));

    QList<QPair<int, QString>> videoStreams; // stream index, rate
    int mapped = -1;
    bool inInput = false;
    bool inMapping = false;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Input #0"))) {
            inInput = true;
            continue;
        }
        if (line.startsWith(QStringLiteral("Output #")) ||
            line.startsWith(QStringLiteral("Input #"))) {
            inInput = false;
            inMapping = false;
            continue;
        }
        if (line.startsWith(QStringLiteral("Stream mapping:"))) {
            inInput = false;
            inMapping = true;
            continue;
        }
        if (inInput) {
            const auto m = streamLine.match(line);
            if (!m.hasMatch() || line.contains(QStringLiteral("(attached pic)")))
                continue;
            const QString rest = m.captured(2);
            auto r = fps.match(rest);
            if (!r.hasMatch())
                r = tbr.match(rest);
            videoStreams.append({m.captured(1).toInt(), r.hasMatch() ? r.captured(1) : QString()});
        } else if (inMapping && mapped < 0) {
            const auto m = mappingLine.match(line);
            if (m.hasMatch())
                mapped = m.captured(1).toInt();
        }
    }
    QString reported;
    for (const auto &s : videoStreams) {
        if (s.first == mapped) {
            reported = s.second;
            break;
        }
    }
    if (reported.isEmpty() && !videoStreams.isEmpty())
        reported = videoStreams.first().second;
    return {exactFrameRate(reported)};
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
