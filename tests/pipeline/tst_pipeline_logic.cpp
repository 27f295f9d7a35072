// Summary maths, unique names and the tools' command lines.
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runsummary.h"
#include "pipeline/toolcommands.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace fl;

class TestPipelineLogic : public QObject
{
    Q_OBJECT
private slots:
    void sizeAsText_data();
    void sizeAsText();
    void roundsHalvesToEven_data();
    void roundsHalvesToEven();
    void summaryTexts_data();
    void summaryTexts();
    void elapsedText_data();
    void elapsedText();
    void uniqueFileName_data();
    void uniqueFileName();
    void exactFrameRate_data();
    void exactFrameRate();
    void frameRateFromDecoder_data();
    void frameRateFromDecoder();
    void commandsKeepEveryPathWhole();
    void encodeCommandRate_data();
    void encodeCommandRate();
    void encoderChoice_data();
    void encoderChoice();
    void displayTextQuotes();
};

void TestPipelineLogic::sizeAsText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "C"
                          << "0 bytes";
    QTest::newRow("1 byte") << qint64(1) << "C"
                            << "1 bytes";
    QTest::newRow("1024 stays bytes") << qint64(1024) << "C"
                                      << "1024 bytes";
    QTest::newRow("1025") << qint64(1025) << "C"
                          << "1 KB";
    QTest::newRow("1536") << qint64(1536) << "C"
                          << "1.5 KB";
    QTest::newRow("1536 German") << qint64(1536) << "de_DE"
                                 << "1,5 KB";
    QTest::newRow("two decimals") << qint64(1024 + 256 + 5) << "C"
                                  << "1.25 KB";
    QTest::newRow("1 MiB stays KB") << qint64(1048576) << "C"
                                    << "1024 KB";
    QTest::newRow("no thousands separator") << qint64(1000 * 1024) << "en_US"
                                            << "1000 KB";
    QTest::newRow("150 MB") << qint64(150) * 1048576 << "C"
                            << "150 MB";
    QTest::newRow("1 GiB stays MB") << qint64(1073741824) << "C"
                                    << "1024 MB";
    QTest::newRow("2.5 GB") << qint64(5) * 1073741824 / 2 << "C"
                            << "2.5 GB";
    QTest::newRow("10 TB in GB") << qint64(10240) * 1073741824 << "en_US"
                                 << "10240 GB";
}

void TestPipelineLogic::sizeAsText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(sizeToText(bytes, QLocale(locale)), expected);
}

void TestPipelineLogic::roundsHalvesToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("0.5") << 0.5 << qint64(0);
    QTest::newRow("1.5") << 1.5 << qint64(2);
    QTest::newRow("2.5") << 2.5 << qint64(2);
    QTest::newRow("2.51") << 2.51 << qint64(3);
    QTest::newRow("-2.5") << -2.5 << qint64(-2);
    QTest::newRow("-3.5") << -3.5 << qint64(-4);
    QTest::newRow("33.33") << 100.0 / 3 << qint64(33);
    QTest::newRow("-150") << -150.0 << qint64(-150);
}

void TestPipelineLogic::roundsHalvesToEven()
{
    QFETCH(double, value);
    QFETCH(qint64, expected);
    QCOMPARE(roundHalfToEven(value), expected);
}

void TestPipelineLogic::summaryTexts_data()
{
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    const qint64 MB = 1048576;
    QTest::newRow("nothing placed") << 100 * MB << qint64(0) << false << "Savings on Disk Space:"
                                    << "100 MB (100%)";
    QTest::newRow("increase") << 100 * MB << 250 * MB << true << "Increase in Disk Space:"
                              << "150 MB (150%)";
    QTest::newRow("saving") << 300 * MB << 200 * MB << true << "Savings on Disk Space:"
                            << "100 MB (33%)";
    QTest::newRow("equal") << 5 * MB << 5 * MB << true << "Savings on Disk Space:"
                           << "0%";
    QTest::newRow("1 byte of 10 GB") << qint64(10) * 1073741824 << qint64(10) * 1073741824 - 1
                                     << true << "Savings on Disk Space:"
                                     << "1 bytes (0%)";
    // 2.5 % and 3.5 %: halves go to the even neighbour.
    QTest::newRow("half down") << qint64(1000) << qint64(975) << true << "Savings on Disk Space:"
                               << "25 bytes (2%)";
    QTest::newRow("half up") << qint64(1000) << qint64(965) << true << "Savings on Disk Space:"
                             << "35 bytes (4%)";
    QTest::newRow("no input") << qint64(0) << qint64(10) << true << "Increase in Disk Space:"
                              << "10 bytes (0%)";
}

