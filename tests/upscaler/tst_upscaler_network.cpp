// The oneDNN network against a plain reference written from the layer
// definitions, windows against whole pictures, and the model reader's
// errors.

#include "testpictures.h"

#include "upscaler/calibration/samplepictures.h"
#include "upscaler/imagecompare.h"
#include "upscaler/ncnnmodelreader.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/tilegrid.h"
#include "upscaler/upscaler.h"
#include "upscaler/upscalererror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

using namespace fl;

// Checks the library's upscaler against an independent double-precision interpreter of the same
// ncnn model files, and compares its own variants with each other: windowed runs against
// whole-picture runs, Winograd and bf16 against direct f32, and single-precision weight files
// against half-precision ones. It also checks that each broken model file is rejected with an
// error naming the file, the layer and the cause. ReferenceNetwork parses the .param text into
// layers in file order and reads the .bin weights in that same order; its upscale mirrors a
// border, runs every layer through a map of named blobs, then crops and quantizes. Each test slot
// builds Upscaler objects from the models folder, and initTestCase skips them all when the x2
// graph file is absent. The metatype declaration lets RgbImage be a QTest data column.
Q_DECLARE_METATYPE(fl::RgbImage)
using fl::testing::largestDifference;
using fl::testing::modelsDir;

namespace {

// A straightforward interpreter of an ncnn graph in double precision: direct
// loops, zero-padded convolutions, Keys' cubic kernel with clamped taps. It
// reads the model files on its own and shares no code with the library.
// The value of an IEEE half-precision number.
double halfValue(std::uint16_t half)
{
    // Bit 15 is the sign, bits 10–14 the biased exponent and bits 0–9 the fraction; for example
    // 0x3C00 has exponent 15 and fraction 0, giving 1024 · 2^-10 = 1.
    const int sign = half >> 15 ? -1 : 1;
    const int exponent = (half >> 10) & 31;
    const int fraction = half & 1023;
    // Exponent 0 is subnormal: there is no implicit leading 1, so the scale is fraction · 2^-24.
    if (exponent == 0)
        return sign * std::ldexp(fraction, -24);
    // A normal value is (1 + fraction/1024) · 2^(exponent − 15), written here as (1024 + fraction)
    // · 2^(exponent − 25).
    return sign * std::ldexp(1024 + fraction, exponent - 25);
}

// Layers run in the order of the .param lines, so every input blob must be produced by an earlier
// line; blobs are found by name, and a missing one makes map::at throw.
class ReferenceNetwork
{
public:
    // Parses the graph text first, then reads the weight file in one pass over the layers. The
    // weights must appear in layer order because the .bin carries no names.
    ReferenceNetwork(const std::string &paramFile, const std::string &binFile)
    {
        std::ifstream param(paramFile);
        std::string line;
        // The first two lines carry no layers and are discarded unread.
        std::getline(param, line); // magic
        std::getline(param, line); // counts
        while (std::getline(param, line)) {
            std::istringstream words(line);
            Layer layer;
            int inputs = 0, outputs = 0;
            // A line that lacks the four leading fields, such as an empty one, is skipped rather
            // than treated as an error.
            if (!(words >> layer.type >> layer.name >> inputs >> outputs))
                continue;
            layer.inputs.resize(std::size_t(inputs));
            layer.outputs.resize(std::size_t(outputs));
            for (auto &name : layer.inputs)
                words >> name;
            for (auto &name : layer.outputs)
                words >> name;
            std::string setting;
            // The remaining words are key=value settings; for example "0=64" stores 64 under key
            // 0. The key is read with stoi and the value with stod, so a malformed word throws.
            while (words >> setting) {
                const auto equals = setting.find('=');
                layer.settings[std::stoi(setting.substr(0, equals))] =
                    std::stod(setting.substr(equals + 1));
            }
            m_layers.push_back(layer);
        }

        std::ifstream bin(binFile, std::ios::binary);
        // Reads count 4-byte floats and widens them to double.
        auto readFloats = [&bin](std::size_t count) {
            std::vector<float> values(count);
            bin.read(reinterpret_cast<char *>(values.data()), std::streamsize(count * 4));
            return std::vector<double>(values.begin(), values.end());
        };
        for (Layer &layer : m_layers) {
            if (layer.type == "Convolution") {
                // Key 6 holds the number of weights in the convolution.
                const auto count = std::size_t(layer.setting(6, 0));
                std::uint32_t tag = 0;
                // Each convolution's weights begin with a 4-byte tag. Only this one value selects
                // half-precision storage; any other tag is read as single-precision floats.
                bin.read(reinterpret_cast<char *>(&tag), 4);
                if (tag == 0x01306B47u) {
                    // The count is rounded up to an even number of halves so the read consumes a
                    // whole number of 4-byte words. For example, 5 weights read 6 halves (12
                    // bytes), and only the first 5 are kept.
                    std::vector<std::uint16_t> halves((count + 1) / 2 * 2);
                    bin.read(reinterpret_cast<char *>(halves.data()),
                             std::streamsize(halves.size() * 2));
                    for (std::size_t i = 0; i < count; ++i)
                        layer.weights.push_back(halfValue(halves[i]));
                } else {
                    layer.weights = readFloats(count);
                }
                // A non-zero key 5 means a bias follows, with one float per output channel (key
                // 0).
                if (layer.setting(5, 0) != 0)
                    layer.bias = readFloats(std::size_t(layer.setting(0, 0)));
            } else if (layer.type == "PReLU") {
                // A PReLU stores key-0 slopes, either one per channel or a single shared slope
                // (see prelu).
                layer.slopes = readFloats(std::size_t(layer.setting(0, 0)));
            }
        }
        // Short reads are checked only once, at the end. Any earlier read past the end leaves the
        // stream failed, so this single check covers them all.
        if (!bin)
            throw std::runtime_error("reference: cannot read " + binFile);
    }

