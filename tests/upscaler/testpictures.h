#pragma once

#include "upscaler/imageio.h"
#include "upscaler/rgbimage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace fl::testing {

// Where the build placed the tools folder's models/.
inline QString modelsDir()
{
    return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/realesrgan/models");
}

inline QString toolsDir()
{
    return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/realesrgan");
}

// The int8 quality gate's photograph, committed with the tests; empty when
// it cannot be read.
inline RgbImage gatePhotograph()
{
    try {
        return readImageFile((qEnvironmentVariable("FRAMELOOM_SOURCE_DIR") +
                              QStringLiteral("/tests/upscaler/data/chelsea-crop.png"))
                                 .toStdString());
    } catch (const std::exception &) {
        return {};
    }
}

// Pixels from a fixed pseudo-random sequence: every value 0..255 occurs,
// with saturated colours that only a correct clamp keeps right.
inline RgbImage noisePicture(int width, int height, std::uint32_t seed)
{
    RgbImage image(width, height);
    std::uint32_t state = seed;
    for (auto &value : image.pixels) {
        state = state * 1664525u + 1013904223u;
        value = std::uint8_t(state >> 24);
    }
    return image;
}

// A picture that looks photographed: soft gradients, a few blurred shapes
// and fine texture, kept within 16..235 so that no channel of a correct
// result sits near 0 or 255.
inline RgbImage naturalPicture(int width, int height)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            double r = 0.45 + 0.25 * std::sin(3.1 * u + 1.3 * v) + 0.08 * std::sin(17.0 * u * v);
            double g = 0.50 + 0.20 * std::cos(2.3 * v - 1.7 * u) + 0.06 * std::sin(23.0 * u);
            double b = 0.40 + 0.22 * std::sin(1.9 * u * u + 2.9 * v);
            // A soft-edged disc and a bar, like objects in a scene.
            const double disc = std::hypot(u - 0.35, v - 0.55);
            const double edge = 1.0 / (1.0 + std::exp((disc - 0.22) * 40.0));
            r += 0.25 * edge;
            g -= 0.15 * edge;
            const double bar = 1.0 / (1.0 + std::exp((std::abs(u - 0.75) - 0.06) * 60.0));
            b += 0.2 * bar;
            const double grain = 0.03 * std::sin(x * 12.9898 + y * 78.233);
            double channels[3] = {r + grain, g + grain, b - grain};
            for (int c = 0; c < 3; ++c) {
                const double value = 16.0 + 219.0 * std::clamp(channels[c], 0.0, 1.0);
                image.pixel(x, y)[c] = std::uint8_t(std::lround(value));
            }
        }
    }
    return image;
}

// naturalPicture in 16-bit samples: each its 8-bit value times 257 (the
// same value on the 0..65535 scale), plus, with `ripple`, detail below an
// 8-bit level (up to 255 more).
inline RgbImage deepNaturalPicture(int width, int height, bool ripple = true)
{
    const RgbImage eight = naturalPicture(width, height);
    RgbImage deep(width, height, 2);
    for (std::size_t i = 0; i < eight.pixels.size(); ++i) {
        const std::size_t pixel = i / 3;
        const unsigned fine = ripple ? unsigned((pixel * 37 + i % 3 * 91) % 256) : 0u;
        deep.setSample16(i, std::uint16_t(eight.pixels[i] * 257u + fine));
    }
    return deep;
}

inline int largestDifference(const RgbImage &a, const RgbImage &b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return largest;
}

// Share of values that differ at all: a rounding that truncates stays within
// 1 everywhere but moves about half of them.
inline double differingShare(const RgbImage &a, const RgbImage &b)
{
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        differing += a.pixels[i] != b.pixels[i];
    return double(differing) / double(a.pixels.size());
}

} // namespace fl::testing