void TestPipelineLogic::summaryTexts()
{
    QFETCH(qint64, input);
    QFETCH(qint64, output);
    QFETCH(bool, shown);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    RunSummary s;
    s.totalInputBytes = input;
    s.totalOutputBytes = output;
    QCOMPARE(s.showSizeChange(), shown);
    QCOMPARE(s.sizeCaptionKey(), caption);
    QCOMPARE(s.sizeChangeText(QLocale::c()), text);
}

void TestPipelineLogic::elapsedText_data()
{
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("83456 ms") << quint32(83456) << "C"
                              << "83.5 seconds";
    QTest::newRow("comma locale") << quint32(83456) << "de_DE"
                                  << "83,5 seconds";
    QTest::newRow("zero") << quint32(0) << "C"
                          << "0.0 seconds";
    QTest::newRow("long, no separators") << quint32(3723000) << "en_US"
                                         << "3723.0 seconds";
    // A tick count that wrapped between start and end still gives a small value.
    QTest::newRow("across a wrap") << quint32(quint32(500) - quint32(0xFFFFFF00u)) << "C"
                                   << "0.8 seconds";
}

void TestPipelineLogic::elapsedText()
{
    QFETCH(quint32, ms);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    RunSummary s;
    s.elapsedMs = ms;
    QCOMPARE(s.elapsedText(QStringLiteral("seconds"), QLocale(locale)), expected);
}

void TestPipelineLogic::uniqueFileName_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << "clip.mp4" << QStringList{} << "clip.mp4";
    QTest::newRow("taken") << "clip.mp4" << QStringList{"clip.mp4"} << "clip (2).mp4";
    QTest::newRow("2 taken too") << "clip.mp4" << QStringList{"clip.mp4", "clip (2).mp4"}
                                 << "clip (3).mp4";
    QTest::newRow("gap is used") << "clip.mp4" << QStringList{"clip.mp4", "clip (3).mp4"}
                                 << "clip (2).mp4";
    QTest::newRow("upper case") << "CLIP.AVI" << QStringList{"CLIP.AVI"} << "CLIP (2).AVI";
    QTest::newRow("two dots") << "a.b.mp4" << QStringList{"a.b.mp4"} << "a.b (2).mp4";
    QTest::newRow("no extension") << "clip" << QStringList{"clip"} << "clip (2)";
    QTest::newRow("folder blocks the name")
        << "clip.mp4" << QStringList{"clip.mp4", "clip (2).mp4/"} << "clip (3).mp4";
    QTest::newRow("numbered original")
        << "clip (2).mp4" << QStringList{"clip (2).mp4"} << "clip (2) (2).mp4";
}

void TestPipelineLogic::uniqueFileName()
{
    QFETCH(QString, wanted);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &e : existing) {
        if (e.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(dir.path()).mkdir(e.chopped(1)));
        } else {
            QFile f(dir.filePath(e));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    QCOMPARE(makeUniqueFileName(dir.filePath(wanted)), dir.filePath(expected));
}

void TestPipelineLogic::exactFrameRate_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("expected");
    QTest::newRow("23.98") << "23.98"
                           << "24000/1001";
    QTest::newRow("23.976") << "23.976"
                            << "24000/1001";
    QTest::newRow("29.97") << "29.97"
                           << "30000/1001";
    QTest::newRow("59.94") << "59.94"
                           << "60000/1001";
    QTest::newRow("47.95") << "47.95"
                           << "48000/1001";
    QTest::newRow("119.88") << "119.88"
                            << "120000/1001";
    QTest::newRow("25") << "25"
                        << "25";
    QTest::newRow("30") << "30"
                        << "30";
    QTest::newRow("1k") << "1k"
                        << "1000";
    QTest::newRow("12.5") << "12.5"
                          << "1250/100";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("zero") << "0"
                          << "";
    QTest::newRow("garbage") << "abc"
                             << "";
}

