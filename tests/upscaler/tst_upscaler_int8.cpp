// The int8 network: its activation step, the calibration file, what happens
// when the file is missing or wrong, the calibrator and the network agreeing
// on what the file means, and the shipped calibration's quality against f32.

#include "testpictures.h"

#include "upscaler/calibration/int8calibrator.h"
#include "upscaler/calibration/samplepictures.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/int8activation.h"
#include "upscaler/int8calibration.h"
#include "upscaler/ncnnmodelreader.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/upscaler.h"
#include "upscaler/upscalererror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace fl;

namespace {

std::string modelFile(const char *extension)
{
    return (fl::testing::modelsDir() +
            QStringLiteral("/realesr-animevideov3-x2.%1").arg(QLatin1String(extension)))
        .toStdString();
}

std::shared_ptr<const ModelGraph> model()
{
    static const auto graph =
        std::make_shared<const ModelGraph>(readNcnnModel(modelFile("param"), modelFile("bin")));
    return graph;
}

std::filesystem::path shippedCalibration()
{
    return (fl::testing::toolsDir() + QStringLiteral("/realesr-animevideov3.int8")).toStdString();
}

Upscaler upscalerIn(UpscalerOptions::Precision precision,
                    const std::filesystem::path &calibration = shippedCalibration())
{
    UpscalerOptions options;
    options.precision = precision;
    options.int8Calibration = calibration;
    return Upscaler(model(), options);
}

// What int8 falls back to: the exact network.
const char *fallbackName()
{
    return "f32";
}

UpscalerOptions::Precision fallbackPrecision()
{
    return UpscalerOptions::Precision::F32;
}

bool hasInt8DotProducts()
{
    return ProcessorFeatures::detect().int8DotProducts;
}

std::uint16_t bf16Of(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return std::uint16_t(bits >> 16); // the values below are exact in bf16
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file's checksum (FNV-1a over everything before its last 8 bytes), for
// a test that changes a field and wants the file otherwise whole.
void resign(QByteArray &bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (qsizetype i = 0; i < bytes.size() - 8; ++i) {
        hash ^= std::uint8_t(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    std::memcpy(bytes.data() + bytes.size() - 8, &hash, 8);
}

QString figures(const PictureDifference &difference)
{
    return QStringLiteral("%1 dB, mean difference %2, 99.9th percentile %3")
        .arg(difference.psnr, 0, 'f', 2)
        .arg(difference.meanDifference, 0, 'f', 3)
        .arg(difference.percentile999);
}

} // namespace

class UpscalerInt8Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QString::fromStdString(modelFile("param"))))
            QSKIP("no models in the tools folder: run scripts/setup");
    }

    void activationRoundsAndSaturates_data()
    {
        QTest::addColumn<int>("channels");
        // 64 channels take the vector path where the processor has AVX-512,
        // 3 the plain one: both must give the same codes.
        QTest::newRow("64 channels") << 64;
        QTest::newRow("3 channels") << 3;
    }

    void activationRoundsAndSaturates()
    {
        QFETCH(int, channels);
        struct Case
        {
            float value, slope, factor;
            int code;
        };
        const Case cases[] = {
            {2.5f, 0.25f, 1.f, 2},      // ties go to the even code
            {3.5f, 0.25f, 1.f, 4},      //
            {-2.f, 0.25f, 1.f, 0},      // the slope first: -0.5, a tie
            {-6.f, 0.25f, 1.f, -2},     // -1.5
            {-4.f, -0.5f, 1.f, 2},      // a negative slope turns negatives positive
            {96.f, 0.25f, 2.f, 127},    // saturates
            {-512.f, 1.f, 1.f, -128},   //
            {0.0078125f, 0.f, 64.f, 0}, // 0.5
            {-1.f, 1.5f, 3.f, -4},      // -4.5
            {1.f, 0.f, 0.f, 0},         // a channel no one reads
            {-0.75f, 2.f, 16.f, -24},   //
            {100.f, 1.f, 1.27f, 127},   // 127.000...: not past the top
        };
        const int caseCount = int(std::size(cases));
        const std::size_t pixels = 3;
        // Channel c takes case (offset + c): every case on every lane.
        for (int offset = 0; offset < caseCount; ++offset) {
            std::vector<std::uint16_t> source;
            std::vector<float> slopes, factors;
            for (int c = 0; c < channels; ++c) {
                slopes.push_back(cases[(offset + c) % caseCount].slope);
                factors.push_back(cases[(offset + c) % caseCount].factor);
            }
            for (std::size_t p = 0; p < pixels; ++p)
                for (int c = 0; c < channels; ++c)
                    source.push_back(bf16Of(cases[(offset + c) % caseCount].value));
            std::vector<std::int8_t> target(source.size(), 99);
            activateToInt8(source.data(), target.data(), pixels, channels, slopes.data(),
                           factors.data(), 2);
            for (std::size_t i = 0; i < target.size(); ++i) {
                const Case &expected = cases[(offset + int(i % std::size_t(channels))) % caseCount];
                QVERIFY2(int(target[i]) == expected.code,
                         qPrintable(QStringLiteral("%1 with slope %2, factor %3: %4, expected %5")
                                        .arg(double(expected.value))
                                        .arg(double(expected.slope))
                                        .arg(double(expected.factor))
                                        .arg(int(target[i]))
                                        .arg(expected.code)));
            }
        }
    }

    void calibrationFileKeepsEveryLevel()
    {
        Int8Calibration calibration = Int8Calibration::read(shippedCalibration(), *model());
        // Levels far from plain rounding are listed one by one in the file;
        // near ones are two-bit codes.
        Int8Calibration::Layer &layer = calibration.layers[5];
        layer.levels[0] = std::int8_t(layer.levels[0] > 0 ? -100 : 100);
        layer.levels[1] = std::int8_t(std::clamp(layer.levels[1] + 3, -127, 127));
        layer.levels[2] = std::int8_t(std::clamp(layer.levels[2] - 1, -127, 127));
        layer.levels.back() = 127;
        calibration.quality.worstPicture = "somewhere";
        calibration.quality.worstPsnr = 41.25;
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("copy.int8")).toStdString();
        calibration.write(file, *model());
        const Int8Calibration read = Int8Calibration::read(file, *model());
        QCOMPARE(read.modelFingerprint, calibration.modelFingerprint);
        QCOMPARE(read.quality.worstPicture, calibration.quality.worstPicture);
        QCOMPARE(read.quality.worstPsnr, calibration.quality.worstPsnr);
        QCOMPARE(read.layers.size(), calibration.layers.size());
        for (std::size_t i = 0; i < read.layers.size(); ++i) {
            QCOMPARE(read.layers[i].levels, calibration.layers[i].levels);
            QCOMPARE(read.layers[i].inputScales, calibration.layers[i].inputScales);
            QCOMPARE(read.layers[i].weightScales, calibration.layers[i].weightScales);
            QCOMPARE(read.layers[i].bias, calibration.layers[i].bias);
            QCOMPARE(read.layers[i].signedInput, calibration.layers[i].signedInput);
        }
    }

    void unusableCalibrationFallsBack_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("cannot open");
        QTest::newRow("truncated") << QStringLiteral("truncated") << QStringLiteral("damaged");
        QTest::newRow("one byte changed") << QStringLiteral("flipped") << QStringLiteral("damaged");
        QTest::newRow("not a calibration")
            << QStringLiteral("picture") << QStringLiteral("not an int8 calibration");
        QTest::newRow("newer version") << QStringLiteral("version") << QStringLiteral("version 2");
        QTest::newRow("a scale of zero")
            << QStringLiteral("zero-scale") << QStringLiteral("not a positive number");
        QTest::newRow("made for other weights")
            << QStringLiteral("other-weights") << QStringLiteral("other model weights");
    }

    void unusableCalibrationFallsBack()
    {
        if (!hasInt8DotProducts())
            QSKIP("int8 needs 8-bit dot products, which this processor lacks");
        QFETCH(QString, damage);
        QFETCH(QString, mentions);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("realesr-animevideov3.int8"));
        QByteArray bytes = readAll(QString::fromStdString(shippedCalibration().string()));
        QVERIFY(bytes.size() > 1000);
        std::shared_ptr<const ModelGraph> graph = model();
        if (damage == QLatin1String("truncated")) {
            bytes.chop(bytes.size() / 2);
        } else if (damage == QLatin1String("flipped")) {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
        } else if (damage == QLatin1String("picture")) {
            const auto png = encodePng(fl::testing::naturalPicture(8, 8));
            bytes = QByteArray(reinterpret_cast<const char *>(png.data()), qsizetype(png.size()));
        } else if (damage == QLatin1String("version")) {
            bytes[8] = 2; // the version follows the 8-byte signature
            resign(bytes);
        } else if (damage == QLatin1String("zero-scale")) {
            // The first layer's first input scale: after the signature,
            // version, fingerprint, three figures, the worst picture's name,
            // the layer count, three sizes and the signedness byte.
            const qsizetype nameLength = qsizetype(std::uint8_t(bytes[44]));
            std::memset(bytes.data() + 48 + nameLength + 4 + 12 + 1, 0, 4);
            resign(bytes);
        } else if (damage == QLatin1String("other-weights")) {
            // The same network with one weight changed: a retrained model.
            std::vector<ModelLayer> layers = graph->layers();
            for (ModelLayer &layer : layers)
                if (layer.kind == ModelLayer::Kind::Convolution) {
                    layer.weights[0] += 0.01f;
                    break;
                }
            graph = std::make_shared<const ModelGraph>(std::move(layers), graph->source());
        }
        if (damage != QLatin1String("missing"))
            writeAll(file, bytes);

        UpscalerOptions options;
        options.precision = UpscalerOptions::Precision::Int8;
        options.int8Calibration = file.toStdString();
        Upscaler upscaler(graph, options);
        QCOMPARE(QString::fromStdString(upscaler.precisionName()), QLatin1String(fallbackName()));
        const QString note = QString::fromStdString(upscaler.precisionNote());
        QVERIFY2(note.startsWith(QLatin1String("int8 is not available")), qPrintable(note));
        QVERIFY2(note.contains(mentions), qPrintable(note));
        QVERIFY2(note.contains(file), qPrintable(note));

        // The picture is the fallback precision's, not a damaged int8 one.
        options.precision = fallbackPrecision();
        Upscaler fallback(graph, options);
        const RgbImage picture = fl::testing::naturalPicture(40, 30);
        QCOMPARE(upscaler.upscale(picture).pixels, fallback.upscale(picture).pixels);
    }

    void calibratorAndNetworkAgree()
    {
        if (!hasInt8DotProducts())
            QSKIP("int8 needs 8-bit dot products, which this processor lacks");
        // A calibration made here on two small pictures: the network must
        // read the scales, levels and biases the way the calibrator meant
        // them, which a wrong convention (bias units, folding, rounding)
        // turns into noise far below these figures.
        const std::vector<RgbImage> pictures = {fl::testing::naturalPicture(48, 40),
                                                samples::animeLikeFrame(48, 40, 3)};
        Int8Calibrator::Options options;
        options.samplesPerPicture = 800;
        const Int8Calibration made = Int8Calibrator(model()).calibrate(pictures, options, {});
        QCOMPARE(made.modelFingerprint, Int8Calibration::fingerprint(*model()));
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("made.int8")).toStdString();
        made.write(file, *model());

        Upscaler int8 = upscalerIn(UpscalerOptions::Precision::Int8, file);
        QCOMPARE(QString::fromStdString(int8.precisionName()), QStringLiteral("int8"));
        Upscaler f32 = upscalerIn(UpscalerOptions::Precision::F32);
        const RgbImage unseen = fl::testing::naturalPicture(56, 36);
        const PictureDifference difference =
            pictureDifference(int8.upscale(unseen), f32.upscale(unseen));
        QVERIFY2(difference.psnr >= 36.0 && difference.meanDifference <= 2.5,
                 qPrintable(figures(difference)));
    }

    void int8StaysWithinItsMeasuredQuality_data()
    {
        QTest::addColumn<int>("index");
        const RgbImage photograph = fl::testing::gatePhotograph();
        if (photograph.isEmpty())
            QSKIP("the committed photograph is missing");
        const auto pictures = samples::gatePictures(photograph);
        for (std::size_t i = 0; i < pictures.size(); ++i)
            QTest::newRow(pictures[i].name.c_str()) << int(i);
    }

    void int8StaysWithinItsMeasuredQuality()
    {
        if (!hasInt8DotProducts())
            QSKIP("int8 needs 8-bit dot products, which this processor lacks");
        // The calibration records what frameloom-calibrate-int8 measured on
        // the benchmark's frames and on these pictures; every one of them
        // must be at least that good now. A network or file changed since
        // the calibration was made shows here.
        QFETCH(int, index);
        const samples::NamedPicture picture =
            samples::gatePictures(fl::testing::gatePhotograph())[std::size_t(index)];
        const Int8Calibration calibration = Int8Calibration::read(shippedCalibration(), *model());
        Upscaler int8 = upscalerIn(UpscalerOptions::Precision::Int8);
        QCOMPARE(QString::fromStdString(int8.precisionName()), QStringLiteral("int8"));
        Upscaler f32 = upscalerIn(UpscalerOptions::Precision::F32);
        const PictureDifference difference =
            pictureDifference(int8.upscale(picture.picture), f32.upscale(picture.picture));
        const Int8Calibration::Quality &recorded = calibration.quality;
        qInfo("%s: %s", picture.name.c_str(), qPrintable(figures(difference)));
        QVERIFY2(difference.psnr >= recorded.worstPsnr - 0.05, qPrintable(figures(difference)));
        QVERIFY2(difference.meanDifference <= recorded.worstMeanDifference + 0.005,
                 qPrintable(figures(difference)));
        if (picture.gradient)
            QVERIFY2(difference.percentile999 <= recorded.gradientDifference,
                     qPrintable(figures(difference)));
        // However the file was made: the int8 network is this network.
        QVERIFY2(difference.psnr >= 30.0 && difference.meanDifference <= 4.0,
                 qPrintable(figures(difference)));
    }

    void qualityGateDecidesAutomaticPrecision()
    {
        if (!hasInt8DotProducts())
            QSKIP("int8 needs 8-bit dot products, which this processor lacks");
        // The gate: against f32, worst picture >= 40 dB, no picture more than
        // one level off on average, the gradient's 99.9th percentile within
        // four levels. Automatic precision takes int8 only when the
        // calibration records the gate with 2 dB to spare, and then it must
        // hold here; otherwise automatic must keep away from int8.
        const Int8Calibration calibration = Int8Calibration::read(shippedCalibration(), *model());
        Upscaler int8 = upscalerIn(UpscalerOptions::Precision::Int8);
        Upscaler f32 = upscalerIn(UpscalerOptions::Precision::F32);
        double worst = std::numeric_limits<double>::infinity();
        double mean = 0;
        int gradient = 0;
        for (const auto &picture : samples::gatePictures(fl::testing::gatePhotograph())) {
            const PictureDifference difference =
                pictureDifference(int8.upscale(picture.picture), f32.upscale(picture.picture));
            worst = std::min(worst, difference.psnr);
            mean = std::max(mean, difference.meanDifference);
            if (picture.gradient)
                gradient = difference.percentile999;
        }
        const QString measured =
            QStringLiteral("here: worst %1 dB, mean difference up to %2, gradient %3; recorded: "
                           "worst %4 dB (%5), mean difference up to %6, gradient %7")
                .arg(worst, 0, 'f', 2)
                .arg(mean, 0, 'f', 3)
                .arg(gradient)
                .arg(calibration.quality.worstPsnr, 0, 'f', 2)
                .arg(QString::fromStdString(calibration.quality.worstPicture))
                .arg(calibration.quality.worstMeanDifference, 0, 'f', 3)
                .arg(calibration.quality.gradientDifference);
        qInfo("%s", qPrintable(measured));

        const Upscaler automatic = upscalerIn(UpscalerOptions::Precision::Automatic);
        const bool choseInt8 = automatic.precisionName() == "int8";
        QCOMPARE(choseInt8, calibration.allowsAutomatic() && hasInt8DotProducts());
        if (choseInt8)
            QVERIFY2(worst >= 42.0 && mean <= 1.0 && gradient <= 4, qPrintable(measured));
        else if (hasInt8DotProducts())
            QVERIFY2(QString::fromStdString(automatic.precisionNote())
                         .contains(QLatin1String("its calibration measured")),
                     automatic.precisionNote().c_str());
    }
};

QTEST_GUILESS_MAIN(UpscalerInt8Test)
#include "tst_upscaler_int8.moc"