    // The picture mirrored by `padding` pixels, the network, the padding cut
    // off again, x255 rounded and clamped.
    RgbImage upscale(const RgbImage &image, int padding) const
    {
        // The input grows by the padding on every side; for example, 12x8 with padding 10 becomes
        // a 32x28 tensor scaled to 0..1.
        Tensor input(3, image.height + 2 * padding, image.width + 2 * padding);
        for (int y = 0; y < input.h; ++y)
            for (int x = 0; x < input.w; ++x)
                for (int c = 0; c < 3; ++c)
                    input.at(c, y, x) = image.pixel(reflect(x - padding, image.width),
                                                    reflect(y - padding, image.height))[c] /
                                        255.0;

        // Every produced tensor stays in the map under each of its output names until the end, so
        // later layers, such as the second input of BinaryOp, can refer back to any of them.
        std::map<std::string, Tensor> blobs;
        std::string last;
        for (const Layer &layer : m_layers) {
            // Only the first input is looked up here. Input layers have none, and BinaryOp fetches
            // its second input itself.
            const Tensor *in = layer.inputs.empty() ? nullptr : &blobs.at(layer.inputs[0]);
            Tensor out;
            if (layer.type == "Input")
                out = input;
            else if (layer.type == "Split")
                out = *in;
            else if (layer.type == "Convolution")
                out = convolution(layer, *in);
            else if (layer.type == "PReLU")
                out = prelu(layer, *in);
            else if (layer.type == "PixelShuffle")
                out = pixelShuffle(int(layer.setting(0, 1)), *in);
            else if (layer.type == "Interp")
                out = interp(layer, *in);
            else if (layer.type == "BinaryOp")
                out = add(*in, blobs.at(layer.inputs[1]));
            else
                throw std::runtime_error("reference: no " + layer.type);
            // Each output name gets its own copy, which is how Split fans one tensor out to
            // several consumers.
            for (const std::string &name : layer.outputs)
                blobs[name] = out;
            // The first output of the last layer in file order is taken as the network's result.
            last = layer.outputs.front();
        }

        const Tensor &out = blobs.at(last);
        // The scale comes from the ratio of widths; for example, x3 with padding 10 on a 12-wide
        // picture maps 32 columns to 96, which gives 3.
        const int scale = out.w / input.w;
        RgbImage result(image.width * scale, image.height * scale);
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The border is cropped at padding·scale in output pixels. Each value rounds
                    // half up after the x255 scaling, so 0.3 becomes floor(76.5 + 0.5) = 77, and
                    // the clamp then keeps it within one byte.
                    const double v = std::floor(
                        out.at(c, y + padding * scale, x + padding * scale) * 255.0 + 0.5);
                    result.pixel(x, y)[c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
                }
        return result;
    }

private:
    // One parsed line of the graph: its kind, its blob names, its numeric settings by key, and any
    // weights read from the .bin.
    struct Layer
    {
        std::string type, name;
        std::vector<std::string> inputs, outputs;
        std::map<int, double> settings;
        std::vector<double> weights, bias, slopes;
        // Returns the value stored under key, or fallback when the line did not set it.
        double setting(int key, double fallback) const
        {
            const auto it = settings.find(key);
            return it == settings.end() ? fallback : it->second;
        }
    };