void TestPipelineLogic::exactFrameRate()
{
    QFETCH(QString, reported);
    QFETCH(QString, expected);
    QCOMPARE(fl::exactFrameRate(reported), expected);
}

void TestPipelineLogic::frameRateFromDecoder_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    const QStringList ntsc{
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/v/clip.mp4':",
        "  Duration: 00:00:03.00, start: 0.000000, bitrate: 120 kb/s",
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
        "64x48, 28 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)",
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 "
        "kb/s (default)",
        "Stream mapping:",
        "  Stream #0:0 -> #0:0 (h264 (native) -> mjpeg (native))",
        "Output #0, image2, to '/tmp/zelmora_in_frames/frame%08d.jpg':",
        "  Stream #0:0(und): Video: mjpeg, yuvj420p(pc, progressive), 64x48, q=2-31, 200 kb/s, 25 "
        "fps, 25 tbn (default)",
        "frame=   90 fps=0.0 q=1.0 Lsize=N/A time=00:00:03.00 bitrate=N/A speed=  30x"};
    QTest::newRow("NTSC, output section ignored") << ntsc << "30000/1001";

    const QStringList audioFirst{
        "Input #0, avi, from 'CLIP.AVI':",
        "  Stream #0:0: Audio: mp3 (U[0][0][0] / 0x0055), 44100 Hz, stereo, fltp, 128 kb/s",
        "  Stream #0:1: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), yuv420p, 320x240, 23.98 "
        "fps, 23.98 tbr, 23.98 tbn",
        "Stream mapping:", "  Stream #0:1 -> #0:0 (mpeg4 (native) -> mjpeg (native))"};
    QTest::newRow("video after audio") << audioFirst << "24000/1001";

    const QStringList coverArt{
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':",
        "  Stream #0:0[0x1](und): Video: h264 (avc1 / 0x31637661), yuv420p, 1280x720, 59.94 fps, "
        "59.94 tbr, 60k tbn (default)",
        "  Stream #0:1[0x0]: Video: mjpeg (Baseline), yuvj420p(pc), 300x300, 90k tbr, 90k tbn "
        "(attached pic)",
        "Stream mapping:", "  Stream #0:0 -> #0:0 (h264 (native) -> mjpeg (native))"};
    QTest::newRow("cover picture ignored") << coverArt << "60000/1001";

    const QStringList secondChosen{
        "Input #0, matroska,webm, from 'two.mp4':",
        "  Stream #0:0: Video: h264, yuv420p, 160x120, 15 fps, 15 tbr, 1k tbn",
        "  Stream #0:1: Video: h264, yuv420p, 1920x1080, 50 fps, 50 tbr, 1k tbn",
        "Stream mapping:", "  Stream #0:1 -> #0:0 (h264 (native) -> mjpeg (native))"};
    QTest::newRow("the stream ffmpeg decodes") << secondChosen << "50";

    const QStringList onlyTbr{
        "Input #0, avi, from 'x.avi':",
        "  Stream #0:0: Video: mjpeg (MJPG / 0x47504A4D), yuvj420p, 64x48, 24 tbr, 24 tbn",
        "Stream mapping:", "  Stream #0:0 -> #0:0 (mjpeg (native) -> mjpeg (native))"};
    QTest::newRow("tbr when fps is absent") << onlyTbr << "24";

    const QStringList garbage{"/v/notes.mp4: Invalid data found when processing input"};
    QTest::newRow("not a video") << garbage << "";
    QTest::newRow("nothing") << QStringList{} << "";
}

void TestPipelineLogic::frameRateFromDecoder()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    QCOMPARE(frameRateFromDecoderOutput(lines).text, expected);
}

