// The preview with the real ffmpeg and the real frameloom-upscale on a small
// generated clip: each half is compared with a picture made independently
// of the preview's own commands (the frame picked by its number, scaled by
// a separate ffmpeg run; the upscaler run directly on that frame).
#include "pipeline/framepreview.h"
#include "platform/processorname.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace fl;

namespace {

QString binTools()
{
    return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/realesrgan");
}

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(300000))
        return false;
    const QByteArray err = p.readAllStandardError();
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), err.constData());
        return false;
    }
    return true;
}

QString ffmpeg()
{
    return binTools() + QStringLiteral("/ffmpeg");
}

// Frame `n` of the clip, picked by its number (no seeking), as RGB read with
// the given colour matrix.
RgbImage frameByNumber(const QString &clip, int n, const QString &matrix, int width, int height)
{
    QByteArray raw;
    run(ffmpeg(),
        {"-v", "error", "-i", clip, "-vf",
         QString("select=eq(n\\,%1),scale=in_color_matrix=%2:in_range=limited:"
                 "flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24")
             .arg(n)
             .arg(matrix),
         "-frames:v", "1", "-f", "rawvideo", "-"},
        &raw);
    RgbImage image(width, height);
    if (raw.size() == qsizetype(image.pixels.size()))
        std::copy(raw.cbegin(), raw.cend(), image.pixels.begin());
    else
        image = RgbImage();
    return image;
}

// The picture scaled by a separate ffmpeg run with its plain bicubic filter.
RgbImage bicubicByFfmpeg(const RgbImage &picture, int scale)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.rgb");
    QFile f(in);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char *>(picture.pixels.data()), qint64(picture.pixels.size()));
    f.close();
    QByteArray raw;
    run(ffmpeg(),
        {"-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
         QString("%1x%2").arg(picture.width).arg(picture.height), "-i", in, "-vf",
         QString("scale=%1:%2:flags=bicubic")
             .arg(picture.width * scale)
             .arg(picture.height * scale),
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &raw);
    RgbImage big(picture.width * scale, picture.height * scale);
    if (raw.size() != qsizetype(big.pixels.size()))
        return {};
    std::copy(raw.cbegin(), raw.cend(), big.pixels.begin());
    return big;
}

// The upscaler run by hand on the picture.
RgbImage upscalerByHand(const RgbImage &picture)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.png"), out = dir.filePath("out.png");
    writeFileAtomically(in.toStdString(), encodePng(picture));
    if (!run(binTools() + "/frameloom-upscale",
             {"-i", in, "-o", out, "-n", "realesr-animevideov3", "-s", "2", "-f", "png"}))
        return {};
    return readImageFile(out.toStdString());
}

int largestDifference(const RgbImage &a, const RgbImage &b)
{
    if (a.width != b.width || a.height != b.height)
        return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return largest;
}

} // namespace

class TestPreviewRealTools : public QObject
{
    Q_OBJECT
private slots:
    void bothHalvesAreTheRightPictures_data();
    void bothHalvesAreTheRightPictures();
};

void TestPreviewRealTools::bothHalvesAreTheRightPictures_data()
{
    QTest::addColumn<QString>("rotate"); // the clip's rotation tag, empty: none
    QTest::addColumn<int>("width");      // of the frame as a player shows it
    QTest::addColumn<int>("height");
    QTest::newRow("upright") << QString() << 96 << 64;
    // Shown turned, as a player shows it; enlarged the same way.
    QTest::newRow("turned") << "90" << 64 << 96;
}

