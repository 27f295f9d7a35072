// Telecined and interlaced sources through the whole pipeline with the real
// ffmpeg and upscaler: made the way DVDs and broadcasts make them (film in
// 3:2 pulldown, video shot as fields, MPEG-2 and H.264 coded as fields),
// judged by what a viewer sees: no combed frame, every frame the one the
// camera took, each at its time, the sound where it was.
#include "pipeline/interlacing.h"
#include "pipeline/jobrunner.h"
#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"
#include "realrun.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

using namespace fl;
using namespace fl::test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A picture moving 3 pixels sideways and 1 down a frame: a field apart, the
// lines of a combed frame are far apart; a frame out of place shows.
const QString kPattern =
    QStringLiteral("testsrc=size=160x120:rate=%1,scroll=h=0.02:v=0.01,format=yuv420p");

// Every frame of the first picture stream (or of a lavfi graph, with
// "-f lavfi" in `input`), shrunk to the source's size, as grey pictures.
QList<QByteArray> greyFrames(const QStringList &input)
{
    QByteArray out;
    run("ffmpeg",
        QStringList{"-v", "error"} + input +
            QStringList{"-map", "0:v:0", "-vf",
                        QString("scale=%1:%2:flags=area,format=gray").arg(kWidth).arg(kHeight),
                        "-fps_mode", "passthrough", "-f", "rawvideo", "-"},
        &out);
    QList<QByteArray> frames;
    const qsizetype size = qsizetype(kWidth) * kHeight;
    for (qsizetype at = 0; at + size <= out.size(); at += size)
        frames << out.mid(at, size);
    return frames;
}

// How combed a picture is: how far neighbouring lines (one of each field)
// differ, against lines two apart (of the same field). A progressive frame
// of the pattern measures about 0.55; one woven from two moments, 4 to 6.
double combing(const QByteArray &frame)
{
    auto px = [&](int x, int y) { return int(quint8(frame.at(y * kWidth + x))); };
    double between = 0, within = 0;
    for (int y = 0; y + 2 < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            between += std::abs(px(x, y + 1) - px(x, y));
            within += std::abs(px(x, y + 2) - px(x, y));
        }
    }
    return between / std::max(within, 1.0);
}
constexpr double kCombed = 1.0;

double meanDifference(const QByteArray &a, const QByteArray &b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(quint8(a.at(i))) - int(quint8(b.at(i))));
    return sum / double(std::max<qsizetype>(a.size(), 1));
}

// The number of the reference picture closest to `frame`.
qsizetype closest(const QByteArray &frame, const QList<QByteArray> &reference)
{
    qsizetype best = -1;
    double bestDifference = 1e9;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const double d = meanDifference(frame, reference.at(i));
        if (d < bestDifference) {
            bestDifference = d;
            best = i;
        }
    }
    return best;
}

double startOf(const QJsonObject &report, const QString &type)
{
    return streams(report, type).value(0).value("start_time").toString().toDouble();
}

// ffmpeg arguments making a clip of the moving pattern: film at 23.976
// through 3:2 pulldown, or video at 59.94 woven into fields, coded as fields.
QStringList filmClip(const QString &codec, bool sound)
{
    QStringList a{"-f", "lavfi", "-i", kPattern.arg("24000/1001")};
    if (sound)
        a << "-f"
          << "lavfi"
          << "-i"
          << "sine=frequency=440:sample_rate=48000";
    a << "-t"
      << "2"
      << "-vf"
      << "telecine=pattern=23"
      << "-c:v" << codec << "-flags"
      << "+ilme+ildct"
      << "-top"
      << "1"
      << "-q:v"
      << "2";
    if (sound)
        a << "-c:a"
          << "ac3"
          << "-shortest";
    return a;
}

QStringList fieldsClip(const QString &codec)
{
    QStringList a{"-f",   "lavfi", "-i",     kPattern.arg("60000/1001"),
                  "-t",   "1",     "-vf",    "interlace=scan=tff",
                  "-c:v", codec,   "-flags", "+ilme+ildct",
                  "-top", "1"};
    if (codec == "libx264")
        a << "-x264opts"
          << "tff=1";
    else
        a << "-q:v"
          << "2";
    return a;
}

} // namespace

