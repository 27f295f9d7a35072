#pragma once

#include "upscaler/int8calibration.h"
#include "upscaler/modelgraph.h"

#include <memory>
#include <string>

namespace dnnl {
struct engine;
struct stream;
} // namespace dnnl

namespace fl {

// Runs a ModelGraph with oneDNN on windows of a fixed size. Convolutions let
// oneDNN choose their memory layout; PReLU runs as a separate in-place
// primitive (oneDNN 2.6 has no fast path for PReLU fused into a
// convolution). What a window size needs — primitives, reordered weights —
// is built on its first use and kept for the next windows of that size;
// all sizes share the buffers, as large as the largest size needs.
//
// In int8 the convolutions read 8-bit codes, channels last, as an
// Int8Calibration describes them; each one between two PReLUs writes its
// integer sums plus bias as bf16, and one pass of our own applies the PReLU
// and makes the next layer's codes (oneDNN 2.6 would fall back to its
// reference code for a PReLU post-op). The last convolution writes f32.
class DnnlNetwork
{
public:
    enum class Precision
    {
        F32,
        Bf16,
        Int8,
    };

    // Int8 needs `calibration`, made for this graph; the other precisions
    // ignore it.
    DnnlNetwork(std::shared_ptr<const ModelGraph> graph, Precision precision, int threads,
                std::shared_ptr<const Int8Calibration> calibration = {});
    ~DnnlNetwork();
    DnnlNetwork(const DnnlNetwork &) = delete;
    DnnlNetwork &operator=(const DnnlNetwork &) = delete;

    // Makes the window size current and returns its input: three planes of
    // height x width floats (red, green, blue) in 0..1.
    float *prepare(int width, int height);
    // Runs the current window; returns three planes of (height * scale) x
    // (width * scale) floats, valid until the next call.
    const float *run();

    Precision precision() const { return m_precision; }
    // oneDNN's names for the implementations the current window uses.
    std::string describe() const;

    // Whether this processor computes bf16 natively (AVX-512 BF16 or newer).
    static bool hasNativeBf16();
    // Whether it has 8-bit dot products (AVX-512 VNNI or AVX-VNNI), which
    // make int8 convolutions about twice as fast as bf16 ones.
    static bool hasInt8DotProducts();

private:
    class Window;
    class Buffers;

    std::shared_ptr<const ModelGraph> m_graph;
    Precision m_precision;
    int m_threads;
    std::shared_ptr<const Int8Calibration> m_calibration;
    std::unique_ptr<dnnl::engine> m_engine;
    std::unique_ptr<dnnl::stream> m_stream;
    // Most recently used first.
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<Buffers> m_buffers;
    unsigned m_buffersVersion = 1;
};

} // namespace fl
