// Reusing the previous frame's result where nothing changed: where changes
// are looked for, which windows are planned, and — with the real network in
// both precisions — that a video's frames come out byte for byte as if each
// were computed whole, with the share reported being the share copied.

#include "testpictures.h"

#include "upscaler/changemap.h"
#include "upscaler/imageio.h"
#include "upscaler/mirroredborder.h"
#include "upscaler/reuseplan.h"
#include "upscaler/tilegrid.h"
#include "upscaler/upscaler.h"

#include <QFile>
#include <QtTest>

#include <functional>

using namespace fl;

namespace {

constexpr int kPadding = 10;
constexpr int kHalo = 20;

void fill(RgbImage &image, int x0, int y0, int width, int height, std::uint8_t r, std::uint8_t g,
          std::uint8_t b)
{
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + height); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + width); ++x) {
            std::uint8_t *p = image.pixel(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
}

void flip(RgbImage &image, int x, int y)
{
    image.pixel(x, y)[1] ^= 0x40;
}

// Which pixels differ, counted so that any rectangle can be asked about: an
// independent, pixel-exact account to hold the change map and plans to.
class ExactChanges
{
public:
    ExactChanges(const RgbImage &a, const RgbImage &b)
        : m_width(a.width), m_height(a.height),
          m_before(std::size_t(a.width + 1) * std::size_t(a.height + 1), 0)
    {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const bool differs = std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) != 0;
                at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) + (differs ? 1 : 0);
            }
    }

    // Changed pixels in [x0, x1] x [y0, y1] of the picture (clipped).
    int count(int x0, int y0, int x1, int y1) const
    {
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        x1 = std::min(m_width - 1, x1);
        y1 = std::min(m_height - 1, y1);
        if (x0 > x1 || y0 > y1)
            return 0;
        return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
    }

    // Whether a changed pixel is read by [x0, x1) x [y0, y1) of the mirrored
    // picture, pixel by pixel.
    bool readByMirrored(int x0, int y0, int x1, int y1, int padding) const
    {
        x0 = std::max(x0, -padding);
        y0 = std::max(y0, -padding);
        x1 = std::min(x1, m_width + padding);
        y1 = std::min(y1, m_height + padding);
        if (x0 >= 0 && y0 >= 0 && x1 <= m_width && y1 <= m_height)
            return count(x0, y0, x1 - 1, y1 - 1) > 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int px = mirrorIndex(x, m_width), py = mirrorIndex(y, m_height);
                if (count(px, py, px, py) > 0)
                    return true;
            }
        return false;
    }

private:
    int &at(int x, int y) { return m_before[std::size_t(y) * (m_width + 1) + x]; }
    int at(int x, int y) const { return m_before[std::size_t(y) * (m_width + 1) + x]; }

    int m_width;
    int m_height;
    std::vector<int> m_before;
};

// A picture changed by `edit`, on top of a natural-looking one.
struct ChangedPair
{
    RgbImage before;
    RgbImage after;
};

using Edit = std::function<void(RgbImage &)>;

ChangedPair changedPair(int width, int height, const Edit &edit)
{
    ChangedPair pair{fl::testing::naturalPicture(width, height), {}};
    pair.after = pair.before;
    edit(pair.after);
    return pair;
}

QString differenceText(const RgbImage &actual, const RgbImage &expected)
{
    if (actual.width != expected.width || actual.height != expected.height)
        return QStringLiteral("%1x%2 instead of %3x%4")
            .arg(actual.width)
            .arg(actual.height)
            .arg(expected.width)
            .arg(expected.height);
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (std::memcmp(actual.pixel(x, y), expected.pixel(x, y), actual.pixelBytes()) != 0)
                return QStringLiteral("first difference at output pixel (%1, %2); %3% of bytes "
                                      "differ")
                    .arg(x)
                    .arg(y)
                    .arg(100 * fl::testing::differingShare(actual, expected), 0, 'f', 2);
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Edit)