class TestPipelineInterlace : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString missing = missingRealTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing + " is missing: run scripts/setup"));
    }

    void restoresFilmAndFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("off");       // deinterlacing off
        QTest::addColumn<QString>("rate");   // of the result
        QTest::addColumn<int>("frames");     // in the result
        QTest::addColumn<QString>("camera"); // the rate the pattern was taken at
        QTest::addColumn<QString>("note");   // what the user is told
        const QString film = "Telecined film was returned to its own frames: 23.976 frames a "
                             "second instead of 29.97.";
        const QString fields = "Interlaced video was given one frame per field: 59.94 frames a "
                               "second instead of 29.97.";
        // 48 film frames become 60 video frames and come back as 48.
        QTest::newRow("telecined MPEG-2 with AC-3 sound, Matroska (a disc rip)")
            << "film.mkv" << filmClip("mpeg2video", true) << false << "24000/1001" << 48
            << "24000/1001" << film;
        QTest::newRow("telecined MPEG-2, deinterlacing off")
            << "film.mkv" << filmClip("mpeg2video", true) << true << "30000/1001" << 60 << ""
            << "";
        // 30 frames of two fields each become 60.
        QTest::newRow("interlaced MPEG-2, program stream (DVD)")
            << "fields.mpg" << fieldsClip("mpeg2video") << false << "60000/1001" << 60
            << "60000/1001" << fields;
        QTest::newRow("interlaced H.264, transport stream (broadcast)")
            << "fields.ts" << fieldsClip("libx264") << false << "60000/1001" << 60 << "60000/1001"
            << fields;
        // A stream that says fields, holding progressive pictures (film in
        // PAL): idet sees them as they are, and they stay.
        QTest::newRow("progressive pictures coded as fields")
            << "progressive.mpg"
            << QStringList{"-f",   "lavfi",      "-i",     kPattern.arg("25"), "-t",   "2",
                           "-c:v", "mpeg2video", "-flags", "+ilme+ildct",      "-top", "1",
                           "-q:v", "2"}
            << false << "25/1" << 50 << "25/1"
            << "";
    }
    void restoresFilmAndFields()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, make);
        QFETCH(bool, off);
        QFETCH(QString, rate);
        QFETCH(int, frames);
        QFETCH(QString, camera);
        QFETCH(QString, note);
        RealRun r;
        if (off)
            r.options.deinterlace = Deinterlace::Off;
        // Chunk edges in the middle of decimate's cycles of five.
        r.runner->setChunkLimits(qint64(1) << 40, 7);
        const QString clip = r.clip(name);
        QVERIFY(ffmpeg(make + QStringList{clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(reasonOf(r.model, 0), note);
        const QStringList results = r.resultsBeside(clip);
        QCOMPARE(results.size(), 1);
        const QString result = r.box.videos + "/" + results.first();
        const QJsonObject src = ffprobe(clip), res = ffprobe(result);
        // ffprobe guesses the rate from the times: from Matroska's
        // milliseconds only roughly (23.957 for 23.976).
        const double guessed =
            Rational::parse(streams(res, "video").value(0).value("r_frame_rate").toString())
                .value();
        QVERIFY2(std::fabs(guessed / Rational::parse(rate).value() - 1) < 0.003,
                 qPrintable(QString::number(guessed)));

        // Every frame at its time: one after the other at the result's rate
        // from the first, and the last ending where the source's last ends
        // (within both files' rounding: Matroska counts milliseconds).
        const QList<double> before = presentationTimes(clip), after = presentationTimes(result);
        QCOMPARE(after.size(), frames);
        const double step = 1.0 / Rational::parse(rate).value();
        for (qsizetype i = 0; i < after.size(); ++i)
            QVERIFY2(std::fabs(after.at(i) - after.first() - double(i) * step) < 0.001,
                     qPrintable(QString("frame %1 at %2 instead of %3")
                                    .arg(i)
                                    .arg(after.at(i) - after.first())
                                    .arg(double(i) * step)));
        const double sourceStep =
            1.0 / Rational::parse(streams(src, "video").value(0).value("r_frame_rate").toString())
                      .value();
        const double lasted = after.last() - after.first() + step,
                     wasLasting = before.last() - before.first() + sourceStep;
        QVERIFY2(std::fabs(lasted - wasLasting) < 0.002,
                 qPrintable(QString("%1 s instead of %2 s").arg(lasted).arg(wasLasting)));
        // The sound where it was against the picture.
        if (!streams(src, "audio").isEmpty()) {
            QCOMPARE(streams(res, "audio").size(), 1);
            const double was = startOf(src, "video") - startOf(src, "audio");
            const double is = startOf(res, "video") - startOf(res, "audio");
            QVERIFY2(std::fabs(is - was) < 0.001,
                     qPrintable(QString("%1 instead of %2").arg(is).arg(was)));
        }

        const QList<QByteArray> pictures = greyFrames({"-i", result});
        QCOMPARE(pictures.size(), frames);
        if (camera.isEmpty()) {
            // As stored: two combed frames in every five, as in the source.
            int combed = 0;
            for (const QByteArray &p : pictures)
                combed += combing(p) > kCombed ? 1 : 0;
            QCOMPARE(combed, frames * 2 / 5);
            return;
        }
        // No combed frame, and each frame the one the camera took then (the
        // first film frame may be its neighbour: decimate measures the
        // video's first frame against itself and drops it).
        const QList<QByteArray> taken = greyFrames(
            {"-f", "lavfi", "-i", kPattern.arg(camera), "-frames:v", QString::number(frames)});
        QCOMPARE(taken.size(), frames);
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            const double comb = combing(pictures.at(i));
            QVERIFY2(comb < kCombed, qPrintable(QString("frame %1 combed: %2").arg(i).arg(comb)));
            const qsizetype shows = closest(pictures.at(i), taken);
            QVERIFY2(shows == i || (i == 0 && shows == 1),
                     qPrintable(QString("frame %1 shows the camera's frame %2").arg(i).arg(shows)));
        }
    }

    // A run stopped in the middle of a telecined video and started again
    // gives the frames a whole run gives, and the decoder gives at any frame
    // exactly the frame it gives there when it starts at the first.
    void resumedFilmIsTheWholeRunsFilm()
    {
        RealRun r;
        const QString clip = r.clip("film.mkv"), twin = r.clip("twin.mkv");
        QVERIFY(ffmpeg(filmClip("mpeg2video", false) + QStringList{clip}));
        QVERIFY(QFile::copy(clip, twin));

        QByteArray report;
        QVERIFY(run(binTools() + "/ffprobe", probeCommand(binTools(), clip).arguments, &report));
        MediaInfo info;
        QString error;
        QVERIFY2(MediaInfo::fromFfprobeJson(report, &info, &error), qPrintable(error));
        FieldRestoration film;
        film.kind = FieldRestoration::Telecined;
        film.parity = FieldRestoration::TopFirst;
        auto decoded = [&](qint64 first) {
            const ToolCommand d =
                decodeCommand(binTools(), clip, info, first, FrameFormat::Jpeg, film.filters());
            QByteArray out;
            run(d.program, d.arguments, &out);
            return out;
        };
        const QByteArray whole = decoded(0);
        const qsizetype frameBytes = qsizetype(kWidth) * kHeight * 3;
        QCOMPARE(whole.size(), 48 * frameBytes);
        for (qint64 first : {7, 13, 42})
            QVERIFY2(decoded(first) == whole.mid(first * frameBytes),
                     qPrintable(QString("from frame %1").arg(first)));

        // The whole run, of a copy.
        r.runner->setChunkLimits(qint64(1) << 40, 8);
        r.list.append(twin);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});

        // A run whose third chunk never ends: stopped once two are encoded.
        const QString tools = r.box.root.path() + "/holding tools";
        QDir().mkpath(tools);
        for (const char *tool : {"ffmpeg", "ffprobe", "models"})
            QVERIFY(QFile::link(QFileInfo(binTools() + "/" + tool).canonicalFilePath(),
                                tools + "/" + tool));
        const QString upscaler = tools + "/frameloom-upscale";
        writeFile(upscaler, "#!/bin/sh\n"
                            "n=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n + 1))\n"
                            "echo $n > \"$0.count\"\n"
                            "if [ $n -ge 3 ]; then touch \"$0.holding\"; exec sleep 600; fi\n"
                            "exec '" +
                                (binTools() + "/frameloom-upscale").toUtf8() + "' \"$@\"\n");
        QFile::setPermissions(upscaler, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        r.list.clear();
        r.list.append(clip);
        r.useTools(tools);
        r.runner->setChunkLimits(qint64(1) << 40, 8);
        QVERIFY(r.runner->start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(upscaler + ".holding"), 300000);
        auto segments = [&] {
            int n = 0;
            for (const QString &folder : QDir(r.runner->workRoot()).entryList(QDir::Dirs)) {
                const QByteArray progress =
                    readAll(r.runner->workRoot() + "/" + folder + "/progress.json");
                n += int(progress.count("segment-"));
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(segments() >= 1, 300000);
        r.runner->stop();
        QCOMPARE(r.status(), QString("Aborted"));

        r.useTools(binTools());
        r.runner->setChunkLimits(qint64(1) << 40, 8);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QVERIFY(r.model.video(0).resumedAt > 0);

        const QString resumed = r.copyOf("film.mkv"), once = r.copyOf("twin.mkv");
        QCOMPARE(presentationTimes(resumed), presentationTimes(once));
        const QList<QByteArray> a = greyFrames({"-i", resumed}), b = greyFrames({"-i", once});
        QCOMPARE(a.size(), 48);
        QCOMPARE(b.size(), 48);
        // The same pictures, encoded in other chunks: a frame's neighbour
        // differs by about 10 levels on average, its own twin by a fraction
        // of one.
        for (qsizetype i = 0; i < a.size(); ++i) {
            const double d = meanDifference(a.at(i), b.at(i));
            QVERIFY2(d < 1.0, qPrintable(QString("frame %1 differs by %2").arg(i).arg(d)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPipelineInterlace)
#include "tst_pipeline_interlace.moc"
