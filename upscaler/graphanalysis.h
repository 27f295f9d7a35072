#pragma once

#include "upscaler/modelgraph.h"

#include <map>
#include <string>
#include <vector>

namespace fl {

// What running a ModelGraph layer by layer needs to know about it, worked
// out from the graph alone: who reads each blob, which PReLU can be applied
// as the convolution before it writes, where data is wanted planar, and how
// an int8 network's convolutions chain through their PReLUs.
class GraphAnalysis
{
public:
    explicit GraphAnalysis(const ModelGraph &graph);

    // How often a blob is read; the network's output counts once more, so
    // that it stays alive to the end.
    int reads(const std::string &blob) const;
    // The layers that read a blob, in graph order (empty for the output).
    const std::vector<const ModelLayer *> &readers(const std::string &blob) const;
    // A convolution's number in graph order; -1 for any other layer.
    int convolutionIndex(const ModelLayer &layer) const;

    // The PReLU that alone reads a convolution's output, so it can be
    // applied as the convolution writes; null when there is none or the
    // output is read otherwise too (or is the network's output).
    const ModelLayer *fusablePrelu(const ModelLayer &convolution) const;
    // Whether a PReLU is the fusable one of the convolution before it.
    bool isFusedPrelu(const ModelLayer &prelu) const;
    // The blob a convolution's result ends up in: its PReLU's output when
    // it has a fusable one, else its own.
    const std::string &resultBlob(const ModelLayer &convolution) const;

    // Whether a blob reaches only convolutions (through PReLUs and splits),
    // never the network's output or a resampling layer.
    bool feedsOnlyConvolutions(const std::string &blob) const;
    // Whether everything that reads a blob works on planar data (pixel
    // shuffle, interpolation, addition, the network's output), through
    // splits.
    bool readOnlyPlanar(const std::string &blob) const;

    // int8: each PReLU sits between the convolution that makes its input
    // and the one that reads its output (convolution numbers).
    struct Int8Link
    {
        int maker = -1;
        int reader = -1;
    };
    // Throws UpscalerError naming the first PReLU that does not sit between
    // two convolutions with nothing else reading either side.
    void checkInt8Chain() const;
    Int8Link int8Link(const ModelLayer &prelu) const;

private:
    const ModelGraph &m_graph;
    std::map<std::string, std::vector<const ModelLayer *>> m_readers;
    std::map<std::string, const ModelLayer *> m_makers;
    std::map<std::string, int> m_reads;
    std::map<const ModelLayer *, int> m_convolutionIndex;
};

} // namespace fl
