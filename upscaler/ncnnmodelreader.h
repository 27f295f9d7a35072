#pragma once

#include "upscaler/modelgraph.h"

#include <filesystem>

namespace fl {

// Reads an ncnn model: the text graph (.param) and the weights (.bin) that
// belong to it. Supports the layer types of the realesr-animevideov3 files:
// Input, Split, Convolution, PReLU, PixelShuffle, Interp (nearest, bicubic)
// and BinaryOp add. Anything else, a weight file that is too short or too
// long, or a setting these layers do not support throws UpscalerError naming
// the file and the layer.
ModelGraph readNcnnModel(const std::filesystem::path &paramFile,
                         const std::filesystem::path &binFile);

} // namespace fl
