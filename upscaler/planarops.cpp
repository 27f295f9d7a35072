/*
 * Implements the layers that are not convolutions on planar float data: cubic tap tables built per
 * axis and size, pixel shuffle, nearest and bicubic resizing, and element-wise add. Each kernel
 * divides its output rows or elements among OpenMP threads with a static schedule, and each
 * iteration writes only its own output row or element.
 */
#include "upscaler/planarops.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fl::planar {

// Builds half-pixel-centre cubic taps. Example: source 4, output 8 gives scale 0.5; output 3 maps
// to 3.5 * 0.5 - 0.5 = 1.25, so sx = 1 and fx = 0.25, reading sources 0 to 3.
CubicTable cubicTable(int sourceSize, int outputSize)
{
    CubicTable table;
    table.offsets.resize(std::size_t(outputSize));
    table.weights.resize(std::size_t(outputSize) * 4);
    const double scale = double(sourceSize) / outputSize;
    for (int i = 0; i < outputSize; ++i) {
        float fx = float((i + 0.5) * scale - 0.5);
        int sx = int(std::floor(fx));
        fx -= float(sx);

        // Cubic with a = -0.75: w[0] uses the outer piece at distance fx + 1, while w[1] and w[2]
        // use the inner piece at distances fx and 1 - fx.
        const float a = -0.75f;
        const float fx0 = fx + 1;
        const float fx1 = fx;
        const float fx2 = 1 - fx;
        float *w = &table.weights[std::size_t(i) * 4];
        w[0] = a * fx0 * fx0 * fx0 - 5 * a * fx0 * fx0 + 8 * a * fx0 - 4 * a;
        w[1] = (a + 2) * fx1 * fx1 * fx1 - (a + 3) * fx1 * fx1 + 1;
        w[2] = (a + 2) * fx2 * fx2 * fx2 - (a + 3) * fx2 * fx2 + 1;
        // The fourth weight is the complement of the other three, not taken from the polynomial.
        w[3] = 1.f - w[0] - w[1] - w[2];

        // ncnn folds taps that fall outside the source onto the nearest
        // three inside, so a source needs at least four samples.
        if (sx <= -1) {
            // Example: with source 4 and output 8, output 0 maps to -0.25, so sx = -1 and fx =
            // 0.75. Tap 1 keeps w[3], and all other weight lands on source 0.
            sx = 1;
            w[0] = 1.f - w[3];
            w[1] = w[3];
            w[2] = 0.f;
            w[3] = 0.f;
        }
        if (sx == 0) {
            // sx = 0 would read source -1, so the window shifts to sources 0 to 3 and tap -1's
            // weight is added to source 0.
            sx = 1;
            w[0] = w[0] + w[1];
            w[1] = w[2];
            w[2] = w[3];
            w[3] = 0.f;
        }
        if (sx == sourceSize - 2) {
            // Mirror case at the far end: the out-of-range tap sourceSize folds onto sourceSize -
            // 1.
            sx = sourceSize - 3;
            w[3] = w[2] + w[3];
            w[2] = w[1];
            w[1] = w[0];
            w[0] = 0.f;
        }
        if (sx >= sourceSize - 1) {
            // Beyond the last sample: source sourceSize - 2 keeps w[0], and sourceSize - 1 takes
            // the rest.
            sx = sourceSize - 3;
            w[3] = 1.f - w[0];
            w[2] = w[0];
            w[1] = 0.f;
            w[0] = 0.f;
        }
        table.offsets[std::size_t(i)] = sx;
    }
    return table;
}