void TestPreviewRealTools::bothHalvesAreTheRightPictures()
{
    QFETCH(QString, rotate);
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir dir;
    // Tagged BT.709: read with the matrix ffmpeg assumes otherwise (BT.601),
    // its colours would be off.
    const QString clip = dir.filePath("clip 50%.mp4");
    const QString made = rotate.isEmpty() ? clip : dir.filePath("upright.mp4");
    QVERIFY(run(ffmpeg(), {"-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc2=s=96x64:r=10:d=3",
                           "-vf",
                           "scale=out_color_matrix=bt709:out_range=tv",
                           "-colorspace",
                           "bt709",
                           "-color_primaries",
                           "bt709",
                           "-color_trc",
                           "bt709",
                           "-c:v",
                           "libx264",
                           "-pix_fmt",
                           "yuv420p",
                           made}));
    // The rotation tag is only kept when the stream is copied.
    if (!rotate.isEmpty())
        QVERIFY(run(ffmpeg(), {"-v", "error", "-y", "-i", made, "-c", "copy", "-metadata:s:v:0",
                               "rotate=" + rotate, clip}));

    FramePreview preview(dir.path());
    QSignalSpy sources(&preview, &FramePreview::sourceReady);
    QSignalSpy results(&preview, &FramePreview::enlargedReady);
    QSignalSpy estimates(&preview, &FramePreview::estimateReady);
    QSignalSpy failures(&preview, &FramePreview::failed);
    PreviewRequest request;
    request.video = clip;
    request.toolsDir = binTools();
    request.upscaler = {UpscalerTool::ProcessorTool, processorName()};
    request.scale = 2;
    request.position = 0.5;
    preview.start(request);
    QTRY_VERIFY_WITH_TIMEOUT(!estimates.isEmpty() || !failures.isEmpty(), 300000);
    QVERIFY2(failures.isEmpty(),
             qPrintable(failures.value(0).value(0).value<PreviewFailure>().details));

    // Half of 30 frames: frame 15 (of 0..29).
    const auto source = sources.last().at(0).value<PreviewSource>();
    QCOMPARE(source.frame, qint64(15));
    QCOMPARE(source.source->width, width);
    QCOMPARE(source.source->height, height);
    if (rotate.isEmpty()) {
        const RgbImage reference = frameByNumber(clip, 15, "bt709", width, height);
        QVERIFY(!reference.isEmpty());
        QVERIFY2(largestDifference(*source.source, reference) <= 1,
                 qPrintable(QString::number(largestDifference(*source.source, reference))));
        // The neighbours and the other matrix are told apart.
        QVERIFY(largestDifference(*source.source, frameByNumber(clip, 16, "bt709", width, height)) >
                8);
        QVERIFY(largestDifference(*source.source, frameByNumber(clip, 15, "bt601", width, height)) >
                8);
    }

    // Left: the frame enlarged with bicubic.
    const RgbImage bicubic = bicubicByFfmpeg(*source.source, 2);
    QVERIFY(!bicubic.isEmpty());
    const double bicubicMatch = lumaPsnr(*source.bicubic, bicubic);
    QVERIFY2(bicubicMatch > 40, qPrintable(QString::number(bicubicMatch)));

    // Right: what the upscaler makes of that very frame.
    const auto enlarged = results.last().at(0).value<PreviewEnlarged>();
    const RgbImage byHand = upscalerByHand(*source.source);
    QVERIFY(!byHand.isEmpty());
    QCOMPARE(enlarged.picture->width, width * 2);
    QCOMPARE(enlarged.picture->height, height * 2);
    const double toolMatch = lumaPsnr(*enlarged.picture, byHand);
    QVERIFY2(toolMatch > 50, qPrintable(QString::number(toolMatch)));
    // ... which is not the bicubic picture.
    const double halvesMatch = lumaPsnr(*enlarged.picture, *source.bicubic);
    QVERIFY2(halvesMatch < 35, qPrintable(QString::number(halvesMatch)));

    const auto estimate = estimates.last().at(0).value<PreviewEstimate>();
    QCOMPARE(estimate.frames, qint64(30));
    QCOMPARE(estimate.device, processorName());
#ifdef Q_OS_LINUX
    // The estimate names the processor whenever the system does.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly) && cpuinfo.readAll().contains("model name"))
        QVERIFY(!estimate.device.isEmpty());
#endif
    QVERIFY(estimate.totalSeconds > 0);
}

QTEST_MAIN(TestPreviewRealTools)
#include "tst_preview_realtools.moc"