    // A planar channel-height-width tensor: each channel is a contiguous h·w block stored row by
    // row.
    struct Tensor
    {
        int c = 0, h = 0, w = 0;
        std::vector<double> v;
        Tensor() = default;
        Tensor(int channels, int height, int width)
            : c(channels), h(height), w(width), v(std::size_t(channels) * height * width, 0.0)
        {
        }
        double &at(int ch, int y, int x) { return v[(std::size_t(ch) * h + y) * w + x]; }
        double at(int ch, int y, int x) const { return v[(std::size_t(ch) * h + y) * w + x]; }
    };

    // Mirrors without repeating the edge pixel: with size 5, index −2 becomes 2 and index 6
    // becomes 2·4 − 6 = 2. The loop repeats for indices more than one width outside the picture.
    static int reflect(int i, int size)
    {
        while (i < 0 || i >= size)
            i = i < 0 ? -i : 2 * (size - 1) - i;
        return i;
    }

    // A stride-1 convolution whose output keeps the input's size. Taps that land outside the input
    // are skipped, which is equivalent to zero padding. Weights are laid out as
    // [output][input][ky][kx]; key 1 gives the kernel size and key 4 the padding, so k = 3 with
    // pad = 1 centres each 3x3 window on its pixel.
    static Tensor convolution(const Layer &layer, const Tensor &in)
    {
        const int outputs = int(layer.setting(0, 0));
        const int k = int(layer.setting(1, 1));
        const int pad = int(layer.setting(4, 0));
        Tensor out(outputs, in.h, in.w);
        for (int o = 0; o < outputs; ++o) {
            for (int i = 0; i < in.c; ++i)
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const double w =
                            layer.weights[((std::size_t(o) * in.c + i) * k + ky) * k + kx];
                        for (int y = 0; y < in.h; ++y) {
                            const int sy = y + ky - pad;
                            if (sy < 0 || sy >= in.h)
                                continue;
                            for (int x = 0; x < in.w; ++x) {
                                const int sx = x + kx - pad;
                                if (sx >= 0 && sx < in.w)
                                    out.at(o, y, x) += w * in.at(i, sy, sx);
                            }
                        }
                    }
            // The bias is added after all taps, once per pixel of that output channel.
            if (!layer.bias.empty())
                for (int y = 0; y < in.h; ++y)
                    for (int x = 0; x < in.w; ++x)
                        out.at(o, y, x) += layer.bias[std::size_t(o)];
        }
        return out;
    }

