#pragma once

// What the tests with the real ffmpeg and upscaler share: the tools folder
// the build fills, running a tool, and ffprobe's report of a file.
#include <QByteArray>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cmath>

namespace fl::test {

// The tools folder beside the built program: ffmpeg, ffprobe, both upscalers.
inline QString binTools()
{
    return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/realesrgan");
}

// The first of the tools a whole run needs that the tools folder lacks, or
// nothing.
inline QString missingRealTool()
{
    for (const char *tool : {"ffmpeg", "ffprobe", "frameloom-upscale"}) {
        const QString path = binTools() + QLatin1Char('/') + QLatin1String(tool);
        if (!QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// Runs a program to its end (at most ten minutes); true when it exited with
// 0. What it wrote goes to `out` and `err`; on failure its last words are
// also a warning of the test.
inline bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                QByteArray *err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    const QByteArray errors = p.readAllStandardError();
    if (err)
        *err = errors;
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')),
                 errors.right(2000).constData());
    return ok;
}

// The system's ffmpeg, quiet but for errors, overwriting its output.
inline bool ffmpeg(const QStringList &args)
{
    return run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
}

// ffprobe's report of a file: its format, streams and chapters.
inline QJsonObject ffprobe(const QString &path, const QStringList &extra = {})
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        QStringList{"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                    "-show_chapters"} +
            extra + QStringList{path},
        &out);
    return QJsonDocument::fromJson(out).object();
}

// Presentation times of the first picture stream's frames in seconds, in
// order (AVI stores none: the decoder's best guess).
inline QList<double> presentationTimes(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
        &out);
    // A line per frame: its time, then (after a comma) any side data.
    QList<double> times;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray time = line.split(',').first().trimmed();
        if (!time.isEmpty())
            times << time.toDouble();
    }
    return times;
}

// The streams of one type ("video", "audio", ...) in a report, in order.
inline QList<QJsonObject> streams(const QJsonObject &report, const QString &type)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : report.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            out << v.toObject();
    return out;
}

// The picture's frames, each at its time in seconds from the file's start
// (NaN where the file gives a frame no time), in the order shown.
inline QList<double> frameTimes(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp_time:format=start_time", "-print_format", "json", path},
        &out);
    const QJsonObject report = QJsonDocument::fromJson(out).object();
    const double start =
        report.value("format").toObject().value("start_time").toString().toDouble();
    QList<double> times;
    for (const QJsonValue &v : report.value("frames").toArray()) {
        const QJsonValue t = v.toObject().value("best_effort_timestamp_time");
        times << (t.isString() ? t.toString().toDouble() - start : std::nan(""));
    }
    return times;
}

// Empty when the result shows as many frames as the source, each within a
// millisecond of the source's, counted from the first frame: a file type may
// begin its clock elsewhere (Matroska plays the AAC encoder's priming that an
// MP4 edit list skips); where the picture is against the sound is judged by
// soundAfterPicture. A source frame without a time (the last frame of a small
// MPEG program stream has none) is due one frame after the one before it; a
// result frame without a time is a fault.
inline QString timingFault(const QList<double> &source, const QList<double> &result,
                           double frameSeconds)
{
    if (source.isEmpty() || std::isnan(source.first()))
        return QStringLiteral("the source shows no frames");
    if (result.size() != source.size())
        return QStringLiteral("%1 frames instead of %2").arg(result.size()).arg(source.size());
    if (std::isnan(result.first()))
        return QStringLiteral("frame 0 has no time");
    double expected = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        expected = std::isnan(source.at(i)) ? expected + frameSeconds : source.at(i);
        const double got = result.at(i) - result.first() + source.first();
        if (std::isnan(got) || std::fabs(got - expected) >= 0.001)
            return QStringLiteral("frame %1 at %2 s instead of %3 s")
                .arg(i)
                .arg(got, 0, 'f', 6)
                .arg(expected, 0, 'f', 6);
    }
    return {};
}

// Seconds from the first frame shown to where sound track `track` is first
// heard, as ffmpeg decodes and plays the file: the track's sound must begin
// with at least 20 ms of silence. It judges what a viewer hears against what
// they see, whatever a file type does with an encoder's priming. NaN when
// either is not found.
inline double soundAfterPicture(const QString &path, int track)
{
    QByteArray err;
    run(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostdin", "-nostats", "-i", path, "-filter_complex",
         QStringLiteral("[0:v:0]showinfo[v];[0:a:%1]silencedetect=noise=-30dB:duration=0.02[a]")
             .arg(track),
         "-map", "[v]", "-map", "[a]", "-f", "null", "-"},
        nullptr, &err);
    static const QRegularExpression frame(
        QStringLiteral("n: *0 pts: *-?\\d+ +pts_time:(-?[0-9.]+)"));
    static const QRegularExpression heard(QStringLiteral("silence_end: (-?[0-9.]+)"));
    const QString text = QString::fromUtf8(err);
    const auto f = frame.match(text), h = heard.match(text);
    return f.hasMatch() && h.hasMatch() ? h.captured(1).toDouble() - f.captured(1).toDouble()
                                        : std::nan("");
}

} // namespace fl::test
