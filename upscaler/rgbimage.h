#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fl {

// An 8-bit RGB picture: rows top to bottom, each pixel R, G, B, no padding
// between rows. Frames travel through the upscaler in this form.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 3) {}

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::uint8_t *pixel(int x, int y) { return pixels.data() + (std::size_t(y) * width + x) * 3; }
    const std::uint8_t *pixel(int x, int y) const
    {
        return pixels.data() + (std::size_t(y) * width + x) * 3;
    }
};

} // namespace fl
