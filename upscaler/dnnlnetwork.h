#pragma once

#include "upscaler/graphanalysis.h"
#include "upscaler/int8calibration.h"
#include "upscaler/modelgraph.h"
#include "upscaler/winogradkernels.h"

#include <memory>
#include <string>

namespace dnnl {
struct engine;
struct stream;
} // namespace dnnl

namespace fl {

class WinogradConvolutions;

// Runs a ModelGraph with oneDNN on windows of a fixed size. What a window
// size needs — primitives, reordered weights — is built on its first use and
// kept for the next windows of that size; all sizes share the buffers, as
// large as the largest size needs.
//
// f32 convolutions run either as oneDNN's direct ones (letting it choose
// the memory layout) or, for the 3x3 ones, by Winograd F(4x4, 3x3) with our
// transforms and oneDNN's matrix products (WinogradConvolutions), channels
// last. A PReLU that alone reads a convolution's output is applied by the
// Winograd output transform, or by a vector pass of our own after a direct
// f32 convolution (oneDNN 2.6 runs a per-channel PReLU post-op, and its
// PReLU primitive on AVX2's blocked layout, in its scalar reference code),
// or by oneDNN's PReLU in bf16 (vectorised where bf16 runs).
//
// In int8 the convolutions read 8-bit codes, channels last, as an
// Int8Calibration describes them; each one between two PReLUs writes its
// integer sums plus bias as bf16, and one pass of our own applies the PReLU
// and makes the next layer's codes. The last convolution writes f32.
class DnnlNetwork
{
public:
    enum class Precision
    {
        F32,
        Bf16,
        Int8,
    };

    enum class Convolutions
    {
        Direct,
        Winograd, // f32 only: the 3x3 layers that suit it, the rest direct
    };

    // Int8 needs `calibration`, made for this graph; the other precisions
    // ignore it.
    DnnlNetwork(std::shared_ptr<const ModelGraph> graph, Precision precision,
                Convolutions convolutions, int threads,
                std::shared_ptr<const Int8Calibration> calibration = {});
    ~DnnlNetwork();
    DnnlNetwork(const DnnlNetwork &) = delete;
    DnnlNetwork &operator=(const DnnlNetwork &) = delete;

    // Makes the window size current and returns its input: three planes of
    // height x width floats (red, green, blue) in 0..1. (originX, originY)
    // is where the window starts in the picture: Winograd's tiles are laid
    // on the picture, so a pixel is computed alike in every window.
    float *prepare(int width, int height, int originX = 0, int originY = 0);
    // Runs the current window; returns three planes of (height * scale) x
    // (width * scale) floats, valid until the next call.
    const float *run();

    Precision precision() const { return m_precision; }
    Convolutions convolutions() const { return m_convolutions; }
    // How far, in input pixels, a change of the input can change the last
    // bit of an output pixel: the receptive radius, wider where
    // convolutions run in Winograd's tiles. A window that reaches this far
    // beyond a pixel computes it exactly as any other such window does.
    int exactRadius() const;
    // The implementations the current window uses (oneDNN's names, ours
    // for our own steps), its buffers and their size.
    std::string describe() const;

private:
    class Window;
    class Buffers;

    std::shared_ptr<const ModelGraph> m_graph;
    GraphAnalysis m_analysis;
    Precision m_precision;
    Convolutions m_convolutions;
    int m_threads;
    VectorUnits m_units;
    std::shared_ptr<const Int8Calibration> m_calibration;
    std::unique_ptr<dnnl::engine> m_engine;
    std::unique_ptr<dnnl::stream> m_stream;
    std::unique_ptr<WinogradConvolutions> m_winograd;
    // Most recently used first.
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<Buffers> m_buffers;
    unsigned m_buffersVersion = 1;
};

} // namespace fl
