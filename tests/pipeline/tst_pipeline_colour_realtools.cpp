// Colours, bit depth and HDR through whole runs with the real ffmpeg, judged
// as a player shows the files: each file decoded with the colours its tags
// name (or, where it names none, the ones players assume), colour bars
// compared bar by bar, a 10-bit gradient's steps counted, HDR metadata read
// back with ffprobe.
#include "pipeline/jobrunner.h"
#include "realrun.h"
#include "upscaler/imageio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>
#include <cmath>

using namespace fl;
using namespace fl::test;

namespace {

const char kFlags[] = "flags=bicubic+accurate_rnd+full_chroma_int";

// frameloom-upscale by repeating pixels, for rows where what is judged is
// not the network's picture: a JPEG frame stays a JPEG of the same colours,
// a 16-bit PNG a 16-bit PNG.
const char kNearest[] =
    "if [ \"${10}\" = png ]; then format='-pix_fmt rgb48be'; "
    "else format='-pix_fmt yuvj444p -q:v 1'; fi\n"
    "for f in \"$2\"/frame*.\"${10}\"; do\n"
    "  FFMPEG -v error -y -i \"$f\" -vf \"scale=iw*$8:ih*$8:flags=neighbor\" $format "
    "-frames:v 1 -update 1 \"$4/${f##*/}\" || exit 1\n"
    "done\n";

QString nearestTools(const QString &folder)
{
    return toolsWithUpscaler(folder, kNearest);
}

// A tools folder whose frameloom-upscale (the real one, or one repeating
// pixels) also keeps a copy of the first frame it read and the first it
// wrote, as in.EXT and out.EXT in `kept`.
QString keepingTools(const QString &folder, bool real, const QString &kept)
{
    QDir().mkpath(kept);
    return toolsWithUpscaler(folder, QString(real ? "REAL \"$@\" || exit $?\n" : kNearest) +
                                         "cp \"$2/frame00000001.${10}\" '" + kept +
                                         "/in.'\"${10}\" && cp \"$4/frame00000001.${10}\" '" +
                                         kept + "/out.'\"${10}\"\n");
}

// The scaler's names of a file's matrix and range tags.
QString scalerMatrixOf(const QString &tag)
{
    if (tag == "bt709")
        return "bt709";
    if (tag.startsWith("bt2020"))
        return "bt2020";
    if (tag == "smpte170m" || tag == "bt470bg")
        return "bt601";
    return {};
}

QString scalerRangeOf(const QString &tag)
{
    return tag == "pc" ? "full" : tag == "tv" ? "limited" : QString();
}

// The first frame as a player shows it: RGB, converted with `matrix` and
// `range` (the scaler's names; "rgb" for a picture stored as RGB).
QByteArray shownPicture(const QString &path, const QString &matrix, const QString &range)
{
    const QString filter = matrix == "rgb"
                               ? QString("format=rgb24")
                               : QString("scale=in_color_matrix=%1:in_range=%2:%3,format=rgb24")
                                     .arg(matrix, range, kFlags);
    QByteArray out;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-frames:v", "1", "-vf", filter, "-f", "rawvideo", "-"}, &out);
    return out;
}

// A frame file's RGB as the upscaler reads it.
QByteArray framePicture(const QString &path)
{
    try {
        const RgbImage image = readImageFile(path.toStdString());
        return QByteArray(reinterpret_cast<const char *>(image.pixels.data()),
                          qsizetype(image.pixels.size()));
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
        return {};
    }
}

// The mean colour of the middle of each of the seven top bars of SMPTE
// colour bars, in a picture of width x height.
QList<QList<double>> barColours(const QByteArray &rgb, int width, int height)
{
    QList<QList<double>> bars;
    if (rgb.size() < qsizetype(width) * height * 3)
        return bars;
    const int boxWidth = width / 28, boxHeight = height / 10, y0 = height / 3 - boxHeight / 2;
    for (int bar = 0; bar < 7; ++bar) {
        const int x0 = (2 * bar + 1) * width / 14 - boxWidth / 2;
        QList<double> mean{0, 0, 0};
        for (int y = y0; y < y0 + boxHeight; ++y)
            for (int x = x0; x < x0 + boxWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    mean[c] += quint8(rgb.at((qsizetype(y) * width + x) * 3 + c));
        for (double &m : mean)
            m /= double(boxWidth) * boxHeight;
        bars << mean;
    }
    return bars;
}

// Every channel of every bar within `levels`.
void compareBars(const char *what, const QList<QList<double>> &got,
                 const QList<QList<double>> &expected, double levels = 1.0)
{
    QCOMPARE(got.size(), 7);
    QCOMPARE(expected.size(), 7);
    double worst = 0;
    for (int bar = 0; bar < 7; ++bar)
        for (int c = 0; c < 3; ++c) {
            const double off = std::fabs(got[bar][c] - expected[bar][c]);
            worst = std::max(worst, off);
            QVERIFY2(off <= levels, qPrintable(QString("%1: bar %2, channel %3: %4 instead of %5")
                                                   .arg(what)
                                                   .arg(bar)
                                                   .arg(c)
                                                   .arg(got[bar][c], 0, 'f', 2)
                                                   .arg(expected[bar][c], 0, 'f', 2)));
        }
    qInfo("%s: %.2f levels at most", what, worst);
}

QJsonObject firstVideo(const QString &path)
{
    return streams(ffprobe(path), "video").value(0);
}

QString tagsOf(const QJsonObject &video)
{
    return QStringList{
        video.value("color_space").toString(), video.value("color_primaries").toString(),
        video.value("color_transfer").toString(), video.value("color_range").toString()}
        .join('/');
}

// The side data of the first frame: mastering display and light levels.
QJsonArray firstFrameSideData(const QString &path)
{
    QByteArray out;
    run("ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
         "frame_side_data", "-print_format", "json", path},
        &out);
    QJsonArray wanted;
    const QJsonArray frames = QJsonDocument::fromJson(out).object().value("frames").toArray();
    for (const QJsonValue &v : frames.at(0).toObject().value("side_data_list").toArray()) {
        const QString type = v.toObject().value("side_data_type").toString();
        if (type.startsWith("Mastering display") || type.startsWith("Content light"))
            wanted.append(v);
    }
    return wanted;
}

// The luma of the middle row of the first frame, 10-bit, without its 16
// pixels at each side: its distinct values, its largest step from one pixel
// to the next, and how many steps are larger than one 10-bit level.
struct Gradient
{
    int distinct = 0;
    int largestStep = 0;
    int stepsOverOne = 0;
};
Gradient gradientOf(const QString &path, int width, int height)
{
    QByteArray out;
    run("ffmpeg",
        {"-v", "error", "-i", path, "-frames:v", "1", "-vf", "extractplanes=y,format=gray10le",
         "-f", "rawvideo", "-"},
        &out);
    Gradient g;
    if (out.size() < qsizetype(width) * height * 2)
        return g;
    const auto *row =
        reinterpret_cast<const uchar *>(out.constData()) + qsizetype(height / 2) * width * 2;
    QSet<int> values;
    int before = -1;
    for (int x = 16; x < width - 16; ++x) {
        const int v = row[2 * x] | (row[2 * x + 1] << 8);
        values.insert(v);
        if (before >= 0) {
            g.largestStep = std::max(g.largestStep, std::abs(v - before));
            g.stepsOverOne += std::abs(v - before) > 1;
        }
        before = v;
    }
    g.distinct = int(values.size());
    return g;
}

} // namespace

class TestPipelineColourRealTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char *tool : {"ffmpeg", "ffprobe", "frameloom-upscale"})
            QVERIFY2(QFileInfo(binTools() + "/" + tool).isExecutable(),
                     qPrintable(binTools() + "/" + tool + " is missing: run scripts/setup"));
    }

    // Colour bars, each bar's colour as a player shows the result against
    // the same bar as a player shows the source: within one level. The
    // network itself moves the colours of saturated bars by up to 8 levels:
    // through it, the frames it read must match the source as shown (one
    // level), and the result as shown the frames it drew. Those are RGB
    // that no YUV picture was made from, and 8-bit limited-range BT.709
    // holds such a colour to within 1.64 levels (blue: half a step of Y,
    // 0.58, plus half a step of Cb, 1.06): that is the limit there.
    void colourBarsLookAsTheyDid_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("make"); // ffmpeg's arguments after the bars' input
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("realUpscaler");
        QTest::addColumn<QStringList>("sourceShown"); // matrix and range a player takes
        QTest::addColumn<QString>("resultTags");      // space/primaries/transfer/range
        const QStringList h264{"-c:v", "libx264", "-crf", "10", "-pix_fmt", "yuv420p"};
        // An SD source without colour tags becomes HD: BT.709, converted.
        QTest::newRow("untagged SD to HD, the network")
            << "sd.mp4" << h264 << QSize(640, 360) << 2 << true << QStringList{"bt601", "limited"}
            << "bt709/bt709/bt709/tv";
        QTest::newRow("PAL, tagged, full range, to HD")
            << "pal.mkv"
            << QStringList{"-vf",
                           "scale=out_color_matrix=bt601:out_range=full",
                           "-c:v",
                           "libx264",
                           "-crf",
                           "10",
                           "-pix_fmt",
                           "yuv420p",
                           "-colorspace",
                           "bt470bg",
                           "-color_primaries",
                           "bt470bg",
                           "-color_trc",
                           "smpte170m",
                           "-color_range",
                           "pc"}
            << QSize(720, 576) << 2 << false << QStringList{"bt601", "full"}
            << "bt709/bt470bg/smpte170m/pc";
        QTest::newRow("untagged HD to 4K")
            << "hd.mp4" << QStringList{"-vf", "scale=out_color_matrix=bt709"} + h264
            << QSize(1280, 720) << 3 << false << QStringList{"bt709", "limited"}
            << "bt709/bt709/bt709/tv";
        // RGB and 4:4:4 come out as 4:2:0 YUV, tagged as YUV.
        QTest::newRow("RGB VP9") << "rgb.webm" << QStringList{"-vf",        "format=gbrp", "-c:v",
                                                              "libvpx-vp9", "-lossless",   "1"}
                                 << QSize(320, 240) << 2 << false << QStringList{"rgb", ""}
                                 << "smpte170m/bt709/bt709/tv";
        QTest::newRow("4:4:4 H.264")
            << "full.mkv" << QStringList{"-c:v", "libx264", "-crf", "10", "-pix_fmt", "yuv444p"}
            << QSize(320, 240) << 2 << false << QStringList{"bt601", "limited"}
            << "smpte170m/bt709/bt709/tv";
    }
    void colourBarsLookAsTheyDid()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, make);
        QFETCH(QSize, size);
        QFETCH(int, scale);
        QFETCH(bool, realUpscaler);
        QFETCH(QStringList, sourceShown);
        QFETCH(QString, resultTags);
        RealRun r;
        const QString kept = r.box.root.path() + "/kept";
        r.useTools(keepingTools(r.box.root.path() + "/keeping tools", realUpscaler, kept));
        r.options.scale = scale;
        const QString clip = r.clip(file);
        QVERIFY(ffmpeg(QStringList{"-f", "lavfi", "-i",
                                   QString("smptebars=size=%1x%2:rate=25:duration=0.12")
                                       .arg(size.width())
                                       .arg(size.height())} +
                       make + QStringList{clip}));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.resultsBeside(clip).value(0);
        const QJsonObject video = firstVideo(r.clip(result));
        QCOMPARE(video.value("width").toInt(), size.width() * scale);
        // 4:2:0 (ffmpeg's H.264 decoder names it yuvj420p in full range).
        QCOMPARE(video.value("pix_fmt").toString(),
                 QString(resultTags.endsWith("/pc") ? "yuvj420p" : "yuv420p"));
        QCOMPARE(tagsOf(video), resultTags);

        const int w = size.width(), h = size.height();
        const auto source =
            barColours(shownPicture(clip, sourceShown.at(0), sourceShown.value(1)), w, h);
        const auto read = barColours(framePicture(kept + "/in.jpg"), w, h);
        const auto drawn = barColours(framePicture(kept + "/out.jpg"), w * scale, h * scale);
        const auto shown = barColours(
            shownPicture(r.clip(result), scalerMatrixOf(video.value("color_space").toString()),
                         scalerRangeOf(video.value("color_range").toString())),
            w * scale, h * scale);
        compareBars("the frames read against the source", read, source);
        compareBars("the result against the frames drawn", shown, drawn, 1.64);
        if (!realUpscaler)
            compareBars("the result against the source", shown, source);
    }

    // A 10-bit gradient through 16-bit frames and through the 8-bit path
    // (the Vulkan tool's: here frameloom-upscale under its name), both
    // written in 10 bits. Through 8 bits its levels come four 10-bit levels
    // apart, and the network sharpens their edges into steps: the 16-bit
    // path's ramp has smaller steps and far fewer steps of more than a level.
    void tenBitGradientKeepsItsSteps()
    {
        const int width = 384, height = 64;
        auto runGradient = [&](bool eightBitPath, Gradient *gradient, QString *pixelFormat) {
            RealRun r;
            r.options.codec = VideoCodec::H265;
            if (eightBitPath) {
                const QString tools = r.box.root.path() + "/vulkan tools";
                QDir().mkpath(tools);
                for (const char *tool : {"ffmpeg", "ffprobe", "models", "frameloom-upscale"})
                    QFile::link(QFileInfo(binTools() + "/" + tool).canonicalFilePath(),
                                tools + "/" + tool);
                QFile::link(QFileInfo(binTools() + "/frameloom-upscale").canonicalFilePath(),
                            tools + "/realesrgan-ncnn-vulkan");
                r.useTools(tools);
                r.options.upscaleOn = UpscaleOn::GraphicsCard;
            }
            const QString clip = r.clip("gradient.mkv");
            // Luma 400 to 496 of 1023 across the picture: 96 steps, one 8-bit
            // level every four.
            QVERIFY(
                ffmpeg({"-f", "lavfi", "-i",
                        QString("color=c=gray:size=%1x%2:rate=25:duration=0.12,"
                                "format=yuv420p10le,geq=lum='400+X/4':cb=512:cr=512")
                            .arg(width)
                            .arg(height),
                        "-c:v", "libx265", "-x265-params", "lossless=1:log-level=error", clip}));
            QCOMPARE(firstVideo(clip).value("pix_fmt").toString(), QString("yuv420p10le"));
            r.list.append(clip);
            QVERIFY(r.runAll());
            QCOMPARE(r.statuses(), QStringList{"Completed"});
            const QString result = r.clip("gradient (2).mkv");
            *pixelFormat = firstVideo(result).value("pix_fmt").toString();
            *gradient = gradientOf(result, width * 2, height * 2);
        };
        Gradient deep, eight;
        QString deepFormat, eightFormat;
        runGradient(false, &deep, &deepFormat);
        if (QTest::currentTestFailed())
            return;
        runGradient(true, &eight, &eightFormat);
        if (QTest::currentTestFailed())
            return;
        qInfo("%d pixels of a ramp of 96 levels (of 1023); 16-bit frames: %d distinct values, "
              "largest step %d, %d steps over one level; 8-bit frames: %d, %d, %d",
              width * 2 - 32, deep.distinct, deep.largestStep, deep.stepsOverOne, eight.distinct,
              eight.largestStep, eight.stepsOverOne);
        QCOMPARE(deepFormat, QString("yuv420p10le"));
        QCOMPARE(eightFormat, QString("yuv420p10le"));
        // Cut to 8 bits, the ramp would hold about 24 values.
        QVERIFY(deep.distinct >= 80);
        QVERIFY(deep.largestStep < eight.largestStep);
        QVERIFY(deep.stepsOverOne * 4 < eight.stepsOverOne);
    }

    // 10-bit sources: H.265 and AV1 results in 10 bits, H.264 in 8.
    void tenBitSourcesKeepTheirDepth_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("pixelFormat");
        QTest::newRow("H.264") << VideoCodec::H264 << "yuv420p";
        QTest::newRow("H.265") << VideoCodec::H265 << "yuv420p10le";
        QTest::newRow("AV1") << VideoCodec::AV1 << "yuv420p10le";
    }
    void tenBitSourcesKeepTheirDepth()
    {
        QFETCH(VideoCodec, codec);
        QFETCH(QString, pixelFormat);
        RealRun r;
        r.useTools(nearestTools(r.box.root.path() + "/nearest tools"));
        r.options.codec = codec;
        const QString clip = r.clip("high10.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=0.2", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p10le", "-colorspace", "bt709",
                        "-color_primaries", "bt709", "-color_trc", "bt709", clip}));
        QCOMPARE(firstVideo(clip).value("profile").toString(), QString("High 10"));
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QJsonObject video = firstVideo(r.clip(r.resultsBeside(clip).value(0)));
        QCOMPARE(video.value("pix_fmt").toString(), pixelFormat);
        QCOMPARE(tagsOf(video), QString("bt709/bt709/bt709/tv"));
    }

    // HDR keeps its transfer, primaries and metadata in 10 bits.
    void hdrIsKept_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<QString>("x265Params");
        const QString hdr10 = "master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                              "WP(15635,16450)L(10000000,50):max-cll=1000,400";
        QTest::newRow("PQ to H.265") << VideoCodec::H265 << "smpte2084" << hdr10;
        QTest::newRow("PQ to AV1") << VideoCodec::AV1 << "smpte2084" << hdr10;
        QTest::newRow("HLG to H.265") << VideoCodec::H265 << "arib-std-b67" << QString();
    }
    void hdrIsKept()
    {
        QFETCH(VideoCodec, codec);
        QFETCH(QString, transfer);
        QFETCH(QString, x265Params);
        RealRun r;
        r.useTools(nearestTools(r.box.root.path() + "/nearest tools"));
        r.options.codec = codec;
        const QString clip = r.clip("hdr.mkv");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.2",
                        "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                        "log-level=error" + (x265Params.isEmpty() ? "" : ":" + x265Params),
                        "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc",
                        transfer, "-color_range", "tv", clip}));
        const QJsonArray sourceMetadata = firstFrameSideData(clip);
        QCOMPARE(sourceMetadata.size(), x265Params.isEmpty() ? 0 : 2);
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.statuses(), QStringList{"Completed"});
        const QString result = r.clip(r.resultsBeside(clip).value(0));
        const QJsonObject video = firstVideo(result);
        QCOMPARE(video.value("pix_fmt").toString(), QString("yuv420p10le"));
        QCOMPARE(tagsOf(video), "bt2020nc/bt2020/" + transfer + "/tv");
        // The same display and light levels, in the encoder's own units.
        const QJsonArray resultMetadata = firstFrameSideData(result);
        QCOMPARE(resultMetadata.size(), sourceMetadata.size());
        for (qsizetype i = 0; i < sourceMetadata.size(); ++i) {
            const QJsonObject s = sourceMetadata.at(i).toObject(),
                              o = resultMetadata.at(i).toObject();
            for (auto it = s.begin(); it != s.end(); ++it) {
                const Rational a = Rational::parse(it.value().toString());
                const Rational b = Rational::parse(o.value(it.key()).toString());
                if (it.value().isString() && a.isValid())
                    QVERIFY2(std::fabs(a.value() - b.value()) <= 0.0001 * a.value() + 0.0001,
                             qPrintable(it.key() + ": " + o.value(it.key()).toString() +
                                        " instead of " + it.value().toString()));
                else
                    QCOMPARE(o.value(it.key()), it.value());
            }
        }
    }

    void hdrToH264IsRefused()
    {
        RealRun r;
        r.options.codec = VideoCodec::H264;
        const QString clip = r.clip("hdr.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.2",
                        "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                        "log-level=error", "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                        "-color_trc", "smpte2084", clip}));
        const QByteArray original = readAll(clip);
        r.list.append(clip);
        QVERIFY(r.runAll());
        QCOMPARE(r.status(), QString("Failed"));
        const Failure &f = r.model.video(0).failure;
        QCOMPARE(f.cause, Cause::HdrNeedsOtherCodec);
        QCOMPARE(f.detail, QString("PQ"));
        QCOMPARE(r.resultsBeside(clip), QStringList{});
        QCOMPARE(readAll(clip), original);
    }
};

QTEST_GUILESS_MAIN(TestPipelineColourRealTools)
#include "tst_pipeline_colour_realtools.moc"