    // Takes the tensor by value and scales only negative values. A single stored slope is shared
    // by every channel; otherwise each channel uses its own.
    static Tensor prelu(const Layer &layer, Tensor t)
    {
        for (int c = 0; c < t.c; ++c)
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x)
                    if (t.at(c, y, x) < 0)
                        t.at(c, y, x) *=
                            layer.slopes[layer.slopes.size() == 1 ? 0 : std::size_t(c)];
        return t;
    }

    // Moves blocks of r·r channels into r·r pixel neighbourhoods. With r = 2, output (channel 1, y
    // 3, x 2) reads input channel 4 + 2 + 0 = 6 at (1, 1).
    static Tensor pixelShuffle(int r, const Tensor &in)
    {
        Tensor out(in.c / (r * r), in.h * r, in.w * r);
        for (int c = 0; c < out.c; ++c)
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    out.at(c, y, x) = in.at(c * r * r + (y % r) * r + x % r, y / r, x / r);
        return out;
    }

    // The cubic convolution kernel with a = −0.75: it is 1 at 0, 0 at 1 and beyond 2, and −0.09375
    // at 1.5.
    static double cubic(double t)
    {
        const double a = -0.75;
        t = std::abs(t);
        if (t <= 1)
            return ((a + 2) * t - (a + 3)) * t * t + 1;
        if (t < 2)
            return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
        return 0;
    }

    // Key 0 equal to 1 selects nearest-neighbour sampling; otherwise the interpolation is bicubic.
    // Key 2 scales both axes, and the output size is truncated, so 32 rows at 0.75 become 24.
    static Tensor interp(const Layer &layer, const Tensor &in)
    {
        const double scale = layer.setting(2, 1.0);
        Tensor out(in.c, int(in.h * scale), int(in.w * scale));
        const bool nearest = layer.setting(0, 0) == 1;
        for (int c = 0; c < in.c; ++c)
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x) {
                    if (nearest) {
                        out.at(c, y, x) = in.at(c, std::min(in.h - 1, int(y / scale)),
                                                std::min(in.w - 1, int(x / scale)));
                        continue;
                    }
                    // Half-pixel centres; taps beyond the edge repeat it.
                    const double fy = (y + 0.5) * in.h / out.h - 0.5;
                    const double fx = (x + 0.5) * in.w / out.w - 0.5;
                    const int y0 = int(std::floor(fy));
                    const int x0 = int(std::floor(fx));
                    double sum = 0;
                    for (int j = -1; j <= 2; ++j)
                        for (int i = -1; i <= 2; ++i)
                            sum += cubic(fy - (y0 + j)) * cubic(fx - (x0 + i)) *
                                   in.at(c, std::clamp(y0 + j, 0, in.h - 1),
                                         std::clamp(x0 + i, 0, in.w - 1));
                    out.at(c, y, x) = sum;
                }
        return out;
    }

    // Adds element by element and takes the size from a alone, so both tensors must have the same
    // shape.
    static Tensor add(Tensor a, const Tensor &b)
    {
        for (std::size_t i = 0; i < a.v.size(); ++i)
            a.v[i] += b.v[i];
        return a;
    }

    // The parsed layers, in file order, each holding its weights.
    std::vector<Layer> m_layers;
};

// For example, scale 2 with "param" gives the models folder's realesr-animevideov3-x2.param.
std::string modelFile(int scale, const char *extension)
{
    return (modelsDir() +
            QStringLiteral("/realesr-animevideov3-x%1.%2").arg(scale).arg(QLatin1String(extension)))
        .toStdString();
}

// The library's default options with the precision forced to f32, the base for every comparison
// below.
UpscalerOptions f32Options()
{
    UpscalerOptions options;
    options.precision = UpscalerOptions::Precision::F32;
    return options;
}

