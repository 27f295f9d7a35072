// Against realesrgan-ncnn-vulkan where it is right: on a picture with no
// channel near 0 or 255 (llvmpipe wraps small negative results to 255), our
// frames and its frames agree, at the borders too.

#include "testpictures.h"

#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscaler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace fl;

namespace {

// Runs the program to the end, with its standard error forwarded to the test's own. It returns
// true only on a normal exit with code 0 within 300000 ms. A crash, a timeout or a failed start
// counts as failure.
bool runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The outer `band` pixels of a picture, as one row.
RgbImage border(const RgbImage &image, int band)
{
    std::vector<std::uint8_t> pixels;
    // Keeps each pixel within band of any edge, in row order. At band 8 on a 128x96 picture that
    // is 12288 - 112*80 = 3328 pixels.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (x < band || y < band || x >= image.width - band || y >= image.height - band)
                pixels.insert(pixels.end(), image.pixel(x, y), image.pixel(x, y) + 3);
    // Packs the kept pixels, three bytes each, into a one-row image, so that lumaPsnr can compare
    // two borders as it compares whole pictures.
    RgbImage row(int(pixels.size() / 3), 1);
    row.pixels = pixels;
    return row;
}

} // namespace

class UpscalerVulkanToolTest : public QObject
{
    Q_OBJECT

private slots:
    // One picture goes through three paths: the Vulkan tool, our command-line tool and the library
    // in this process. Both of ours are then checked against the Vulkan output.
    void agreesWithVulkanTool()
    {
        const QString tools = fl::testing::toolsDir();
        // Skips the test rather than failing it when the reference tool is absent.
        if (!QFile::exists(tools + QStringLiteral("/realesrgan-ncnn-vulkan")))
            QSKIP("realesrgan-ncnn-vulkan is not in the tools folder: run scripts/setup");
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("in"));
        const QString vulkanOut = work.filePath(QStringLiteral("vulkan"));
        const QString ourOut = work.filePath(QStringLiteral("ours"));
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QDir().mkpath(vulkanOut));
        // At scale 2 this 64x48 input gives outputs expected to be 128x96.
        const RgbImage picture = fl::testing::naturalPicture(64, 48);
        const std::vector<std::uint8_t> png = encodePng(picture);
        QFile file(in + QStringLiteral("/frame.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()));
        file.close();

        // Both command lines share the model, scale, format and models folder, so only the input
        // and output folders differ.
        const QStringList common{"-n", "realesr-animevideov3",  "-s", "2", "-f", "png",
                                 "-m", fl::testing::modelsDir()};
        QVERIFY(runProgram(tools + QStringLiteral("/realesrgan-ncnn-vulkan"),
                           QStringList{"-i", in, "-o", vulkanOut} + common));
        QVERIFY(runProgram(tools + QStringLiteral("/frameloom-upscale"),
                           QStringList{"-i", in, "-o", ourOut} + common));
        const RgbImage vulkan =
            readImageFile((vulkanOut + QStringLiteral("/frame.png")).toStdString());
        const RgbImage tool = readImageFile((ourOut + QStringLiteral("/frame.png")).toStdString());

        // The library path is set to F32 precision and uses the same model and scale as the
        // command lines.
        UpscalerOptions f32;
        f32.precision = UpscalerOptions::Precision::F32;
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2, f32);
        const RgbImage library = upscaler.upscale(picture);

        // Each of ours must match the Vulkan output's size first, because lumaPsnr compares them
        // pixel by pixel. The border floor is set higher than the whole-picture floor.
        for (const RgbImage *ours : {&tool, &library}) {
            QCOMPARE(ours->width, vulkan.width);
            QCOMPARE(ours->height, vulkan.height);
            const double whole = lumaPsnr(*ours, vulkan);
            // The outer 8 output pixels are where the border treatment shows:
            // mirrored, as the Vulkan tool does, not repeated or zero.
            const double edges = lumaPsnr(border(*ours, 8), border(vulkan, 8));
            qInfo("whole %.1f dB, border %.1f dB", whole, edges);
            QVERIFY2(whole >= 40.0, qPrintable(QString::number(whole)));
            QVERIFY2(edges >= 45.0, qPrintable(QString::number(edges)));
        }
    }
};

QTEST_GUILESS_MAIN(UpscalerVulkanToolTest)
#include "tst_upscaler_vulkantool.moc"
