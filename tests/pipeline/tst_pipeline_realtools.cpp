// The whole pipeline with the real ffmpeg and the real upscaler, judged the
// way a user would judge the results: with ffprobe (streams, timestamps,
// durations, tags) and by looking at the picture (the result shrunk back to
// the source's size must match the source; colours must not shift).
#include "pipeline/fileops.h"
#include "pipeline/jobrunner.h"
#include "pipeline/mediainfo.h"
#include "realrun.h"
#include "upscaler/vulkanprobe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace fl;
using namespace fl::test;

namespace {

// Luma PSNR of the result shrunk back to the source's size against the source.
double pictureMatch(const QString &result, const QString &source, int width, int height)
{
    // Input 0 is the result and input 1 the source; the result is scaled down with area averaging
    // to the given size and fed with the source into the psnr filter, which prints its summary on
    // stderr at info level, so stderr is captured and stdout is not.
    QByteArray err;
    run("ffmpeg",
        {"-v", "info", "-i", result, "-i", source, "-lavfi",
         QString("[0:v]scale=%1:%2:flags=area[a];[a][1:v]psnr").arg(width).arg(height), "-f",
         "null", "-"},
        nullptr, &err);
    // The character class also takes the letters of "inf", so the value for identical pictures is
    // captured as well as a number.
    static const QRegularExpression y("PSNR y:([0-9.inf]+)");
    const auto m = y.match(QString::fromUtf8(err));
    // When no summary line is found the result is 0, which fails every threshold the callers
    // check.
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

// The mean colour of the first frame, read with the given colour matrix.
QList<double> meanColour(const QString &path, const QString &matrix)
{
    // Decodes only the first frame and converts it to packed rgb24, reading the YUV with the given
    // matrix in limited range. The raw bytes on stdout are three per pixel: R, G, B.
    QByteArray out;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-frames:v", "1", "-vf",
         QString("scale=in_color_matrix=%1:in_range=limited:flags=bicubic+accurate_rnd+"
                 "full_chroma_int,format=rgb24")
             .arg(matrix),
         "-f", "rawvideo", "-"},
        &out);
    QList<double> mean{0, 0, 0};
    // Pixel count: for a 320x180 frame, 172800 bytes give 57600 pixels.
    const qsizetype n = out.size() / 3;
    // Byte i belongs to channel i % 3, so each channel's values are summed separately.
    for (qsizetype i = 0; i < out.size(); ++i)
        mean[i % 3] += quint8(out.at(i));
    // The max with 1 keeps an empty output from dividing by zero; the means then stay 0.
    for (double &m : mean)
        m /= double(std::max<qsizetype>(n, 1));
    return mean;
}

} // namespace

