// Summary maths, unique names and the tools' command lines.
#include "pipeline/concatlist.h"
#include "pipeline/containers.h"
#include "pipeline/diskspace.h"
#include "pipeline/fileops.h"
#include "pipeline/frametimes.h"
#include "pipeline/interlacing.h"
#include "pipeline/mediainfo.h"
#include "pipeline/partplan.h"
#include "pipeline/placement.h"
#include "pipeline/runsummary.h"
#include "pipeline/runtexts.h"
#include "pipeline/timeleft.h"
#include "pipeline/toolcommands.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using namespace fl;

// Checks the pipeline's pure logic with Qt Test: each `_data` slot fills a table of named rows,
// and its companion slot fetches one row at a time and compares one library call against it. The
// areas covered are size, duration and elapsed texts, the run summary's size change, unique file
// names, reading ffprobe JSON into media info, frame times and packet times, judging and
// correcting stream timing, the ffmpeg and upscaler command lines, per-container stream plans and
// result extensions, chunk and part splitting, encoder detection, field detection and restoration,
// and a simulated run that scores the time-left estimator. Registering StreamStart as a metatype
// lets QList<StreamStart> be used as a data column.
Q_DECLARE_METATYPE(fl::StreamStart)

class TestPipelineLogic : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test; a slot named X_data supplies the rows that slot X
    // is run once for, in declaration order.
    void sizeAsText_data();
    void sizeAsText();
    void roundsHalvesToEven_data();
    void roundsHalvesToEven();
    void durationTexts_data();
    void durationTexts();
    void summaryTexts_data();
    void summaryTexts();
    void elapsedText_data();
    void elapsedText();
    void uniqueFileName_data();
    void uniqueFileName();
    void mediaInfoFromFfprobe();
    void mediaInfoRefusesWhatIsNoVideo_data();
    void mediaInfoRefusesWhatIsNoVideo();
    void frameTimes_data();
    void frameTimes();
    void frameTimesRefuseOtherReports();
    void resultTimes();
    void timingMismatch_data();
    void timingMismatch();
    void firstPacket_data();
    void firstPacket();
    void judgesEveryStreamsStart_data();
    void judgesEveryStreamsStart();
    void correctsAStreamMovedOnTheWay_data();
    void correctsAStreamMovedOnTheWay();
    void joinKeepsTheSourcesClock();
    void timeLeftFollowsTheRun_data();
    void timeLeftFollowsTheRun();
    void concatLists();
    void commandsKeepEveryPathWhole();
    void streamPlan_data();
    void streamPlan();
    void matroskaKeepsEverythingAsItIs();
    void discSubtitlesFitTheEnlargedPicture();
    void resultExtension_data();
    void resultExtension();
    void chunkSizes_data();
    void chunkSizes();
    void chunkLengths_data();
    void chunkLengths();
    void partEdges_data();
    void partEdges();
    void encoderChoice_data();
    void encoderChoice();
    void displayTextQuotes();
    void fieldSampleFromIdet();
    void judgeFields_data();
    void judgeFields();
    void restoredTimes_data();
    void restoredTimes();
    void fieldSampleStretches_data();
    void fieldSampleStretches();
    void restoringComesBeforeTheResumePoint();
};

// The rows show the unit only steps up once the value is more than 1024 of the smaller unit (1024
// bytes and 1048576 bytes stay in the smaller unit), at most two decimals with trailing zeros
// dropped, GB as the largest unit, the locale's decimal mark, and no thousands separator even in
// en_US.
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
    // One byte past 1024 moves to KB: 1025 / 1024 = 1.00098, which prints as "1" once trailing
    // zeros go.
    QTest::newRow("1025") << qint64(1025) << "C"
                          << "1 KB";
    QTest::newRow("1536") << qint64(1536) << "C"
                          << "1.5 KB";
    QTest::newRow("1536 German") << qint64(1536) << "de_DE"
                                 << "1,5 KB";
    // 1285 / 1024 = 1.2548..., cut to two decimals as 1.25.
    QTest::newRow("two decimals") << qint64(1024 + 256 + 5) << "C"
                                  << "1.25 KB";
    QTest::newRow("1 MiB stays KB") << qint64(1048576) << "C"
                                    << "1024 KB";
    // 1024000 bytes is exactly 1000 KB; en_US would group it as "1,000", so this row proves
    // grouping is off.
    QTest::newRow("no thousands separator") << qint64(1000 * 1024) << "en_US"
                                            << "1000 KB";
    QTest::newRow("150 MB") << qint64(150) * 1048576 << "C"
                            << "150 MB";
    QTest::newRow("1 GiB stays MB") << qint64(1073741824) << "C"
                                    << "1024 MB";
    // 5 × 1073741824 / 2 = 2684354560 bytes, exactly 2.5 GiB, so no rounding is involved.
    QTest::newRow("2.5 GB") << qint64(5) * 1073741824 / 2 << "C"
                            << "2.5 GB";
    // 10240 GiB would be 10 TiB, but the text stays in GB, so GB is the top unit.
    QTest::newRow("10 TB in GB") << qint64(10240) * 1073741824 << "en_US"
                                 << "10240 GB";
}

// The locale is built from its name for each row, so "C", "de_DE" and "en_US" each drive the
// decimal mark and grouping.
void TestPipelineLogic::sizeAsText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(sizeToText(bytes, QLocale(locale)), expected);
}

// Only exact halves go to the even neighbour: 0.5 → 0, 1.5 → 2, 2.5 → 2, while 2.51 is above the
// half and rounds to 3; negatives mirror this, so -2.5 → -2 and -3.5 → -4.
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
    // 100 / 3 = 33.333..., not a tie, so plain nearest rounding gives 33.
    QTest::newRow("33.33") << 100.0 / 3 << qint64(33);
    QTest::newRow("-150") << -150.0 << qint64(-150);
}

void TestPipelineLogic::roundsHalvesToEven()
{
    QFETCH(double, value);
    QFETCH(qint64, expected);
    QCOMPARE(roundHalfToEven(value), expected);
}

// The window's and batch mode's time left: rounded up to the minute from a
// minute on, and an hour never shown as "60 min".
void TestPipelineLogic::durationTexts_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // Zero seconds left still reads "1 s", so the text never shows nothing left while the run goes
    // on.
    QTest::newRow("nothing left") << qint64(0) << "1 s";
    QTest::newRow("seconds") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min";
    // 61 s is a minute and a second; rounding up gives 2 min, never 1 min.
    QTest::newRow("rounded up") << qint64(61) << "2 min";
    // 3599 s rounds up to 60 minutes, which is written as "1 h 00 min" with the minutes padded to
    // two digits.
    QTest::newRow("just under an hour") << qint64(3599) << "1 h 00 min";
    QTest::newRow("an hour") << qint64(3600) << "1 h 00 min";
    QTest::newRow("past an hour") << qint64(3601) << "1 h 01 min";
    // 7170 s is 119.5 minutes; rounded up that is 120 minutes, shown as "2 h 00 min".
    QTest::newRow("half a minute under two hours") << qint64(7170) << "2 h 00 min";
    QTest::newRow("a second under two hours") << qint64(7199) << "2 h 00 min";
    // Hours are not turned into days: 86400 s shows as 24 h.
    QTest::newRow("a day") << qint64(86400) << "24 h 00 min";
}

void TestPipelineLogic::durationTexts()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // Each row builds an English RunTexts and formats only the seconds, so the wording alone
    // decides the units' names.
    QCOMPARE(RunTexts(RunTexts::Wording::English).durationText(seconds), text);
}

// The rows show the change is output minus replaced bytes and the percent is of input bytes,
// rounded half to even; a zero change shows the percent alone, zero input gives 0%, and the
// caption reads "Increase" when output exceeds replaced.
void TestPipelineLogic::summaryTexts_data()
{
    QTest::addColumn<qint64>("input");
    QTest::addColumn<qint64>("replaced"); // the originals the results took the place of
    QTest::addColumn<qint64>("output");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    const qint64 MB = 1048576;
    // Nothing written and nothing replaced: showSizeChange is false here, and the text is "0%".
    QTest::newRow("nothing placed")
        << 100 * MB << qint64(0) << qint64(0) << false << "Savings on Disk Space:"
        << "0%";
    // 250 MB − 100 MB = 150 MB more; 150 / 100 MB of input = 150%.
    QTest::newRow("increase") << 100 * MB << 100 * MB << 250 * MB << true
                              << "Increase in Disk Space:"
                              << "150 MB (150%)";
    // 300 MB − 200 MB = 100 MB saved; 100 / 300 = 33.3%, which rounds to 33%.
    QTest::newRow("saving") << 300 * MB << 300 * MB << 200 * MB << true << "Savings on Disk Space:"
                            << "100 MB (33%)";
    // Equal sizes give a zero change, and the text then holds only "0%", without a byte count.
    QTest::newRow("equal") << 5 * MB << 5 * MB << 5 * MB << true << "Savings on Disk Space:"
                           << "0%";
    // A one-byte saving on 10 GiB is 0.00000001%, which rounds to 0%, yet the byte count is still
    // shown.
    QTest::newRow("1 byte of 10 GB")
        << qint64(10) * 1073741824 << qint64(10) * 1073741824 << qint64(10) * 1073741824 - 1 << true
        << "Savings on Disk Space:"
        << "1 bytes (0%)";
    // 2.5 % and 3.5 %: halves go to the even neighbour.
    QTest::newRow("half down") << qint64(1000) << qint64(1000) << qint64(975) << true
                               << "Savings on Disk Space:"
                               << "25 bytes (2%)";
    // 35 / 1000 = 3.5%, a tie, so it goes to the even 4 rather than down to 3; the row before
    // shows 2.5% going down to 2.
    QTest::newRow("half up") << qint64(1000) << qint64(1000) << qint64(965) << true
                             << "Savings on Disk Space:"
                             << "35 bytes (4%)";
    // No input bytes: the percent reads 0% instead of dividing by zero, and the 10 bytes written
    // count as an increase.
    QTest::newRow("no input") << qint64(0) << qint64(0) << qint64(10) << true
                              << "Increase in Disk Space:"
                              << "10 bytes (0%)";
    // Copies free nothing: the disk holds the copy more.
    QTest::newRow("a copy added") << qint64(1000) << qint64(0) << qint64(400) << true
                                  << "Increase in Disk Space:"
                                  << "400 bytes (40%)";
}

// A fresh RunSummary gets only the three byte counts, so each row checks that visibility, caption
// key and text depend on nothing else; the C locale keeps the decimal mark fixed.
void TestPipelineLogic::summaryTexts()
{
    QFETCH(qint64, input);
    QFETCH(qint64, replaced);
    QFETCH(qint64, output);
    QFETCH(bool, shown);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    RunSummary s;
    s.totalInputBytes = input;
    s.replacedBytes = replaced;
    s.totalOutputBytes = output;
    QCOMPARE(s.showSizeChange(), shown);
    QCOMPARE(s.sizeCaptionKey(), caption);
    QCOMPARE(s.sizeChangeText(QLocale::c()), text);
}

// The rows show one decimal always kept ("0.0"), the locale's decimal mark, and no grouping in
// long values: 3723000 ms → "3723.0".
void TestPipelineLogic::elapsedText_data()
{
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // 83456 ms is 83.456 s, rounded to one decimal as 83.5.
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

// The unit word is passed in by the caller, so the test checks only the number's format.
void TestPipelineLogic::elapsedText()
{
    QFETCH(quint32, ms);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    RunSummary s;
    s.elapsedMs = ms;
    QCOMPARE(s.elapsedText(QStringLiteral("seconds"), QLocale(locale)), expected);
}

// The rows show " (n)" inserted before the last extension only, numbers starting at 2, the lowest
// free number taken even when a higher one exists, case kept, and an existing folder blocking a
// name just as a file does.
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
    // A trailing slash marks an entry the test creates as a folder, not as a file.
    QTest::newRow("folder blocks the name")
        << "clip.mp4" << QStringList{"clip.mp4", "clip (2).mp4/"} << "clip (3).mp4";
    // A name that already ends in " (2)" gets a second suffix instead of having its number raised.
    QTest::newRow("numbered original")
        << "clip (2).mp4" << QStringList{"clip (2).mp4"} << "clip (2) (2).mp4";
}

