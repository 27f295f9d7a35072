// Where every stream of a result is in time, with the real ffmpeg and the
// real upscaler: sound that begins before, with and after the picture in
// every file type and with the sound formats each takes; disc subtitles;
// what the notes say of a file that counts more frames than it holds; the
// source's Matroska statistics.
#include "pipeline/jobrunner.h"
#include "pipeline/runtexts.h"
#include "realrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <QtTest>
#include <cmath>

using namespace fl;
using namespace fl::test;

namespace {

// A picture of 64x48 at 25 frames a second, 0.4 s.
const QStringList kPicture{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4"};

// Sound that begins with a tenth of a second of silence, so where it is
// heard can be found in the result.
QString soundSource(int sampleRate)
{
    return QString("aevalsrc='if(gte(t,0.1),0.5*sin(2*PI*440*t),0)':s=%1:d=0.5").arg(sampleRate);
}
QStringList sound(int sampleRate)
{
    return {"-f", "lavfi", "-i", soundSource(sampleRate)};
}

// The picture and the sound from one source, the one that begins later
// moved by `seconds`: ffmpeg keeps a delay made so in every file type that
// can hold one.
QStringList pictureAndSound(double pictureLater, double soundLater, int sampleRate)
{
    return {"-f",
            "lavfi",
            "-i",
            QString("testsrc2=size=64x48:rate=25:duration=0.4,setpts=PTS+%1/TB[out0];"
                    "%2,asetpts=PTS+%3/TB[out1]")
                .arg(pictureLater)
                .arg(soundSource(sampleRate))
                .arg(soundLater),
            "-map",
            "0",
            "-fps_mode",
            "passthrough"};
}

struct ContainerKind
{
    const char *label;
    const char *extension;
    QStringList picture;     // the picture's codec options
    QStringList soundCodecs; // ffmpeg's encoders
    QStringList when;        // "before", "with", "after": what the file type can hold
    QStringList after = {};  // the file's own options after the codecs'
};

// The file types a source may come in, each with the sound formats it takes.
// AVI gives sound no time of its own, and ffmpeg's ASF writer starts every
// stream together: there the sound begins with the picture.
QList<ContainerKind> fileKinds()
{
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const QStringList all{"before", "with", "after"};
    return {
        {"MP4", "mp4", h264, {"aac", "ac3", "libopus"}, all},
        {"Matroska", "mkv", h264, {"aac", "ac3", "libopus"}, all},
        {"WebM", "webm", {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0"}, {"libopus"}, all},
        {"MOV", "mov", h264, {"aac", "ac3"}, all},
        {"MPEG-TS", "ts", h264, {"aac", "ac3", "libopus"}, all},
        {"M2TS", "m2ts", h264, {"aac", "ac3"}, all, {"-mpegts_m2ts_mode", "1", "-f", "mpegts"}},
        {"MPEG-PS", "mpg", {"-c:v", "mpeg2video"}, {"mp2", "ac3"}, all, {"-f", "vob"}},
        {"AVI", "avi", {"-c:v", "mpeg4"}, {"libmp3lame", "ac3"}, {"with"}},
        {"WMV", "wmv", {"-c:v", "wmv2"}, {"wmav2"}, {"with", "after"}},
        {"FLV", "flv", h264, {"aac", "libmp3lame"}, all},
    };
}

// The stream kinds of a file in order ("video", "audio", ...).
QStringList streamKinds(const QJsonObject &report)
{
    QStringList kinds;
    for (const QJsonValue &v : report.value("streams").toArray())
        kinds << v.toObject().value("codec_type").toString();
    return kinds;
}

// A tag of a stream or the file, in any case.
QString tag(const QJsonObject &o, const QString &name)
{
    const QJsonObject tags = o.value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return {};
}

// A subtitle stream's packets: each one's time in seconds from the first
// frame shown, and a hash of its bytes, in order.
struct SubtitlePackets
{
    QList<double> times;
    QStringList hashes;
};
SubtitlePackets subtitlePackets(const QString &path, int track)
{
    QByteArray out;
    run("ffprobe",
        {"-v", "error", "-select_streams", QString("s:%1").arg(track), "-show_entries",
         "packet=pts_time:format=start_time", "-print_format", "json", path},
        &out);
    const QJsonObject report = QJsonDocument::fromJson(out).object();
    const double start =
        report.value("format").toObject().value("start_time").toString().toDouble();
    const double first = frameTimes(path).value(0) + start;
    SubtitlePackets p;
    for (const QJsonValue &v : report.value("packets").toArray())
        p.times << v.toObject().value("pts_time").toString().toDouble() - first;
    QByteArray hashes;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-map", QString("0:s:%1").arg(track), "-c", "copy", "-f",
         "framemd5", "-"},
        &hashes);
    for (const QByteArray &line : hashes.split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (!line.startsWith('#') && fields.size() >= 6)
            p.hashes << QString::fromLatin1(fields.at(5).trimmed());
    }
    return p;
}

// A Blu-ray subtitle stream (.sup) written here, as ffmpeg has no encoder
// for it: for each (from, to) a white bar near the bottom of a canvas of
// the given size, shown from `from` until `to` (in 1/90000 s). Each display
// set is a presentation composition, a window, a palette, the bar's
// run-length picture and an end; clearing is a composition without objects.
QByteArray pgsSubtitles(int canvasWidth, int canvasHeight,
                        const QList<std::pair<qint64, qint64>> &shown)
{
    auto be16 = [](int v) {
        QByteArray b;
        b += char((v >> 8) & 0xff);
        b += char(v & 0xff);
        return b;
    };
    auto segment = [&](qint64 pts, char type, const QByteArray &data) {
        QByteArray s("PG");
        for (int shift = 24; shift >= 0; shift -= 8)
            s += char((pts >> shift) & 0xff);
        s += QByteArray(4, '\0'); // the decoding time: unused
        s += type;
        return s + be16(int(data.size())) + data;
    };
    const int x = 8, y = canvasHeight - 16, w = canvasWidth - 16, h = 8;
    const QByteArray canvas = be16(canvasWidth) + be16(canvasHeight) + char(0x10);
    const QByteArray window = char(1) + QByteArray(1, '\0') + be16(x) + be16(y) + be16(w) + be16(h);
    QByteArray
        lines; // each line one run of colour 1 (0, 0b10 and its length, the colour), then its end
    for (int row = 0; row < h; ++row)
        lines += QByteArray(1, '\0') + char(0x80 | w) + char(1) + QByteArray(2, '\0');
    const int objectLength = int(lines.size()) + 4;
    QByteArray sup;
    int composition = 0;
    for (const auto &[from, to] : shown) {
        sup += segment(from, 0x16,
                       canvas + be16(composition++) + char(0x80) + QByteArray(2, '\0') + char(1) +
                           be16(0) + QByteArray(2, '\0') + be16(x) + be16(y));
        sup += segment(from, 0x17, window);
        sup += segment(from, 0x14, QByteArray("\0\0\1\xeb\x80\x80\xff", 7)); // white, opaque
        sup += segment(from, 0x15,
                       be16(0) + char(0) + char(0xc0) + char(objectLength >> 16) +
                           be16(objectLength & 0xffff) + be16(w) + be16(h) + lines);
        sup += segment(from, char(0x80), {});
        sup += segment(to, 0x16, canvas + be16(composition++) + QByteArray(4, '\0'));
        sup += segment(to, 0x17, window);
        sup += segment(to, char(0x80), {});
    }
    return sup;
}

// The first subtitle track drawn as players draw it, over black, `seconds`
// after the first frame: its canvas (the size the stream says it is drawn
// for, else the picture's) stretched over the picture; then brought to
// `width`x`height` and read as grey levels, so results of any size compare.
QByteArray drawnSubtitles(const QString &path, double seconds, int width, int height)
{
    const QJsonObject video = streams(ffprobe(path), "video").value(0);
    const int w = video.value("width").toInt(), h = video.value("height").toInt();
    QByteArray out;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-filter_complex",
         QString("color=black:size=%1x%2:rate=25[black];[0:s:0]scale=%1:%2:flags=neighbor[s];"
                 "[black][s]overlay=eof_action=pass,trim=start=%3,scale=%4:%5:flags=area")
             .arg(w)
             .arg(h)
             .arg(frameTimes(path).value(0) + seconds)
             .arg(width)
             .arg(height),
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
        &out);
    return out;
}

} // namespace

