#pragma once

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
class DnnlNetwork
{
public:
    enum class Precision
    {
        F32,
        Bf16,
    };

    DnnlNetwork(std::shared_ptr<const ModelGraph> graph, Precision precision, int threads);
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

private:
    class Window;
    class Buffers;

    std::shared_ptr<const ModelGraph> m_graph;
    Precision m_precision;
    int m_threads;
    std::unique_ptr<dnnl::engine> m_engine;
    std::unique_ptr<dnnl::stream> m_stream;
    // Most recently used first.
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<Buffers> m_buffers;
    unsigned m_buffersVersion = 1;
};

} // namespace fl