// Every row runs in its own empty temporary folder, so the only names that exist are the ones the
// row lists.
void TestPipelineLogic::uniqueFileName()
{
    QFETCH(QString, wanted);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &e : existing) {
        if (e.endsWith(QLatin1Char('/'))) {
            // chopped(1) drops the marking slash before the folder is made.
            QVERIFY(QDir(dir.path()).mkdir(e.chopped(1)));
        } else {
            QFile f(dir.filePath(e));
            // Opening for writing creates an empty file; its content does not matter, only that
            // the name is taken.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    // Full paths are compared, so the result must stay in the wanted name's folder.
    QCOMPARE(makeUniqueFileName(dir.filePath(wanted)), dir.filePath(expected));
}

void TestPipelineLogic::mediaInfoFromFfprobe()
{
    // ffprobe's report of a phone video: cover picture first, rotated, BT.709,
    // two audio tracks and a subtitle.
    const QByteArray json = R"({
      "streams": [
        {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 300, "height": 300,
         "disposition": {"attached_pic": 1}},
        {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
         "sample_aspect_ratio": "1:1", "pix_fmt": "yuv420p", "color_range": "tv",
         "color_space": "bt709", "color_transfer": "bt709", "color_primaries": "bt709",
         "r_frame_rate": "30/1", "avg_frame_rate": "30000/1001", "time_base": "1/90000",
         "start_time": "0.500000", "nb_frames": "1798", "field_order": "bt",
         "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}],
         "disposition": {"attached_pic": 0}},
        {"index": 2, "codec_type": "audio", "codec_name": "aac", "start_time": "-0.021333",
         "tags": {"language": "eng", "BPS-eng": "128000", "NUMBER_OF_FRAMES-eng": "2800",
                  "_STATISTICS_TAGS-eng": "BPS DURATION NUMBER_OF_FRAMES NUMBER_OF_BYTES",
                  "DURATION_NOTE": "not a statistic", "title": "NUMBER_OF_FRAMES"}},
        {"index": 3, "codec_type": "audio", "codec_name": "pcm_s16le", "start_time": "N/A"},
        {"index": 4, "codec_type": "subtitle", "codec_name": "dvd_subtitle", "width": 720,
         "height": 480, "start_time": "12.500000"}
      ],
      "chapters": [{"id": 0}, {"id": 1}],
      "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "0.000000",
                 "duration": "60.500000", "size": "123456789"}
    })";
    // The report starts with a 300×300 cover picture at index 0; the checks below show it is
    // skipped as the main video (videoIndex 1) and listed among the other streams instead.
    MediaInfo m;
    QString error;
    QVERIFY2(MediaInfo::fromFfprobeJson(json, &m, &error), qPrintable(error));
    QCOMPARE(m.videoIndex, 1);
    QCOMPARE(QSize(m.width, m.height), QSize(1920, 1080));
    // The frame rate comes from avg_frame_rate (30000/1001), not from r_frame_rate (30/1).
    QCOMPARE(m.frameRate.text(), QString("30000/1001"));
    QCOMPARE(m.timeBase.text(), QString("1/90000"));
    QCOMPARE(m.frameCount, qint64(1798));
    QCOMPARE(m.rotation, -90);
    // field_order "bt" makes the video count as coded in fields.
    QVERIFY(m.codedAsFields());
    QCOMPARE(m.scalerMatrix(), QString("bt709"));
    // color_range "tv" becomes the scaler's "limited" range, and color_space bt709 its matrix.
    QCOMPARE(m.scalerRange(), QString("limited"));
    // The video's start_time of 0.5 s against the format's start of 0 gives an offset of 0.5.
    QCOMPARE(m.videoOffset(), 0.5);
    QCOMPARE(m.chapterCount, 2);
    QCOMPARE(m.size, qint64(123456789));
    // Four other streams: the cover, both audio tracks and the subtitle, kept in file order, so
    // at(1) is the audio at index 2 and at(3) the subtitle.
    QCOMPARE(m.others.size(), 4);
    QCOMPARE(m.others.at(0).kind, OtherStream::Cover);
    QCOMPARE(m.others.at(1).language, QString("eng"));
    QCOMPARE(m.others.at(3).kind, OtherStream::Subtitle);
    // Where each stream begins, where the file says.
    QVERIFY(m.others.at(1).startKnown);
    // "-0.021333" seconds becomes -21333 microseconds; a start before zero is kept as negative.
    QCOMPARE(m.others.at(1).startUs, qint64(-21333));
    // "N/A" is no start: startKnown stays false for the PCM track.
    QVERIFY(!m.others.at(2).startKnown);
    QCOMPARE(m.others.at(3).startUs, qint64(12500000));
    QCOMPARE(QSize(m.others.at(3).width, m.others.at(3).height), QSize(720, 480));
    // A Matroska writer's statistics, with their language, and nothing else.
    QStringList statistics = m.others.at(1).statisticsTags;
    statistics.sort();
    QCOMPARE(statistics, (QStringList{"BPS-eng", "NUMBER_OF_FRAMES-eng", "_STATISTICS_TAGS-eng"}));
    // The main video has no tags in this report, so its statistics list stays empty.
    QCOMPARE(m.videoStatisticsTags, QStringList{});
}

// Each row has a report with no usable video: text that is not JSON, audio only, or only a cover
// picture, which does not count as video.
void TestPipelineLogic::mediaInfoRefusesWhatIsNoVideo_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("Invalid data found when processing input")
                              << "ffprobe gave no report";
    QTest::newRow("sound only")
        << QByteArray(
               R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"mp3"}],"format":{}})")
        << "the file holds no video picture";
    QTest::newRow("cover picture only")
        << QByteArray(R"({"streams":[{"index":0,"codec_type":"video","width":9,"height":9,)"
                      R"("disposition":{"attached_pic":1}}]})")
        << "the file holds no video picture";
}

// Only the start of the message is compared, so the code may add detail after the fixed wording.
void TestPipelineLogic::mediaInfoRefusesWhatIsNoVideo()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    MediaInfo m;
    QString got;
    QVERIFY(!MediaInfo::fromFfprobeJson(json, &m, &got));
    QVERIFY2(got.startsWith(error), qPrintable(got));
}

// Each row gives a frames report, the stream's time base, where the file starts, the frame rate
// and the microseconds expected for each frame after it is placed on the frame clock.
void TestPipelineLogic::frameTimes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("timeBase");
    QTest::addColumn<qint64>("fileStartUs");
    QTest::addColumn<QString>("frameRate");
    QTest::addColumn<QList<qint64>>("timesUs");
    auto frames = [](const QList<QByteArray> &items) {
        return "{\"frames\":[" + QByteArrayList(items).join(',') + "]}";
    };
    // 512 ticks of 1/12800 s are 0.04 s, so the second frame lands at 40000 µs.
    QTest::newRow("25 fps") << frames({R"({"pts":0,"best_effort_timestamp":0})",
                                       R"({"pts":512,"best_effort_timestamp":512})"})
                            << "1/12800" << qint64(0) << "25/1" << QList<qint64>{0, 40000};
    // Each tick count is converted on its own: 3003/90000 s = 33366.7 → 33367 µs, 6006 → 66733,
    // 9009 → 100100; adding a rounded 33367 three times would give 100101 instead.
    QTest::newRow("no drift at 29.97 in 1/90000")
        << frames({R"({"best_effort_timestamp":0})", R"({"best_effort_timestamp":3003})",
                   R"({"best_effort_timestamp":6006})", R"({"best_effort_timestamp":9009})"})
        << "1/90000" << qint64(0) << "30000/1001" << QList<qint64>{0, 33367, 66733, 100100};
    // 129600 / 90000 = 1.44 s, minus the file's start of 1440000 µs, gives 0; 133200 gives 1.48 s
    // and so 40000.
    QTest::newRow("counted from the file's start (a TS file starts at 1.44 s)")
        << frames({R"({"best_effort_timestamp":129600})", R"({"best_effort_timestamp":133200})"})
        << "1/90000" << qint64(1440000) << "25/1" << QList<qint64>{0, 40000};
    // best_effort_timestamp wins over pts: the first frame is placed at 0, not at 900/25 s.
    QTest::newRow("the decoder's best guess before the packet's time")
        << frames({R"({"pts":900,"best_effort_timestamp":0})", R"({"best_effort_timestamp":1})"})
        << "1/25" << qint64(0) << "25/1" << QList<qint64>{0, 40000};
    // The second frame has no time at all and is placed one nominal frame (1/25 s = 40000 µs)
    // after the first.
    QTest::newRow("a frame without a time follows at the nominal distance")
        << frames({R"({"pts":0})", R"({})"}) << "1/1000" << qint64(0) << "25/1"
        << QList<qint64>{0, 40000};
    // pts 1 at 1/25 is 40000; the repeated 1 and the backward 0 are each placed one frame after
    // the time before (80000, 120000), and pts 3 = 120000 is not past 120000, so it too moves to
    // 160000.
    QTest::newRow("repeated and backward times move just past the one before")
        << frames({R"({"pts":1})", R"({"pts":1})", R"({"pts":0})", R"({"pts":3})"}) << "1/25"
        << qint64(0) << "25/1" << QList<qint64>{40000, 80000, 120000, 160000};
    // Only numbers where numbers belong: text that looks like a time is no time.
    QTest::newRow("text is no time")
        << frames({R"({"pts":0,"tags":{"title":"showinfo n: 1 pts: 250000"}})",
                   R"({"pts":"250000","best_effort_timestamp":"n: 0 pts: 250000"})",
                   R"({"pts":80,"side_data_list":[{"comment":"pts: 99999"}]})"})
        << "1/1000" << qint64(0) << "25/1" << QList<qint64>{0, 40000, 80000};
    // 40.5 is not a whole tick count and 1e300 cannot be held as one, so both are treated as
    // missing and get nominal places.
    QTest::newRow("a fraction or an endless number is no time")
        << frames({R"({"pts":0})", R"({"pts":40.5})", R"({"pts":1e300})"}) << "1/1000" << qint64(0)
        << "25/1" << QList<qint64>{0, 40000, 80000};
}

// Each row's frames are placed in order through one FrameClock built from the row's time base and
// rate, and the resulting microseconds are compared as a whole list.
void TestPipelineLogic::frameTimes()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, timeBase);
    QFETCH(qint64, fileStartUs);
    QFETCH(QString, frameRate);
    QFETCH(QList<qint64>, timesUs);
    QList<FrameTime> frames;
    QString error;
    QVERIFY2(
        frameTimesFromFfprobeJson(json, Rational::parse(timeBase), fileStartUs, &frames, &error),
        qPrintable(error));
    QCOMPARE(frames.size(), timesUs.size());
    FrameClock clock(Rational::parse(timeBase), Rational::parse(frameRate));
    QList<qint64> got;
    for (const FrameTime &f : std::as_const(frames))
        got << clock.place(f);
    QCOMPARE(got, timesUs);
}

