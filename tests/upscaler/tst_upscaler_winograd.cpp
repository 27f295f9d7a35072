// Winograd F(4x4, 3x3) against a direct convolution written out in double
// precision, on every vector unit this processor has (and, run again under
// DNNL_MAX_CPU_ISA=AVX2, on AVX2's): windows of odd sizes, tiles cut at every
// border, first tiles that start before the window, several blocks on two
// threads; that tiles laid on the picture round a pixel alike in every
// window; and our PReLU on every layout oneDNN keeps activations in.

#include "upscaler/modellayer.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/winogradconvolution.h"
#include "upscaler/winogradkernels.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace fl;

Q_DECLARE_METATYPE(fl::VectorUnits)

namespace {

// Deterministic values in [-1, 1).
std::vector<float> values(std::size_t count, std::uint32_t seed)
{
    std::vector<float> result(count);
    std::uint32_t state = seed;
    for (float &value : result) {
        state = state * 1664525u + 1013904223u;
        value = float(state >> 8) / float(1u << 23) - 1.f;
    }
    return result;
}

ModelLayer convolution(int in, int out, std::uint32_t seed)
{
    ModelLayer layer;
    layer.kind = ModelLayer::Kind::Convolution;
    layer.name = "conv";
    layer.kernel = 3;
    layer.pad = 1;
    layer.inChannels = in;
    layer.outChannels = out;
    layer.weights = values(std::size_t(out) * std::size_t(in) * 9, seed);
    // Weights of the size a trained network has, so outputs are near 1.
    for (float &w : layer.weights)
        w *= 1.f / std::sqrt(float(in) * 9.f);
    layer.bias = values(std::size_t(out), seed + 1);
    return layer;
}

// Zero-padded 3x3 convolution, channels last in and out (or planar out),
// bias and PReLU, in double precision.
std::vector<double> reference(const ModelLayer &layer, const std::vector<float> &input, int width,
                              int height, const std::vector<float> *slopes, bool planar)
{
    const int in = layer.inChannels;
    const int out = layer.outChannels;
    std::vector<double> result(std::size_t(width) * std::size_t(height) * std::size_t(out));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int o = 0; o < out; ++o) {
                double sum = layer.bias[std::size_t(o)];
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx) {
                        const int sy = y + ky - 1;
                        const int sx = x + kx - 1;
                        if (sy < 0 || sy >= height || sx < 0 || sx >= width)
                            continue;
                        for (int i = 0; i < in; ++i)
                            sum +=
                                double(
                                    layer.weights[((std::size_t(o) * in + i) * 3 + ky) * 3 + kx]) *
                                input[(std::size_t(sy) * width + sx) * in + i];
                    }
                if (slopes && sum < 0)
                    sum *= (*slopes)[slopes->size() == 1 ? 0 : std::size_t(o)];
                const std::size_t pixel = std::size_t(y) * width + x;
                result[planar ? std::size_t(o) * width * height + pixel : pixel * out + o] = sum;
            }
    return result;
}

std::vector<VectorUnits> availableUnits()
{
    std::vector<VectorUnits> units{VectorUnits::Plain};
    const VectorUnits best = ProcessorFeatures::detect().units;
    if (best == VectorUnits::Avx2 || best == VectorUnits::Avx512)
        units.push_back(VectorUnits::Avx2);
    if (best == VectorUnits::Avx512)
        units.push_back(VectorUnits::Avx512);
    return units;
}

// A window's output with guard values around it, which nothing may touch,
// and NaN inside, which every pixel must replace.
struct GuardedOutput
{
    static constexpr std::size_t kGuard = 64;
    static constexpr float kSentinel = 12345.f;
    std::vector<float> buffer;

    explicit GuardedOutput(std::size_t size)
        : buffer(size + 2 * kGuard, std::numeric_limits<float>::quiet_NaN())
    {
        std::fill(buffer.begin(), buffer.begin() + kGuard, kSentinel);
        std::fill(buffer.end() - kGuard, buffer.end(), kSentinel);
    }
    float *data() { return buffer.data() + kGuard; }
    bool guardsIntact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (buffer[i] != kSentinel || buffer[buffer.size() - 1 - i] != kSentinel)
                return false;
        return true;
    }
};

} // namespace

class UpscalerWinogradTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesDirectConvolution_data()
    {
        QTest::addColumn<VectorUnits>("units");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("originX");
        QTest::addColumn<int>("originY");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::addColumn<bool>("prelu");
        QTest::addColumn<bool>("planar");
        struct Case
        {
            const char *name;
            int width, height, originX, originY, in, out;
            bool prelu, planar;
        };
        const Case cases[] = {
            {"1x1", 1, 1, 0, 0, 8, 8, true, false},
            {"4x4, one whole tile", 4, 4, 0, 0, 16, 16, true, false},
            {"5x3, tiles cut at the right and the bottom", 5, 3, 0, 0, 16, 32, true, false},
            // The window starts 1 and 3 pixels past a tile of the picture:
            // its first tiles begin before it.
            {"13x9 at (1, 3)", 13, 9, 1, 3, 16, 16, true, false},
            {"17x10 at (-10, -10), the mirrored border's corner", 17, 10, -10, -10, 32, 16, false,
             false},
            // 24 channels out: wider vectors than the channels divide.
            {"9x11 at (2, 1), 24 channels out", 9, 11, 2, 1, 16, 24, true, false},
            // The network's last layer: 48 channels, planar for the pixel
            // shuffle, no PReLU.
            {"33x7 at (3, 2), planar", 33, 7, 3, 2, 64, 48, false, true},
            // Eight blocks of tiles, shared by two threads.
            {"70x45 at (1, 1), several blocks", 70, 45, 1, 1, 16, 16, true, false},
        };
        for (VectorUnits units : availableUnits())
            for (const Case &c : cases)
                QTest::addRow("%s, %s", vectorUnitsName(units), c.name)
                    << units << c.width << c.height << c.originX << c.originY << c.in << c.out
                    << c.prelu << c.planar;
    }

    void matchesDirectConvolution()
    {
        QFETCH(VectorUnits, units);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, originX);
        QFETCH(int, originY);
        QFETCH(int, in);
        QFETCH(int, out);
        QFETCH(bool, prelu);
        QFETCH(bool, planar);

        const ModelLayer layer = convolution(in, out, 7u);
        const std::vector<float> slopes = values(std::size_t(out), 11u);
        const std::vector<float> input =
            values(std::size_t(width) * std::size_t(height) * std::size_t(in), 3u);
        const std::vector<double> expected =
            reference(layer, input, width, height, prelu ? &slopes : nullptr, planar);

        dnnl::engine engine(dnnl::engine::kind::cpu, 0);
        WinogradConvolutions winograd(engine, units, 2);
        const int id = winograd.add(layer, prelu ? &slopes : nullptr);
        GuardedOutput output(expected.size());
        winograd.run(id, input.data(), output.data(), width, height, originX, originY, planar);

        QVERIFY2(output.guardsIntact(), "wrote outside the window");
        double largest = 0, worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QVERIFY2(!std::isnan(output.data()[i]),
                     qPrintable(QStringLiteral("value %1 was not written").arg(i)));
            largest = std::max(largest, std::abs(expected[i]));
            const double error = std::abs(double(output.data()[i]) - expected[i]);
            if (error > worst) {
                worst = error;
                worstAt = i;
            }
        }
        // f32 carries 24 bits; the transforms lose a few more: a wrong
        // transform, tile or border is wrong by the size of the values.
        QVERIFY2(worst <= 2e-5 * largest,
                 qPrintable(QStringLiteral("error %1 at value %2 (%3 expected), largest %4")
                                .arg(worst)
                                .arg(worstAt)
                                .arg(expected[worstAt])
                                .arg(largest)));
    }

    // A pixel whose tile's whole input lies inside two windows comes out of
    // both with the same bits when the tiles are laid on the picture; laid
    // on each window, the same pixel sits elsewhere in its tile and rounds
    // otherwise.
    void tilesOnThePictureRoundAlikeInEveryWindow()
    {
        const VectorUnits units = ProcessorFeatures::detect().units;
        const int in = 16, out = 16;
        const ModelLayer layer = convolution(in, out, 5u);
        const std::vector<float> slopes = values(std::size_t(out), 9u);
        const int width = 40, height = 24;
        const std::vector<float> picture =
            values(std::size_t(width) * std::size_t(height) * std::size_t(in), 13u);

        dnnl::engine engine(dnnl::engine::kind::cpu, 0);
        WinogradConvolutions winograd(engine, units, 2);
        const int id = winograd.add(layer, &slopes);
        std::vector<float> whole(std::size_t(width) * height * out);
        winograd.run(id, picture.data(), whole.data(), width, height, 0, 0, false);

        // A window from (9, 5) to (31, 18), cut from the picture.
        const int x0 = 9, y0 = 5, w = 22, h = 13;
        std::vector<float> cut(std::size_t(w) * h * in);
        for (int y = 0; y < h; ++y)
            std::memcpy(&cut[std::size_t(y) * w * in],
                        &picture[(std::size_t(y0 + y) * width + x0) * in],
                        std::size_t(w) * in * sizeof(float));
        auto differing = [&](int originX, int originY) {
            std::vector<float> part(std::size_t(w) * h * out);
            winograd.run(id, cut.data(), part.data(), w, h, originX, originY, false);
            int count = 0;
            const int reach = WinogradConvolutions::kReach;
            for (int y = reach; y < h - reach; ++y)
                for (int x = reach; x < w - reach; ++x)
                    count += std::memcmp(&part[(std::size_t(y) * w + x) * out],
                                         &whole[(std::size_t(y0 + y) * width + x0 + x) * out],
                                         std::size_t(out) * sizeof(float)) != 0;
            return count;
        };
        QCOMPARE(differing(x0, y0), 0);
        // The fixture tells the two apart.
        QVERIFY(differing(0, 0) > 0);
    }

    void preluOnEveryLayout_data()
    {
        QTest::addColumn<VectorUnits>("units");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("width");
        struct Layout
        {
            const char *name;
            int blocks, pixels, width;
        };
        const Layout layouts[] = {
            {"planar, 5 channels", 5, 37, 1},
            {"channels last, 64", 1, 29, 64},
            {"channels last, 12", 1, 23, 12},
            {"blocks of 8 (nChw8c)", 4, 31, 8},
            {"blocks of 16 (nChw16c)", 3, 19, 16},
            // Enough pixels for pieces on both threads.
            {"channels last, 48, a large window", 1, 5000, 48},
        };
        for (VectorUnits units : availableUnits())
            for (const Layout &l : layouts)
                QTest::addRow("%s, %s", vectorUnitsName(units), l.name)
                    << units << l.blocks << l.pixels << l.width;
    }

    void preluOnEveryLayout()
    {
        QFETCH(VectorUnits, units);
        QFETCH(int, blocks);
        QFETCH(int, pixels);
        QFETCH(int, width);
        const std::size_t channels = std::size_t(blocks) * std::size_t(width);
        std::vector<float> data = values(channels * std::size_t(pixels), 17u);
        data[0] = 0.f;
        data[1] = -0.f;
        const std::vector<float> slopes = values(channels, 19u);
        std::vector<float> expected = data;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::size_t block = i / (std::size_t(pixels) * std::size_t(width));
            const float slope = slopes[block * std::size_t(width) + i % std::size_t(width)];
            if (expected[i] < 0.f)
                expected[i] *= slope;
        }
        preluChannelBlocks(units, data.data(), blocks, pixels, width, slopes.data(), 2);
        for (std::size_t i = 0; i < data.size(); ++i)
            QVERIFY2(data[i] == expected[i], qPrintable(QStringLiteral("value %1: %2, not %3")
                                                            .arg(i)
                                                            .arg(double(data[i]))
                                                            .arg(double(expected[i]))));
    }
};

QTEST_GUILESS_MAIN(UpscalerWinogradTest)
#include "tst_upscaler_winograd.moc"
