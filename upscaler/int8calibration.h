#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fl {

class ModelGraph;

// What running a network's convolutions in int8 needs besides the model
// files, worked out once on a fixed set of pictures by
// frameloom-calibrate-int8 and shipped beside frameloom-upscale.
//
// Every convolution reads 8-bit codes: input channel c holds the value
// inputScales[c] * code, codes 0..255 for the picture (which is exactly
// k / 255) and -128..127 after a PReLU, which leaves negatives. Its weights
// are folded with those scales and rounded per output channel:
// weight[o][c][y][x] * inputScales[c] ~ weightScales[o] * levels[o][c][y][x].
// The rounding is chosen to keep each layer's output close to the f32
// network's on the calibration pictures, so the levels are stored; the file
// keeps them as differences from plain rounding, which it can only rebuild
// from the weights it was made for: the model's fingerprint ties the two.
struct Int8Calibration
{
    struct Layer
    {
        bool signedInput = true;
        std::vector<float> inputScales;  // one per input channel
        std::vector<float> weightScales; // one per output channel
        std::vector<std::int8_t> levels; // output, input, row, column order
        std::vector<float> bias;         // the model's, corrected for the rounding's mean error
    };

    // How far the int8 network's pictures stay from the f32 network's,
    // measured by the calibration program on the benchmark's frames and a
    // fixed set (photograph, anime-like frame, test pattern, smooth
    // gradient): the worst picture's PSNR over all channels, the largest
    // mean absolute difference of a picture, in levels of 255, and the
    // 99.9th percentile of the differences on the smooth gradient.
    struct Quality
    {
        double worstPsnr = 0;
        double worstMeanDifference = 255;
        double gradientDifference = 255;
        std::string worstPicture;
    };

    std::uint64_t modelFingerprint = 0;
    std::vector<Layer> layers; // one per convolution, in the graph's order
    Quality quality;

    // int8 pictures count as nearly exact: worst PSNR >= `psnr`, no picture
    // more than one level off on average, no banding on the gradient (99.9 %
    // of its values within four levels).
    bool meetsQualityGate(double psnr = 40.0) const;
    // Whether automatic precision may choose int8: the gate with a margin.
    bool allowsAutomatic() const { return meetsQualityGate(42.0); }

    // The weights, shapes and slopes of the graph's convolutions and PReLUs
    // (not its interpolations: the x2, x3 and x4 files share one).
    static std::uint64_t fingerprint(const ModelGraph &graph);

    // Plain rounding of a folded weight, what the file's differences are
    // counted from: the same computation when writing and reading.
    static std::int8_t plainLevel(float weight, float inputScale, float weightScale);

    // Reads a file written for `graph`. Throws UpscalerError naming the file
    // when it cannot be read, is damaged (checksum, sizes, values), has an
    // unknown version, or was made for other weights.
    static Int8Calibration read(const std::filesystem::path &file, const ModelGraph &graph);
    // Writes it (temporary name, then rename); throws UpscalerError.
    void write(const std::filesystem::path &file, const ModelGraph &graph) const;

    // Throws UpscalerError (mentioning `where`) unless the layers match the
    // graph's convolutions in number and shape and every scale is a
    // positive finite number.
    void checkFits(const ModelGraph &graph, const std::string &where) const;
};

} // namespace fl