// Output row y of channel c comes from source row y / factor; i = y % factor picks the sub-row and
// j the column phase. Example, factor 2, mode 0: output channel 1, row 3 has i = 1 and reads
// source channels 6 and 7 into columns 2x and 2x + 1.
void pixelShuffle(const float *source, int channels, int height, int width, int factor, int mode,
                  float *target, int threads)
{
    const int outChannels = channels / (factor * factor);
    const int outWidth = width * factor;
    const std::size_t plane = std::size_t(height) * width;
    const std::size_t outPlane = plane * factor * factor;
    const int rows = outChannels * height * factor;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int row = 0; row < rows; ++row) {
        const int c = row / (height * factor);
        const int y = row % (height * factor);
        const int i = y % factor;
        const int sourceRow = y / factor;
        float *out = target + c * outPlane + std::size_t(y) * outWidth;
        for (int j = 0; j < factor; ++j) {
            const int q = mode == 0 ? c * factor * factor + i * factor + j
                                    : (i * factor + j) * outChannels + c;
            const float *in = source + q * plane + std::size_t(sourceRow) * width;
            for (int x = 0; x < width; ++x)
                out[x * factor + j] = in[x];
        }
    }
}

void interpNearest(const float *source, int channels, int height, int width, float scale,
                   float *target, int outHeight, int outWidth, int threads)
{
    // Column indices are computed once and shared by all rows, and both axes clamp to the last
    // sample. Example: scale 2 maps output column 5 to 5 * 0.5 = 2.5, floored to 2.
    const float step = 1.f / scale;
    std::vector<int> columns(static_cast<std::size_t>(outWidth));
    for (int x = 0; x < outWidth; ++x)
        columns[std::size_t(x)] = std::min(int(float(x) * step), width - 1);
    const int rows = channels * outHeight;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int row = 0; row < rows; ++row) {
        const int c = row / outHeight;
        const int y = row % outHeight;
        const int sy = std::min(int(float(y) * step), height - 1);
        const float *in = source + (std::size_t(c) * height + sy) * width;
        float *out = target + (std::size_t(c) * outHeight + y) * outWidth;
        for (int x = 0; x < outWidth; ++x)
            out[x] = in[columns[std::size_t(x)]];
    }
}

void interpBicubic(const float *source, int channels, int height, int width, const CubicTable &rows,
                   const CubicTable &columns, float *target, int threads)
{
    const int outHeight = int(rows.offsets.size());
    const int outWidth = int(columns.offsets.size());
    const int lines = channels * outHeight;
#pragma omp parallel num_threads(threads)
    {
        // Each thread keeps its own buffer of four horizontally filtered rows, reused for every
        // line it handles.
        std::vector<float> across(std::size_t(outWidth) * 4);
#pragma omp for schedule(static)
        for (int line = 0; line < lines; ++line) {
            const int c = line / outHeight;
            const int y = line % outHeight;
            const int sy = rows.offsets[std::size_t(y)];
            const float *plane = source + std::size_t(c) * height * width;
            // Horizontal pass over the four source rows, then the vertical sum,
            // in the order ncnn adds them.
            for (int k = 0; k < 4; ++k) {
                // cubicTable's border folding keeps sy - 1 to sy + 2 inside a source that has at
                // least four rows.
                const float *in = plane + std::size_t(sy - 1 + k) * width;
                float *out = &across[std::size_t(k) * outWidth];
                for (int x = 0; x < outWidth; ++x) {
                    const float *s = in + columns.offsets[std::size_t(x)];
                    const float *w = &columns.weights[std::size_t(x) * 4];
                    out[x] = s[-1] * w[0] + s[0] * w[1] + s[1] * w[2] + s[2] * w[3];
                }
            }
            const float *b = &rows.weights[std::size_t(y) * 4];
            float *out = target + (std::size_t(c) * outHeight + y) * outWidth;
            for (int x = 0; x < outWidth; ++x)
                out[x] = across[std::size_t(x)] * b[0] + across[std::size_t(outWidth) + x] * b[1] +
                         across[std::size_t(2 * outWidth) + x] * b[2] +
                         across[std::size_t(3 * outWidth) + x] * b[3];
        }
    }
}

void add(const float *first, const float *second, float *target, long long count, int threads)
{
#pragma omp parallel for num_threads(threads) schedule(static)
    // Element i is read before it is written, which is why target may alias first.
    for (long long i = 0; i < count; ++i)
        target[i] = first[i] + second[i];
}

} // namespace fl::planar
