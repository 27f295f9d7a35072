// Picture files, the picture guard's helpers and the Vulkan probe.

#include "testpictures.h"

#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscalererror.h"
#include "upscaler/vulkanprobe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace fl;

namespace {

// Builds a picture of one colour by setting all three channels of every pixel, giving inputs whose
// luma and PSNR can be worked out by hand.
RgbImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.pixel(x, y)[0] = r;
            image.pixel(x, y)[1] = g;
            image.pixel(x, y)[2] = b;
        }
    return image;
}

// Decodes the bytes under the name "frame.jpg" and returns the UpscalerError message, or an empty
// string if decoding succeeds; any other exception escapes and fails the test.
QString decodeFailure(const std::vector<std::uint8_t> &bytes)
{
    try {
        decodeImage(bytes, "frame.jpg");
    } catch (const UpscalerError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class UpscalerImagesTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips()
    {
        const RgbImage picture = fl::testing::naturalPicture(40, 30);
        // PNG keeps every value; JPEG at frame quality stays close.
        QCOMPARE(decodeImage(encodePng(picture), "a.png").pixels, picture.pixels);
        // JPEG is lossy, so only the size and a luma PSNR above 40 dB are checked, not the pixels.
        const RgbImage jpeg = decodeImage(encodeJpeg(picture), "a.jpg");
        QCOMPARE(jpeg.width, 40);
        QCOMPARE(jpeg.height, 30);
        QVERIFY(lumaPsnr(jpeg, picture) > 40.0);
    }

    // 16-bit PNG: every sample kept when asked for, its high byte
    // otherwise (as the Vulkan tool reads it); JPEG and 8 bits round.
    void sixteenBitPictures()
    {
        const RgbImage deep = fl::testing::deepNaturalPicture(40, 30);
        const std::vector<std::uint8_t> png = encodePng(deep);
        const RgbImage kept = decodeImage(png, "a.png", SampleDepth::AsStored);
        QCOMPARE(kept.bytesPerSample, 2);
        QCOMPARE(kept.pixels, deep.pixels);
        // Decoding without a depth argument gives one byte per sample, the high byte of each
        // 16-bit sample, while toEightBits rounds value/257, so the two can differ: 255 gives 0
        // from the shift but round(0.99) = 1 from toEightBits.
        const RgbImage cut = decodeImage(png, "a.png");
        QCOMPARE(cut.bytesPerSample, 1);
        const RgbImage rounded = toEightBits(deep);
        for (std::size_t i = 0; i < cut.pixels.size(); ++i) {
            QCOMPARE(int(cut.pixels[i]), deep.sample16(i) >> 8);
            QCOMPARE(int(rounded.pixels[i]), int(std::lround(deep.sample16(i) / 257.0)));
        }
        // An 8-bit PNG stays 8-bit whatever is asked.
        const RgbImage eight = fl::testing::naturalPicture(40, 30);
        QCOMPARE(decodeImage(encodePng(eight), "b.png", SampleDepth::AsStored).pixels,
                 eight.pixels);
        // Encoding the 16-bit picture as JPEG must give exactly the bytes of its rounded 8-bit
        // copy, so the encoder rounds the samples rather than taking their high bytes.
        QVERIFY(encodeJpeg(deep) == encodeJpeg(rounded));
    }

    void damagedFilesAreErrors_data()
    {
        QTest::addColumn<QString>("damage");
        // A JPEG missing only its end-of-image marker decodes to a complete
        // picture with a libjpeg warning; it still has to count as damaged.
        QTest::newRow("JPEG without end marker") << QStringLiteral("jpeg-eoi");
        QTest::newRow("JPEG cut in half") << QStringLiteral("jpeg-half");
        QTest::newRow("PNG cut in half") << QStringLiteral("png-half");
        QTest::newRow("neither format") << QStringLiteral("text");
        QTest::newRow("empty file") << QStringLiteral("empty");
    }

    void damagedFilesAreErrors()
    {
        QFETCH(QString, damage);
        const RgbImage picture = fl::testing::noisePicture(64, 48, 11u);
        std::vector<std::uint8_t> bytes;
        if (damage.startsWith(QLatin1String("jpeg"))) {
            bytes = encodeJpeg(picture);
            // Checks that the encoder ends the file with the JPEG end-of-image marker 0xFF 0xD9,
            // so that the "jpeg-eoi" case removes exactly that marker.
            QCOMPARE(bytes[bytes.size() - 2], std::uint8_t(0xff));
            QCOMPARE(bytes.back(), std::uint8_t(0xd9));
            // "jpeg-eoi" drops the last two bytes; "jpeg-half" keeps only the first half.
            bytes.resize(damage == QLatin1String("jpeg-eoi") ? bytes.size() - 2 : bytes.size() / 2);
        } else if (damage == QLatin1String("png-half")) {
            bytes = encodePng(picture);
            bytes.resize(bytes.size() / 2);
        } else if (damage == QLatin1String("text")) {
            const char text[] = "frame 1/2\n";
            bytes.assign(text, text + sizeof text - 1);
        }
        // The "empty" row matches no branch above, so it decodes an empty vector.
        const QString failure = decodeFailure(bytes);
        QVERIFY2(!failure.isEmpty(), "the damaged file was decoded");
        // Every failure message must name the file it was given, here always "frame.jpg", even
        // when the bytes are PNG or text.
        QVERIFY2(failure.contains(QLatin1String("frame.jpg")), qPrintable(failure));
    }

    void greyJpegBecomesRgb()
    {
        // ffmpeg writes grey frames of grey videos; the network wants RGB.
        const RgbImage grey = filled(16, 8, 90, 90, 90);
        const RgbImage decoded = decodeImage(encodeJpeg(grey), "grey.jpg");
        // Steps over RGB triples, comparing red with green and keeping red within one level of 90.
        for (std::size_t i = 0; i < decoded.pixels.size(); i += 3) {
            QCOMPARE(decoded.pixels[i], decoded.pixels[i + 1]);
            QVERIFY(std::abs(int(decoded.pixels[i]) - 90) <= 1);
        }
    }

    void shrinkAveragesAreas()
    {
        // 4x2 to 2x1: whole 2x2 blocks.
        RgbImage source(4, 2);
        const std::uint8_t values[2][4] = {{10, 20, 100, 200}, {30, 40, 0, 100}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)
                    source.pixel(x, y)[c] = std::uint8_t(values[y][x] + c);
        const RgbImage half = shrinkByAreaAverage(source, 2, 1);
        // (10 + 20 + 30 + 40) / 4 = 25; channel c adds c to each value, so the right block is (100
        // + 200 + 0 + 100) / 4 = 100 on channel 0 and 102 on channel 2.
        QCOMPARE(int(half.pixel(0, 0)[0]), 25);
        QCOMPARE(int(half.pixel(1, 0)[0]), 100);
        QCOMPARE(int(half.pixel(1, 0)[2]), 102);

        // 3x1 to 2x1: the middle pixel is split between both outputs.
        RgbImage row(3, 1);
        const std::uint8_t line[3] = {0, 90, 180};
        for (int x = 0; x < 3; ++x)
            row.pixel(x, 0)[0] = row.pixel(x, 0)[1] = row.pixel(x, 0)[2] = line[x];
        const RgbImage two = shrinkByAreaAverage(row, 2, 1);
        QCOMPARE(int(two.pixel(0, 0)[0]), 30);  // (0 + 0.5 * 90) / 1.5
        QCOMPARE(int(two.pixel(1, 0)[0]), 150); // (0.5 * 90 + 180) / 1.5

        // A target width of zero is rejected with an UpscalerError.
        QVERIFY_THROWS_EXCEPTION(UpscalerError, shrinkByAreaAverage(source, 0, 1));
    }

    void lumaPsnrOfKnownPictures()
    {
        const RgbImage a = filled(8, 6, 100, 100, 100);
        const RgbImage b = filled(8, 6, 110, 110, 110);
        // Luma differs by 10 everywhere: 10 log10(255^2 / 100).
        QVERIFY(std::abs(lumaPsnr(a, b) - 28.1308) < 1e-3);
        // Identical pictures give exactly infinity, not just a large number.
        QCOMPARE(lumaPsnr(a, a), std::numeric_limits<double>::infinity());
        // Green weighs most in luma, blue least.
        const RgbImage green = filled(8, 6, 100, 110, 100);
        const RgbImage blue = filled(8, 6, 100, 100, 110);
        // The same difference of 10 costs more PSNR on green than on blue, because green carries
        // more weight in luma.
        QVERIFY(lumaPsnr(a, green) < lumaPsnr(a, blue));
        // 6x8 has as many pixels as 8x6, so this shows the sizes themselves are compared, not only
        // the pixel counts.
        QVERIFY_THROWS_EXCEPTION(UpscalerError, lumaPsnr(a, filled(6, 8, 0, 0, 0)));
    }

    void upscaledFrameShrunkBackMatchesItsSource()
    {
        // What the picture guard does: a 2x nearest enlargement shrinks back
        // to the very source, a shifted one does not.
        const RgbImage source = fl::testing::naturalPicture(32, 24);
        RgbImage doubled(64, 48), shifted(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Each source pixel fills a whole 2x2 block, which averaging by area returns
                    // unchanged, so the PSNR is infinite.
                    doubled.pixel(x, y)[c] = source.pixel(x / 2, y / 2)[c];
                    // The same enlargement moved seven source columns to the right, wrapping at
                    // 32.
                    shifted.pixel(x, y)[c] = source.pixel((x / 2 + 7) % 32, y / 2)[c];
                }
        QCOMPARE(lumaPsnr(shrinkByAreaAverage(doubled, 32, 24), source),
                 std::numeric_limits<double>::infinity());
        QVERIFY(lumaPsnr(shrinkByAreaAverage(shifted, 32, 24), source) < 30.0);
    }

    void atomicWriteLeavesNoPartialFile()
    {
        QTemporaryDir dir;
        const std::filesystem::path target = dir.filePath(QStringLiteral("f.png")).toStdString();
        writeFileAtomically(target, encodePng(filled(4, 4, 1, 2, 3)));
        // QDir::Hidden also lists hidden files, so a temporary file left beside f.png would fail
        // this comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.png"});
        // A folder that cannot exist: its parent is a file.
        const std::filesystem::path impossible = target / "g.png";
        QVERIFY_THROWS_EXCEPTION(UpscalerError, writeFileAtomically(impossible, {1, 2, 3}));
        // After the failed write the folder still holds only f.png.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.png"});
    }

    void vulkanProbeWithoutLoaderIsEmpty()
    {
        // A loader that cannot be found gives an empty list rather than an exception.
        QVERIFY(listVulkanDevices("libvulkan-that-is-not-there.so.1").empty());
    }

    void vulkanProbeSeesSoftwareDriver()
    {
        // Uses the default loader; an empty list skips the test instead of failing it.
        const std::vector<VulkanDevice> devices = listVulkanDevices();
        if (devices.empty())
            QSKIP("no Vulkan loader or driver on this machine");
        for (const VulkanDevice &device : devices) {
            QVERIFY(!device.name.empty());
            // Mesa's software driver is a processor, never a graphics card.
            if (device.name.find("llvmpipe") != std::string::npos)
                QCOMPARE(device.type, VulkanDevice::Type::Cpu);
        }
    }

    void realGpuMeansAGraphicsProcessor_data()
    {
        // The device types are stored as ints and cast back to VulkanDevice::Type in the test.
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("gpu");
        QTest::newRow("none") << QList<int>{} << false;
        QTest::newRow("llvmpipe only") << QList<int>{int(VulkanDevice::Type::Cpu)} << false;
        QTest::newRow("other") << QList<int>{int(VulkanDevice::Type::Other)} << false;
        // One integrated device beside a software one is enough; Cpu and Other alone never count,
        // while integrated, discrete and virtual devices do.
        QTest::newRow("integrated beside llvmpipe")
            << QList<int>{int(VulkanDevice::Type::Cpu), int(VulkanDevice::Type::IntegratedGpu)}
            << true;
        QTest::newRow("discrete") << QList<int>{int(VulkanDevice::Type::DiscreteGpu)} << true;
        QTest::newRow("virtual") << QList<int>{int(VulkanDevice::Type::VirtualGpu)} << true;
    }

    void realGpuMeansAGraphicsProcessor()
    {
        QFETCH(QList<int>, types);
        QFETCH(bool, gpu);
        std::vector<VulkanDevice> devices;
        for (int type : types)
            devices.push_back({"device", VulkanDevice::Type(type)});
        QCOMPARE(hasRealGpu(devices), gpu);
    }
};

// QTEST_GUILESS_MAIN runs every private slot in order without starting a GUI application.
QTEST_GUILESS_MAIN(UpscalerImagesTest)
#include "tst_upscaler_images.moc"
