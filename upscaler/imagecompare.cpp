/*
 * Measures and resizes 8-bit RGB pictures for comparing them. shrinkByAreaAverage resamples a
 * picture down by area averaging, done in two passes: a horizontal pass into a buffer of doubles,
 * then a vertical pass that rounds back to bytes. Both passes are driven by per-axis coverage
 * tables from coverages. lumaPsnr and pictureDifference share checkComparable, which refuses
 * mismatched, empty or 16-bit pictures, and then walk the interleaved samples once. lumaPsnr works
 * on one luma difference per pixel, and pictureDifference on every channel value, with a histogram
 * of absolute differences.
 */
#include "upscaler/imagecompare.h"

#include "upscaler/upscalererror.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fl {

namespace {

// One output pixel's footprint on one axis: the first source pixel it touches and the weight of
// each consecutive source pixel after it.
struct Coverage
{
    int first = 0;
    std::vector<double> weights; // of source pixels first, first + 1, ...
};

// Which source pixels output pixel i covers on one axis, and how much of each.
std::vector<Coverage> coverages(int sourceSize, int targetSize)
{
    std::vector<Coverage> result(static_cast<std::size_t>(targetSize));
    // Each output pixel spans step source pixels. For 5 source pixels into 2, step is 2.5, so
    // output 0 covers 0..2.5 with weights 0.4, 0.4, 0.2, and output 1 covers 2.5..5 from pixel 2
    // with weights 0.2, 0.4, 0.4.
    const double step = double(sourceSize) / targetSize;
    for (int i = 0; i < targetSize; ++i) {
        const double start = i * step;
        const double end = (i + 1) * step;
        Coverage &coverage = result[std::size_t(i)];
        coverage.first = int(std::floor(start));
        // ceil(end) - 1 is the last pixel the span reaches into; the min keeps floating-point
        // error at the far edge from stepping past the last source pixel.
        const int last = std::min(sourceSize - 1, int(std::ceil(end)) - 1);
        for (int s = coverage.first; s <= last; ++s) {
            const double overlap = std::min(end, double(s + 1)) - std::max(start, double(s));
            // Dividing by step turns the covered length into a share of the output pixel; the max
            // with 0 drops an overlap that rounding made negative.
            coverage.weights.push_back(std::max(0.0, overlap) / step);
        }
    }
    return result;
}

} // namespace

RgbImage shrinkByAreaAverage(const RgbImage &source, int width, int height)
{
    if (source.isEmpty())
        throw UpscalerError("cannot shrink an empty picture");
    if (source.isDeep())
        throw UpscalerError("cannot shrink a 16-bit picture: read it in 8 bits");
    if (width < 1 || height < 1)
        throw UpscalerError("cannot shrink a picture to " + std::to_string(width) + "x" +
                            std::to_string(height));
    // The tables depend only on the sizes, so each axis gets one, reused for every row or column.
    const std::vector<Coverage> across = coverages(source.width, width);
    const std::vector<Coverage> down = coverages(source.height, height);

    // Horizontal pass into doubles, then the vertical one.
    std::vector<double> rows(std::size_t(source.height) * width * 3);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Coverage &c = across[std::size_t(x)];
            double sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < c.weights.size(); ++k) {
                const std::uint8_t *p = source.pixel(c.first + int(k), y);
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += c.weights[k] * p[ch];
            }
            for (int ch = 0; ch < 3; ++ch)
                rows[(std::size_t(y) * width + x) * 3 + ch] = sum[ch];
        }
    }
    RgbImage result(width, height);
    for (int y = 0; y < height; ++y) {
        const Coverage &c = down[std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                double sum = 0;
                for (std::size_t k = 0; k < c.weights.size(); ++k)
                    sum += c.weights[k] * rows[((c.first + k) * width + x) * 3 + ch];
                // Rounding and clamping happen only here, so the horizontal pass loses no
                // precision; lround rounds halves away from zero.
                result.pixel(x, y)[ch] = std::uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return result;
}

namespace {

void checkComparable(const RgbImage &first, const RgbImage &second)
{
    // Sizes are checked first, so the emptiness test below need only look at the first picture.
    if (first.width != second.width || first.height != second.height)
        throw UpscalerError("cannot compare a " + std::to_string(first.width) + "x" +
                            std::to_string(first.height) + " picture with a " +
                            std::to_string(second.width) + "x" + std::to_string(second.height) +
                            " one");
    if (first.isEmpty())
        throw UpscalerError("cannot compare empty pictures");
    if (first.isDeep() || second.isDeep())
        throw UpscalerError("cannot compare 16-bit pictures: read them in 8 bits");
}

} // namespace

double lumaPsnr(const RgbImage &first, const RgbImage &second)
{
    checkComparable(first, second);
    double squares = 0;
    const std::size_t count = std::size_t(first.width) * first.height;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *a = &first.pixels[i * 3];
        const std::uint8_t *b = &second.pixels[i * 3];
        // The luma weights are applied to the channel differences, which equals the difference of
        // the two lumas because the weighting is linear, and keeps it unrounded.
        const double difference = 0.299 * (int(a[0]) - int(b[0])) +
                                  0.587 * (int(a[1]) - int(b[1])) + 0.114 * (int(a[2]) - int(b[2]));
        squares += difference * difference;
    }
    // Identical pictures have zero error, whose logarithm is undefined, so they report infinity.
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    // The mean square is taken over pixels, not channels: a mean squared luma difference of 65.025
    // gives 10 * log10(1000) = 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

PictureDifference pictureDifference(const RgbImage &first, const RgbImage &second)
{
    checkComparable(first, second);
    std::size_t counts[256] = {};
    double squares = 0;
    double sum = 0;
    for (std::size_t i = 0; i < first.pixels.size(); ++i) {
        // The difference of two bytes lies in 0..255, so it indexes the 256-entry histogram
        // directly.
        const int difference = std::abs(int(first.pixels[i]) - int(second.pixels[i]));
        ++counts[difference];
        squares += double(difference) * difference;
        sum += difference;
    }
    const double n = double(first.pixels.size());
    PictureDifference result;
    result.psnr = squares == 0 ? std::numeric_limits<double>::infinity()
                               : 10.0 * std::log10(255.0 * 255.0 / (squares / n));
    result.meanDifference = sum / n;
    std::size_t below = 0;
    // The percentile is the smallest difference whose running count reaches 99.9% of all values.
    // With 3000 values, 2997 of them at most 2 apart, it is 2.
    for (int d = 0; d < 256; ++d) {
        below += counts[d];
        if (double(below) >= 0.999 * n) {
            result.percentile999 = d;
            break;
        }
    }
    return result;
}

} // namespace fl