// Returns an empty array when the file cannot be opened, so the callers' later size checks or file
// writes fail instead.
QByteArray readAll(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The QVERIFY and QCOMPARE here return only from this helper; the failure is still recorded, and
// Qt Test fails the slot once it returns.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Each slot builds upscalers from the model files in the tools folder, so all of them depend on
// initTestCase finding those files.
class UpscalerNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    // Only the x2 graph file is checked, and every slot is skipped when it is missing.
    void initTestCase()
    {
        if (!QFile::exists(QString::fromStdString(modelFile(2, "param"))))
            QSKIP("no models in the tools folder: run scripts/setup");
    }

    // In f32 the convolutions run as the processor runs them fastest
    // (Winograd with AVX2 and AVX-512), or as oneDNN's direct ones.
    void matchesReference_data()
    {
        // For each row: the model's scale, the mirrored border in input pixels, and whether
        // oneDNN's direct convolutions are forced.
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("direct");
        QTest::newRow("x2, Vulkan tool's border") << 2 << 10 << false;
        QTest::newRow("x3, Vulkan tool's border") << 3 << 10 << false;
        QTest::newRow("x4, Vulkan tool's border") << 4 << 10 << false;
        QTest::newRow("x4, Vulkan tool's border, direct") << 4 << 10 << true;
        // No border: zero padding and the bicubic's edge taps decide the
        // outer pixels.
        QTest::newRow("x2, no border") << 2 << 0 << false;
    }

    // Runs the same noise picture through the reference and through the library, then allows at
    // most one level of difference and fewer than 1% of values differing.
    void matchesReference()
    {
        QFETCH(int, scale);
        QFETCH(int, padding);
        QFETCH(bool, direct);
        // The seed changes with the scale, so each model sees a different 12x8 picture.
        const RgbImage picture = fl::testing::noisePicture(12, 8, 7u + unsigned(scale));
        const ReferenceNetwork reference(modelFile(scale, "param"), modelFile(scale, "bin"));
        const RgbImage expected = reference.upscale(picture, padding);

        UpscalerOptions options = f32Options();
        options.borderPadding = padding;
        if (direct)
            options.convolutions = UpscalerOptions::Convolutions::Direct;
        Upscaler upscaler = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                       "realesr-animevideov3", scale, options);
        const RgbImage actual = upscaler.upscale(picture);
        QCOMPARE(actual.width, 12 * scale);
        QCOMPARE(actual.height, 8 * scale);
        // Checks that the reference produced the same width before the pixels are compared.
        QCOMPARE(expected.width, actual.width);
        QVERIFY2(
            largestDifference(actual, expected) <= 1,
            qPrintable(
                QStringLiteral("largest difference %1").arg(largestDifference(actual, expected))));
        QVERIFY(fl::testing::differingShare(actual, expected) < 0.01);
    }

    // oneDNN's direct convolutions compute each output pixel the same way
    // whatever the size and position of its window, so where the
    // resampling is alike in every window (x2, x4) a picture cut into
    // windows comes out byte for byte as in one window — what reusing the
    // unchanged parts of a frame relies on. The x3 file's x0.75 takes its
    // sampling positions from the window's size, and Winograd's tiles round
    // a pixel with inputs beyond the windows' overlap: there, within 1/255.
    void windowsMatchWholePicture_data()
    {
        // For each row: the scale, the precision name, whether Winograd is forced, and whether
        // byte equality is required or a difference of one level is allowed.
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("precision");
        QTest::addColumn<bool>("winograd");
        QTest::addColumn<bool>("exact");
        QTest::newRow("x2, f32, direct") << 2 << QStringLiteral("f32") << false << true;
        QTest::newRow("x2, f32, winograd") << 2 << QStringLiteral("f32") << true << false;
        QTest::newRow("x2, bf16") << 2 << QStringLiteral("bf16") << false << true;
        QTest::newRow("x4, bf16") << 4 << QStringLiteral("bf16") << false << true;
        QTest::newRow("x3, f32, direct") << 3 << QStringLiteral("f32") << false << false;
    }

    void windowsMatchWholePicture()
    {
        QFETCH(int, scale);
        QFETCH(QString, precision);
        QFETCH(bool, winograd);
        QFETCH(bool, exact);
        // bf16 rows need native support in the processor, and Winograd rows need more than the
        // plain vector units.
        if (precision == QLatin1String("bf16") && !ProcessorFeatures::detect().nativeBf16)
            QSKIP("no native bf16 on this processor");
        if (winograd && ProcessorFeatures::detect().units == VectorUnits::Plain)
            QSKIP("no AVX2 on this processor");
        // A 70x46 picture is larger than one 60x60-pixel window, so the windowed upscaler has to
        // cut it.
        const RgbImage picture = fl::testing::noisePicture(70, 46, 3u);
        UpscalerOptions options = f32Options();
        if (precision == QLatin1String("bf16"))
            options.precision = UpscalerOptions::Precision::Bf16;
        options.convolutions = winograd ? UpscalerOptions::Convolutions::Winograd
                                        : UpscalerOptions::Convolutions::Direct;
        Upscaler whole = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                    "realesr-animevideov3", scale, options);
        // The graph's own claim must match this test's premise: the resampling is alike in every
        // window except at x3.
        QCOMPARE(whole.graph().samplesAlikeInEveryWindow(), scale != 3);
        UpscalerOptions small = options;
        small.maxWindowPixels = 60 * 60;
        // Plans the windows the same way the windowed upscaler does, using its border, the graph's
        // receptive radius plus one, and its pixel limit, to prove that the picture really splits
        // into at least four windows.
        const TileGrid grid =
            TileGrid::plan(70, 46, small.borderPadding, whole.graph().receptiveRadius() + 1,
                           small.maxWindowPixels);
        QVERIFY(grid.columns().size() * grid.rows().size() >= 4);
        Upscaler windowed = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                       "realesr-animevideov3", scale, small);
        const RgbImage expected = whole.upscale(picture);
        const RgbImage actual = windowed.upscale(picture);
        const QString difference = QStringLiteral("largest difference %1, %2% of values differ")
                                       .arg(largestDifference(actual, expected))
                                       .arg(100 * fl::testing::differingShare(actual, expected));
        // Exact rows must match byte for byte; the rest may differ by at most one level.
        if (exact)
            QVERIFY2(actual.pixels == expected.pixels, qPrintable(difference));
        else
            QVERIFY2(largestDifference(actual, expected) <= 1, qPrintable(difference));
        // The same upscaler again: reused primitives and buffers give the
        // same frame.
        QCOMPARE(windowed.upscale(picture).pixels, actual.pixels);
    }

    // The whole network with Winograd's convolutions against oneDNN's
    // direct ones: on the pictures the int8 calibration measures, and on
    // frames like those of a drawn and of a filmed video.
    void winogradStaysWithDirect_data()
    {
        // Each row is a single picture: the calibration's gate pictures under their own names,
        // plus two synthetic frames.
        QTest::addColumn<RgbImage>("picture");
        for (const samples::NamedPicture &named :
             samples::gatePictures(fl::testing::gatePhotograph()))
            QTest::newRow(named.name.c_str()) << named.picture;
        QTest::newRow("drawn frame") << samples::animeLikeFrame(160, 96, 5);
        // A photographed scene with sensor noise of a few levels.
        RgbImage camera = fl::testing::naturalPicture(160, 96);
        const RgbImage noise = fl::testing::noisePicture(160, 96, 21u);
        for (std::size_t i = 0; i < camera.pixels.size(); ++i)
            camera.pixels[i] = std::uint8_t(camera.pixels[i] + noise.pixels[i] % 9 - 4);
        QTest::newRow("camera-like frame") << camera;
    }

    // Compares Winograd and direct convolutions at x2 in f32, and requires at least 60 dB and no
    // value more than one level apart.
    void winogradStaysWithDirect()
    {
        QFETCH(RgbImage, picture);
        if (ProcessorFeatures::detect().units == VectorUnits::Plain)
            QSKIP("no AVX2 on this processor");
        UpscalerOptions options = f32Options();
        options.convolutions = UpscalerOptions::Convolutions::Direct;
        Upscaler direct = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                     "realesr-animevideov3", 2, options);
        options.convolutions = UpscalerOptions::Convolutions::Winograd;
        Upscaler winograd = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2, options);
        const RgbImage a = winograd.upscale(picture);
        const RgbImage b = direct.upscale(picture);
        const PictureDifference difference = pictureDifference(a, b);
        const QString figures = QStringLiteral("%1 dB, largest difference %2, %3% of values differ")
                                    .arg(difference.psnr, 0, 'f', 1)
                                    .arg(largestDifference(a, b))
                                    .arg(100 * fl::testing::differingShare(a, b), 0, 'f', 4);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(difference.psnr >= 60.0, qPrintable(figures));
        QVERIFY2(largestDifference(a, b) <= 1, qPrintable(figures));
    }

    // Rewrites the x4 weight file so that each convolution's half-precision weights are stored as
    // floats behind a zero tag, then expects identical pixels from both files.
    void singlePrecisionWeightsReadLikeHalfPrecision()
    {
        // The same weights stored after the single-precision tag.
        const QByteArray original = readAll(modelFile(4, "bin"));
        QByteArray converted;
        const std::string param = modelFile(4, "param");
        std::ifstream in(param);
        std::string line;
        // offset is the read position in the original file, advanced in step with the layers of
        // the graph file.
        std::size_t offset = 0;
        auto copy = [&](std::size_t bytes) {
            converted.append(original.mid(qsizetype(offset), qsizetype(bytes)));
            offset += bytes;
        };
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string type;
            words >> type;
            std::string token;
            long weights = 0, outputs = 0, bias = 0, slopes = 0;
            // Each setting is found by its key prefix. Keys 0, 5 and 6 are reset for every line,
            // so a line without them contributes no bytes.
            while (words >> token) {
                if (token.rfind("6=", 0) == 0)
                    weights = std::stol(token.substr(2));
                if (token.rfind("0=", 0) == 0)
                    outputs = slopes = std::stol(token.substr(2));
                if (token.rfind("5=", 0) == 0)
                    bias = std::stol(token.substr(2));
            }
            if (type == "Convolution") {
                // The original file must carry the half-precision tag here. Four zero bytes
                // replace it, and any tag other than the half-precision one is read as floats.
                QCOMPARE(original.mid(qsizetype(offset), 4), QByteArray("\x47\x6b\x30\x01", 4));
                offset += 4;
                converted.append(QByteArray(4, '\0'));
                for (long i = 0; i < weights; ++i) {
                    std::uint16_t half;
                    std::memcpy(&half, original.constData() + offset + std::size_t(i) * 2, 2);
                    const float value = float(halfValue(half));
                    converted.append(reinterpret_cast<const char *>(&value), 4);
                }
                // Skips the halves just converted; their floats have already been appended.
                offset += std::size_t(weights) * 2;
                if (bias)
                    copy(std::size_t(outputs) * 4);
            } else if (type == "PReLU") {
                copy(std::size_t(slopes) * 4);
            }
        }
        // The walk must land exactly on the end of the original file, which proves that every byte
        // was accounted for by the layers in order.
        QCOMPARE(offset, std::size_t(original.size()));

        // Both files go into a temporary folder under the names fromModelsFolder builds from the
        // base name and the scale.
        QTemporaryDir dir;
        writeAll(dir.filePath(QStringLiteral("realesr-animevideov3-x4.bin")), converted);
        QVERIFY(QFile::copy(QString::fromStdString(param),
                            dir.filePath(QStringLiteral("realesr-animevideov3-x4.param"))));
        const RgbImage picture = fl::testing::noisePicture(10, 9, 5u);
        Upscaler half = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                   "realesr-animevideov3", 4, f32Options());
        Upscaler single = Upscaler::fromModelsFolder(dir.path().toStdString(),
                                                     "realesr-animevideov3", 4, f32Options());
        QCOMPARE(single.upscale(picture).pixels, half.upscale(picture).pixels);
    }

    // Compares bf16 against f32 at x2 on a 96x64 natural picture, and requires a luma PSNR of at
    // least 45 dB.
    void bf16StaysCloseToF32()
    {
        if (!ProcessorFeatures::detect().nativeBf16)
            QSKIP("no native bf16 on this processor");
        UpscalerOptions bf16;
        bf16.precision = UpscalerOptions::Precision::Bf16;
        Upscaler low =
            Upscaler::fromModelsFolder(modelsDir().toStdString(), "realesr-animevideov3", 2, bf16);
        Upscaler full = Upscaler::fromModelsFolder(modelsDir().toStdString(),
                                                   "realesr-animevideov3", 2, f32Options());
        const RgbImage picture = fl::testing::naturalPicture(96, 64);
        const double psnr = lumaPsnr(low.upscale(picture), full.upscale(picture));
        QVERIFY2(psnr >= 45.0, qPrintable(QStringLiteral("%1 dB").arg(psnr)));
    }

    // All three scales share the same body of convolutions, so only the output scale differs
    // between them.
    void modelFacts()
    {
        for (int scale : {2, 3, 4}) {
            const ModelGraph graph =
                readNcnnModel(modelFile(scale, "param"), modelFile(scale, "bin"));
            QCOMPARE(graph.outputScale(), scale);
            // 18 convolutions: 3->64, 16 x 64->64, 64->48, all 3x3.
            QCOMPARE(graph.flopsPerInputPixel(), 2.0 * 9 * (3 * 64 + 16 * 64 * 64 + 64 * 48));
        }
    }

    void badModelFiles_data()
    {
        // For each row: the edit to make, and the texts that the error message must all contain.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("unknown layer type")
            << QStringLiteral("layer-type")
            << QStringList{QStringLiteral("x2.param"), QStringLiteral("DepthToSpace_35"),
                           QStringLiteral("Swish")};
        QTest::newRow("unsupported operation")
            << QStringLiteral("binaryop-mul")
            << QStringList{QStringLiteral("x2.param"), QStringLiteral("Add_38"),
                           QStringLiteral("operation 2")};
        QTest::newRow("truncated weights")
            << QStringLiteral("short-bin")
            << QStringList{QStringLiteral("x2.bin"), QStringLiteral("Conv_34"),
                           QStringLiteral("ends early")};
        QTest::newRow("oversized weights")
            << QStringLiteral("long-bin")
            << QStringList{QStringLiteral("x2.bin"), QStringLiteral("4 bytes more")};
        QTest::newRow("int8 weights")
            << QStringLiteral("int8-tag")
            << QStringList{QStringLiteral("x2.bin"), QStringLiteral("Conv_0"),
                           QStringLiteral("type tag")};
        QTest::newRow("missing graph file")
            << QStringLiteral("no-param")
            << QStringList{QStringLiteral("x2.param"), QStringLiteral("cannot open")};
    }

    // Copies the x2 model into a temporary folder with one edit, and expects fromModelsFolder to
    // throw an UpscalerError naming the file, the layer and the cause.
    void badModelFiles()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, mentions);
        QTemporaryDir dir;
        QByteArray param = readAll(modelFile(2, "param"));
        QByteArray bin = readAll(modelFile(2, "bin"));
        if (change == QLatin1String("layer-type"))
            param.replace("PixelShuffle ", "Swish        ");
        else if (change == QLatin1String("binaryop-mul"))
            param.replace("106 111 112", "106 111 112 0=2");
        else if (change == QLatin1String("short-bin"))
            bin.chop(1000);
        else if (change == QLatin1String("long-bin"))
            bin.append(4, '\0');
        else if (change == QLatin1String("int8-tag"))
            bin.replace(0, 4, QByteArray("\x38\x4b\x0d\x00", 4));
        // For the missing-file row, only the weight file is written, so the graph file cannot be
        // opened.
        if (change != QLatin1String("no-param"))
            writeAll(dir.filePath(QStringLiteral("realesr-animevideov3-x2.param")), param);
        writeAll(dir.filePath(QStringLiteral("realesr-animevideov3-x2.bin")), bin);
        try {
            // Uses the default options. Any exception other than UpscalerError is not caught here,
            // and Qt Test counts it as a failure.
            Upscaler::fromModelsFolder(dir.path().toStdString(), "realesr-animevideov3", 2);
            QFAIL("the model was accepted");
        } catch (const UpscalerError &error) {
            const QString message = QString::fromUtf8(error.what());
            for (const QString &mention : mentions)
                QVERIFY2(message.contains(mention), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(UpscalerNetworkTest)
#include "tst_upscaler_network.moc"