void TestPipelineLogic::frameTimesRefuseOtherReports()
{
    QList<FrameTime> frames;
    QString error;
    // Four reports without a frames array: not JSON, a top-level array, an object without
    // "frames", and "frames" as an object instead of an array.
    for (const QByteArray &json :
         {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(R"({"streams":[]})"),
          QByteArray(R"({"frames":{"pts":1}})")}) {
        QVERIFY2(!frameTimesFromFfprobeJson(json, Rational{1, 25}, 0, &frames, &error),
                 json.constData());
        // Each refusal must also say why, not just return false.
        QVERIFY(!error.isEmpty());
    }
}

// The packets arrive in decoding order, 126000, 133200, 129600; the result lists them in
// presentation order, converted at 1/90000 to 1.40, 1.44 and 1.48 s, without taking the file's
// start off.
void TestPipelineLogic::resultTimes()
{
    // Packets in decoding order (B-frames), on the file's own clock.
    const QByteArray json = R"({"packets":[{"pts":126000},{"pts":133200},{"pts":129600}],
        "streams":[{"width":640,"height":480,"time_base":"1/90000"}]})";
    QList<qint64> times;
    int width = 0, height = 0;
    QString error;
    QVERIFY2(resultTimesFromFfprobeJson(json, &times, &width, &height, &error), qPrintable(error));
    QCOMPARE(times, (QList<qint64>{1400000, 1440000, 1480000}));
    QCOMPARE(QSize(width, height), QSize(640, 480));
    // A report without any packets is refused.
    QVERIFY(!resultTimesFromFfprobeJson(R"({"packets":[]})", &times, &width, &height, &error));
}

// Each row gives expected and actual frame times, a tolerance in microseconds, and the index of
// the first frame that differs by more, or -1 when none does.
void TestPipelineLogic::timingMismatch_data()
{
    QTest::addColumn<QList<qint64>>("expected");
    QTest::addColumn<QList<qint64>>("result");
    QTest::addColumn<qint64>("tolerance");
    QTest::addColumn<int>("first");
    QTest::newRow("same") << QList<qint64>{0, 40000} << QList<qint64>{0, 40000} << qint64(1000)
                          << -1;
    // Both frames are off by exactly 1000 µs, which the 1000 µs tolerance still allows, so the
    // limit is inclusive.
    QTest::newRow("within a millisecond")
        << QList<qint64>{0, 40000} << QList<qint64>{1000, 39000} << qint64(1000) << -1;
    // A shift of the whole list is not forgiven: the first frame already differs, so index 0 is
    // reported.
    QTest::newRow("all shifted") << QList<qint64>{0, 40000} << QList<qint64>{250000, 290000}
                                 << qint64(1000) << 0;
    QTest::newRow("one frame moved")
        << QList<qint64>{0, 40000, 80000} << QList<qint64>{0, 40000, 82000} << qint64(1000) << 2;
    // A length mismatch is reported at the first index only one list has, here 2, whichever list
    // is longer.
    QTest::newRow("a frame missing")
        << QList<qint64>{0, 40000, 80000} << QList<qint64>{0, 40000} << qint64(1000) << 2;
    QTest::newRow("a frame too many")
        << QList<qint64>{0, 40000} << QList<qint64>{0, 40000, 80000} << qint64(1000) << 2;
}

void TestPipelineLogic::timingMismatch()
{
    QFETCH(QList<qint64>, expected);
    QFETCH(QList<qint64>, result);
    QFETCH(qint64, tolerance);
    QFETCH(int, first);
    QCOMPARE(firstTimingMismatch(expected, result, tolerance), qsizetype(first));
}

// Each row gives an ffprobe packets report, whether it can be read at all, whether a first packet
// time was found and its microseconds.
void TestPipelineLogic::firstPacket_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("us");
    // -1024 ticks of 1/48000 s is -21333.3 µs, which becomes -21333: audio before zero keeps its
    // negative start.
    QTest::newRow("AAC's priming before the edit list's start")
        << QByteArray(
               R"({"packets":[{"pts":-1024,"dts":-1024}],"streams":[{"time_base":"1/48000"}]})")
        << true << true << qint64(-21333);
    // With no pts the dts is used: 175380 / 90000 s = 1.948666... s → 1948667 µs.
    QTest::newRow("no presentation time: the decoding time")
        << QByteArray(R"({"packets":[{"dts":175380}],"streams":[{"time_base":"1/90000"}]})") << true
        << true << qint64(1948667);
    // An empty packet list is still a readable report; it just has nothing found.
    QTest::newRow("a stream without packets")
        << QByteArray(R"({"packets":[],"streams":[{"time_base":"1/1000"}]})") << true << false
        << qint64(0);
    // A pts given as text is no time, so nothing is found, yet the report counts as read.
    QTest::newRow("text is no time")
        << QByteArray(R"({"packets":[{"pts":"12"}],"streams":[{"time_base":"1/1000"}]})") << true
        << false << qint64(0);
    // Without a time base nothing can be converted, so the report itself counts as unreadable.
    QTest::newRow("no time base") << QByteArray(R"({"packets":[{"pts":12}],"streams":[{}]})")
                                  << false << false << qint64(0);
    QTest::newRow("not a report") << QByteArray("Invalid data found when processing input") << false
                                  << false << qint64(0);
}

void TestPipelineLogic::firstPacket()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    QFETCH(bool, found);
    QFETCH(qint64, us);
    qint64 got = 0;
    // gotFound starts true so that a row expecting nothing found fails unless the call really sets
    // it to false.
    bool gotFound = true;
    QString error;
    QCOMPARE(firstPacketFromFfprobeJson(json, &got, &gotFound, &error), read);
    // The error text is set exactly when reading fails.
    QCOMPARE(error.isEmpty(), read);
    if (!read)
        return;
    QCOMPARE(gotFound, found);
    if (found)
        QCOMPARE(got, us);
}

void TestPipelineLogic::judgesEveryStreamsStart_data()
{
    // Each file on its own clock; frames at 25 a second.
    QTest::addColumn<QList<qint64>>("sourceFrames");
    QTest::addColumn<QList<qint64>>("resultFrames");
    QTest::addColumn<QList<StreamStart>>("starts");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("expectedUs");
    QTest::addColumn<qint64>("foundUs");
    // Every stream row uses source index 1; only the two start times and whether the stream is
    // present in the result change.
    auto stream = [](qint64 sourceUs, qint64 resultUs, bool inResult = true) {
        StreamStart s;
        s.sourceIndex = 1;
        s.sourceUs = sourceUs;
        s.resultUs = resultUs;
        s.inResult = inResult;
        return s;
    };
    const QList<qint64> frames{0, 40000, 80000};
    // The stream starts at the same place in both files relative to the unchanged frames, so there
    // is no fault.
    QTest::newRow("as in the source")
        << frames << frames << QList<StreamStart>{stream(468667, 468667)} << int(TimingFault::None)
        << -1 << qint64(0) << qint64(0);
    // The frames and the stream both moved by 1.4 s (468667 + 1400000 = 1868667), so relative to
    // each other nothing changed.
    QTest::newRow("the whole file later (an MPEG-TS writer's delay)")
        << frames << QList<qint64>{1400000, 1440000, 1480000}
        << QList<StreamStart>{stream(468667, 1868667)} << int(TimingFault::None) << -1 << qint64(0)
        << qint64(0);
    // MP4 skips AAC's priming with its edit list; Matroska plays it, and
    // begins where it begins: the picture moves with the sound.
    QTest::newRow("priming that one file type skips and the other plays")
        << frames << QList<qint64>{21000, 61000, 101000} << QList<StreamStart>{stream(-21333, 0)}
        << int(TimingFault::None) << -1 << qint64(0) << qint64(0);
    // Source: sound 6500 µs before the first frame; result: -6000 against a frame at 1000, 7000 µs
    // before; 500 µs off, within tolerance.
    QTest::newRow("Matroska's whole milliseconds")
        << frames << QList<qint64>{1000, 41000, 81000} << QList<StreamStart>{stream(-6500, -6000)}
        << int(TimingFault::None) << -1 << qint64(0) << qint64(0);
    // The frames did not move but the sound went from 468667 to 0, so stream 0 is reported with
    // expected 468667 and found 0.
    QTest::newRow("sound that began after the picture moved to its start")
        << frames << frames << QList<StreamStart>{stream(468667, 0)} << int(TimingFault::Stream)
        << 0 << qint64(468667) << qint64(0);
    // The sound is the earliest: the frames are told on the source's clock.
    QTest::newRow("the sound's delay taken off twice")
        << QList<qint64>{14000, 54000} << QList<qint64>{14000, 54000}
        << QList<StreamStart>{stream(0, -7000)} << int(TimingFault::Frame) << 0 << qint64(14000)
        << qint64(21000);
    // The second stream is 2000 µs earlier than in the source, beyond the 1000 µs tolerance, and
    // the fault's index is that stream's place in the list, 1.
    QTest::newRow("a second stream moved")
        << frames << frames << QList<StreamStart>{stream(0, 0), stream(120000, 118000)}
        << int(TimingFault::Stream) << 1 << qint64(120000) << qint64(118000);
    // A stream marked as not in the result is a fault even though its times match.
    QTest::newRow("a stream that holds nothing in the result")
        << frames << frames << QList<StreamStart>{stream(0, 0, false)} << int(TimingFault::Stream)
        << 0 << qint64(0) << qint64(0);
    // Without streams the frame lists alone decide; the third frame is missing, so the frame fault
    // has index 2 and expects 80000.
    QTest::newRow("a frame missing") << frames << QList<qint64>{0, 40000} << QList<StreamStart>{}
                                     << int(TimingFault::Frame) << 2 << qint64(80000) << qint64(0);
    // With no other stream, a uniform shift of all frames by 7000 µs is no fault.
    QTest::newRow("the picture alone, moved")
        << frames << QList<qint64>{7000, 47000, 87000} << QList<StreamStart>{}
        << int(TimingFault::None) << -1 << qint64(0) << qint64(0);
}

void TestPipelineLogic::judgesEveryStreamsStart()
{
    QFETCH(QList<qint64>, sourceFrames);
    QFETCH(QList<qint64>, resultFrames);
    QFETCH(QList<StreamStart>, starts);
    QFETCH(int, kind);
    QFETCH(int, index);
    QFETCH(qint64, expectedUs);
    QFETCH(qint64, foundUs);
    // Both tolerances are 1000 µs; index and the two times are compared only when a fault was
    // found.
    const TimingFault fault = judgeTiming(sourceFrames, resultFrames, starts, 1000, 1000);
    QCOMPARE(int(fault.kind), kind);
    if (kind == int(TimingFault::None))
        return;
    QCOMPARE(fault.index, qsizetype(index));
    QCOMPARE(fault.expectedUs, expectedUs);
    QCOMPARE(fault.foundUs, foundUs);
}

// Each row gives the result's frame times, the result's starts of sound #1 and subtitles #2, and
// how much later each is to be written; the source side is fixed in the slot.
void TestPipelineLogic::correctsAStreamMovedOnTheWay_data()
{
    QTest::addColumn<QList<qint64>>("resultFrames");
    QTest::addColumn<QList<qint64>>("resultStarts"); // of sound #1 and subtitles #2
    QTest::addColumn<QList<qint64>>("later");        // how much later each is to be written
    // The source: frames at 14 and 54 ms, the sound at 0, the subtitles at 500 ms.
    QTest::newRow("Opus's delay taken off twice")
        << QList<qint64>{14000, 54000} << QList<qint64>{-7000, 500000} << QList<qint64>{7000, 0};
    QTest::newRow("all in place") << QList<qint64>{14000, 54000} << QList<qint64>{0, 500000}
                                  << QList<qint64>{0, 0};
    // Everything moved by 1.4 s together, so no stream needs a correction.
    QTest::newRow("the whole file moved") << QList<qint64>{1414000, 1454000}
                                          << QList<qint64>{1400000, 1900000} << QList<qint64>{0, 0};
    QTest::newRow("subtitles half a second early")
        << QList<qint64>{14000, 54000} << QList<qint64>{0, 0} << QList<qint64>{0, 500000};
    // The picture is not right in itself: nothing a stream's offset mends.
    QTest::newRow("a frame out of place")
        << QList<qint64>{14000, 64000} << QList<qint64>{-7000, 500000} << QList<qint64>{0, 0};
}