class UpscalerReuseTest : public QObject
{
    Q_OBJECT

private slots:
    // Differences are kept per block: a region may be judged changed because
    // of a difference up to a block away, never unchanged while something in
    // it (or in the border pixels mirroring it) changed.
    void changeMapNeverMissesAChange_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("size not a multiple of the block") << 37 << 23;
        QTest::newRow("whole blocks") << 64 << 48;
        // Narrower than the border: mirrored again and again.
        QTest::newRow("narrower than the border") << 5 << 3;
        QTest::newRow("one column") << 1 << 9;
    }

    void changeMapNeverMissesAChange()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        std::uint32_t state = 12345u + std::uint32_t(width * 31 + height);
        auto next = [&state](int range) {
            state = state * 1664525u + 1013904223u;
            return int((state >> 8) % std::uint32_t(range));
        };
        for (int trial = 0; trial < 40; ++trial) {
            const RgbImage before = fl::testing::noisePicture(width, height, std::uint32_t(trial));
            RgbImage after = before;
            const int changes = trial % 4; // none at all, too
            for (int i = 0; i < changes; ++i)
                flip(after, next(width), next(height));
            const ChangeMap map(before, after, kPadding);
            const ExactChanges exact(before, after);
            QCOMPARE(map.anyChange(), exact.count(0, 0, width, height) > 0);
            for (int query = 0; query < 60; ++query) {
                const int x0 = next(width + 2 * kPadding) - kPadding;
                const int y0 = next(height + 2 * kPadding) - kPadding;
                const int x1 = x0 + 1 + next(width + kPadding - x0);
                const int y1 = y0 + 1 + next(height + kPadding - y0);
                const bool changed = map.changedWithin(x0, y0, x1, y1);
                if (exact.readByMirrored(x0, y0, x1, y1, kPadding))
                    QVERIFY2(changed,
                             qPrintable(QStringLiteral("missed a change in [%1,%2)x[%3,%4)")
                                            .arg(x0)
                                            .arg(x1)
                                            .arg(y0)
                                            .arg(y1)));
                // Judged changed: a difference lies within a block of what
                // the region reads.
                if (changed) {
                    int left = width, right = -1, top = height, bottom = -1;
                    for (int x = x0; x < x1; ++x) {
                        left = std::min(left, mirrorIndex(x, width));
                        right = std::max(right, mirrorIndex(x, width));
                    }
                    for (int y = y0; y < y1; ++y) {
                        top = std::min(top, mirrorIndex(y, height));
                        bottom = std::max(bottom, mirrorIndex(y, height));
                    }
                    const int near = ChangeMap::blockSize - 1;
                    QVERIFY(exact.count(left - near, top - near, right + near, bottom + near) > 0);
                }
            }
        }
    }

    // A plan computes every pixel whose input around it changed, keeps the
    // halo between what a window keeps and its edges (so the zeros beyond a
    // window cannot reach a kept pixel), stays within the budget, reports
    // as reused exactly what no window keeps, and shares windows between
    // neighbouring changes.
    void planCoversEveryChange_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("freePlacement");
        QTest::addColumn<qlonglong>("budget");
        // Windows the plan should have; -1: any number.
        QTest::addColumn<int>("windows");
        QTest::addColumn<bool>("onGrid");
        QTest::addColumn<bool>("reusesSome");

        const qlonglong wide = 420000;
        QTest::newRow("nothing changed")
            << Edit([](RgbImage &) {}) << true << wide << 0 << true << true;
        QTest::newRow("one pixel in the middle")
            << Edit([](RgbImage &p) { flip(p, 150, 100); }) << true << wide << 1 << false << true;
        QTest::newRow("one pixel at the corner, read by the mirrored border")
            << Edit([](RgbImage &p) { flip(p, 0, 0); }) << true << wide << 1 << false << true;
        // Two cells side by side share a window rather than computing the
        // halo between them twice.
        QTest::newRow("a patch across a cell edge")
            << Edit([](RgbImage &p) { fill(p, 120, 70, 16, 8, 255, 0, 0); }) << true << wide << 1
            << false << true;
        QTest::newRow("two changes far apart") << Edit([](RgbImage &p) {
            flip(p, 5, 5);
            flip(p, 290, 190);
        }) << true << wide << 2 << false << true;
        QTest::newRow("everything changed")
            << Edit([](RgbImage &p) { p = fl::testing::noisePicture(p.width, p.height, 9u); })
            << true << wide << 1 << true << false;
        // Joined windows stop at the budget.
        QTest::newRow("a large patch, windows of at most 100x100")
            << Edit([](RgbImage &p) { fill(p, 90, 60, 120, 80, 0, 0, 255); }) << true
            << qlonglong(100 * 100) << -1 << false << true;
        // Windows too small for a cell and its halo: the grid's windows.
        QTest::newRow("small budget") << Edit([](RgbImage &p) { flip(p, 150, 100); }) << true
                                      << qlonglong(50 * 50) << -1 << true << true;
        // Sampling that depends on the window: only the grid's windows.
        QTest::newRow("windows fixed by the grid")
            << Edit([](RgbImage &p) { flip(p, 150, 100); }) << false << qlonglong(120 * 100) << -1
            << true << true;
        QTest::newRow("scattered changes") << Edit([](RgbImage &p) {
            for (int i = 0; i < 9; ++i)
                flip(p, (i * 97) % p.width, (i * 61) % p.height);
        }) << true << wide << -1 << false << true;
    }

    void planCoversEveryChange()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, freePlacement);
        QFETCH(qlonglong, budget);
        QFETCH(int, windows);
        QFETCH(bool, onGrid);
        QFETCH(bool, reusesSome);
        const int width = 300, height = 200;
        const ChangedPair pair = changedPair(width, height, edit);
        const ChangeMap map(pair.before, pair.after, kPadding);
        const ExactChanges exact(pair.before, pair.after);
        const TileGrid grid = TileGrid::plan(width, height, kPadding, kHalo, budget);
        const ReusePlan plan =
            ReusePlan::make(map, grid, width, height, kPadding, kHalo, budget, freePlacement);

        if (windows >= 0)
            QCOMPARE(int(plan.windows().size()), windows);
        QCOMPARE(plan.onGrid(), onGrid);
        std::vector<char> kept(std::size_t(width) * height, 0);
        for (const ReusePlan::Window &window : plan.windows()) {
            QVERIFY((long long)window.width * window.height <= budget || onGrid);
            for (const auto &[span, length, size] :
                 {std::tuple{window.column, width, window.width},
                  std::tuple{window.row, height, window.height}}) {
                const int end = span.windowStart + size;
                QVERIFY(span.windowStart >= -kPadding && end <= length + kPadding);
                QVERIFY(span.keepStart >= 0 && span.keepEnd <= length &&
                        span.keepStart < span.keepEnd);
                QVERIFY(span.windowStart == -kPadding ||
                        span.windowStart <= span.keepStart - kHalo);
                QVERIFY(end == length + kPadding || end >= span.keepEnd + kHalo);
            }
            for (int y = window.row.keepStart; y < window.row.keepEnd; ++y)
                for (int x = window.column.keepStart; x < window.column.keepEnd; ++x)
                    kept[std::size_t(y) * width + x] = 1;
        }
        long long notKept = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (kept[std::size_t(y) * width + x])
                    continue;
                ++notKept;
                // Copied: nothing within the halo changed.
                QVERIFY2(!exact.readByMirrored(x - kHalo, y - kHalo, x + kHalo + 1, y + kHalo + 1,
                                               kPadding),
                         qPrintable(QStringLiteral("pixel (%1, %2) copied though its input "
                                                   "changed")
                                        .arg(x)
                                        .arg(y)));
            }
        QCOMPARE(plan.reusedPixels(), notKept);
        QCOMPARE(notKept > 0, reusesSome);
        // Without free placement every window is one of the grid's, the
        // same size, and only those whose whole input is unchanged are left
        // out.
        if (plan.onGrid()) {
            for (const ReusePlan::Window &window : plan.windows()) {
                QCOMPARE(window.width, grid.windowWidth());
                QCOMPARE(window.height, grid.windowHeight());
            }
        }
    }

    // A video's frames through the real network, each computed from the
    // frame before and its result (as frameloom-upscale runs them), against
    // each frame computed whole: byte for byte the same. Then the same with
    // a previous result whose every value is inverted: the pixels that come
    // out inverted are exactly those reported as reused.
    void framesMatchComputingEveryFrameWhole_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("bf16");
        QTest::addColumn<qlonglong>("budget");
        QTest::addColumn<bool>("windowsAroundChanges");
        const qlonglong wide = 420000;
        QTest::newRow("x2, bf16") << 2 << true << wide << true;
        QTest::newRow("x2, f32") << 2 << false << wide << true;
        QTest::newRow("x4, bf16") << 4 << true << wide << true;
        // Sampling positions that follow the window size: the grid's
        // windows, skipped only where their whole input is unchanged.
        QTest::newRow("x3, f32, two windows") << 3 << false << qlonglong(140 * 160) << false;
    }

    void framesMatchComputingEveryFrameWhole()
    {
        QFETCH(int, scale);
        QFETCH(bool, bf16);
        QFETCH(qlonglong, budget);
        QFETCH(bool, windowsAroundChanges);
        if (!QFile::exists(fl::testing::modelsDir() +
                           QStringLiteral("/realesr-animevideov3-x2.param")))
            QSKIP("no models in the tools folder: run scripts/setup");
        UpscalerOptions options;
        options.precision =
            bf16 ? UpscalerOptions::Precision::Bf16 : UpscalerOptions::Precision::F32;
        options.maxWindowPixels = budget;
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", scale, options);
        QCOMPARE(upscaler.graph().samplesAlikeInEveryWindow(), scale != 3);

        // 200x140: neither side a multiple of the 16-pixel cells.
        const int width = 200, height = 140;
        // The least share reused: with windows around the changes, and with
        // the grid's two windows, left and right half, where a change in
        // both halves leaves nothing to reuse.
        struct Frame
        {
            const char *what;
            Edit edit; // applied to the frame before
            int leastAroundChanges;
            int leastOnGrid;
            int most;
        };
        const std::vector<Frame> frames = {
            {"the first frame", [](RgbImage &) {}, 0, 0, 0},
            {"the same frame again", [](RgbImage &) {}, 100, 100, 100},
            {"a square entering at the top-left corner, under the mirrored border",
             [](RgbImage &p) { fill(p, 0, 0, 9, 7, 250, 30, 40); }, 25, 1, 99},
            {"the square moves on; a pixel flickers in the last, partial cell",
             [](RgbImage &p) {
                 p = fl::testing::naturalPicture(p.width, p.height);
                 fill(p, 3, 2, 9, 7, 250, 30, 40);
                 flip(p, 197, 137);
             },
             25, 0, 99},
            // A bar 12 to 19 pixels beyond the cells that end at x = 128,
            // within their receptive field: they are computed again. Then
            // one 25 to 32 pixels beyond them, outside it: they are copied,
            // and must still come out as computed.
            {"a bar just inside the receptive field of the cells beside it",
             [](RgbImage &p) { fill(p, 127 + 12, 64, 8, 64, 255, 255, 255); }, 25, 1, 99},
            {"a bar just outside the receptive field of the cells beside it",
             [](RgbImage &p) { fill(p, 127 + 25, 64, 8, 64, 0, 0, 0); }, 25, 1, 99},
            {"a new scene",
             [](RgbImage &p) { p = fl::testing::noisePicture(p.width, p.height, 5u); }, 0, 0, 0},
            {"a patch across the corners of cells",
             [](RgbImage &p) { fill(p, 56, 50, 20, 20, 20, 200, 90); }, 25, 0, 99},
            {"two small changes far apart",
             [](RgbImage &p) {
                 flip(p, 2, 137);
                 flip(p, 198, 3);
             },
             25, 0, 99},
            {"a frame of another size",
             [](RgbImage &p) { p = fl::testing::naturalPicture(150, 90); }, 0, 0, 0},
            {"a bar down the middle of it", [](RgbImage &p) { fill(p, 70, 0, 4, 90, 10, 10, 10); },
             25, 0, 99},
        };

        RgbImage previousSource, previousResult;
        RgbImage source = fl::testing::naturalPicture(width, height);
        for (const Frame &frame : frames) {
            frame.edit(source);
            const RgbImage whole = upscaler.upscale(source);
            Upscaler::Reused reused;
            const RgbImage next = upscaler.upscale(source, previousSource, previousResult, &reused);
            QVERIFY2(next.pixels == whole.pixels,
                     qPrintable(QString::fromLatin1(frame.what) + QStringLiteral(": ") +
                                differenceText(next, whole)));
            QCOMPARE(reused.of, (long long)source.width * source.height);
            const int percent = int(reused.pixels * 100 / reused.of);
            const int least = windowsAroundChanges ? frame.leastAroundChanges : frame.leastOnGrid;
            QVERIFY2(percent >= least && percent <= frame.most,
                     qPrintable(QString::fromLatin1(frame.what) +
                                QStringLiteral(": reused %1%").arg(percent)));

            if (!previousResult.isEmpty()) {
                RgbImage inverted = previousResult;
                for (std::uint8_t &value : inverted.pixels)
                    value = std::uint8_t(255 - value);
                Upscaler::Reused reusedAgain;
                const RgbImage marked =
                    upscaler.upscale(source, previousSource, inverted, &reusedAgain);
                QCOMPARE(reusedAgain.pixels, reused.pixels);
                long long copied = 0, computed = 0;
                for (std::size_t i = 0; i < whole.pixels.size(); i += 3) {
                    const bool same = std::memcmp(&marked.pixels[i], &whole.pixels[i], 3) == 0;
                    const bool invertedCopy =
                        std::memcmp(&marked.pixels[i], &inverted.pixels[i], 3) == 0;
                    QVERIFY(same || invertedCopy);
                    copied += !same;
                    computed += same;
                }
                QCOMPARE(copied, reused.pixels * scale * scale);
                QCOMPARE(computed + copied, (long long)whole.width * whole.height);
            }
            previousSource = source;
            previousResult = next;
        }
    }

    // 16-bit frames: the network reads every sample and its output is kept
    // in 16 bits (for the same picture, the 8-bit result with the steps
    // between its levels); reuse looks at whole 16-bit rows, so a change in
    // a row's right half is computed again; a frame before of the other
    // depth is not reused.
    void sixteenBitFrames()
    {
        if (!QFile::exists(fl::testing::modelsDir() +
                           QStringLiteral("/realesr-animevideov3-x2.param")))
            QSKIP("no models in the tools folder: run scripts/setup");
        UpscalerOptions options;
        options.precision = UpscalerOptions::Precision::F32;
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2, options);
        const RgbImage same = fl::testing::deepNaturalPicture(160, 64, false);
        const RgbImage eight = toEightBits(same);
        const RgbImage sameResult = upscaler.upscale(same);
        const RgbImage eightResult = upscaler.upscale(eight);
        QCOMPARE(sameResult.bytesPerSample, 2);
        QCOMPARE(sameResult.width, 320);
        int largest = 0;
        std::size_t finer = 0;
        for (std::size_t i = 0; i < eightResult.pixels.size(); ++i) {
            const int v = sameResult.sample16(i);
            largest = std::max(largest, std::abs(v - eightResult.pixels[i] * 257));
            finer += v % 257 != 0;
        }
        // Both round the same output: within half a level, and a little.
        QVERIFY2(largest <= 257 / 2 + 2, qPrintable(QString::number(largest)));
        QVERIFY2(finer > eightResult.pixels.size() * 9 / 10, qPrintable(QString::number(finer)));

        const RgbImage deep = fl::testing::deepNaturalPicture(160, 64);
        const RgbImage deepResult = upscaler.upscale(deep);

        RgbImage next = deep;
        for (int y = 20; y < 24; ++y)
            for (int x = 140; x < 144; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    next.setSample16((std::size_t(y) * 160 + std::size_t(x)) * 3 + c, 60000);
        Upscaler::Reused reused;
        const RgbImage reusedResult = upscaler.upscale(next, deep, deepResult, &reused);
        QVERIFY(reused.pixels > 0);
        QVERIFY2(reusedResult.pixels == upscaler.upscale(next).pixels,
                 qPrintable(differenceText(reusedResult, upscaler.upscale(next))));
        Upscaler::Reused none;
        const RgbImage fromEight = upscaler.upscale(deep, eight, eightResult, &none);
        QCOMPARE(none.pixels, 0LL);
        QCOMPARE(fromEight.pixels, deepResult.pixels);
    }
};

QTEST_GUILESS_MAIN(UpscalerReuseTest)
#include "tst_upscaler_reuse.moc"
