#pragma once

#include "upscaler/modelgraph.h"
#include "upscaler/rgbimage.h"
#include "upscaler/upscaleroptions.h"

#include <filesystem>
#include <memory>
#include <string>

namespace fl {

class DnnlNetwork;

// Enlarges pictures with an ncnn model on the processor, computing what
// realesrgan-ncnn-vulkan computes: RGB scaled to 0..1, the picture mirrored
// by `borderPadding` pixels at its edges, the network, then x255, rounded
// and clamped to 0..255. Large pictures are cut into windows whose overlap
// covers the network's whole receptive field, so the result does not depend
// on the cutting.
class Upscaler
{
public:
    Upscaler(std::shared_ptr<const ModelGraph> graph, const UpscalerOptions &options = {});
    ~Upscaler();
    Upscaler(Upscaler &&) noexcept;
    Upscaler &operator=(Upscaler &&) noexcept;

    // The model files the Vulkan tool would load for `-m modelsDir -n name -s
    // scale`: NAME-xSCALE.param/.bin for realesr-animevideov3, NAME.param/.bin
    // for other names. Throws UpscalerError when they are missing, unreadable,
    // unsupported, or scale by something other than `scale`.
    static Upscaler fromModelsFolder(const std::filesystem::path &modelsDir,
                                     const std::string &modelName, int scale,
                                     const UpscalerOptions &options = {});

    // "f32", "bf16" or "int8": what the network computes in.
    std::string precisionName() const;
    // Why the precision is not the one asked for (an int8 calibration that
    // is missing, damaged or made for other weights: "int8 is not
    // available: ..."), or, for automatic precision, why it is what it is;
    // empty for f32, bf16 and int8 asked for and given.
    const std::string &precisionNote() const { return m_precisionNote; }
    // What automatic precision would choose for this graph and options, and
    // why: "int8 (its calibration measured ...)", "bf16 (no 8-bit dot
    // products (VNNI) on this processor)".
    static std::string automaticPrecision(const ModelGraph &graph, const UpscalerOptions &options);
    int threads() const { return m_threads; }
    const ModelGraph &graph() const { return *m_graph; }

    // Throws UpscalerError for an empty picture or when oneDNN fails.
    RgbImage upscale(const RgbImage &source);

    // Implementations, windows and buffers of the last picture, for -v.
    std::string describe() const;

private:
    std::shared_ptr<const ModelGraph> m_graph;
    UpscalerOptions m_options;
    int m_threads = 1;
    std::unique_ptr<DnnlNetwork> m_network;
    std::string m_precisionNote;
    std::string m_lastLayout;
};

} // namespace fl