void TestPipelineLogic::correctsAStreamMovedOnTheWay()
{
    QFETCH(QList<qint64>, resultFrames);
    QFETCH(QList<qint64>, resultStarts);
    QFETCH(QList<qint64>, later);
    QList<StreamStart> starts;
    // The source: sound #1 starts at 0 and subtitles #2 at 500 ms, against frames at 14000 and
    // 54000 µs.
    const QList<qint64> sourceStarts{0, 500000};
    for (int i = 0; i < 2; ++i) {
        StreamStart s;
        s.sourceIndex = i + 1;
        s.sourceUs = sourceStarts.at(i);
        s.resultUs = resultStarts.at(i);
        starts << s;
    }
    const QMap<int, qint64> corrections =
        startCorrections({14000, 54000}, resultFrames, starts, 1000, 1000);
    QMap<int, qint64> expected;
    // The expected map holds only non-zero corrections, so streams already in place must be absent
    // from the result, not present with 0.
    for (int i = 0; i < 2; ++i) {
        if (later.at(i) != 0)
            expected.insert(i + 1, later.at(i));
    }
    QCOMPARE(corrections, expected);
    // Written that much later, every stream is where the judge wants it.
    for (StreamStart &s : starts)
        s.resultUs += corrections.value(s.sourceIndex);
    // The re-judging is skipped for rows without corrections, because the row with a frame out of
    // place still has a fault.
    if (!corrections.isEmpty())
        QCOMPARE(int(judgeTiming({14000, 54000}, resultFrames, starts, 1000, 1000).kind),
                 int(TimingFault::None));
}

void TestPipelineLogic::joinKeepsTheSourcesClock()
{
    MediaInfo info;
    info.videoIndex = 0;
    info.width = 64;
    info.height = 48;
    info.videoStatisticsTags = {"NUMBER_OF_FRAMES-eng", "BPS-eng"};
    // Five other streams: two audio, a font attachment, a subtitle and a data stream without a
    // codec name; they use the same source index numbers as below.
    info.others = {{OtherStream::Audio, 1, "opus", "jpn"},
                   {OtherStream::Audio, 2, "aac", "eng"},
                   {OtherStream::Attachment, 3, "ttf", {}},
                   {OtherStream::Subtitle, 4, "ass", {}},
                   {OtherStream::Data, 5, "", {}}};
    info.others[1].statisticsTags = {"DURATION", "_STATISTICS_WRITING_APP"};
    const StreamPlan plan = planOtherStreams(info, "mkv");
    // Sound #1 is to be written 7000 µs later and subtitle #4 2000 µs earlier; 14000 is the
    // segments' offset and "l" the segments list.
    const QStringList a = joinCommand("/t", "l", "/v/src.mkv", info, plan, 14000, VideoCodec::H264,
                                      "/w/result.mkv", {{1, 7000}, {4, -2000}})
                              .arguments;
    // The source read again for each delay, that much later: the segments,
    // the source, then the source twice more.
    QCOMPARE(a.count("/v/src.mkv"), 3);
    // Input numbering follows the order of -i: 0 the segments, 1 the source, 2 the source 7000 µs
    // later, 3 the source 2000 µs earlier; the option must come right before its own -i.
    const qsizetype later = a.indexOf("0.007000");
    QCOMPARE(a.mid(later - 1, 4), (QStringList{"-itsoffset", "0.007000", "-i", "/v/src.mkv"}));
    QVERIFY(a.join(' ').contains("-itsoffset -0.002000 -i /v/src.mkv"));
    const qsizetype output = a.indexOf("/w/result.mkv");
    const QStringList result = a.mid(0, output);
    const QString maps = result.join(' ');
    // Sound #1 and the subtitles from their delayed inputs, the rest from the
    // source, each with the source's tags.
    QVERIFY2(maps.contains("-map 2:1 -map_metadata:s:a:0 1:s:1"), qPrintable(maps));
    QVERIFY2(maps.contains("-map 1:2 -map_metadata:s:a:1 1:s:2"), qPrintable(maps));
    QVERIFY2(maps.contains("-map 3:4 -map_metadata:s:s:0 1:s:4"), qPrintable(maps));
    // The source's statistics dropped from the picture and from sound #2
    // (the result's stream 2), where they were.
    QVERIFY(maps.contains("-metadata:s:0 NUMBER_OF_FRAMES-eng= -metadata:s:0 BPS-eng="));
    QVERIFY(maps.contains("-metadata:s:2 DURATION= -metadata:s:2 _STATISTICS_WRITING_APP="));
    // Sound #1 (result stream 1) had no statistics tags, so no empty-tag option is written for it.
    QCOMPARE(result.count("-metadata:s:1"), 0);
    // Every stream of the source that has a codec is read too (into
    // nothing), so the source's clock starts where the file starts.
    QCOMPARE(a.mid(output + 1), (QStringList{"-map", "1:0", "-map", "1:1", "-map", "1:2", "-map",
                                             "1:4", "-c", "copy", "-f", "null", "-"}));
    // Nothing kept from the source: it is read once, for its tags.
    MediaInfo alone = info;
    alone.others.clear();
    // With no other streams and no corrections the source is given once, and the result is the
    // final argument with no null output after it.
    const QStringList b =
        joinCommand("/t", "l", "/v/src.mkv", alone, planOtherStreams(alone, "mkv"), 0,
                    VideoCodec::H264, "/w/result.mkv")
            .arguments;
    QCOMPARE(b.last(), QString("/w/result.mkv"));
    QCOMPARE(b.count("/v/src.mkv"), 1);
}

void TestPipelineLogic::concatLists()
{
    // secondsText always writes six decimals: 33367 µs → "0.033367".
    QCOMPARE(secondsText(33367), QString("0.033367"));
    QCOMPARE(secondsText(61000001), QString("61.000001"));
    QCOMPARE(microsecondsFromText("1.440000"), qint64(1440000));
    QCOMPARE(microsecondsFromText("0.5"), qint64(500000));
    QCOMPARE(microsecondsFromText("-0.023220"), qint64(-23220));
    bool ok = true;
    // Exponent notation is refused and reported through the ok flag.
    microsecondsFromText("1.4e3", &ok);
    QVERIFY(!ok);
    // A time base of 1/30000 becomes "option framerate 30000/1" on each frame, and each duration
    // is that frame's microseconds in seconds.
    QCOMPARE(ConcatList::ofFrames({"frame00000001.jpg", "frame00000002.jpg"}, {33367, 33366},
                                  Rational{1, 30000})
                 .text(),
             QByteArray("ffconcat version 1.0\n"
                        "file 'frame00000001.jpg'\noption framerate 30000/1\nduration 0.033367\n"
                        "file 'frame00000002.jpg'\noption framerate 30000/1\nduration 0.033366\n"));
    QCOMPARE(
        ConcatList::ofSegments({"segment-0000000000.mp4"}, {4000000}).text(),
        QByteArray("ffconcat version 1.0\nfile 'segment-0000000000.mp4'\nduration 4.000000\n"));
    // Each duration is the gap to the next time (40000, then 60000), and the last, which has no
    // next, gets the given default of 40000.
    QCOMPARE(ConcatList::durationsOf({0, 40000, 100000}, 40000),
             (QList<qint64>{40000, 60000, 40000}));
}

