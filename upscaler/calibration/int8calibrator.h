#pragma once

#include "upscaler/int8calibration.h"
#include "upscaler/modelgraph.h"
#include "upscaler/rgbimage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fl {

// Works out an Int8Calibration for a network whose convolutions form one
// chain from the picture, a PReLU between each two (realesr-animevideov3),
// by running the f32 network and the int8 one side by side over a set of
// pictures, one layer at a time:
//  - each layer's input scales: per channel, the largest magnitude the f32
//    network produces there, over 127 (the picture: 1/255, exact);
//  - its weights, folded with those scales and rounded per output channel
//    so that the layer's output error on the pictures is smallest: columns
//    are rounded one after another, and the rounding error of each is
//    spread over the columns not yet rounded through the inverse of the
//    inputs' second moments (the optimal-brain-quantization method that
//    GPTQ uses); plain rounding of each weight leaves 7-14 dB more error;
//  - its bias, corrected by the mean difference the rounding leaves
//    between the two networks' outputs.
// The int8 side is simulated in f32 (codes times scales), so the errors of
// earlier layers reach the later ones as they will in the real network.
class Int8Calibrator
{
public:
    struct Options
    {
        // Pixels per picture whose 3x3 neighbourhoods enter each layer's
        // second moments (the inputs of the weight rounding).
        int samplesPerPicture = 3000;
        // Added to the diagonal of the second moments, as a share of its
        // mean, so that channels that are rarely non-zero stay invertible.
        double damping = 0.01;
        int threads = 0; // 0: one per physical core
    };

    explicit Int8Calibrator(std::shared_ptr<const ModelGraph> graph);

    // Throws UpscalerError when the graph is not such a chain or the
    // pictures are empty. `progress` gets one line per layer.
    Int8Calibration calibrate(const std::vector<RgbImage> &pictures, const Options &options,
                              const std::function<void(const std::string &)> &progress) const;

private:
    std::shared_ptr<const ModelGraph> m_graph;
};

} // namespace fl
