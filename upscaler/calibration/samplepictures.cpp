/*
 * Makes the pictures that int8 calibration and measurement run on. Some are synthetic frames built
 * from their arguments alone: cartoon-style ellipses with ink outlines, a test pattern, a gradient
 * and smooth coloured noise. Others are frames cut from photographs read from a folder.
 * benchmarkFrames turns photographs into frames of one size with frameFrom and makes up any
 * shortfall with generated frames. gatePictures names a photograph together with fixed synthetic
 * pictures.
 */
#include "upscaler/calibration/samplepictures.h"

#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace fl::samples {

namespace {

// Clamps to 0..255 and rounds half away from zero, so 254.5 gives 255 and -3 gives 0.
std::uint8_t level(double value)
{
    return std::uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
}

RgbImage crop(const RgbImage &source, int x0, int y0, int width, int height)
{
    RgbImage result(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(result.pixel(0, y), source.pixel(x0, y0 + y), std::size_t(width) * 3);
    return result;
}

// Shrunk to cover the size, then the middle cut out; empty when the
// photograph is smaller.
RgbImage frameFrom(const RgbImage &photo, int width, int height)
{
    // A 512x512 photograph for 320x240: scale max(0.625, 0.469) = 0.625 shrinks it to 320x320, and
    // rows 40 to 279 are kept. A scale above 1 would need enlarging.
    const double scale = std::max(double(width) / photo.width, double(height) / photo.height);
    if (scale > 1.0)
        return {};
    const int w = std::max(width, int(std::ceil(photo.width * scale)));
    const int h = std::max(height, int(std::ceil(photo.height * scale)));
    return crop(shrinkByAreaAverage(photo, w, h), (w - width) / 2, (h - height) / 2, width, height);
}

} // namespace

// Seven ellipses with random centres, radii of 10 to 35 percent of the frame and channel values 60
// to 250, over a vertical sky gradient. Later shapes cover earlier ones, and each is darkened to
// 0.85 beyond 0.6 of its radius.
RgbImage animeLikeFrame(int width, int height, unsigned seed)
{
    struct Shape
    {
        double x, y, rx, ry;
        double colour[3];
    };
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Shape> shapes;
    for (int i = 0; i < 7; ++i) {
        Shape shape{unit(random) * width,
                    unit(random) * height,
                    (0.1 + 0.25 * unit(random)) * width,
                    (0.1 + 0.25 * unit(random)) * height,
                    {60 + 190 * unit(random), 60 + 190 * unit(random), 60 + 190 * unit(random)}};
        shapes.push_back(shape);
    }
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double sky = double(y) / height;
            double colour[3] = {170 + 60 * sky, 200 + 30 * sky, 250 - 20 * sky};
            for (const Shape &shape : shapes) {
                const double d = std::hypot((x - shape.x) / shape.rx, (y - shape.y) / shape.ry);
                if (d < 1.0) {
                    const double shade = d > 0.6 ? 0.85 : 1.0;
                    for (int c = 0; c < 3; ++c)
                        colour[c] = shape.colour[c] * shade;
                }
                // An outline about 1.5 pixels wide, anti-aliased.
                const double fromEdge = std::abs(d - 1.0) * std::min(shape.rx, shape.ry);
                const double ink = std::clamp(1.6 - fromEdge, 0.0, 1.0);
                for (int c = 0; c < 3; ++c)
                    colour[c] = colour[c] * (1 - ink) + 25 * ink;
            }
            for (int c = 0; c < 3; ++c)
                image.pixel(x, y)[c] = level(colour[c]);
        }
    }
    return image;
}