void TestPipelineLogic::commandsKeepEveryPathWhole()
{
    // The paths hold spaces, quotes, a percent sign, a dollar variable and a non-ASCII letter;
    // each must arrive as one argument, unchanged.
    const QString tools = QStringLiteral("/opt/my tools/realesrgan");
    const QString video = QStringLiteral("/home/u/Vidéos \"best\" 100% $HOME/clip one.mp4");
    MediaInfo info;
    info.videoIndex = 1;
    info.width = 640;
    info.height = 360;
    info.colorSpace = "smpte170m";
    info.colorRange = "tv";
    info.colorPrimaries = "smpte170m";
    // smpte170m and "tv" stand for a BT.601 source with limited range; the 4/3 sample aspect and
    // the -90 rotation are checked further down.
    info.sampleAspect = Rational{4, 3};
    info.rotation = -90;

    const ToolCommand d = decodeCommand(tools, video, info, 120);
    QCOMPARE(d.program, tools + "/ffmpeg");
    // The source is read with the main video picked by its index, 0:1.
    QCOMPARE(d.arguments.mid(d.arguments.indexOf("-i"), 4),
             (QStringList{"-i", video, "-map", "0:1"}));
    // Starting at frame 120 adds a select filter first; the comma inside gte() is escaped so the
    // filter graph does not split there; the source's matrix and range feed the scale to RGB.
    QCOMPARE(d.arguments.at(d.arguments.indexOf("-vf") + 1),
             QString("select=gte(n\\,120),scale=w=640:h=360:in_color_matrix=bt601:"
                     "in_range=limited:flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24"));
    // Automatic rotation is off, so the frames stay as stored and the rotation is kept as a tag in
    // the join command.
    QVERIFY(d.arguments.contains("-noautorotate"));
    QCOMPARE(d.arguments.mid(d.arguments.size() - 4),
             (QStringList{"passthrough", "-f", "rawvideo", "pipe:1"}));
    // From frame 0 no select filter is added.
    QVERIFY(!decodeCommand(tools, video, info, 0).arguments.join(' ').contains("select"));

    // The two upscaler kinds give different programs in the tools folder; the Vulkan one gets its
    // model, the scale as text and JPEG output.
    const ToolCommand u =
        upscaleCommand(tools, UpscalerTool::VulkanTool, "/t 50%/in", "/t 50%/out", 3);
    QCOMPARE(u.program, tools + "/realesrgan-ncnn-vulkan");
    QCOMPARE(u.arguments, (QStringList{"-i", "/t 50%/in", "-o", "/t 50%/out", "-n",
                                       "realesr-animevideov3", "-s", "3", "-f", "jpg"}));
    QCOMPARE(upscaleCommand(tools, UpscalerTool::ProcessorTool, "i", "o", 2).program,
             tools + "/frameloom-upscale");
    // Frame times from a report of numbers only, of the picture stream alone.
    const QStringList t = frameTimesCommand(tools, video, 1).arguments;
    QCOMPARE(t.mid(t.indexOf("-select_streams"), 2), (QStringList{"-select_streams", "1"}));
    QCOMPARE(t.mid(t.indexOf("-print_format"), 2), (QStringList{"-print_format", "json"}));
    QCOMPARE(t.last(), video);

    info.frameRate = Rational{25, 1};
    info.timeBase = Rational{1, 12800};
    // The settings are for H.264 at High quality with libx264, scale 2 and an MP4 result.
    const ToolCommand e = encodeSegmentCommand(
        tools, "/t 50%/out/frames.ffconcat", info,
        encodeSettingsFor(VideoCodec::H264, Quality::High, "libx264", info, 2, "mp4"),
        "/d/s.part.mp4");
    const QStringList ea = e.arguments;
    // The frames come in through the concat demuxer; -safe 0 lets the list name any path.
    QCOMPARE(ea.mid(ea.indexOf("-f"), 6),
             (QStringList{"-f", "concat", "-safe", "0", "-i", "/t 50%/out/frames.ffconcat"}));
    // Back from JPEG's matrix to RGB, then to BT.709: the BT.601 source
    // becomes HD.
    QCOMPARE(ea.at(ea.indexOf("-vf") + 1),
             QString("scale=in_color_matrix=bt601:in_range=full:flags=bicubic+accurate_rnd+"
                     "full_chroma_int,format=rgb24,scale=out_color_matrix=bt709:out_range=limited:"
                     "flags=bicubic+accurate_rnd+full_chroma_int,setsar=4/3,format=yuv420p"));
    // For libx264 at High quality the quality is set with -crf, here 17.
    QCOMPARE(ea.at(ea.indexOf("-crf") + 1), QString("17"));
    // The encoder is told the source's rate (for its level), not the time base's.
    QCOMPARE(ea.at(ea.indexOf("-r") + 1), QString("25/1"));
    QCOMPARE(ea.at(ea.indexOf("-fps_mode") + 1), QString("passthrough"));
    QCOMPARE(ea.at(ea.indexOf("-colorspace") + 1), QString("bt709"));
    QCOMPARE(ea.at(ea.indexOf("-color_primaries") + 1), QString("smpte170m"));
    // Tagged in full, where the source says nothing too.
    QCOMPARE(ea.at(ea.indexOf("-color_trc") + 1), QString("smpte170m"));
    QCOMPARE(ea.last(), QString("/d/s.part.mp4"));
    const QStringList openh264 =
        encodeSegmentCommand(
            tools, "l", info,
            encodeSettingsFor(VideoCodec::H264, Quality::High, "libopenh264", info, 2, "avi"), "o")
            .arguments;
    QVERIFY(!openh264.contains("-crf"));
    // libopenh264 gets a bitrate instead of -crf: the 640×360 source at scale 2 is 1280×720, and
    // 1280 × 720 × 25 × 0.12 = 2764800 bits a second.
    QCOMPARE(openh264.at(openh264.indexOf("-b:v") + 1),
             QString::number(qint64(1280.0 * 720 * 25 * 0.12)));
    QCOMPARE(openh264.at(openh264.indexOf("-bf") + 1), QString("0")); // AVI: frames in order

    const StreamPlan plan = planOtherStreams(info, "mp4");
    const QStringList j = joinCommand(tools, "/d/segments.ffconcat", video, info, plan, 500000,
                                      VideoCodec::H264, "/d/result.mp4")
                              .arguments;
    // The 500000 µs offset is written as 0.500000 and belongs to the segments' input, the first
    // -i.
    QCOMPARE(j.mid(j.indexOf("-itsoffset"), 2), (QStringList{"-itsoffset", "0.500000"}));
    QVERIFY(j.indexOf("-itsoffset") < j.indexOf("-i")); // an input option of the segments
    QCOMPARE(j.at(j.indexOf("-i", j.indexOf("-i") + 1) + 1), video);
    // The last stream rotation tag is 270: a rotation of -90 turned into the range 0 to 359.
    QCOMPARE(j.at(j.lastIndexOf("-metadata:s:v:0") + 1), QString("rotate=270"));
    // The source's encoder tag does not travel to a picture encoded here.
    QCOMPARE(j.at(j.indexOf("-metadata:s:v:0") + 1), QString("encoder="));
    // The first global -metadata also empties the encoder tag.
    QCOMPARE(j.at(j.indexOf("-metadata") + 1), QString("encoder="));
    QVERIFY(!j.contains("hvc1"));
    const QStringList h265 =
        joinCommand(tools, "l", video, info, plan, 0, VideoCodec::H265, "/d/result.mp4").arguments;
    // Only H.265 in MP4 gets the hvc1 tag.
    QCOMPARE(h265.mid(h265.indexOf("-tag:v:0"), 2), (QStringList{"-tag:v:0", "hvc1"}));
    // Chapters come from input 1, the source.
    QCOMPARE(j.at(j.indexOf("-map_chapters") + 1), QString("1"));
    QVERIFY(!j.contains("h264_mp4toannexb"));
    const QStringList avi = joinCommand(tools, "l", video, info, planOtherStreams(info, "avi"), 0,
                                        VideoCodec::H264, "/d/result.avi")
                                .arguments;
    // AVI needs the H.264 stream in Annex B form, so the bitstream filter is added; no offset is
    // written for AVI.
    QVERIFY(avi.contains("h264_mp4toannexb"));
    QVERIFY(!avi.contains("-itsoffset"));
}

void TestPipelineLogic::streamPlan_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("dropped");
    // For MP4: MP3 is copied, PCM encoded to AAC at 256k, SubRip turned into mov_text, the cover
    // kept as a second video stream marked attached_pic, while PGS subtitles and the extra H.264
    // picture are dropped.
    QTest::newRow("mp4") << "mp4"
                         << QStringList{"-map",
                                        "1:1",
                                        "-map_metadata:s:a:0",
                                        "1:s:1",
                                        "-c:a:0",
                                        "copy",
                                        "-map",
                                        "1:2",
                                        "-map_metadata:s:a:1",
                                        "1:s:2",
                                        "-c:a:1",
                                        "aac",
                                        "-b:a:1",
                                        "256k",
                                        "-map",
                                        "1:3",
                                        "-map_metadata:s:s:0",
                                        "1:s:3",
                                        "-c:s:0",
                                        "mov_text",
                                        "-map",
                                        "1:6",
                                        "-map_metadata:s:v:1",
                                        "1:s:6",
                                        "-c:v:1",
                                        "copy",
                                        "-disposition:v:1",
                                        "attached_pic"}
                         << QStringList{"subtitles #4 hdmv_pgs_subtitle", "picture #5 h264"};
    // The extension is matched without case; AVI keeps both audio streams as they are and drops
    // every subtitle, both pictures and the chapters.
    QTest::newRow("avi") << "AVI" << QStringList{"-map",  "1:1",    "-map_metadata:s:a:0",
                                                 "1:s:1", "-c:a:0", "copy",
                                                 "-map",  "1:2",    "-map_metadata:s:a:1",
                                                 "1:s:2", "-c:a:1", "copy"}
                         << QStringList{"subtitles #3 subrip", "subtitles #4 hdmv_pgs_subtitle",
                                        "picture #5 h264", "picture #6 mjpeg", "chapters"};
}

void TestPipelineLogic::streamPlan()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, dropped);
    MediaInfo info;
    info.chapterCount = 1;
    // Six other streams, one of each kind the plans treat differently, plus one chapter, so the
    // AVI row can drop chapters.
    info.others = {{OtherStream::Audio, 1, "mp3", {}},
                   {OtherStream::Audio, 2, "pcm_s16le", {}},
                   {OtherStream::Subtitle, 3, "subrip", {}},
                   {OtherStream::Subtitle, 4, "hdmv_pgs_subtitle", {}},
                   {OtherStream::Picture, 5, "h264", {}},
                   {OtherStream::Cover, 6, "mjpeg", {}}};
    const StreamPlan plan = planOtherStreams(info, extension);
    QCOMPARE(plan.arguments(), arguments);
    QCOMPARE(plan.dropped, dropped);
}

void TestPipelineLogic::matroskaKeepsEverythingAsItIs()
{
    MediaInfo info;
    info.chapterCount = 3;
    info.others = {{OtherStream::Audio, 1, "flac", "jpn"},
                   {OtherStream::Audio, 2, "opus", "eng"},
                   {OtherStream::Subtitle, 3, "ass", "eng"},
                   {OtherStream::Subtitle, 4, "hdmv_pgs_subtitle", {}},
                   {OtherStream::Subtitle, 5, "mov_text", {}},
                   {OtherStream::Attachment, 6, "ttf", {}}};
    const StreamPlan plan = planOtherStreams(info, "mkv");
    QCOMPARE(plan.dropped, QStringList{});
    // mov_text is the one stream changed rather than copied; it becomes srt, as the argument check
    // below shows.
    QCOMPARE(plan.changed, QStringList{"subtitles #5 mov_text"}); // Matroska has no mov_text
    const QString args = plan.arguments().join(' ');
    // Each stream copied with its own tags (language, title, a font's name and type).
    for (const char *kept : {"-map 1:1 -map_metadata:s:a:0 1:s:1 -c:a:0 copy",
                             "-map 1:2 -map_metadata:s:a:1 1:s:2 -c:a:1 copy",
                             "-map 1:3 -map_metadata:s:s:0 1:s:3 -c:s:0 copy",
                             "-map 1:4 -map_metadata:s:s:1 1:s:4 -c:s:1 copy",
                             "-map 1:5 -map_metadata:s:s:2 1:s:5 -c:s:2 srt",
                             "-map 1:6 -map_metadata:s:t:0 1:s:6 -c:t:0 copy"})
        QVERIFY2(args.contains(QLatin1String(kept)), kept);
}

void TestPipelineLogic::discSubtitlesFitTheEnlargedPicture()
{
    MediaInfo info;
    info.width = 720;
    info.height = 480;
    // Two DVD subtitles and one PGS; only the first DVD one and the PGS one get a size set below.
    info.others = {{OtherStream::Subtitle, 1, "dvd_subtitle", "fre"},
                   {OtherStream::Subtitle, 2, "dvd_subtitle", "eng"},
                   {OtherStream::Subtitle, 3, "hdmv_pgs_subtitle", "eng"}};
    // The first says the picture size it is drawn for, the second does not
    // (copied out of a DVD's files): it is written again, saying it.
    info.others[0].width = 720;
    info.others[0].height = 480;
    info.others[2].width = 1920;
    info.others[2].height = 1080;
    const StreamPlan plan = planOtherStreams(info, "mkv");
    // The second DVD subtitle, which has no size, is written again as dvdsub with -s set to the
    // picture's 720x480; the first is copied, and the PGS one is copied although its size differs
    // from the picture's.
    QCOMPARE(plan.arguments(), (QStringList{"-map",
                                            "1:1",
                                            "-map_metadata:s:s:0",
                                            "1:s:1",
                                            "-c:s:0",
                                            "copy",
                                            "-map",
                                            "1:2",
                                            "-map_metadata:s:s:1",
                                            "1:s:2",
                                            "-c:s:1",
                                            "dvdsub",
                                            "-s:s:1",
                                            "720x480",
                                            "-map",
                                            "1:3",
                                            "-map_metadata:s:s:2",
                                            "1:s:3",
                                            "-c:s:2",
                                            "copy"}));
    QCOMPARE(plan.changed, QStringList{"subtitles #2 dvd_subtitle"});
    // Written again picture for picture, they keep their times.
    QVERIFY(plan.kept.at(1).sameTimes);
    QVERIFY(!plan.kept.at(1).copied);
}

