// Each video codec with the real ffmpeg, on frames the real upscaler
// enlarged: what the encode command makes of them is judged with ffprobe
// (codec, every packet's time, the declared level) and by comparing the
// picture with the frames it was made from.
#include "realtools.h"
#include "pipeline/concatlist.h"
#include "pipeline/encodesettings.h"
#include "pipeline/frametimes.h"
#include "pipeline/toolcommands.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <limits>

using namespace fl;
using namespace fl::test;

namespace {

// Eight frames of a moving test picture, 320x240, shown at irregular times
// in the time base of an NTSC MP4 (1/30000 s, frames 1001 ticks apart).
constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 240;
const Rational kTimeBase{1, 30000};
const QList<qint64> kFrameTicks{0, 1001, 3003, 4004, 7007, 8008, 9009, 11011};

MediaInfo sourceInfo()
{
    MediaInfo info;
    info.videoIndex = 0;
    info.width = kSourceWidth;
    info.height = kSourceHeight;
    info.frameRate = {30000, 1001};
    info.timeBase = kTimeBase;
    info.pixelFormat = QStringLiteral("yuv420p");
    return info;
}

// The YUV the encoder is given, converted here independently of the encode
// command: the enlarged JPEG frames (BT.601, full range) to the source's
// BT.601 limited range, 4:2:0.
const QString kEncoderInput = QStringLiteral(
    "scale=in_color_matrix=bt601:in_range=full:flags=bicubic+accurate_rnd+full_chroma_int,"
    "format=rgb24,scale=out_color_matrix=bt601:out_range=limited:flags=bicubic+accurate_rnd+"
    "full_chroma_int,format=yuv420p");

// Mean PSNR (dB, over Y, U and V) of an encoded video against the frames of
// a concat list, frame by frame in order.
double psnrAgainstFrames(const QString &video, const QString &frameList)
{
    QByteArray err;
    run(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostdin", "-i", video, "-f", "concat", "-safe", "0", "-i", frameList,
         "-lavfi",
         QStringLiteral("[0:v]settb=1/25,setpts=N[a];[1:v]%1,settb=1/25,setpts=N[b];[a][b]psnr")
             .arg(kEncoderInput),
         "-f", "null", "-"},
        nullptr, &err);
    static const QRegularExpression average(QStringLiteral("PSNR y:.* average:([0-9.]+)"));
    const auto m = average.match(QString::fromUtf8(err));
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

QJsonObject probeVideo(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {"-v", "error", "-print_format", "json", "-select_streams", "v:0", "-show_streams",
         "-show_packets", path},
        &out);
    return QJsonDocument::fromJson(out).object();
}

} // namespace

class TestPipelineCodecs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_frameList; // the enlarged frames with their durations
    EncoderSupport m_support;

    QString encode(VideoCodec codec, Quality quality, const QString &name)
    {
        const QString segment = m_dir.filePath(name);
        const EncodeSettings settings = encodeSettingsFor(
            codec, quality, m_support.encoderFor(codec), sourceInfo(), 2, QStringLiteral("mp4"));
        const ToolCommand command =
            encodeSegmentCommand(binTools(), m_frameList, sourceInfo(), settings, segment);
        return run(command.program, command.arguments) ? segment : QString();
    }

