#pragma once

#include "upscaler/imageio.h"
#include "upscaler/upscaleroptions.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fl {

// The command line of frameloom-upscale: realesrgan-ncnn-vulkan's options,
// so the job runner can call either tool the same way.
struct ToolArguments
{
    std::filesystem::path input;
    std::filesystem::path output;
    std::string modelName = "realesr-animevideov3";
    int scale = 4;
    std::string format = "png";
    std::filesystem::path modelsDir; // empty: models/ beside the executable
    bool verbose = false;
    // Copy the previous frame's result where a frame did not change.
    bool reuse = true;
    // -h or --help: print the usage and nothing else.
    bool help = false;
    // --isa: the largest instruction set to use (see limitInstructionSet);
    // empty: no cap.
    std::string instructionSet;
    UpscalerOptions options;

    // Throws std::invalid_argument with a message for the user (empty: only
    // the usage).
    static ToolArguments parse(const std::vector<std::string> &arguments);
    static const char *usage();
};

} // namespace fl
