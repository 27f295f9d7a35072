#pragma once

#include <string>
#include <vector>

namespace fl {

// One layer of an upscaling network as read from its model files, reduced to
// the kinds this program runs.
struct ModelLayer
{
    enum class Kind
    {
        Input,
        Split,
        Convolution,
        PRelu,
        PixelShuffle,
        InterpNearest,
        InterpBicubic,
        Add,
    };

    Kind kind = Kind::Input;
    std::string type; // as written in the file, for messages
    std::string name;
    std::vector<std::string> bottoms;
    std::vector<std::string> tops;

    // Convolution: square kernel, stride 1, dilation 1, the same padding on
    // every side; weights in output-channel, input-channel, row, column order.
    int inChannels = 0;
    int outChannels = 0;
    int kernel = 0;
    int pad = 0;
    std::vector<float> weights;
    std::vector<float> bias; // empty when the layer has none

    // PReLU: one slope per channel, or a single slope for all.
    std::vector<float> slopes;

    // PixelShuffle: factor and ncnn's channel order (0: channel-major as
    // PyTorch's pixel_shuffle, 1: position-major).
    int shuffleFactor = 0;
    int shuffleMode = 0;

    // Interp: the same factor on both axes.
    float interpScale = 1.0f;
};

} // namespace fl