void TestPipelineLogic::commandsKeepEveryPathWhole()
{
    const QString tools = QStringLiteral("/opt/my tools/realesrgan");
    const QString video = QStringLiteral("/home/u/Vidéos \"best\" 100% $HOME/clip one.mp4");
    const QString in = QStringLiteral("/tmp/t 50%/zelmora_in_frames");
    const QString out = QStringLiteral("/tmp/t 50%/zelmora_out_frames");

    const ToolCommand d = decodeCommand(tools, video, in);
    QCOMPARE(d.program, tools + "/ffmpeg");
    QCOMPARE(d.arguments,
             (QStringList{"-i", video, "-qscale:v", "1", "-qmin", "1", "-qmax", "1", "-vsync", "0",
                          "/tmp/t 50%%/zelmora_in_frames/frame%08d.jpg"}));

    const ToolCommand u = upscaleCommand(tools, in, out);
    QCOMPARE(u.program, tools + "/realesrgan-ncnn-vulkan");
    QCOMPARE(u.arguments, (QStringList{"-i", in, "-o", out, "-n", "realesr-animevideov3", "-s", "2",
                                       "-f", "jpg"}));

    const ToolCommand e =
        encodeCommand(tools, out, video, "/data dir/temp.mp4", "libx264", FrameRate{"30000/1001"});
    QCOMPARE(e.arguments, (QStringList{"-y",
                                       "-framerate",
                                       "30000/1001",
                                       "-i",
                                       "/tmp/t 50%%/zelmora_out_frames/frame%08d.jpg",
                                       "-i",
                                       video,
                                       "-map",
                                       "0:v:0",
                                       "-map",
                                       "1:a:0?",
                                       "-c:a",
                                       "copy",
                                       "-c:v",
                                       "libx264",
                                       "-r",
                                       "30000/1001",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "/data dir/temp.mp4"}));
}

void TestPipelineLogic::encodeCommandRate_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("hasInputRate");
    QTest::addColumn<QString>("outputRate");
    QTest::newRow("known") << "24000/1001" << true << "24000/1001";
    QTest::newRow("unknown keeps 23.98") << "" << false << "23.98";
}

void TestPipelineLogic::encodeCommandRate()
{
    QFETCH(QString, rate);
    QFETCH(bool, hasInputRate);
    QFETCH(QString, outputRate);
    const QStringList a =
        encodeCommand("/t", "/o", "/v.mp4", "/d/temp.mp4", "libx264", FrameRate{rate}).arguments;
    const qsizetype fr = a.indexOf("-framerate");
    QCOMPARE(fr >= 0, hasInputRate);
    if (hasInputRate) {
        QCOMPARE(a.at(fr + 1), rate);
        QVERIFY(fr < a.indexOf("-i")); // an input option: before the frames
    }
    QCOMPARE(a.at(a.indexOf("-r") + 1), outputRate);
}

void TestPipelineLogic::encoderChoice_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("expected");
    const QString header = "Encoders:\n V..... = Video\n ------\n";
    QTest::newRow("debian") << header +
                                   " V....D libx264              libx264 H.264 / AVC (codec h264)\n"
                                   " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
                            << "libx264";
    QTest::newRow("openh264")
        << header + " V....D libopenh264          OpenH264 H.264 / AVC (codec h264)\n"
                    " V....D libx264              libx264 H.264\n"
        << "libopenh264";
    QTest::newRow("mentioned in a description only")
        << header + " V....D h264_vaapi           H.264 (like libopenh264 but VAAPI)\n"
        << "libx264";
    QTest::newRow("tool did not answer") << ""
                                         << "libx264";
}

void TestPipelineLogic::encoderChoice()
{
    QFETCH(QString, listing);
    QFETCH(QString, expected);
    QCOMPARE(chooseVideoEncoderFromList(listing), expected);
}

void TestPipelineLogic::displayTextQuotes()
{
    const ToolCommand c{"/a b/ffmpeg", {"-i", "/v/my clip.mp4", "-r", "25", ""}};
    QCOMPARE(c.displayText(), QStringLiteral("\"/a b/ffmpeg\" -i \"/v/my clip.mp4\" -r 25 \"\""));
}

QTEST_GUILESS_MAIN(TestPipelineLogic)
#include "tst_pipeline_logic.moc"
