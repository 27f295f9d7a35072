// Results in every file type a source may come in, with the real ffmpeg and
// the real upscaler: the result's type, its streams, its frames' times and
// its picture judged with ffprobe and by shrinking the picture back, as a
// user comparing the two files would.
#include "realrun.h"
#include "pipeline/jobrunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

using namespace fl;
using namespace fl::test;

namespace {

// A tag of a stream, chapter or the file; Matroska's are in capitals.
QString tag(const QJsonObject &o, const QString &name)
{
    const QJsonObject tags = o.value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return {};
}

int rotationOf(const QJsonObject &videoStream)
{
    for (const QJsonValue &v : videoStream.value("side_data_list").toArray())
        if (v.toObject().contains("rotation"))
            return v.toObject().value("rotation").toInt();
    return 0;
}

// What kind of file it is, as its own bytes say: ffprobe names Matroska and
// WebM alike and the MP4 family as one, so the header's document type and the
// major brand tell them apart.
QString containerOf(const QString &path, const QJsonObject &report)
{
    const QJsonObject format = report.value("format").toObject();
    const QString name = format.value("format_name").toString();
    if (name == "matroska,webm") {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.read(64).contains("webm") ? "webm" : "matroska";
    }
    if (name.startsWith("mov,"))
        return tag(format, "major_brand").trimmed() == "qt" ? "mov" : "mp4";
    return name;
}

// The picture's frames, each at its time in seconds from the file's start
// (NaN where the file gives a frame no time), in the order shown.
QList<double> frameTimes(const QString &path)
{
    QByteArray out;
    run("ffprobe",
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
// millisecond of the source's. A source frame without a time (the last frame
// of a small MPEG program stream has none) is due one frame after the one
// before it; a result frame without a time is a fault.
QString timingFault(const QList<double> &source, const QList<double> &result, double frameSeconds)
{
    if (source.isEmpty())
        return "the source shows no frames";
    if (result.size() != source.size())
        return QString("%1 frames instead of %2").arg(result.size()).arg(source.size());
    double expected = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        expected = std::isnan(source.at(i)) ? expected + frameSeconds : source.at(i);
        if (std::isnan(result.at(i)) || std::fabs(result.at(i) - expected) >= 0.001)
            return QString("frame %1 at %2 s instead of %3 s")
                .arg(i)
                .arg(result.at(i), 0, 'f', 6)
                .arg(expected, 0, 'f', 6);
    }
    return {};
}

double frameSecondsOf(const QJsonObject &videoStream)
{
    const Rational rate = Rational::parse(videoStream.value("avg_frame_rate").toString());
    return rate.isValid() ? 1.0 / rate.value() : 0.04;
}

// Luma PSNR of the result shrunk back to the source's size (as shown, so a
// lost rotation shows as a wrong picture) against the source.
double pictureMatch(const QString &result, const QString &source, int width, int height)
{
    QByteArray err;
    run("ffmpeg",
        {"-v", "info", "-i", result, "-i", source, "-lavfi",
         QString("[0:v:0]setpts=PTS-STARTPTS,scale=%1:%2:flags=area[a];"
                 "[1:v:0]setpts=PTS-STARTPTS[b];[a][b]psnr")
             .arg(width)
             .arg(height),
         "-f", "null", "-"},
        nullptr, &err);
    static const QRegularExpression y("PSNR y:([0-9.inf]+)");
    const auto m = y.match(QString::fromUtf8(err));
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

// A hash of one audio track's decoded sound: equal when the track was
// carried over as it was.
QByteArray soundOf(const QString &path, int track)
{
    QByteArray out;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-map", QString("0:a:%1").arg(track), "-f", "md5", "-"}, &out);
    return out.trimmed();
}

struct SourceKind
{
    const char *label;
    QString file;
    QStringList make;       // ffmpeg arguments for the clip, before the file name
    QStringList resultType; // the result's extension for H.264, H.265, AV1
    // ffmpeg 5.1 turns a picture (rotate=...) only when it copies the stream:
    // the clip is made, then copied with these options when there are any.
    QStringList copyWith = {};
    // Faults not mended yet, per codec as above (empty: none), and why.
    QStringList knownFaults = {};
};

// MOV's edit list skips the AAC encoder's first 1024 samples; Matroska has no
// place for that, so ffmpeg writes them as sound: the result starts 23 ms
// before its picture (still in step with the sound), its frame times counted
// from the file's start are 23 ms late, and the run fails the video.
const char kAacDelayLost[] = "Matroska result of a MOV with AAC: frame times 23 ms late";
// ffmpeg 5.1's Matroska writer does not add Opus's codec delay (312 samples)
// to the times it writes, while its reader takes it off: the sound, and the
// file's start with it, come back 6.5 ms early (7 in Matroska's whole
// milliseconds), and the run fails the video.
const char kOpusDelayLost[] = "Matroska result with Opus: frame times 7 ms late";

// What each file type's result is: its own type where it holds the codec,
// the times and every stream as they are; else Matroska; a turned MOV whose
// type cannot hold AV1 becomes an MP4, which keeps the rotation.
QList<SourceKind> sourceKinds()
{
    // testsrc2 is bright and full of edges: a correct enlargement of it,
    // shrunk back, is easy to tell from a wrong one.
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.32"};
    const QStringList sound{"-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=0.32"};
    const QStringList both = picture + sound;
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    return {
        {"Matroska H.264 AAC",
         "clip.mkv",
         both + h264 + QStringList{"-c:a", "aac"},
         {"mkv", "mkv", "mkv"}},
        {"MOV",
         "clip.mov",
         both + h264 + QStringList{"-c:a", "aac"},
         {"mov", "mov", "mkv"},
         {},
         {"", "", kAacDelayLost}},
        {"MOV turned 90",
         "clip.mov",
         both + h264 + QStringList{"-c:a", "aac"},
         {"mov", "mov", "mp4"},
         {"-metadata:s:v:0", "rotate=90"}},
        {"WebM VP9 Opus",
         "clip.webm",
         both + QStringList{"-c:v", "libvpx-vp9", "-crf", "20", "-b:v", "0", "-c:a", "libopus"},
         {"mkv", "mkv", "webm"},
         {},
         {kOpusDelayLost, kOpusDelayLost, kOpusDelayLost}},
        {"MPEG-TS H.264 AAC",
         "clip.ts",
         both + h264 + QStringList{"-c:a", "aac"},
         {"ts", "ts", "mkv"}},
        {"MPEG-2 program stream",
         "clip.mpg",
         both + QStringList{"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2", "-f", "vob"},
         {"mkv", "mkv", "mkv"}},
        {"WMV",
         "clip.wmv",
         both + QStringList{"-c:v", "wmv2", "-q:v", "2", "-c:a", "wmav2"},
         {"mkv", "mkv", "mkv"}},
        {"FLV H.264 MP3",
         "clip.flv",
         both + h264 + QStringList{"-c:a", "libmp3lame"},
         {"flv", "mkv", "mkv"}},
    };
}

QString containerForExtension(const QString &ext)
{
    if (ext == "mkv")
        return "matroska";
    if (ext == "ts")
        return "mpegts";
    return ext; // webm, mov, mp4, flv
}

QString codecNameOf(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H265:
        return "hevc";
    case VideoCodec::AV1:
        return "av1";
    case VideoCodec::H264:
        break;
    }
    return "h264";
}

// Shrunk back, a correct enlargement of testsrc2 at 64x48 matches its
// source at 32.2-32.7 dB after encoding with any of the three codecs (the
// picture guard's own limit is 18 dB); a wrong picture (inverted, dark
// channels wrapped to white) is under 15 dB.
constexpr double kPictureFloorDb = 24.0;

} // namespace

Q_DECLARE_METATYPE(fl::VideoCodec)

class TestPipelineContainers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString missing = missingRealTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing + " is missing: run scripts/setup"));
    }

    void matroskaKeepsEveryStreamAsItWas()
    {
        QString font;
        for (const char *candidate :
             {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"})
            if (QFileInfo::exists(candidate)) {
                font = candidate;
                break;
            }
        if (font.isEmpty()) {
            QByteArray list;
            run("fc-list", {"--format", "%{file}\n", ":fontformat=TrueType"}, &list);
            for (const QByteArray &line : list.split('\n'))
                if (line.endsWith(".ttf")) {
                    font = QString::fromLocal8Bit(line);
                    break;
                }
        }
        if (font.isEmpty())
            QSKIP("no TrueType font on this machine to attach");

        RealRun r;
        const QString root = r.box.root.path();
        const QString ass = root + "/signs.ass";
        writeFile(ass, "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n"
                       "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                       "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                       "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                       "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                       "Style: Default,DejaVu Sans,12,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                       "0,0,0,0,100,100,0,0,1,1,0,2,4,4,4,1\n"
                       "Style: Sign,DejaVu Sans,9,&H0000FFFF,&H000000FF,&H00400000,&H00000000,"
                       "-1,0,0,0,100,100,0,0,1,2,0,8,2,2,2,1\n\n"
                       "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                       "MarginV, Effect, Text\n"
                       "Dialogue: 0,0:00:00.00,0:00:00.16,Default,,0,0,0,,Bonjour {\\i1}à "
                       "tous{\\i0}\n"
                       "Dialogue: 1,0:00:00.08,0:00:00.30,Sign,,0,0,0,,{\\pos(32,6)\\fad(40,40)}"
                       "PANNEAU\n");
        const QString chapters = root + "/chapters.txt";
        writeFile(chapters, ";FFMETADATA1\ntitle=Tout\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=120\ntitle=Ouverture\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=120\nEND=240\ntitle=Milieu\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=240\nEND=320\ntitle=Épilogue\n");
        const QString clip = r.clip("everything.mkv");
        QVERIFY(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=64x48:rate=25:duration=0.32",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:duration=0.32",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=660:sample_rate=48000:duration=0.32",
                        "-i",
                        ass,
                        "-i",
                        chapters,
                        "-attach",
                        font,
                        "-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
                        "-map",
                        "3",
                        "-map_metadata",
                        "4",
                        "-map_chapters",
                        "4",
                        "-c:v",
                        "libx264",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a:0",
                        "aac",
                        "-c:a:1",
                        "libopus",
                        "-c:s",
                        "copy",
                        "-metadata:s:a:1",
                        "language=jpn",
                        "-metadata:s:a:1",
                        "title=Commentaire du réalisateur",
                        "-metadata:s:s:0",
                        "language=fre",
                        "-metadata:s:s:0",
                        "title=Panneaux",
                        "-metadata:s:t:0",
                        "mimetype=application/x-truetype-font",
                        "-disposition:a:0",
                        "0",
                        "-disposition:a:1",
                        "default",
                        "-disposition:s:0",
                        "forced",
                        clip}));
        const QByteArray original = readAll(clip);
        r.list.append(clip);
        QVERIFY(r.runAll());
        QVERIFY2(r.status() == "Completed",
                 qPrintable(r.status() + ": " + r.model.video(0).failure.detail));
        QCOMPARE(reasonOf(r.model, 0), QString()); // nothing left out
        QCOMPARE(r.resultsBeside(clip), QStringList{"everything (2).mkv"});
        const QString result = r.clip("everything (2).mkv");
        QCOMPARE(readAll(clip), original);

        const QJsonObject src = ffprobe(clip), res = ffprobe(result);
        QCOMPARE(containerOf(result, res), QString("matroska"));
        QCOMPARE(streams(res, "video").size(), 1);
        QCOMPARE(streams(res, "video").value(0).value("width").toInt(), 128);

        // The sound tracks: their names, languages and flags, and the sound.
        const QList<QJsonObject> srcAudio = streams(src, "audio"), resAudio = streams(res, "audio");
        QCOMPARE(resAudio.size(), 2);
        // The source is what the test means it to be.
        QCOMPARE(tag(srcAudio.value(1), "title"), QString("Commentaire du réalisateur"));
        QCOMPARE(srcAudio.value(0).value("disposition").toObject().value("default").toInt(), 0);
        QCOMPARE(srcAudio.value(1).value("disposition").toObject().value("default").toInt(), 1);
        QCOMPARE(streams(src, "subtitle")
                     .value(0)
                     .value("disposition")
                     .toObject()
                     .value("forced")
                     .toInt(),
                 1);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject a = srcAudio.value(i), b = resAudio.value(i);
            QCOMPARE(b.value("codec_name").toString(), a.value("codec_name").toString());
            for (const char *name : {"language", "title"})
                QCOMPARE(tag(b, name), tag(a, name));
            for (const char *flag : {"default", "forced"})
                QVERIFY2(b.value("disposition").toObject().value(flag) ==
                             a.value("disposition").toObject().value(flag),
                         qPrintable(QString("audio %1: %2").arg(i).arg(flag)));
            QCOMPARE(soundOf(result, i), soundOf(clip, i));
        }

        // The styled subtitles, byte for byte.
        const QJsonObject srcSub = streams(src, "subtitle").value(0);
        const QJsonObject resSub = streams(res, "subtitle").value(0);
        QCOMPARE(streams(res, "subtitle").size(), 1);
        QCOMPARE(resSub.value("codec_name").toString(), QString("ass"));
        for (const char *name : {"language", "title"})
            QCOMPARE(tag(resSub, name), tag(srcSub, name));
        for (const char *flag : {"default", "forced"})
            QCOMPARE(resSub.value("disposition").toObject().value(flag).toInt(),
                     srcSub.value("disposition").toObject().value(flag).toInt());
        QVERIFY(ffmpeg({"-i", clip, "-map", "0:s:0", "-c", "copy", root + "/source.ass"}));
        QVERIFY(ffmpeg({"-i", result, "-map", "0:s:0", "-c", "copy", root + "/result.ass"}));
        const QByteArray sourceAss = readAll(root + "/source.ass");
        QVERIFY(sourceAss.contains("Style: Sign") && sourceAss.contains("PANNEAU"));
        QCOMPARE(readAll(root + "/result.ass"), sourceAss);

        // The font: its bytes, name and type.
        const QJsonObject srcFont = streams(src, "attachment").value(0);
        const QJsonObject resFont = streams(res, "attachment").value(0);
        QCOMPARE(streams(res, "attachment").size(), 1);
        QCOMPARE(tag(resFont, "mimetype"), QString("application/x-truetype-font"));
        QCOMPARE(tag(resFont, "filename"), tag(srcFont, "filename"));
        // ffmpeg dumps the attachment, then complains that there is no output.
        run("ffmpeg",
            {"-v", "error", "-y", "-dump_attachment:t:0", root + "/font.ttf", "-i", result});
        QCOMPARE(readAll(root + "/font.ttf"), readAll(font));

        // Chapters: times and titles; the file's title.
        const QJsonArray srcChapters = src.value("chapters").toArray();
        const QJsonArray resChapters = res.value("chapters").toArray();
        QCOMPARE(srcChapters.size(), 3);
        QCOMPARE(resChapters.size(), srcChapters.size());
        for (qsizetype i = 0; i < srcChapters.size(); ++i) {
            const QJsonObject a = srcChapters.at(i).toObject(), b = resChapters.at(i).toObject();
            for (const char *field : {"start_time", "end_time"})
                QCOMPARE(b.value(field).toString(), a.value(field).toString());
            QCOMPARE(tag(b, "title"), tag(a, "title"));
        }
        QCOMPARE(tag(res.value("format").toObject(), "title"), QString("Tout"));

        // The picture: every frame at its time, and the right picture.
        const QString fault = timingFault(frameTimes(clip), frameTimes(result),
                                          frameSecondsOf(streams(src, "video").value(0)));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const double db = pictureMatch(result, clip, 64, 48);
        QVERIFY2(db > kPictureFloorDb, qPrintable(QString::number(db)));
    }

    void everyFileTypeWithEveryCodec_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QStringList>("copyWith");
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("resultType");
        QTest::addColumn<QString>("knownFault");
        const QList<VideoCodec> codecs{VideoCodec::H264, VideoCodec::H265, VideoCodec::AV1};
        for (const SourceKind &kind : sourceKinds()) {
            for (qsizetype c = 0; c < codecs.size(); ++c) {
                const QString row = QString("%1 to %2").arg(kind.label, videoCodecName(codecs[c]));
                QTest::newRow(qPrintable(row))
                    << kind.file << kind.make << kind.copyWith << codecs[c] << kind.resultType.at(c)
                    << kind.knownFaults.value(c);
            }
        }
    }
    void everyFileTypeWithEveryCodec()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, make);
        QFETCH(QStringList, copyWith);
        QFETCH(VideoCodec, codec);
        QFETCH(QString, resultType);
        QFETCH(QString, knownFault);
        RealRun r;
        r.options.codec = codec;
        // Two chunks, so the join has segments to put together.
        r.runner->setChunkLimits(qint64(1) << 40, 5);
        const QString clip = r.clip(file);
        if (copyWith.isEmpty()) {
            QVERIFY(ffmpeg(make + QStringList{clip}));
        } else {
            const QString made = r.box.root.path() + "/made." + QFileInfo(file).suffix();
            QVERIFY(ffmpeg(make + QStringList{made}));
            QVERIFY(ffmpeg(QStringList{"-i", made, "-map", "0", "-c", "copy"} + copyWith +
                           QStringList{clip}));
        }
        const QByteArray original = readAll(clip);
        r.list.append(clip);
        QVERIFY(r.runAll());
        const QByteArray why = knownFault.toUtf8();
        if (!why.isEmpty())
            QEXPECT_FAIL("", why.constData(), Abort);
        QVERIFY2(r.status() == "Completed",
                 qPrintable(r.status() + ": " + r.model.video(0).failure.detail));
        QCOMPARE(reasonOf(r.model, 0), QString()); // nothing left out
        const QString expectedName = QFileInfo(file).completeBaseName() + " (2)." + resultType;
        QCOMPARE(r.resultsBeside(clip), QStringList{expectedName});
        QCOMPARE(readAll(clip), original);
        const QString result = r.clip(expectedName);

        const QJsonObject src = ffprobe(clip), res = ffprobe(result);
        QCOMPARE(containerOf(result, res), containerForExtension(resultType));
        const QJsonObject srcVideo = streams(src, "video").value(0);
        const QJsonObject resVideo = streams(res, "video").value(0);
        QCOMPARE(streams(res, "video").size(), 1);
        QCOMPARE(resVideo.value("codec_name").toString(), codecNameOf(codec));
        QCOMPARE(resVideo.value("width").toInt(), 128);
        QCOMPARE(resVideo.value("height").toInt(), 96);

        // Every frame where the source shows it.
        const QString fault =
            timingFault(frameTimes(clip), frameTimes(result), frameSecondsOf(srcVideo));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // The sound, carried over as it was.
        const QList<QJsonObject> srcAudio = streams(src, "audio"), resAudio = streams(res, "audio");
        QCOMPARE(resAudio.size(), srcAudio.size());
        for (qsizetype i = 0; i < srcAudio.size(); ++i) {
            QCOMPARE(resAudio.at(i).value("codec_name").toString(),
                     srcAudio.at(i).value("codec_name").toString());
            QCOMPARE(soundOf(result, int(i)), soundOf(clip, int(i)));
        }

        // A turned picture stays turned, and the picture is the source's.
        const int rotation = rotationOf(srcVideo);
        if (!copyWith.isEmpty())
            QVERIFY(rotation != 0); // the source is turned, as the row means
        QCOMPARE(rotationOf(resVideo), rotation);
        const bool sideways = rotation % 180 != 0;
        const double db = pictureMatch(result, clip, sideways ? 48 : 64, sideways ? 64 : 48);
        QVERIFY2(db > kPictureFloorDb, qPrintable(QString::number(db)));
    }

    void largerScalesAndThePictureGuard_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("inverted"); // the upscaler's frames come out as negatives
        QTest::newRow("x3") << 3 << false;
        QTest::newRow("x4") << 4 << false;
        QTest::newRow("x3 negatives") << 3 << true;
        QTest::newRow("x4 negatives") << 4 << true;
    }
    void largerScalesAndThePictureGuard()
    {
        QFETCH(int, scale);
        QFETCH(bool, inverted);
        RealRun r;
        r.options.scale = scale;
        if (inverted) {
            // The real upscaler, then every frame it drew turned into its
            // negative: right size, right file type, wrong picture.
            r.useTools(toolsWithUpscaler(
                r.box.root.path() + "/negative tools",
                "REAL \"$@\" || exit $?\n"
                "for f in \"$4\"/frame*.jpg; do\n"
                "  FFMPEG -v error -y -i \"$f\" -vf negate -frames:v 1 -update 1 -q:v 2 "
                "\"$4/negative.jpg\" && mv \"$4/negative.jpg\" \"$f\" || exit 1\n"
                "done\n"));
        }
        const QString clip = r.clip("scaled.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.24", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", clip}));
        const QByteArray original = readAll(clip);
        r.list.append(clip);
        QVERIFY(r.runAll());
        if (inverted) {
            QCOMPARE(r.status(), QString("Failed"));
            const Failure &f = r.model.video(0).failure;
            QCOMPARE(f.cause, Cause::WrongPicture);
            QCOMPARE(f.step, Step::Upscaling);
            QVERIFY2(f.detail.contains("dB"), qPrintable(f.detail));
            QCOMPARE(r.resultsBeside(clip), QStringList{});
            QCOMPARE(readAll(clip), original);
            return;
        }
        QVERIFY2(r.status() == "Completed",
                 qPrintable(r.status() + ": " + r.model.video(0).failure.detail));
        QCOMPARE(r.resultsBeside(clip), QStringList{"scaled (2).mp4"});
        const QString result = r.clip("scaled (2).mp4");
        const QJsonObject video = streams(ffprobe(result), "video").value(0);
        QCOMPARE(video.value("width").toInt(), 64 * scale);
        QCOMPARE(video.value("height").toInt(), 48 * scale);
        const QString fault = timingFault(frameTimes(clip), frameTimes(result), 0.04);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const double db = pictureMatch(result, clip, 64, 48);
        QVERIFY2(db > kPictureFloorDb, qPrintable(QString::number(db)));
    }

    void textThatLooksLikeTimingIsOnlyText_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("where"); // "title", "chapter", "comment"
        // What ffmpeg's showinfo filter prints, in a video's own texts.
        QTest::newRow("title") << "clip.mkv" << QStringList{"title"};
        QTest::newRow("chapter title") << "clip.mp4" << QStringList{"chapter"};
        QTest::newRow("stream comment") << "clip.mkv" << QStringList{"comment"};
        QTest::newRow("file name")
            << "[Parsed_showinfo_1 @ 0x1] n: 0 pts: 250000 pts_time:19.53.mp4" << QStringList{};
        QTest::newRow("everywhere") << "showinfo n: 0 pts: 250000 pts_time:19.53.mkv"
                                    << QStringList{"title", "chapter", "comment"};
    }
    void textThatLooksLikeTimingIsOnlyText()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, where);
        const QString text = "showinfo n: 0 pts: 250000\n"
                             "[Parsed_showinfo_1 @ 0x1] config in time_base: 1/1\n"
                             "[Parsed_showinfo_1 @ 0x1] n:   0 pts: 250000 pts_time:19.53 "
                             "duration: 512 duration_time:0.04";
        auto escaped = [](QString t) {
            for (const char *c : {"\\", "=", ";", "#", "\n"})
                t.replace(c, QString("\\") + c);
            return t;
        };
        RealRun r;
        const QString metadata = r.box.root.path() + "/metadata.txt";
        QByteArray description = ";FFMETADATA1\n";
        if (where.contains("title"))
            description += "title=" + escaped(text).toUtf8() + "\n";
        description += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1100\ntitle=" +
                       (where.contains("chapter") ? escaped(text) : QString("Un")).toUtf8() + "\n";
        writeFile(metadata, description);
        // The picture starts 0.3 s after the sound, so the first frame's time
        // is one of the video's own, not zero.
        QStringList make{"-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=300:duration=1.1",
                         "-itsoffset",
                         "0.3",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=64x48:rate=10:duration=0.8",
                         "-i",
                         metadata,
                         "-map",
                         "1:v",
                         "-map",
                         "0:a",
                         "-map_metadata",
                         "2",
                         "-map_chapters",
                         "2",
                         "-fps_mode",
                         "passthrough",
                         "-c:v",
                         "libx264",
                         "-pix_fmt",
                         "yuv420p",
                         "-c:a",
                         "aac"};
        if (where.contains("comment"))
            make << "-metadata:s:v:0"
                 << "comment=" + text;
        const QString clip = r.clip(file);
        QVERIFY(ffmpeg(make + QStringList{clip}));
        const QJsonObject src = ffprobe(clip);
        // The source holds the text where the row says.
        if (where.contains("title"))
            QCOMPARE(tag(src.value("format").toObject(), "title"), text);
        if (where.contains("chapter"))
            QCOMPARE(tag(src.value("chapters").toArray().at(0).toObject(), "title"), text);
        if (where.contains("comment"))
            QCOMPARE(tag(streams(src, "video").value(0), "comment"), text);
        const QList<double> before = frameTimes(clip);
        QCOMPARE(before.size(), 8);
        // (Matroska adds the sound's 23 ms of encoder delay before it.)
        QVERIFY2(before.value(0) >= 0.3 && before.value(0) < 0.33,
                 qPrintable(QString::number(before.value(0))));

        r.list.append(clip);
        QVERIFY(r.runAll());
        QVERIFY2(r.status() == "Completed",
                 qPrintable(r.status() + ": " + r.model.video(0).failure.detail));
        // A picture that starts after its sound is whole: no note that it ends early.
        QCOMPARE(reasonOf(r.model, 0), QString());
        const QString result =
            r.clip(QFileInfo(file).completeBaseName() + " (2)." + QFileInfo(file).suffix());
        QVERIFY2(QFileInfo::exists(result), qPrintable(r.resultsBeside(clip).join(", ")));
        const QString fault = timingFault(before, frameTimes(result), 0.1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The texts are the video's data and come through as they were.
        const QJsonObject res = ffprobe(result);
        QCOMPARE(tag(res.value("format").toObject(), "title"),
                 tag(src.value("format").toObject(), "title"));
        QCOMPARE(tag(res.value("chapters").toArray().at(0).toObject(), "title"),
                 tag(src.value("chapters").toArray().at(0).toObject(), "title"));
        QCOMPARE(tag(streams(res, "video").value(0), "comment"),
                 tag(streams(src, "video").value(0), "comment"));
    }

    void resultDeclaresWhatItIs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<int>("maxLevel"); // ffprobe's "level" for 640x480 at 25 frames a second
        // MP4 counts time in 1/12800 s, Matroska in 1/1000 s: an encoder told
        // the time base's rate instead of the frames' declares a level far
        // above what 640x480 at 25 frames a second needs.
        for (const char *file : {"honest.mp4", "honest.mkv"}) {
            const QString type = QFileInfo(file).suffix();
            // H.264 level 3.0 holds 640x480 at 25.
            QTest::newRow(qPrintable(type + " H.264")) << file << VideoCodec::H264 << 30;
            // H.265 level 3.1, written as 31 x 3.
            QTest::newRow(qPrintable(type + " H.265")) << file << VideoCodec::H265 << 93;
            // AV1 level 3.0 (seq_level_idx 4) holds 640x480 at 25.
            QTest::newRow(qPrintable(type + " AV1")) << file << VideoCodec::AV1 << 4;
        }
    }
    void resultDeclaresWhatItIs()
    {
        QFETCH(QString, file);
        QFETCH(VideoCodec, codec);
        QFETCH(int, maxLevel);
        RealRun r;
        r.options.codec = codec;
        const QString clip = r.clip(file);
        const QString streamMark = "Encodeur de la source 7.3";
        // ffmpeg names itself in the file's encoder tag whatever it is told,
        // so the source's is written over in place (same length, so every
        // size in the file stays right; no checksums in the Matroska file).
        const QString made = r.box.root.path() + "/made." + QFileInfo(file).suffix();
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.24", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", made}));
        QStringList copy{"-i", made, "-c", "copy", "-metadata:s:v:0", "encoder=" + streamMark};
        if (file.endsWith(".mkv"))
            copy << "-write_crc32"
                 << "0";
        QVERIFY(ffmpeg(copy + QStringList{clip}));
        const QByteArray ffmpegName =
            tag(ffprobe(clip).value("format").toObject(), "encoder").toUtf8();
        QVERIFY(!ffmpegName.isEmpty());
        const QByteArray fileMark = QByteArray("OtherTool/").leftJustified(ffmpegName.size(), 'x');
        writeFile(clip, readAll(clip).replace(ffmpegName, fileMark));
        const QJsonObject src = ffprobe(clip);
        // The source names its own encoder on both levels.
        QCOMPARE(tag(src.value("format").toObject(), "encoder"), QString(fileMark));
        QCOMPARE(tag(streams(src, "video").value(0), "encoder"), streamMark);
        r.list.append(clip);
        QVERIFY(r.runAll());
        QVERIFY2(r.status() == "Completed",
                 qPrintable(r.status() + ": " + r.model.video(0).failure.detail));
        const QString result =
            r.clip(QFileInfo(file).completeBaseName() + " (2)." + QFileInfo(file).suffix());
        const QJsonObject res = ffprobe(result);
        const QJsonObject video = streams(res, "video").value(0);
        QCOMPARE(video.value("codec_name").toString(), codecNameOf(codec));
        QCOMPARE(video.value("width").toInt(), 640);
        const int level = video.value("level").toInt(-1);
        QVERIFY2(level > 0 && level <= maxLevel, qPrintable(QString::number(level)));
        QCOMPARE(video.value("avg_frame_rate").toString(), QString("25/1"));
        QVERIFY(!tag(res.value("format").toObject(), "encoder").contains(fileMark));
        QVERIFY(!tag(video, "encoder").contains(streamMark));
    }
};

QTEST_GUILESS_MAIN(TestPipelineContainers)
#include "tst_pipeline_containers.moc"