class TestPipelineStreamTimes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString missing = missingRealTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing + " is missing: run scripts/setup"));
    }

    // Sound that begins before the picture, with it and after it (also a
    // camera's 29 ms in MPEG-PS), in every file type with the sound formats
    // it takes: heard where it was against the picture, every frame at its
    // time.
    void soundStaysWhereItWas_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<double>("expected"); // seconds from the first frame to the sound heard
        for (const ContainerKind &kind : fileKinds()) {
            for (const QString &codec : kind.soundCodecs) {
                QList<std::pair<QString, double>> offsets;
                for (const QString &when : kind.when)
                    offsets << std::pair{when,
                                         when == "before" ? -0.2 : (when == "with" ? 0.0 : 0.2)};
                if (QString(kind.extension) == "mpg" && codec == "mp2")
                    offsets << std::pair{QString("29 ms after"), 0.029};
                for (const auto &[when, offset] : offsets) {
                    const int rate =
                        codec == "wmav2" || QString(kind.extension) == "flv" ? 44100 : 48000;
                    QStringList make =
                        pictureAndSound(std::max(-offset, 0.0), std::max(offset, 0.0), rate);
                    make << kind.picture << "-c:a" << codec << kind.after;
                    QTest::newRow(qPrintable(QString("%1 %2 %3").arg(kind.label, codec, when)))
                        << QString(kind.extension) << make << 0.1 + offset;
                }
            }
        }
    }
    void soundStaysWhereItWas()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, make);
        QFETCH(double, expected);
        RealRun r;
        const QString clip = r.clip("clip." + extension);
        QVERIFY(ffmpeg(make + QStringList{clip}));
        // The source is what the row means (within an encoder's delay).
        const double before = soundAfterPicture(clip, 0);
        QVERIFY2(std::fabs(before - expected) < 0.03,
                 qPrintable(QString("the source's sound is heard at %1 s").arg(before)));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QStringList results = r.resultsBeside(clip);
        QCOMPARE(results.size(), 1);
        const QString result = r.clip(results.first());
        QCOMPARE(streamKinds(ffprobe(result)), (QStringList{"video", "audio"}));
        const double after = soundAfterPicture(result, 0);
        QVERIFY2(std::fabs(after - before) <= 0.001,
                 qPrintable(QString("heard at %1 s after the first frame instead of %2 s")
                                .arg(after, 0, 'f', 6)
                                .arg(before, 0, 'f', 6)));
        const QString fault = timingFault(frameTimes(clip), frameTimes(result), 0.04);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // Blu-ray and DVD subtitles in a Matroska result: kept, drawn where they
    // were on the enlarged picture, at their times.
    void discSubtitles_data()
    {
        QTest::addColumn<QString>("codec");   // the subtitles' in the source
        QTest::addColumn<QString>("encoder"); // how they are made for it
        QTest::addColumn<bool>("sizeUnsaid"); // without the picture size they are drawn for
        QTest::newRow("Blu-ray") << "hdmv_pgs_subtitle"
                                 << "copy" << false;
        // ffmpeg's DVD subtitle writer names the picture size they are drawn for.
        QTest::newRow("DVD") << "dvd_subtitle"
                             << "dvdsub" << false;
        // DVD subtitles copied out of a DVD's files do not: the size is in
        // the disc's other files. (ffmpeg 5.1 writes no DVD subtitles into
        // an MPEG-PS file of its own, so the Matroska file is made so.)
        QTest::newRow("DVD, size unsaid") << "dvd_subtitle"
                                          << "dvdsub" << true;
    }
    void discSubtitles()
    {
        QFETCH(QString, codec);
        QFETCH(QString, encoder);
        QFETCH(bool, sizeUnsaid);
        RealRun r;
        const QString sup = r.box.root.path() + "/bars.sup";
        // Shown from 0.1 to 0.2 s and from 0.28 to 0.36 s of the file's clock.
        writeFile(sup, pgsSubtitles(64, 48, {{9000, 18000}, {25200, 32400}}));
        const QString clip = r.clip("disc.mkv");
        // -copyts: the subtitles keep their own times against the picture.
        QVERIFY(ffmpeg(QStringList{"-copyts"} + kPicture +
                       QStringList{"-i", sup, "-map", "0:v", "-map", "1:s", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", "-c:s", encoder, clip}));
        if (sizeUnsaid) {
            // The "size:" line of the stream's private data (the .idx
            // header), blanked to the same length.
            QByteArray bytes = readAll(clip);
            const QByteArray line("size: 64x48\n");
            QCOMPARE(bytes.count(line), qsizetype(1));
            bytes.replace(line, QByteArray(line.size(), '\n'));
            writeFile(clip, bytes);
            QCOMPARE(streams(ffprobe(clip), "subtitle").value(0).value("width").toInt(), 0);
        }
        const bool asTheyWere = !sizeUnsaid;
        const QJsonObject src = ffprobe(clip);
        QCOMPARE(streams(src, "subtitle").value(0).value("codec_name").toString(), codec);
        const SubtitlePackets before = subtitlePackets(clip, 0);
        QVERIFY2(!before.times.isEmpty() && std::fabs(before.times.first() - 0.1) < 0.002,
                 qPrintable(QString::number(before.times.value(0))));
        const QByteArray drawn = drawnSubtitles(clip, 0.15, 64, 48);
        QVERIFY(drawn.contains(char(255))); // the bar is there to be seen

        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.clip("disc (2).mkv");
        QCOMPARE(r.resultsBeside(clip), QStringList{"disc (2).mkv"});
        const QJsonObject res = ffprobe(result);
        QCOMPARE(streams(res, "video").value(0).value("width").toInt(), 128);
        const QJsonObject subtitles = streams(res, "subtitle").value(0);
        QCOMPARE(subtitles.value("codec_name").toString(), codec);
        // They say which picture size they are drawn for: the source's, so
        // a player stretches them over the enlarged picture.
        QCOMPARE(subtitles.value("width").toInt(), 64);
        QCOMPARE(subtitles.value("height").toInt(), 48);
        // Every one at its time.
        const SubtitlePackets after = subtitlePackets(result, 0);
        QCOMPARE(after.times.size(), before.times.size());
        for (qsizetype i = 0; i < before.times.size(); ++i)
            QVERIFY2(std::fabs(after.times.at(i) - before.times.at(i)) <= 0.001,
                     qPrintable(QString("subtitle %1 at %2 s instead of %3 s")
                                    .arg(i)
                                    .arg(after.times.at(i))
                                    .arg(before.times.at(i))));
        if (asTheyWere)
            QCOMPARE(after.hashes, before.hashes);
        // And drawn where they were.
        const QByteArray seen = drawnSubtitles(result, 0.15, 64, 48);
        QCOMPARE(seen.size(), drawn.size());
        for (qsizetype i = 0; i < drawn.size(); ++i)
            QVERIFY2(std::abs(int(quint8(seen.at(i))) - int(quint8(drawn.at(i)))) <= 8,
                     qPrintable(QString("pixel %1, %2: %3 instead of %4")
                                    .arg(i % 64)
                                    .arg(i / 64)
                                    .arg(quint8(seen.at(i)))
                                    .arg(quint8(drawn.at(i)))));
    }

    // A Matroska writer's statistics of the source (frames, bytes, bit rate,
    // length) are not the result's: they are not carried over.
    void sourceStatisticsAreNotTheResults()
    {
        RealRun r;
        const QString clip = r.clip("counted.mkv");
        QStringList make = kPicture + sound(48000);
        make << "-c:v"
             << "libx264"
             << "-pix_fmt"
             << "yuv420p"
             << "-c:a"
             << "aac";
        // As mkvmerge writes them, with the tracks' language.
        for (const char *stream : {"v:0", "a:0"}) {
            const QString s = QString("-metadata:s:%1").arg(stream);
            make << s << "BPS-eng=4242" << s << "NUMBER_OF_FRAMES-eng=999" << s
                 << "NUMBER_OF_BYTES-eng=123456" << s << "DURATION-eng=00:10:00.000000000" << s
                 << "_STATISTICS_WRITING_APP-eng=mkvmerge v70" << s
                 << "_STATISTICS_TAGS-eng=BPS DURATION NUMBER_OF_FRAMES NUMBER_OF_BYTES";
        }
        make << "-metadata:s:a:0"
             << "title=Commentary";
        QVERIFY(ffmpeg(make + QStringList{clip}));
        QCOMPARE(tag(streams(ffprobe(clip), "video").value(0), "NUMBER_OF_FRAMES-eng"),
                 QString("999"));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QJsonObject res = ffprobe(r.clip("counted (2).mkv"));
        for (const QJsonValue &v : res.value("streams").toArray()) {
            const QJsonObject stream = v.toObject();
            const QJsonObject tags = stream.value("tags").toObject();
            for (auto it = tags.begin(); it != tags.end(); ++it)
                QVERIFY2(!it.key().contains("-eng") && !it.key().startsWith("BPS") &&
                             !it.key().startsWith("NUMBER_OF") && !it.key().startsWith("_STAT"),
                         qPrintable(it.key() + " = " + it.value().toString()));
            // The writer's own length is the result's.
            const QString length = tag(stream, "DURATION");
            QVERIFY2(length.startsWith("00:00:00."), qPrintable(length));
        }
        QCOMPARE(tag(streams(res, "audio").value(0), "title"), QString("Commentary"));
    }

    // A file that counts more frames than it holds pictures, every picture
    // and time being there: the note says what the count takes in.
    void notesSayWhatHappened_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QString>("note"); // %1: seconds, from the source's frames
        // The first picture held four frames more: the writer fills them
        // with empty frames, which the file counts.
        QTest::newRow("AVI, first picture held")
            << "held.avi" << QStringList{"-f",        "lavfi",
                                         "-i",        "testsrc2=size=64x48:rate=25:duration=1.64",
                                         "-vf",       "select='not(between(n,1,3))'",
                                         "-fps_mode", "passthrough",
                                         "-c:v",      "mpeg4"}
            << "The first picture is shown for %1 s, as in the source.";
        // A WMV whose streams begin 0.406 s after its clock's zero (its
        // preroll in the header made smaller by that much), its length
        // counted from the zero.
        QTest::newRow("WMV after a preroll")
            << "preroll.wmv"
            << QStringList{"-f",   "lavfi", "-i",   "testsrc2=size=64x48:rate=25:duration=2",
                           "-f",   "lavfi", "-i",   "sine=duration=2",
                           "-c:v", "wmv2",  "-c:a", "wmav2"}
            << "The picture starts at %1 s, as in the source.";
    }
    void notesSayWhatHappened()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, make);
        QFETCH(QString, note);
        RealRun r;
        const QString clip = r.clip(file);
        QVERIFY(ffmpeg(make + QStringList{clip}));
        if (file.endsWith(".wmv")) {
            // The file properties object: its GUID, its size, the file's
            // GUID, size, date and packet count, two durations, then the
            // preroll in milliseconds.
            QByteArray bytes = readAll(clip);
            const qsizetype at =
                bytes.indexOf(QByteArray::fromHex("A1DCAB8C47A9CF118EE400C00C205365"));
            QVERIFY(at >= 0);
            const qsizetype preroll = at + 16 + 8 + 16 + 8 * 5;
            const quint64 ms = qFromLittleEndian<quint64>(bytes.constData() + preroll);
            QVERIFY(ms > 406);
            qToLittleEndian<quint64>(ms - 406, bytes.data() + preroll);
            writeFile(clip, bytes);
        }
        const QList<double> times = frameTimes(clip);
        QVERIFY(times.size() > 2);
        QJsonObject format = ffprobe(clip).value("format").toObject();
        const double clock = format.value("start_time").toString().toDouble();
        const double seconds =
            file.endsWith(".avi") ? times.at(1) - times.at(0) : times.at(0) + clock;
        QVERIFY2(seconds > 0.1, qPrintable(QString::number(seconds)));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        QCOMPARE(reasonOf(r.model, 0), note.arg(QString::number(seconds, 'g', 6)));
        const QStringList results = r.resultsBeside(clip);
        QCOMPARE(results.size(), 1);
        const QString fault = timingFault(times, frameTimes(r.clip(results.first())), 0.04);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

QTEST_GUILESS_MAIN(TestPipelineStreamTimes)
#include "tst_pipeline_streamtimes.moc"
