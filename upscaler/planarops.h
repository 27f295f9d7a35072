#pragma once

#include <vector>

namespace fl {

// The network's layers that are not convolutions, on planar float data
// (channel after channel, each row after row), with ncnn's exact semantics:
// the output must match what realesrgan-ncnn-vulkan computes.
namespace planar {

// ncnn's bicubic sampling positions and weights for one axis: output i reads
// source positions offsets[i] - 1 .. offsets[i] + 2 with weights[4i .. 4i+3].
struct CubicTable
{
    std::vector<int> offsets;
    std::vector<float> weights;
};

CubicTable cubicTable(int sourceSize, int outputSize);

// Output channel c, row y*f + i, column x*f + j takes input channel
// c*f*f + i*f + j (mode 0) or (i*f + j)*channels_out + c (mode 1).
void pixelShuffle(const float *source, int channels, int height, int width, int factor, int mode,
                  float *target, int threads);

// Nearest neighbour to outHeight x outWidth: source index floor(i / scale).
void interpNearest(const float *source, int channels, int height, int width, float scale,
                   float *target, int outHeight, int outWidth, int threads);

// Bicubic (A = -0.75) with half-pixel centres, ncnn's border handling.
void interpBicubic(const float *source, int channels, int height, int width, const CubicTable &rows,
                   const CubicTable &columns, float *target, int threads);

// target = first + second; target may be first.
void add(const float *first, const float *second, float *target, long long count, int threads);

} // namespace planar
} // namespace fl