// In thirds: eight full-intensity bars across the top. The middle holds, on the left, a zone plate
// whose cosine of the squared distance gives rings that get finer outward, and on the right a
// checkerboard of 2x2-pixel cells. The bottom has red and blue swapping on a 3-column period over
// a green ramp.
RgbImage testPattern(int width, int height)
{
    static const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                            {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                            {0, 0, 255},     {0, 0, 0}};
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = image.pixel(x, y);
            if (y < height / 3) {
                std::memcpy(p, bars[x * 8 / width], 3);
            } else if (y < 2 * height / 3 && x < width / 2) {
                const double dx = x - width / 4.0, dy = y - height / 2.0;
                const std::uint8_t v = level(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.02));
                p[0] = p[1] = p[2] = v;
            } else if (y < 2 * height / 3) {
                const std::uint8_t v = (x / 2 + y / 2) % 2 ? 230 : 20;
                p[0] = p[1] = p[2] = v;
            } else {
                const std::uint8_t v = x % 3 == 0 ? 0 : 255;
                p[0] = v;
                p[1] = level(255.0 * x / width);
                p[2] = std::uint8_t(255 - v);
            }
        }
    }
    return image;
}

RgbImage smoothGradient(int width, int height)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // max(1, ...) keeps a width or height of 1 from dividing by zero; blue falls from 200
            // at the top left to 50 at the bottom right.
            const double u = double(x) / std::max(1, width - 1);
            const double v = double(y) / std::max(1, height - 1);
            std::uint8_t *p = image.pixel(x, y);
            p[0] = level(30 + 190 * u);
            p[1] = level(40 + 170 * v);
            p[2] = level(200 - 75 * (u + v));
        }
    }
    return image;
}

RgbImage generatedFrame(int width, int height, int seed)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double base[3] = {0.5 + 0.3 * std::sin(5.0 * u + seed + 2.0 * v),
                                    0.5 + 0.3 * std::cos(4.0 * v - 3.0 * u * seed),
                                    0.5 + 0.25 * std::sin(9.0 * u * v + seed)};
            // A sine of x and y with large coefficients changes from pixel to pixel, adding grain
            // of up to 0.05 to the smooth seed-dependent colours.
            const double grain = 0.05 * std::sin(x * 12.9898 + y * 78.233 + seed);
            for (int c = 0; c < 3; ++c)
                image.pixel(x, y)[c] = level(255.0 * std::clamp(base[c] + grain, 0.0, 1.0));
        }
    return image;
}

std::vector<RgbImage> benchmarkFrames(const std::vector<RgbImage> &photographs, int width,
                                      int height, int count)
{
    std::vector<RgbImage> frames;
    for (const RgbImage &photo : photographs) {
        // Photographs are taken in order, skipping any too small, until `count` frames exist.
        // Generated frames with seeds 1, 2, ... fill the rest, so exactly `count` are returned.
        if (int(frames.size()) == count)
            break;
        RgbImage frame = frameFrom(photo, width, height);
        if (!frame.isEmpty())
            frames.push_back(std::move(frame));
    }
    for (int seed = 1; int(frames.size()) < count; ++seed)
        frames.push_back(generatedFrame(width, height, seed));
    return frames;
}

std::vector<NamedPicture> gatePictures(const RgbImage &photograph)
{
    // Only the smooth gradient is flagged as a gradient picture.
    return {{"photograph", photograph, false},
            {"anime-like frame", animeLikeFrame(128, 96, 7), false},
            {"test pattern", testPattern(128, 96), false},
            {"smooth gradient", smoothGradient(128, 96), true}};
}

std::vector<RgbImage> readPhotographs(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> files;
    // With an error_code, a folder that cannot be opened yields no photographs instead of an
    // exception; sorting keeps the order the same on each run.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<RgbImage> photos;
    for (const auto &file : files) {
        const std::string extension = file.extension().string();
        // Only lowercase .png and .jpg are read; a file that fails to decode is skipped.
        if (extension != ".png" && extension != ".jpg")
            continue;
        try {
            RgbImage photo = readImageFile(file);
            // Photographs, not test charts: large and in colour.
            if (photo.width >= 400 && photo.height >= 290)
                photos.push_back(std::move(photo));
        } catch (const std::exception &) {
        }
    }
    return photos;
}

} // namespace fl::samples