// Each row gives the source's extension, the video codec, the other streams as "kind:codec", the
// rotation, whether the rate is constant and whether it starts at zero; every row here starts at
// zero.
void TestPipelineLogic::resultExtension_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("codec");
    QTest::addColumn<QStringList>("streams"); // "kind:codec"
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("constantRate");
    QTest::addColumn<bool>("startsAtZero");
    QTest::addColumn<QString>("expected");
    const int h264 = int(VideoCodec::H264), h265 = int(VideoCodec::H265),
              av1 = int(VideoCodec::AV1);
    QTest::newRow("mp4, aac") << "mp4" << h265 << QStringList{"a:aac"} << 0 << true << true
                              << "mp4";
    QTest::newRow("MOV in capitals")
        << "MOV" << h264 << QStringList{"a:aac"} << 0 << true << true << "mov";
    // A MOV result cannot take AV1 here, so the result becomes Matroska.
    QTest::newRow("mov with AV1") << "mov" << av1 << QStringList{"a:aac"} << 0 << true << true
                                  << "mkv";
    // Matroska would lose the turn of a phone's video: MP4 keeps it.
    QTest::newRow("turned mov with AV1")
        << "mov" << av1 << QStringList{"a:aac"} << 90 << true << true << "mp4";
    // WebM only stays WebM with AV1 and Opus; H.264 moves to Matroska.
    QTest::newRow("webm with H.264")
        << "webm" << h264 << QStringList{"a:opus"} << 0 << true << true << "mkv";
    QTest::newRow("webm with AV1 and Opus")
        << "webm" << av1 << QStringList{"a:opus"} << 0 << true << true << "webm";
    QTest::newRow("ts with H.265")
        << "m2ts" << h265 << QStringList{"a:ac3"} << 0 << true << true << "m2ts";
    // An MPEG program stream (VOB) and WMV become Matroska even with H.264.
    QTest::newRow("mpeg-ps") << "vob" << h264 << QStringList{"a:ac3", "s:dvd_subtitle"} << 0 << true
                             << true << "mkv";
    QTest::newRow("wmv") << "wmv" << h264 << QStringList{"a:wmav2"} << 0 << true << true << "mkv";
    QTest::newRow("flv with H.264")
        << "flv" << h264 << QStringList{"a:aac"} << 0 << true << true << "flv";
    QTest::newRow("avi, constant rate")
        << "avi" << h264 << QStringList{"a:mp3"} << 0 << true << true << "avi";
    // An AVI whose timing has gaps becomes Matroska, and so does one with H.265.
    QTest::newRow("avi with gaps in its timing")
        << "avi" << h264 << QStringList{"a:mp3"} << 0 << false << true << "mkv";
    QTest::newRow("avi with H.265")
        << "avi" << h265 << QStringList{"a:mp3"} << 0 << true << true << "mkv";
    // PGS subtitles and audio MP4 would have to encode again both make the result Matroska, while
    // a time code data stream keeps MP4.
    QTest::newRow("mp4 with picture subtitles")
        << "mp4" << h264 << QStringList{"s:hdmv_pgs_subtitle"} << 0 << true << true << "mkv";
    QTest::newRow("mp4 with audio it would have to encode again")
        << "mp4" << h264 << QStringList{"a:pcm_s16le"} << 0 << true << true << "mkv";
    QTest::newRow("mp4 with a time code")
        << "mp4" << h264 << QStringList{"d:tmcd"} << 0 << true << true << "mp4";
    QTest::newRow("mkv") << "mkv" << h264 << QStringList{"t:ttf", "s:ass"} << 0 << true << true
                         << "mkv";
}

void TestPipelineLogic::resultExtension()
{
    QFETCH(QString, source);
    QFETCH(int, codec);
    QFETCH(QStringList, streams);
    QFETCH(int, rotation);
    QFETCH(bool, constantRate);
    QFETCH(bool, startsAtZero);
    QFETCH(QString, expected);
    MediaInfo info;
    info.rotation = rotation;
    // Stream indexes start at 1, leaving 0 for the video, and any kind other than a, s or t
    // becomes a data stream.
    int index = 1;
    for (const QString &s : streams) {
        const QString kind = s.section(':', 0, 0);
        const OtherStream::Kind k = kind == "a"   ? OtherStream::Audio
                                    : kind == "s" ? OtherStream::Subtitle
                                    : kind == "t" ? OtherStream::Attachment
                                                  : OtherStream::Data;
        info.others.append({k, index++, s.section(':', 1), {}});
    }
    QCOMPARE(chooseResultExtension(info, source, VideoCodec(codec), constantRate, startsAtZero),
             expected);
}

// The frame size, memory budget and expected frames per chunk; the slot passes a scale of 2 and a
// cap of 300.
void TestPipelineLogic::chunkSizes_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("expected");
    const qint64 GB = qint64(1) << 30;
    QTest::newRow("1080p in 2 GB") << QSize(1920, 1080) << 2 * GB << 103;
    // A small frame fits more than 300 frames into 2 GiB, so the cap decides.
    QTest::newRow("640x360 is capped") << QSize(640, 360) << 2 * GB << 300;
    // Even when one 8K frame does not fit the budget, a chunk holds at least one frame.
    QTest::newRow("8K still makes progress") << QSize(7680, 4320) << GB / 100 << 1;
}

void TestPipelineLogic::chunkSizes()
{
    QFETCH(QSize, frame);
    QFETCH(qint64, budget);
    QFETCH(int, expected);
    QCOMPARE(chunkFramesFor(frame.width(), frame.height(), 2, budget, 300), expected);
}

// Each row gives the total frames, the chunk size, the frame the run starts at and the lengths a
// run cuts from there.
void TestPipelineLogic::chunkLengths_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<qint64>("runStart");
    QTest::addColumn<QList<int>>("lengths");
    // A run opens with a chunk a tenth long (30 of 300) and closes with one, so 750 frames become
    // 30, 300, 300, 90, 30.
    QTest::newRow("short first and last")
        << qint64(750) << 300 << qint64(0) << QList<int>{30, 300, 300, 90, 30};
    // A resumed run starts with the short chunk again from its own start: from frame 600 the 150
    // frames left become 30, 90, 30.
    QTest::newRow("resumed") << qint64(750) << 300 << qint64(600) << QList<int>{30, 90, 30};
    QTest::newRow("a short clip still overlaps")
        << qint64(50) << 300 << qint64(0) << QList<int>{30, 20};
    QTest::newRow("shorter than the first") << qint64(10) << 300 << qint64(0) << QList<int>{10};
    // With chunks of 80 the short ones are 8, but the last becomes 12: cutting 8 there would leave
    // a sliver of 4 before it.
    QTest::newRow("no sliver before the last")
        << qint64(100) << 80 << qint64(0) << QList<int>{8, 80, 12};
    // 103 / 10 gives 10; after 10 + 9 × 103 = 937 frames, the 63 left become 53 and a closing 10.
    QTest::newRow("1080p chunks") << qint64(1000) << 103 << qint64(0)
                                  << QList<int>{10,  103, 103, 103, 103, 103,
                                                103, 103, 103, 103, 53,  10};
    // With chunks of 4 a tenth is 0, so nothing is cut short: 4, 4, 2.
    QTest::newRow("small chunks are not cut")
        << qint64(10) << 4 << qint64(0) << QList<int>{4, 4, 2};
    QTest::newRow("small chunks resumed") << qint64(10) << 4 << qint64(4) << QList<int>{4, 2};
}

void TestPipelineLogic::chunkLengths()
{
    QFETCH(qint64, total);
    QFETCH(int, chunk);
    QFETCH(qint64, runStart);
    QFETCH(QList<int>, lengths);
    QList<int> found;
    // The size bound stops the loop if a length of 0 were ever returned, instead of looping
    // forever.
    for (qint64 first = runStart; first < total && found.size() <= total;) {
        const int length = chunkLength(first, total, runStart, chunk);
        QVERIFY2(length >= 1 && length <= chunk, qPrintable(QString::number(length)));
        found << length;
        first += length;
    }
    QCOMPARE(found, lengths);
    // At the end of the video there is nothing left to cut.
    QCOMPARE(chunkLength(total, total, runStart, chunk), 0);
}

void TestPipelineLogic::partEdges_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("edges"); // where each part begins, then the end
    // Chunks of 30, 240 and 30: the share's edge (150) is as near to 30 as
    // to 270.
    QTest::newRow("a tie goes to the later edge")
        << qint64(300) << 300 << 2 << QList<qint64>{0, 270, 300};
    // Chunks of 30, 300, 300, 40 and 30: the nearest edge to a third (233)
    // is 330, to two thirds (467) 330 again, which would leave the second
    // part nothing while chunks are left for it.
    QTest::newRow("every part gets a chunk while there are enough")
        << qint64(700) << 300 << 3 << QList<qint64>{0, 330, 630, 700};
    // Chunk starts are 0, 30, 330, 630, ...; a third of 3000 (1000) is nearest to 930, two thirds
    // (2000) to 2130 (130 away, against 170 for 1830).
    QTest::newRow("a long video in three")
        << qint64(3000) << 300 << 3 << QList<qint64>{0, 930, 2130, 3000};
    // Five parts of 700 frames get one chunk each: 30, 300, 300, 40, 30.
    QTest::newRow("as many parts as chunks")
        << qint64(700) << 300 << 5 << QList<qint64>{0, 30, 330, 630, 670, 700};
    // 50 frames make only two chunks (30 and 20), so two of the four parts are empty.
    QTest::newRow("more parts than chunks")
        << qint64(50) << 300 << 4 << QList<qint64>{0, 0, 30, 30, 50};
    QTest::newRow("one part is the whole video") << qint64(750) << 300 << 1 << QList<qint64>{0, 750};
}

// The parts of a video: together every frame once, in order, each cut where
// a run from the first frame cuts (a part that cut its own short first
// chunk would encode other segments than a single run).
void TestPipelineLogic::partEdges()
{
    QFETCH(qint64, total);
    QFETCH(int, chunk);
    QFETCH(int, count);
    QFETCH(QList<qint64>, edges);
    QCOMPARE(fl::partEdges(total, chunk, count), edges);
    // A part may start only where a run from frame 0 starts a chunk, or at the end when it is
    // empty.
    const QList<qint64> starts = wholeRunChunkStarts(total, chunk);
    for (int k = 1; k <= count; ++k) {
        const FrameRange part = partFrames(total, chunk, k, count);
        QCOMPARE(part.first, edges.at(k - 1));
        QCOMPARE(part.end, edges.at(k));
        QVERIFY2(starts.contains(part.first) || part.first == total, qPrintable(QString::number(k)));
    }
}

// The rows show only the encoder name column is read, libx264 preferred over libopenh264 whatever
// the order, and an empty listing taken as supporting every codec.
void TestPipelineLogic::encoderChoice_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("h264");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<bool>("av1");
    const QString header = "Encoders:\n V..... = Video\n ------\n";
    QTest::newRow("debian")
        << header + " V....D libx264              libx264 H.264 / AVC (codec h264)\n"
                    " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
                    " V....D libx265              libx265 H.265 / HEVC (codec hevc)\n"
                    " V..... libsvtav1            SVT-AV1(Scalable Video Technology for AV1) "
                    "encoder (codec av1)\n"
        << "libx264" << true << true;
    QTest::newRow("openh264 only")
        << header + " V....D libopenh264          OpenH264 H.264 / AVC (codec h264)\n"
        << "libopenh264" << false << false;
    QTest::newRow("both H.264 encoders: x264 keeps more per bit")
        << header + " V....D libopenh264          OpenH264 H.264 / AVC (codec h264)\n"
                    " V....D libx264              libx264 H.264\n"
        << "libx264" << false << false;
    // The names appear only in descriptions, so no H.264 encoder is found and neither H.265 nor
    // AV1.
    QTest::newRow("mentioned in a description only")
        << header + " V....D h264_vaapi           H.264 (like libopenh264 but VAAPI)\n"
                    " V....D libaom-av1           libaom AV1 (not libsvtav1)\n"
        << "" << false << false;
    // Nothing known: each is tried, and the encoder's own failure says why.
    QTest::newRow("tool did not answer") << ""
                                         << "libx264" << true << true;
}

void TestPipelineLogic::encoderChoice()
{
    QFETCH(QString, listing);
    QFETCH(QString, h264);
    QFETCH(bool, h265);
    QFETCH(bool, av1);
    const EncoderSupport support = EncoderSupport::fromList(listing);
    QCOMPARE(support.encoderFor(VideoCodec::H264), h264);
    QCOMPARE(support.has(VideoCodec::H265), h265);
    QCOMPARE(support.has(VideoCodec::AV1), av1);
}