private slots:
    void initTestCase()
    {
        const QString missing = missingRealTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing + " is missing: run scripts/setup"));
        m_support = EncoderSupport::ask(binTools());

        const QString in = m_dir.filePath(QStringLiteral("in"));
        const QString out = m_dir.filePath(QStringLiteral("out"));
        QDir().mkpath(in);
        QDir().mkpath(out);
        QVERIFY(
            run(QStringLiteral("ffmpeg"),
                {"-v", "error", "-f", "lavfi", "-i",
                 QStringLiteral("testsrc2=size=%1x%2:rate=10").arg(kSourceWidth).arg(kSourceHeight),
                 "-frames:v", QString::number(kFrameTicks.size()), "-q:v", "1",
                 in + "/frame%08d.jpg"}));
        const ToolCommand upscale = upscaleCommand(binTools(), UpscalerTool::ProcessorTool, in, out, 2);
        QVERIFY(run(upscale.program, upscale.arguments));

        // The list as the job runner writes it.
        QStringList names;
        QList<qint64> startsUs;
        const FrameClock clock(kTimeBase, sourceInfo().frameRate);
        for (qsizetype i = 0; i < kFrameTicks.size(); ++i) {
            names << QStringLiteral("frame%1.jpg").arg(i + 1, 8, 10, QLatin1Char('0'));
            QVERIFY(QFileInfo::exists(out + "/" + names.last()));
            startsUs << FrameClock::toMicroseconds(kFrameTicks.at(i), kTimeBase);
        }
        m_frameList = out + "/frames.ffconcat";
        OsError error;
        QVERIFY(ConcatList::ofFrames(names,
                                     ConcatList::durationsOf(startsUs, clock.nominalDurationUs()),
                                     kTimeBase)
                    .write(m_frameList, &error));
    }

    void segmentKeepsCodecTimesLevelAndPicture_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("codecName"); // as ffprobe names it
        QTest::addColumn<int>("maxLevel");      // as ffprobe reports it
        // 640x480 at 29.97 frames a second. H.264 level 3.0 (40,500
        // macroblocks a second, 1,620 a frame) is the lowest that holds it;
        // H.265 level 3 (ffprobe: 30 x 3; 552,960 samples a picture,
        // 16,588,800 a second); AV1 level 3.0 (seq_level_idx 4: 2.1 allows
        // only 278,784 samples a picture). A level worked out from the time
        // base's 30,000 "frames" a second is far above each.
        QTest::newRow("H.264") << VideoCodec::H264 << "h264" << 30;
        QTest::newRow("H.265") << VideoCodec::H265 << "hevc" << 90;
        QTest::newRow("AV1") << VideoCodec::AV1 << "av1" << 4;
    }
    void segmentKeepsCodecTimesLevelAndPicture()
    {
        QFETCH(VideoCodec, codec);
        QFETCH(QString, codecName);
        QFETCH(int, maxLevel);
        QVERIFY2(m_support.has(codec), "the tools' ffmpeg lacks the encoder");
        const QString segment = encode(codec, Quality::High, videoCodecName(codec) + ".mp4");
        QVERIFY(!segment.isEmpty());

        const QJsonObject report = probeVideo(segment);
        const QJsonObject stream = report.value("streams").toArray().at(0).toObject();
        QCOMPARE(stream.value("codec_name").toString(), codecName);
        QCOMPARE(stream.value("width").toInt(), 2 * kSourceWidth);
        QCOMPARE(stream.value("height").toInt(), 2 * kSourceHeight);
        const int level = stream.value("level").toInt();
        QVERIFY2(level > 0 && level <= maxLevel, qPrintable(QString::number(level)));

        // Every frame at its own time, exactly, in the segment's time base.
        const Rational tb = Rational::parse(stream.value("time_base").toString());
        QVERIFY(tb.isValid());
        QList<qint64> expected, got;
        for (qint64 ticks : kFrameTicks) {
            const qint64 scaled = ticks * tb.den * kTimeBase.num;
            const qint64 unit = kTimeBase.den * tb.num;
            QVERIFY2(scaled % unit == 0, "the segment's time base cannot hold the frames' times");
            expected << scaled / unit;
        }
        for (const QJsonValue &p : report.value("packets").toArray())
            got << qint64(p.toObject().value("pts").toDouble());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);

        // The picture is the enlarged frames', in their order. The bench
        // (bench_pipeline --codecs) measures the High step at 44-50 dB on
        // its clips; here it gives 43-47 dB. A segment one frame out of step
        // gives about 16 dB, colours read with the wrong matrix about 31 dB.
        const double db = psnrAgainstFrames(segment, m_frameList);
        QVERIFY2(db >= 40, qPrintable(QString::number(db)));
    }

    void lowerQualityStepsAreSmaller_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::newRow("H.264") << VideoCodec::H264;
        QTest::newRow("H.265") << VideoCodec::H265;
        QTest::newRow("AV1") << VideoCodec::AV1;
    }
    void lowerQualityStepsAreSmaller()
    {
        QFETCH(VideoCodec, codec);
        QVERIFY2(m_support.has(codec), "the tools' ffmpeg lacks the encoder");
        qint64 lastSize = std::numeric_limits<qint64>::max();
        double lastDb = 1000;
        for (Quality q : {Quality::High, Quality::Balanced, Quality::Small}) {
            const QString segment =
                encode(codec, q, videoCodecName(codec) + "-" + qualityName(q) + ".mp4");
            QVERIFY(!segment.isEmpty());
            const qint64 size = QFileInfo(segment).size();
            const double db = psnrAgainstFrames(segment, m_frameList);
            QVERIFY2(size < lastSize && db < lastDb,
                     qPrintable(QStringLiteral("%1: %2 bytes, %3 dB after %4 bytes, %5 dB")
                                    .arg(qualityName(q))
                                    .arg(size)
                                    .arg(db)
                                    .arg(lastSize)
                                    .arg(lastDb)));
            lastSize = size;
            lastDb = db;
        }
    }
};

QTEST_GUILESS_MAIN(TestPipelineCodecs)
#include "tst_pipeline_codecs.moc"
