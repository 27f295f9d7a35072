#include "pipeline/previewcommands.h"

namespace fl {

namespace {

// The scaler's flags as the job runner's decoder uses them, so the frame
// shown is the frame the run would enlarge.
QString scalerFlags()
{
    return QStringLiteral("flags=bicubic+accurate_rnd+full_chroma_int");
}

// One PNG file of the filter output `label`. "-update 1" makes the image
// writer take the name literally: a '%' in the temporary folder's path is
// not a frame-number pattern.
QStringList pictureOutput(const QString &label, const QString &file)
{
    return {QStringLiteral("-map"),
            QStringLiteral("[%1]").arg(label),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-update"),
            QStringLiteral("1"),
            file};
}

} // namespace

ToolCommand previewDecodeCommand(const QString &toolsDir, const QString &input,
                                 const MediaInfo &info, double seconds, int scale,
                                 const QString &sourcePng, const QString &bicubicPng)
{
    // Unlike the run's decoder, the frame is turned upright (no
    // -noautorotate): the preview shows it as a player would, and the
    // run's result carries the source's rotation too.
    const QString graph =
        QStringLiteral("[0:%1]scale=in_color_matrix=%2:in_range=%3:%4,format=rgb24,"
                       "split[source][wide];"
                       "[wide]scale=w=iw*%5:h=ih*%5:%4,format=rgb24[bicubic]")
            .arg(info.videoIndex)
            .arg(info.scalerMatrix(), info.scalerRange(), scalerFlags())
            .arg(scale);
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                  QStringLiteral("-loglevel"), QStringLiteral("error")};
    // Seeking before the input jumps to the key frame before the position and
    // decodes from there, dropping the frames before it: fast and exact.
    a << QStringLiteral("-ss") << QString::number(std::max(0.0, seconds), 'f', 6)
      << QStringLiteral("-i") << input << QStringLiteral("-filter_complex") << graph
      << pictureOutput(QStringLiteral("source"), sourcePng)
      << pictureOutput(QStringLiteral("bicubic"), bicubicPng);
    return {toolPath(toolsDir, QStringLiteral("ffmpeg")), a};
}

ToolCommand upscaleFileCommand(const QString &toolsDir, UpscalerTool upscaler, const QString &inFile,
                               const QString &outFile, int scale, UpscalePrecision precision)
{
    // The run's command, on one file, written as PNG.
    ToolCommand c = upscaleCommand(toolsDir, upscaler, inFile, outFile, scale, precision);
    c.arguments[c.arguments.indexOf(QStringLiteral("-f")) + 1] = QStringLiteral("png");
    return c;
}

} // namespace fl
