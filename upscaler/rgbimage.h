#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fl {

// An RGB picture: rows top to bottom, each pixel R, G, B, no padding
// between rows. Frames travel through the upscaler in this form. Samples
// are 8 bits, or 16 bits (two bytes each, in the machine's own byte order)
// for pictures whose source has more than 8 bits, so enlarging them keeps
// their precision.
struct RgbImage
{
    int width = 0;
    int height = 0;
    int bytesPerSample = 1; // 1 or 2
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h, int sampleBytes = 1)
        : width(w), height(h), bytesPerSample(sampleBytes),
          pixels(std::size_t(w) * std::size_t(h) * 3 * std::size_t(sampleBytes))
    {
    }

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool isDeep() const { return bytesPerSample == 2; }
    std::size_t pixelBytes() const { return std::size_t(3 * bytesPerSample); }
    std::uint8_t *pixel(int x, int y)
    {
        return pixels.data() + (std::size_t(y) * width + x) * pixelBytes();
    }
    const std::uint8_t *pixel(int x, int y) const
    {
        return pixels.data() + (std::size_t(y) * width + x) * pixelBytes();
    }

    // Sample `i` (counted over the whole picture) of a 16-bit picture.
    std::uint16_t sample16(std::size_t i) const
    {
        std::uint16_t v;
        std::memcpy(&v, pixels.data() + 2 * i, 2);
        return v;
    }
    void setSample16(std::size_t i, std::uint16_t v) { std::memcpy(pixels.data() + 2 * i, &v, 2); }
};

} // namespace fl
