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
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

} // namespace fl::test