void TestPipelineLogic::displayTextQuotes()
{
    // Arguments with a space are quoted, and an empty argument shows as "" so it stays visible.
    const ToolCommand c{"/a b/ffmpeg", {"-i", "/v/my clip.mp4", "-r", "25", ""}};
    QCOMPARE(c.displayText(), QStringLiteral("\"/a b/ffmpeg\" -i \"/v/my clip.mp4\" -r 25 \"\""));
}

void TestPipelineLogic::fieldSampleFromIdet()
{
    // ffmpeg's print of three frames: the decoder's own keys (a GOP's time
    // code) and idet's running totals are not verdicts.
    const QByteArray print = "frame:0    pts:0       pts_time:0\n"
                             "timecode=00:00:01:06\n"
                             "lavfi.idet.repeated.current_frame=neither\n"
                             "lavfi.idet.repeated.top=0.00\n"
                             "lavfi.idet.single.current_frame=tff\n"
                             "lavfi.idet.single.tff=1.00\n"
                             "frame:1    pts:3003    pts_time:0.0333667\n"
                             "lavfi.idet.repeated.current_frame=top\n"
                             "lavfi.idet.single.current_frame=progressive\n"
                             "lavfi.idet.multiple.current_frame=tff\n"
                             "frame:2    pts:6006    pts_time:0.0667333\n"
                             "lavfi.idet.repeated.current_frame=bottom\n"
                             "lavfi.idet.single.current_frame=undetermined\n";
    // Verdicts come only from lavfi.idet.single.current_frame (tff, progressive, undetermined) and
    // repeated.current_frame (top and bottom count, neither does not); the multiple.current_frame
    // of frame 1 and the single.tff running total are not counted.
    FieldSample s;
    QVERIFY(fieldSampleFromPrint(print, &s));
    QCOMPARE(s.frames, 3);
    QCOMPARE(s.topFirst, 1);
    QCOMPARE(s.bottomFirst, 0);
    QCOMPARE(s.progressive, 1);
    QCOMPARE(s.undetermined, 1);
    QCOMPARE(s.repeatedFields, 2);
    // Summed over stretches.
    s += s;
    QCOMPARE(s.frames, 6);
    QCOMPARE(s.repeatedFields, 4);
    // Nothing judged: no sample, and what was there stays.
    QVERIFY(!fieldSampleFromPrint("", &s));
    QVERIFY(!fieldSampleFromPrint("frame:0 pts:0 pts_time:0\ntimecode=00:00:00:00\n", &s));
    QCOMPARE(s.frames, 6);
}

void TestPipelineLogic::judgeFields_data()
{
    QTest::addColumn<QList<int>>(
        "counts"); // top first, bottom first, progressive, undetermined, repeated
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("parity");
    // Kinds and parities are compared as ints so a row can give them as plain numbers.
    const int none = FieldRestoration::None, film = FieldRestoration::Telecined,
              video = FieldRestoration::Interlaced;
    const int autoParity = FieldRestoration::AutoParity, top = FieldRestoration::TopFirst,
              bottom = FieldRestoration::BottomFirst;
    // Counts as idet gives them for the clips made in the tests with real tools.
    QTest::newRow("3:2 pulldown at 29.97")
        << QList<int>{48, 0, 12, 0, 24} << "30000/1001" << film << top;
    QTest::newRow("3:2 pulldown at 30") << QList<int>{45, 3, 12, 0, 20} << "30/1" << film << top;
    // The same counts at 25 frames a second are judged as interlaced, not as film.
    QTest::newRow("the same at 25 is not film")
        << QList<int>{48, 0, 12, 0, 24} << "25/1" << video << top;
    QTest::newRow("shot as fields") << QList<int>{60, 0, 0, 0, 0} << "30000/1001" << video << top;
    QTest::newRow("bottom field first") << QList<int>{2, 50, 8, 0, 0} << "25/1" << video << bottom;
    // 30 top-first against 20 bottom-first is no clear order, so the parity is left to detection.
    QTest::newRow("no clear order")
        << QList<int>{30, 20, 10, 0, 0} << "25/1" << video << autoParity;
    // 3 repeats in 60 frames are too few to count as film.
    QTest::newRow("a few repeats are noise, not film")
        << QList<int>{58, 0, 2, 0, 3} << "30000/1001" << video << top;
    // Mostly progressive frames (56 of 60) need no restoring.
    QTest::newRow("progressive pictures in an interlaced stream")
        << QList<int>{4, 0, 56, 0, 0} << "25/1" << none << autoParity;
    // 290 undetermined of 300 leave too little to judge, so nothing is restored.
    QTest::newRow("too still to tell")
        << QList<int>{10, 0, 0, 290, 0} << "30000/1001" << none << autoParity;
}

void TestPipelineLogic::judgeFields()
{
    QFETCH(QList<int>, counts);
    QFETCH(QString, rate);
    QFETCH(int, kind);
    QFETCH(int, parity);
    FieldSample s;
    s.topFirst = counts.at(0);
    s.bottomFirst = counts.at(1);
    s.progressive = counts.at(2);
    s.undetermined = counts.at(3);
    s.repeatedFields = counts.at(4);
    // The frame count is the sum of the four verdicts; repeated fields are not counted as frames.
    s.frames = counts.at(0) + counts.at(1) + counts.at(2) + counts.at(3);
    const FieldRestoration r = fl::judgeFields(s, Rational::parse(rate));
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(int(r.parity), parity);
    // Filters are empty exactly when nothing is restored.
    QCOMPARE(r.filters().isEmpty(), kind == int(FieldRestoration::None));
}

namespace {

// Microseconds of frame n at a rate of num/den frames a second.
qint64 at(qint64 n, qint64 num, qint64 den)
{
    // Computed in double and rounded once: frame 1 at 30000/1001 is 33366.67 µs → 33367.
    return qint64(std::llround(double(n) * 1e6 * double(den) / double(num)));
}

QList<qint64> regular(qint64 frames, qint64 num, qint64 den)
{
    // Frames 0 to frames − 1 at the given rate, each rounded on its own, so they do not drift.
    QList<qint64> out;
    for (qint64 n = 0; n < frames; ++n)
        out << at(n, num, den);
    return out;
}

} // namespace

void TestPipelineLogic::restoredTimes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<qint64>>("source");
    QTest::addColumn<QList<qint64>>("expected"); // each within a microsecond
    // Two whole cycles become eight film frames at 23.976; the two frames
    // of the cycle the video ends in are passed on at their own times.
    QList<qint64> film = regular(8, 24000, 1001);
    film << at(10, 30000, 1001) << at(11, 30000, 1001);
    QTest::newRow("film") << int(FieldRestoration::Telecined) << regular(12, 30000, 1001) << film;
    // A frame lost in the second cycle: that cycle's four frames spread
    // over the six frames' time it took, and the next starts where it
    // started in the source, so nothing after it drifts from the sound.
    QList<qint64> lost = regular(16, 30000, 1001);
    // Dropping entry 7 leaves 15 frames; lost[5] is source frame 5 and lost[10] is source frame
    // 11, so the second cycle covers six frames' time.
    lost.removeAt(7);
    QList<qint64> spread = regular(4, 24000, 1001);
    for (int k = 0; k < 4; ++k)
        spread << lost.at(5) + (lost.at(10) - lost.at(5)) * k / 4;
    for (int k = 0; k < 4; ++k)
        spread << lost.at(10) + at(k, 24000, 1001);
    QTest::newRow("film with a lost frame") << int(FieldRestoration::Telecined) << lost << spread;
    // Three frames make no whole cycle, so they are passed on at their own times.
    QTest::newRow("film shorter than a cycle")
        << int(FieldRestoration::Telecined) << regular(3, 30000, 1001) << regular(3, 30000, 1001);
    // Each frame becomes two fields: four frames at 29.97 become eight at 59.94.
    QTest::newRow("fields") << int(FieldRestoration::Interlaced) << regular(4, 30000, 1001)
                            << regular(8, 60000, 1001);
    // Each second field halfway to the next frame; the last as far as the
    // frame before it was.
    QTest::newRow("fields of irregular frames")
        << int(FieldRestoration::Interlaced) << QList<qint64>{500000, 540000, 600000}
        << QList<qint64>{500000, 520000, 540000, 570000, 600000, 630000};
    QTest::newRow("nothing to restore")
        << int(FieldRestoration::None) << QList<qint64>{0, 7, 9} << QList<qint64>{0, 7, 9};
}

void TestPipelineLogic::restoredTimes()
{
    QFETCH(int, kind);
    QFETCH(QList<qint64>, source);
    QFETCH(QList<qint64>, expected);
    FieldRestoration r;
    r.kind = FieldRestoration::Kind(kind);
    // The second argument is one nominal frame at 29.97 (33367 µs).
    const QList<qint64> times = r.times(source, at(1, 30000, 1001));
    // As many times as the filters make frames.
    QCOMPARE(r.frameCount(source.size()), qint64(times.size()));
    QCOMPARE(times.size(), expected.size());
    for (qsizetype i = 0; i < times.size(); ++i)
        QVERIFY2(
            std::llabs(times.at(i) - expected.at(i)) <= 1,
            qPrintable(
                QString("frame %1: %2 instead of %3").arg(i).arg(times.at(i)).arg(expected.at(i))));
}

// Each row gives the duration in seconds, the frame rate, the expected starts of the sampled
// stretches and the frames in each.
void TestPipelineLogic::fieldSampleStretches_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QList<double>>("starts");
    QTest::addColumn<int>("frames"); // of each stretch
    // A 4 s clip has fewer frames than one stretch of 300, so it is sampled once from its start.
    QTest::newRow("a short clip, from its start") << 4.0 << "30000/1001" << QList<double>{0} << 300;
    // A duration of 0 stands for an unknown length and is sampled like a short clip.
    QTest::newRow("length unknown") << 0.0 << "25/1" << QList<double>{0} << 300;
    // 1440 s gives five stretches of 60 frames at a tenth, three tenths, a half, seven tenths and
    // nine tenths: 144, 432, 720, 1008, 1296.
    QTest::newRow("an episode") << 1440.0 << "30000/1001"
                                << QList<double>{144, 432, 720, 1008, 1296} << 60;
    // Just long enough to spread: the last stretch still ends inside.
    QTest::newRow("twenty seconds")
        << 20.02 << "30000/1001" << QList<double>{2.002, 6.006, 10.01, 14.014, 16.016} << 60;
}

void TestPipelineLogic::fieldSampleStretches()
{
    QFETCH(double, duration);
    QFETCH(QString, rate);
    QFETCH(QList<double>, starts);
    QFETCH(int, frames);
    const QList<SampleStretch> stretches =
        fl::fieldSampleStretches(duration, Rational::parse(rate));
    QCOMPARE(stretches.size(), starts.size());
    for (qsizetype i = 0; i < stretches.size(); ++i) {
        QVERIFY2(std::fabs(stretches.at(i).startSeconds - starts.at(i)) < 0.001,
                 qPrintable(QString::number(stretches.at(i).startSeconds)));
        QCOMPARE(stretches.at(i).frames, frames);
    }
}

