#pragma once

#include "upscaler/modelgraph.h"
#include "upscaler/rgbimage.h"
#include "upscaler/tilegrid.h"
#include "upscaler/upscaleroptions.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fl {

class DnnlNetwork;

// Enlarges pictures with an ncnn model on the processor, computing what
// realesrgan-ncnn-vulkan computes: RGB scaled to 0..1, the picture mirrored
// by `borderPadding` pixels at its edges, the network, then x255, rounded
// and clamped to 0..255 (16-bit pictures: 0..65535 both ways). Large
// pictures are cut into windows whose overlap covers the network's whole
// receptive field, so the result does not depend on the cutting.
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

    // The result has the source's sample size: a 16-bit picture is read at
    // its full precision and the network's output kept at 16 bits.
    // Throws UpscalerError for an empty picture or when oneDNN fails.
    RgbImage upscale(const RgbImage &source);

    // How much of a frame's result was copied from the frame before.
    struct Reused
    {
        long long pixels = 0; // picture pixels whose result was copied
        long long of = 0;     // all pixels of the picture
    };

    // The next frame of a video: the same result as upscale(source), byte
    // for byte, but the network runs only around what differs from
    // `previousSource`; the rest is copied from `previousResult`, which must
    // be what this upscaler returned for `previousSource`. A previous frame
    // of another size, or none, means computing everything; a frame equal
    // to it as a whole is its result again.
    RgbImage upscale(const RgbImage &source, const RgbImage &previousSource,
                     const RgbImage &previousResult, Reused *reused = nullptr);

    // Implementations, windows and buffers of the last picture, for -v.
    std::string describe() const;

private:
    // Runs the network on one window of `source` (coordinates of the
    // mirrored picture) and writes the part it keeps into `result`.
    void runWindow(const RgbImage &source, const TileGrid::Span &column, const TileGrid::Span &row,
                   int windowWidth, int windowHeight, RgbImage &result);
    TileGrid planGrid(const RgbImage &source) const;

    std::shared_ptr<const ModelGraph> m_graph;
    UpscalerOptions m_options;
    int m_threads = 1;
    std::unique_ptr<DnnlNetwork> m_network;
    std::string m_precisionNote;
    std::string m_lastLayout;
    std::vector<int> m_columnsOf;
};

} // namespace fl
