#pragma once

#include "upscaler/rgbimage.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fl::samples {

// Pictures to measure and calibrate the upscaler on, shared by the tests,
// the benchmark and frameloom-calibrate-int8 so that all three see the same
// frames. Every generator is deterministic.

// Flat colour regions with dark, anti-aliased outlines and a two-tone
// shading on a soft sky: what cel-shaded animation looks like.
RgbImage animeLikeFrame(int width, int height, unsigned seed);

// Saturated colour bars, a zone plate, a fine checkerboard and one-pixel
// stripes over a ramp: edges and frequencies up to the pixel grid.
RgbImage testPattern(int width, int height);

// Slow ramps in all three channels and no texture: where banding shows.
RgbImage smoothGradient(int width, int height);

// The benchmark's frames: photographs (from a folder of pictures, as
// readPhotographs gives them) shrunk to cover width x height and cut from
// the middle, then generated frames until there are `count`.
std::vector<RgbImage> benchmarkFrames(const std::vector<RgbImage> &photographs, int width,
                                      int height, int count);

// The colour photographs in a folder (scikit-image's sample pictures), large
// enough to cut frames from (at least 400x290), in name order; unreadable
// files are skipped.
std::vector<RgbImage> readPhotographs(const std::filesystem::path &folder);

// Soft gradients with a sine texture, for when there are no photographs.
RgbImage generatedFrame(int width, int height, int seed);

struct NamedPicture
{
    std::string name;
    RgbImage picture;
    bool gradient = false; // where banding is measured
};

// The fixed set the int8 quality gate is measured on by the tests and by
// frameloom-calibrate-int8: the given photograph (a committed crop), an
// anime-like frame, the test pattern and the smooth gradient, 128x96 each.
std::vector<NamedPicture> gatePictures(const RgbImage &photograph);

} // namespace fl::samples