// Each slot builds a clip with ffmpeg, runs it through a RealRun with the real tools, and then
// judges the output with ffprobe or with the picture helpers above.
class TestPipelineRealTools : public QObject
{
    Q_OBJECT
private slots:
    // Runs before any test slot, so a missing tool fails the whole case at once instead of every
    // test separately.
    void initTestCase()
    {
        const QString missing = missingRealTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing + " is missing: run scripts/setup"));
    }

    void copyWithSoundLooksLikeItsSource()
    {
        RealRun r;
        const QString clip = r.clip("clip one.mp4");
        // 96x64 at 30 fps for 1 second gives 30 frames, and -shortest ends the file with the
        // shorter of the two streams.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30:duration=1", "-f",
                        "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.copyOf("clip one.mp4");
        // -count_frames makes ffprobe decode the stream and report nb_read_frames, which ffprobe's
        // JSON holds as a string; hence the string comparisons below.
        const QJsonObject report = ffprobe(result, {"-count_frames"});
        const QJsonObject video = streams(report, "video").value(0);
        QCOMPARE(video.value("codec_name").toString(), QString("h264"));
        // 192x128 is twice 96x64 on each side, the enlargement this run produces.
        QCOMPARE(video.value("width").toInt(), 192);
        QCOMPARE(video.value("height").toInt(), 128);
        QCOMPARE(video.value("nb_read_frames").toString(), QString("30"));
        QCOMPARE(video.value("r_frame_rate").toString(), QString("30/1"));
        QCOMPARE(streams(report, "audio").size(), 1);
        // The picture, not only its size: shrunk back, it is the source.
        // Measured ~32 dB; a garbled picture gives ~10 dB.
        const double match = pictureMatch(result, clip, 96, 64);
        QVERIFY2(match > 26, qPrintable(QString::number(match)));
        // Nothing the run made for itself may remain in the box once it is done.
        QCOMPARE(r.box.leftovers(), QStringList{});
    }

    void encodeKeepsWhatTheUpscalerDrew()
    {
        // The result against the upscaler's own frames: the encoder must not
        // throw away what the enlargement added (>= 40 dB). A tools folder
        // whose upscaler keeps a copy of what it drew.
        RealRun r;
        // A private tools folder, so that only the upscaler is swapped for a wrapper and the rest
        // are the real tools.
        const QString tools = r.box.root.path() + "/keeping tools";
        const QString kept = r.box.root.path() + "/kept";
        QDir().mkpath(tools);
        QDir().mkpath(kept);
        // Each real tool is linked by its canonical path, so the links reach the files themselves
        // and not another link.
        for (const char *tool : {"ffmpeg", "ffprobe", "models"})
            QVERIFY(QFile::link(QFileInfo(binTools() + "/" + tool).canonicalFilePath(),
                                tools + "/" + tool));
        // The wrapper passes every argument to the real upscaler and exits with its status if it
        // fails. Otherwise it copies the JPEG frames from its fourth argument, which is the output
        // folder when the call begins "-i in -o out" as in coloursAndTagsAreKept, into the kept
        // folder.
        writeFile(tools + "/frameloom-upscale",
                  "#!/bin/sh\n'" + (binTools() + "/frameloom-upscale").toUtf8() +
                      "' \"$@\" || exit $?\ncp \"$4\"/*.jpg '" + kept.toUtf8() + "'/\n");
        // Without the owner execute bit the wrapper could not be started.
        QFile::setPermissions(tools + "/frameloom-upscale",
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        r.useTools(tools);
        const QString clip = r.clip("detail.mp4");
        // The mandelbrot picture is full of fine detail, and -crf 10 keeps it in the source; 0.4 s
        // at 25 fps gives 10 frames.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=128x96:rate=25,format=yuv420p", "-t",
                        "0.4", "-c:v", "libx264", "-crf", "10", clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        // 10 kept JPEGs means every frame went through the wrapper once.
        QCOMPARE(QDir(kept).entryList(QDir::Files).size(), 10);
        QByteArray err;
        // The kept frames are read as a 25 fps image sequence, so frame n of the result is
        // measured against JPEG n.
        run("ffmpeg",
            {"-v", "info", "-i", r.copyOf("detail.mp4"), "-framerate", "25", "-i",
             kept + "/frame%08d.jpg", "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"},
            nullptr, &err);
        static const QRegularExpression y("PSNR y:([0-9.]+)");
        const double db = y.match(QString::fromUtf8(err)).captured(1).toDouble();
        QVERIFY2(db >= 40, qPrintable(QString::number(db)));
    }

    void replacesAnAviWithoutSound()
    {
        RealRun r;
        // ResizeOriginal puts the result in the original's place; with the recycle bin off,
        // nothing is moved aside.
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        const QString clip = r.clip("CLIP.AVI");
        // 64x48 at 30 fps for 0.5 s gives 15 frames, with no audio stream at all.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=0.5", "-c:v",
                        "mpeg4", clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QJsonObject report = ffprobe(clip, {"-count_frames"});
        // The replacement must still be an AVI even though the name's extension is in upper case.
        QCOMPARE(report.value("format").toObject().value("format_name").toString(), QString("avi"));
        const QJsonObject video = streams(report, "video").value(0);
        QCOMPARE(video.value("width").toInt(), 128);
        QCOMPARE(video.value("nb_read_frames").toString(), QString("15"));
        // Hidden files are listed too, so no temporary or partial file may be left beside the
        // replaced one.
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden), QStringList{"CLIP.AVI"});
    }

    // Resize Original while the user saves a newer video under the
    // original's name (as a downloader does: written beside it, renamed over
    // it) just before the result is placed: the newer video stays, byte for
    // byte, and the enlargement of the old one is kept as a copy beside it.
    void newerVideoSavedDuringTheRunIsKept()
    {
        // FileOps whose copy renames the pending download over the original on its first call
        // only, then does the normal copy.
        struct SavesNewerVideo : FileOps
        {
            QString download, original;
            // The rename comes before the base copy, so the source is replaced at the last moment
            // before the result is placed.
            bool copy(const QString &from, const QString &to, OsError *e) override
            {
                // As `mv` does: one rename over the original.
                if (!download.isEmpty() &&
                    std::rename(QFile::encodeName(download).constData(),
                                QFile::encodeName(original).constData()) != 0)
                    qWarning("the newer video could not be saved");
                // Clearing the download makes every later copy a plain one and keeps the rename
                // from being tried twice.
                download.clear();
                return FileOps::copy(from, to, e);
            }
        } ops;
        RealRun r;
        // ops is declared before r, so it is destroyed after r and outlives the runner that holds
        // its address.
        r.runner->setFileOps(&ops);
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        const QString clip = r.clip("clip.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=0.5", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", clip}));
        // A copy of the old source, since the clip's own path will hold the newer video by the
        // end.
        const QString old = r.box.root.path() + "/old.mp4";
        QVERIFY(QFile::copy(clip, old));
        // The download lies beside the original under a .part name until the rename.
        ops.download = r.box.videos + "/clip.mp4.part";
        ops.original = clip;
        // -f mp4 is needed because ffmpeg cannot pick a muxer from the .part extension. 80x60 and
        // 10 frames make this video easy to tell apart from the old one.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=80x60:rate=25", "-t", "0.4", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", "-f", "mp4", ops.download}));
        // Read before the run, because the rename moves this file away.
        const QByteArray newer = readAll(ops.download);
        r.list.append(clip);
        QVERIFY(r.runAll());
        // The run must notice that the source changed under it and fail instead of overwriting the
        // newer video.
        QCOMPARE(statusOf(r.model, 0), QString("Failed"));
        QCOMPARE(r.model.video(0).failure.cause, Cause::SourceChanged);
        QCOMPARE(readAll(clip), newer);
        const QString kept = r.copyOf("clip.mp4");
        QCOMPARE(r.model.video(0).failure.keptResult, kept);
        // Exactly the newer original and one kept copy remain; the .part name has gone with the
        // rename.
        QCOMPARE(QDir(r.box.videos).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"clip (2).mp4", "clip.mp4"}));
        // The copy is the old video enlarged.
        const QJsonObject video = streams(ffprobe(kept, {"-count_frames"}), "video").value(0);
        // 128 wide and 15 frames are the old 64x48, 15-frame clip doubled; the newer video would
        // give 160 wide and 10 frames.
        QCOMPARE(video.value("width").toInt(), 128);
        QCOMPARE(video.value("nb_read_frames").toString(), QString("15"));
        // Measured against the saved old copy, since the clip's path now holds the newer video.
        const double match = pictureMatch(kept, old, 64, 48);
        QVERIFY2(match > 26, qPrintable(QString::number(match)));
    }

    void everyFrameKeepsItsTime_data()
    {
        QTest::addColumn<QString>("name");
        // The clip's path is appended after these arguments as the output.
        QTest::addColumn<QStringList>("make"); // ffmpeg arguments before the output
        QTest::addColumn<QString>("rate");     // r_frame_rate of the result, or empty
        // Passed to the runner as the most frames in one chunk, so chunk edges fall inside these
        // short clips.
        QTest::addColumn<int>("chunk");        // frames in a chunk at most
        // MPEG-2 in AVI reports "50 fps, 25 tbr"; it is 25 frames a second.
        // (AVI stores no presentation times, so only the distances between
        // frames can be compared there.)
        QTest::newRow("MPEG-2 in AVI")
            << "mpeg2.avi"
            << QStringList{"-f",   "lavfi",      "-i", "testsrc=size=64x48:rate=25:duration=1",
                           "-c:v", "mpeg2video", "-g", "6",
                           "-bf",  "2"}
            << "25/1" << 4;
        // NTSC rate: 30000/1001 is about 29.97 frames a second, which must stay exact rather than
        // be rounded to 30.
        QTest::newRow("29.97")
            << "ntsc.mp4"
            << QStringList{"-f",       "lavfi",
                           "-i",       "testsrc=size=64x48:rate=30000/1001:duration=1",
                           "-c:v",     "libx264",
                           "-pix_fmt", "yuv420p"}
            << "30000/1001" << 4;
        // A 5 fps part joined to a 10 fps part.
        QTest::newRow("variable rate")
            << "vfr.mp4"
            << QStringList{"-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=64x48:rate=5:duration=1[a];testsrc=size=64x48:rate=10:"
                           "duration=1,setpts=PTS+1/TB[b];[a][b]concat=n=2:v=1",
                           "-fps_mode",
                           "vfr",
                           "-c:v",
                           "libx264",
                           "-pix_fmt",
                           "yuv420p"}
            << "" << 4;
        // Two frames a tenth of a millisecond apart: the decode must not fail.
        QTest::newRow("frames 0.1 ms apart")
            << "close.mp4"
            << QStringList{"-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=64x48:rate=10:duration=0.5",
                           "-vf",
                           "setpts='if(eq(N,3),PREV_OUTPTS+1,PTS)'",
                           "-fps_mode",
                           "passthrough",
                           "-video_track_timescale",
                           "10000",
                           "-c:v",
                           "libx264",
                           "-bf",
                           "0",
                           "-pix_fmt",
                           "yuv420p"}
            << "" << 4;
        // Long chunks: the first and the last are a tenth (8, 80 and 12
        // frames). The picture scrolls 3 pixels a frame, so a frame out of
        // its place shows in the picture's match too.
        QTest::newRow("short first and last chunks")
            << "long.mp4"
            << QStringList{"-f",       "lavfi",
                           "-i",       "testsrc=size=64x48:rate=25:duration=4,scroll=h=0.05",
                           "-c:v",     "libx264",
                           "-pix_fmt", "yuv420p"}
            << "25/1" << 80;
    }
    // The same check for every row: the frame count, every frame's presentation time, the rate
    // where one is given, and the picture itself.
    void everyFrameKeepsItsTime()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, make);
        QFETCH(QString, rate);
        QFETCH(int, chunk);
        RealRun r;
        // The first limit, 2^40, is set so high that the frame count from the row decides where
        // the chunks end.
        r.runner->setChunkLimits(qint64(1) << 40, chunk); // chunk edges in the middle
        const QString clip = r.clip(name);
        QVERIFY(ffmpeg(make + QStringList{clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.copyOf(name);
        QList<double> before = presentationTimes(clip), after = presentationTimes(result);
        // An equal count means no frame was dropped or duplicated before the times are compared
        // one by one.
        QCOMPARE(after.size(), before.size());
        // For AVI the expected times are rebuilt as i times the step, and the result is shifted so
        // that it starts at 0. At 25/1 the step is 0.04 s, so frame 3 is expected at 0.12.
        if (name.endsWith(".avi")) {
            // Frame after frame at the stream's rate, from the first on.
            const double step = 1.0 / Rational::parse(rate).value();
            const double first = after.value(0);
            for (qsizetype i = 0; i < after.size(); ++i) {
                before[i] = double(i) * step;
                after[i] -= first;
            }
        }
        // Each frame must land within 1 ms of its source time.
        for (qsizetype i = 0; i < before.size(); ++i)
            QVERIFY2(std::fabs(after.at(i) - before.at(i)) < 0.001,
                     qPrintable(QString("frame %1: %2 instead of %3")
                                    .arg(i)
                                    .arg(after.at(i))
                                    .arg(before.at(i))));
        // The variable-rate and 0.1 ms rows have an empty rate and skip this check.
        if (!rate.isEmpty())
            QCOMPARE(streams(ffprobe(result), "video").value(0).value("r_frame_rate").toString(),
                     rate);
        // Every frame in its place: shrunk back, the result is the source
        // (a frame lost or moved across a chunk's edge brings it down).
        const double match = pictureMatch(result, clip, 64, 48);
        // Printed even when the test passes, so the margin above 26 dB can be seen.
        qInfo("picture: %.1f dB", match);
        QVERIFY2(match > 26, qPrintable(QString::number(match)));
    }

    void pictureStartingAfterTheSoundKeepsItsPlace()
    {
        RealRun r;
        const QString clip = r.clip("late.mp4");
        // One source for both, so the picture's half second survives.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                        "testsrc=size=64x48:rate=10:duration=1,setpts=PTS+0.5/TB[out0];"
                        "sine=frequency=300:duration=2[out1]",
                        "-fps_mode", "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QJsonObject src = ffprobe(clip), res = ffprobe(r.copyOf("late.mp4"));
        // ffprobe gives start_time as a string, so it is converted before the difference is taken.
        const double srcOffset =
            streams(src, "video").value(0).value("start_time").toString().toDouble() -
            streams(src, "audio").value(0).value("start_time").toString().toDouble();
        const double resOffset =
            streams(res, "video").value(0).value("start_time").toString().toDouble() -
            streams(res, "audio").value(0).value("start_time").toString().toDouble();
        // First proves that the source really has its half-second offset; otherwise an offset of
        // zero kept in the result would prove nothing.
        QVERIFY2(srcOffset > 0.45, qPrintable(QString::number(srcOffset)));
        // The result's gap between picture and sound must match the source's within 1 ms.
        QVERIFY2(std::fabs(resOffset - srcOffset) < 0.001,
                 qPrintable(QString("%1 instead of %2").arg(resOffset).arg(srcOffset)));
    }

    void everyTrackIsKept()
    {
        RealRun r;
        const QString clip = r.clip("tracks.mp4");
        const QString srt = r.box.root.path() + "/subs.srt";
        // One subtitle cue from 0 to 0.8 s.
        writeFile(srt, "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
        const QString chapters = r.box.root.path() + "/chapters.txt";
        // FFMETADATA with a global title and two chapters in millisecond units: 0 to 500 and 500
        // to 1000.
        writeFile(chapters,
                  ";FFMETADATA1\ntitle=Holiday\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                  "END=500\ntitle=Start\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\n"
                  "title=End\n");
        const QString cover = r.box.root.path() + "/cover.png";
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", cover}));
        // Inputs are 0 the picture, 1 and 2 the two tones, 3 the subtitles, 4 the metadata file
        // and 5 the cover. Input 4 is never mapped as a stream and gives only the title and
        // chapters. The cover becomes the second video stream, encoded as PNG and marked
        // attached_pic, and the second audio stream is tagged French.
        QVERIFY(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=64x48:rate=10:duration=1",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=300:duration=1",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=500:duration=1",
                        "-i",
                        srt,
                        "-i",
                        chapters,
                        "-i",
                        cover,
                        "-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
                        "-map",
                        "3",
                        "-map",
                        "5",
                        "-map_metadata",
                        "4",
                        "-map_chapters",
                        "4",
                        "-c:v",
                        "libx264",
                        "-pix_fmt:v:0",
                        "yuv420p",
                        "-c:v:1",
                        "png",
                        "-disposition:v:1",
                        "attached_pic",
                        "-c:a",
                        "aac",
                        "-c:s",
                        "mov_text",
                        "-metadata:s:a:1",
                        "language=fra",
                        clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QJsonObject res = ffprobe(r.copyOf("tracks.mp4"));
        QCOMPARE(streams(res, "audio").size(), 2);
        QCOMPARE(
            streams(res, "audio").value(1).value("tags").toObject().value("language").toString(),
            QString("fra"));
        QCOMPARE(streams(res, "subtitle").size(), 1);
        // The cover stays a cover, not a second video.
        const QList<QJsonObject> pictures = streams(res, "video");
        QCOMPARE(pictures.size(), 2);
        // Only the real picture is enlarged: 64 becomes 128, while the cover keeps its codec and
        // its attached_pic mark.
        QCOMPARE(pictures.value(0).value("width").toInt(), 128);
        QCOMPARE(pictures.value(1).value("codec_name").toString(), QString("png"));
        QCOMPARE(pictures.value(1).value("disposition").toObject().value("attached_pic").toInt(),
                 1);
        QCOMPARE(res.value("chapters").toArray().size(), 2);
        QCOMPARE(res.value("format").toObject().value("tags").toObject().value("title").toString(),
                 QString("Holiday"));
        // An empty reason means the run reported no stream or tag as dropped.
        QCOMPARE(reasonOf(r.model, 0), QString()); // nothing was left out
    }

    void coloursAndTagsAreKept_data()
    {
        // Goes to the primaries, transfer and matrix tags alike.
        QTest::addColumn<QString>("space"); // the source's tags
        // The matrix the bars are converted with and later read back with; smpte170m tags go with
        // the bt601 matrix.
        QTest::addColumn<QString>("matrix");
        QTest::newRow("BT.709") << "bt709"
                                << "bt709";
        QTest::newRow("BT.601") << "smpte170m"
                                << "bt601";
    }
    void coloursAndTagsAreKept()
    {
        QFETCH(QString, space);
        QFETCH(QString, matrix);
        RealRun r;
        const QString clip = r.clip("bars.mp4");
        // The bars are turned into limited-range YUV with the same matrix the tags name, so the
        // pixels agree with their tags. 0.12 s at 25 fps is 3 frames, and rotate=90 is stored by
        // ffmpeg as display-matrix side data.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=160x90:rate=25:duration=0.12", "-vf",
                        QString("scale=out_color_matrix=%1:out_range=tv").arg(matrix), "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", "-color_primaries", space, "-color_trc",
                        space, "-colorspace", space, "-metadata:s:v:0", "rotate=90", clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.copyOf("bars.mp4");
        const QJsonObject src = streams(ffprobe(clip), "video").value(0);
        const QJsonObject res = streams(ffprobe(result), "video").value(0);
        // A tag that is missing reads as an empty string on both sides and still compares equal.
        for (const char *tag : {"color_space", "color_transfer", "color_primaries", "color_range"})
            QCOMPARE(res.value(tag).toString(), src.value(tag).toString());
        // The rotation is taken from the first side-data entry of each stream.
        QCOMPARE(res.value("side_data_list").toArray().at(0).toObject().value("rotation").toInt(),
                 src.value("side_data_list").toArray().at(0).toObject().value("rotation").toInt());
        // The colours do not shift on the way through the JPEG frames: the
        // result against the same frame enlarged directly from its exact
        // colours, both read with the source's matrix.
        QTemporaryDir work;
        QDir(work.path()).mkpath("in");
        QDir(work.path()).mkpath("out");
        // The first frame is read without autorotation, converted exactly as meanColour converts,
        // and stored as lossless PNG.
        QVERIFY(ffmpeg({"-noautorotate", "-i", clip, "-frames:v", "1", "-vf",
                        QString("scale=in_color_matrix=%1:in_range=limited:flags=bicubic+"
                                "accurate_rnd+full_chroma_int,format=rgb24")
                            .arg(matrix),
                        work.path() + "/in/frame00000001.png"}));
        // The upscaler is run directly on that PNG at scale 2 with PNG output, so the expected
        // frame never passes through JPEG.
        QVERIFY(run(binTools() + "/frameloom-upscale",
                    {"-i", work.path() + "/in", "-o", work.path() + "/out", "-n",
                     "realesr-animevideov3", "-s", "2", "-f", "png"}));
        QByteArray out;
        run("ffmpeg",
            {"-v", "error", "-i", work.path() + "/out/frame00000001.png", "-f", "rawvideo",
             "-pix_fmt", "rgb24", "-"},
            &out);
        // Per-channel mean of the expected frame, summed the same way as in meanColour.
        QList<double> expected{0, 0, 0};
        for (qsizetype i = 0; i < out.size(); ++i)
            expected[i % 3] += quint8(out.at(i));
        for (double &e : expected)
            e /= double(out.size() / 3);
        const QString unrotated = work.path() + "/unrotated.mp4";
        // A stream copy with the rotation set to 0, so that meanColour, which lets ffmpeg
        // autorotate, reads the frame as stored, like the expected one taken with -noautorotate.
        QVERIFY(ffmpeg({"-noautorotate", "-i", result, "-c", "copy", "-metadata:s:v:0", "rotate=0",
                        unrotated}));
        const QList<double> got = meanColour(unrotated, matrix);
        // Each channel's mean may differ by at most 2 of 255 levels.
        for (int c = 0; c < 3; ++c)
            QVERIFY2(std::fabs(got.at(c) - expected.at(c)) <= 2.0,
                     qPrintable(QString("channel %1: %2 instead of %3")
                                    .arg(c)
                                    .arg(got.at(c))
                                    .arg(expected.at(c))));
    }

    void wrongPicturesAreCaught()
    {
        // On a machine without a graphics card the Vulkan tool runs on a
        // software driver that wraps dark channels to 255: the picture guard
        // must fail the video and keep the original.
        if (hasRealGpu(listVulkanDevices()))
            QSKIP("a real graphics card draws the right pictures");
        // Without that binary on disk there is no Vulkan upscaler to run.
        if (!QFileInfo(binTools() + "/realesrgan-ncnn-vulkan").isExecutable())
            QSKIP("no realesrgan-ncnn-vulkan in the tools folder");
        RealRun r;
        // Forces the Vulkan tool; with no real GPU it runs on the software driver.
        r.options.upscaleOn = UpscaleOn::GraphicsCard;
        r.options.action = ResultAction::ResizeOriginal;
        r.options.sendToRecycleBin = false;
        const QString clip = r.clip("pattern.mp4");
        // 0.2 s at 10 fps: two frames are enough for the guard to see the wrong picture.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.2", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", clip}));
        const QByteArray before = readAll(clip);
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(statusOf(r.model, 0), QString("Failed"));
        QCOMPARE(r.model.video(0).failure.cause, Cause::WrongPicture);
        // The original must be byte for byte what it was before the run.
        QCOMPARE(readAll(clip), before);
    }
};

// Starts a QCoreApplication without a GUI and runs every private slot; the .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPipelineRealTools)
#include "tst_pipeline_realtools.moc"