void TestPipelineLogic::restoringComesBeforeTheResumePoint()
{
    const QString tools = QStringLiteral("/opt/my tools/realesrgan");
    const QString video = QStringLiteral("/home/u/DVD 'rip' 100% $HOME/VTS_01_1.VOB");
    MediaInfo info;
    info.videoIndex = 1;
    info.width = 720;
    info.height = 480;
    FieldRestoration film;
    film.kind = FieldRestoration::Telecined;
    film.parity = FieldRestoration::TopFirst;
    // The filters see the video from its first frame in every run, so the
    // frame a resumed run starts at is the frame a whole run gives there.
    const QStringList d =
        decodeCommand(tools, video, info, 120, FrameFormat::Jpeg, film.filters()).arguments;
    // Telecined with top first: fields matched in tff order, leftover combed frames deinterlaced
    // with bwdif, then the repeated frames decimated.
    QVERIFY(d.at(d.indexOf("-vf") + 1)
                .startsWith("fieldmatch=order=tff:combmatch=full:combpel=16,"
                            "bwdif=mode=send_frame:parity=tff:deint=interlaced,decimate,"
                            "select=gte(n\\,120),scale="));
    FieldRestoration fields;
    fields.kind = FieldRestoration::Interlaced;
    // Interlaced with auto parity: bwdif sends a frame per field and deinterlaces every frame.
    QVERIFY(decodeCommand(tools, video, info, 0, FrameFormat::Jpeg, fields.filters())
                .arguments.at(d.indexOf("-vf") + 1)
                .startsWith("bwdif=mode=send_field:parity=auto:deint=all,scale="));
    // Without restoring, the command is the one every progressive video gets.
    QCOMPARE(decodeCommand(tools, video, info, 120, FrameFormat::Jpeg, FieldRestoration().filters())
                 .arguments,
             decodeCommand(tools, video, info, 120).arguments);

    const QStringList a = fieldSampleCommand(tools, video, info, 432.5, 60).arguments;
    // The seek point is written with three decimals and placed before -i, so it seeks in the
    // input.
    QCOMPARE(a.mid(a.indexOf("-ss"), 6),
             (QStringList{"-ss", "432.500", "-i", video, "-map", "0:1"}));
    QCOMPARE(a.at(a.indexOf("-frames:v") + 1), QString("60"));
    // Sampling from 0 needs no seek, and no -ss is written.
    QVERIFY(!fieldSampleCommand(tools, video, info, 0, 300).arguments.contains("-ss"));
}

namespace {

// A machine for a simulated run: what each step costs.
struct SimMachine
{
    // Every figure is in seconds; the runner's true values are unknown to the estimator, which
    // only sees what the simulation tells it.
    double frameSeconds = 0.036;     // the upscaler, per frame ...
    double pixelSeconds = 2.13e-6;   // ... and per source pixel (README's figures, bf16)
    double encoderCpuPerPixel = 4e-8; // the encoder's processor seconds per enlarged pixel
    double encoderCores = 1.9;        // what it keeps busy alone, of two cores
    double overlappedShare = 0.1;     // of its speed alone, while the upscaler runs
    double leadPerPixel = 5e-9;       // reading and the first decode, per source pixel
    double finishPerPixel = 1e-9;     // joining, checking, placing, per enlarged pixel
};

struct SimVideo
{
    // The braces in the test rows fill these in order: frames, width, height, scale, doneBefore,
    // unknownUntilRead.
    qint64 frames = 0;
    int width = 0, height = 0;
    int scale = 2;
    qint64 doneBefore = 0;       // frames an earlier run enlarged and encoded
    bool unknownUntilRead = false; // no quick look told its size before
};

// Runs the videos through a model of the pipeline, half a second at a
// time (chunks as the runner cuts them; the upscaler one chunk ahead of the
// encoder at most; the encoder at a share of its speed while the upscaler
// runs), tells the estimator what the runner would, and returns each
// (elapsed, shown, really left) from 10 % of the run on.
struct SimSample
{
    double elapsed;
    qint64 shown;
    double left;
};
// Each video is handled in turn: a lead time, then the chunk loop in half-second steps, then
// finishing; each step calls tell, which reports to the estimator and advances the clock.
QList<SimSample> simulateRun(const SimMachine &m, const QList<SimVideo> &videos)
{
    constexpr double dt = 0.5;
    TimeLeftEstimator estimator;
    // One estimator for the whole run, started at time 0.
    estimator.start(0, 2);
    QList<VideoWork> works;
    for (const SimVideo &v : videos) {
        VideoWork w;
        // Videos marked unknown keep a default VideoWork until their turn comes.
        if (!v.unknownUntilRead) {
            w.frames = v.frames;
            w.width = v.width;
            w.height = v.height;
            w.scale = v.scale;
        }
        works << w;
    }
    QList<QPair<double, qint64>> shown;
    double now = 0;
    for (int index = 0; index < videos.size(); ++index) {
        const SimVideo &v = videos.at(index);
        VideoWork &w = works[index];
        w.frames = v.frames; // read now, if not before
        w.width = v.width;
        w.height = v.height;
        w.scale = v.scale;
        QList<int> chunks;
        // Chunks are cut the way the runner cuts them, with the run starting at the frames already
        // done.
        for (qint64 first = v.doneBefore; first < v.frames;) {
            chunks << chunkLength(first, v.frames, v.doneBefore, 300);
            first += chunks.last();
        }
        w.lastChunkFrames = chunks.isEmpty() ? 0 : chunks.last();
        const double px = w.pixels(), opx = w.outputPixels();
        // Seconds to upscale one frame: for 230400 source pixels, 0.036 + 2.13e-6 × 230400 ≈ 0.527
        // s.
        const double upscaleFrame = m.frameSeconds + m.pixelSeconds * px;
        // Seconds to encode one frame with the encoder alone, its processor seconds spread over
        // the cores it keeps busy.
        const double encodeFrameAlone = m.encoderCpuPerPixel * opx / m.encoderCores;
        VideoState state;
        state.enlarged = state.encoded = v.doneBefore;
        double cpuRunning = 0; // the encode under way, so far
        int framesRunning = 0;
        double encodedInChunk = 0;
        // Reports the state as the runner would: the chunk being encoded counts with its frames
        // done so far, and only while a chunk is being encoded.
        auto tell = [&] {
            VideoState told = state;
            told.runningEncoderCpuSeconds = cpuRunning;
            told.runningEncoderFrames = framesRunning;
            told.encoded += qint64(framesRunning > 0 ? encodedInChunk : 0);
            told.encoding = framesRunning > 0;
            estimator.update(qint64(now * 1000), works, index, told);
            shown << QPair<double, qint64>{now, estimator.secondsLeft()};
            now += dt;
        };
        const double lead = m.leadPerPixel * double(v.frames) * px;
        // The lead grows with frames times source pixels, and is reported in whole steps.
        for (double t = 0; t < lead; t += dt)
            tell();
        int upscaling = 0, encoding = 0; // chunk indexes
        double upscaled = 0;
        qint64 enlargedBefore = v.doneBefore;
        while (encoding < chunks.size()) {
            // The upscaler works only while chunks are left for it and it is at most one chunk
            // ahead of the encoder.
            const bool upscalerBusy = upscaling < chunks.size() && upscaling - encoding <= 1;
            // Body while the upscaler still has chunks; Tail once only encoding is left.
            state.stage = upscaling < chunks.size() ? VideoState::Stage::Body
                                                    : VideoState::Stage::Tail;
            if (upscalerBusy) {
                upscaled += dt / upscaleFrame;
                // A chunk counts only once all its frames are upscaled; the next one starts from
                // zero.
                if (upscaled >= chunks.at(upscaling)) {
                    enlargedBefore += chunks.at(upscaling);
                    upscaled = 0;
                    ++upscaling;
                }
            }
            state.enlarged = enlargedBefore + qint64(upscaled);
            framesRunning = 0;
            cpuRunning = 0;
            // The encoder only takes chunks the upscaler has finished, and runs at overlappedShare
            // of its speed while the upscaler is busy.
            if (encoding < upscaling) {
                encodedInChunk +=
                    dt / encodeFrameAlone * (upscalerBusy ? m.overlappedShare : 1.0);
                framesRunning = chunks.at(encoding);
                cpuRunning = encodedInChunk * m.encoderCpuPerPixel * opx;
                // A finished chunk moves into the encoded count and the totals of processor
                // seconds and frames.
                if (encodedInChunk >= chunks.at(encoding)) {
                    framesRunning = 0;
                    cpuRunning = 0;
                    state.encoded += chunks.at(encoding);
                    state.encoderCpuFrames += chunks.at(encoding);
                    state.encoderCpuSeconds += chunks.at(encoding) * m.encoderCpuPerPixel * opx;
                    encodedInChunk = 0;
                    ++encoding;
                }
            }
            tell();
        }
        state.stage = VideoState::Stage::Finishing;
        // Finishing takes time in proportion to frames times output pixels.
        for (double t = 0; t < m.finishPerPixel * double(v.frames) * opx; t += dt)
            tell();
        w.ended = true;
    }
    // The run's total time is known only at the end, so each sample's time left is counted back
    // from it.
    const double total = now;
    QList<SimSample> samples;
    for (const auto &[at, figure] : shown) {
        // Samples from the first tenth of the run are left out.
        if (at >= 0.1 * total)
            samples << SimSample{at, figure, total - at};
    }
    return samples;
}

} // namespace

// Registering both structs lets QFETCH take them as columns.
Q_DECLARE_METATYPE(SimMachine)
Q_DECLARE_METATYPE(SimVideo)

void TestPipelineLogic::timeLeftFollowsTheRun_data()
{
    QTest::addColumn<SimMachine>("machine");
    QTest::addColumn<QList<SimVideo>>("videos");
    const SimMachine cpu;
    QTest::newRow("one video, the upscaler the slowest")
        << cpu << QList<SimVideo>{{560, 640, 360}};
    QTest::newRow("small and large frames taking turns")
        << cpu
        << QList<SimVideo>{{400, 320, 240}, {50, 1280, 720}, {200, 320, 240}, {75, 1280, 720}};
    SimMachine slowEncoder = cpu;
    slowEncoder.encoderCpuPerPixel = 4e-7; // AV1 or H.265 at a slow preset
    QTest::newRow("a slow encoder: a long tail")
        << slowEncoder << QList<SimVideo>{{300, 640, 360, 2}, {300, 640, 360, 2}};
    SimMachine graphicsCard = cpu;
    graphicsCard.frameSeconds = 0.01; // the encoder is now the slowest
    graphicsCard.pixelSeconds = 1e-7;
    graphicsCard.overlappedShare = 0.7;
    QTest::newRow("a graphics card: the encoder the slowest")
        << graphicsCard << QList<SimVideo>{{1500, 1280, 720}};
    // 300 of the first video's 500 frames were done by an earlier run; the second is upscaled four
    // times.
    QTest::newRow("a video resumed at 60 %, then one at x4")
        << cpu << QList<SimVideo>{{500, 320, 240, 2, 300}, {300, 320, 240, 4}};
    // For each video the frame count and size are given to the estimator only when its turn comes.
    QTest::newRow("sizes known only once read")
        << cpu
        << QList<SimVideo>{{300, 640, 360, 2, 0, true}, {300, 640, 360, 2, 0, true},
                           {300, 640, 360, 2, 0, true}};
}

void TestPipelineLogic::timeLeftFollowsTheRun()
{
    QFETCH(SimMachine, machine);
    QFETCH(QList<SimVideo>, videos);
    const QList<SimSample> samples = simulateRun(machine, videos);
    // More than 20 samples, so the tolerance is checked over a real stretch of the run.
    QVERIFY(samples.size() > 20);
    for (const SimSample &s : samples) {
        // Within a fifth of what is left; in the last seconds, within a few.
        const double allowed = std::max(0.2 * s.left, 3.0);
        QVERIFY2(s.shown >= 0 && std::fabs(double(s.shown) - s.left) <= allowed,
                 qPrintable(QString("at %1 s: %2 s left shown, %3 s really")
                                .arg(s.elapsed)
                                .arg(s.shown)
                                .arg(s.left)));
    }
}

// Qt Test's main without a GUI application, which these tests never need.
QTEST_GUILESS_MAIN(TestPipelineLogic)
#include "tst_pipeline_logic.moc"
