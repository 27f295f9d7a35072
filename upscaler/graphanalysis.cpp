/*
 * Indexes a ModelGraph's layers once, at construction: who reads each blob and how often, which
 * layer writes it, and each convolution's position in layer order. The queries then answer from
 * these maps: whether a PReLU can be folded into the convolution before it, which layouts a blob's
 * readers accept, and whether every PReLU sits between two convolutions as int8 needs.
 */
#include "upscaler/graphanalysis.h"

#include "upscaler/upscalererror.h"

namespace fl {

GraphAnalysis::GraphAnalysis(const ModelGraph &graph) : m_graph(graph)
{
    for (const ModelLayer &layer : graph.layers()) {
        // A layer that lists the same bottom twice is recorded, and counted, twice.
        for (const std::string &bottom : layer.bottoms) {
            m_readers[bottom].push_back(&layer);
            ++m_reads[bottom];
        }
        for (const std::string &top : layer.tops)
            m_makers[top] = &layer;
        if (layer.kind == ModelLayer::Kind::Convolution) {
            // Numbers convolutions 0, 1, 2… in layer order, counting only convolutions.
            const int index = int(m_convolutionIndex.size());
            m_convolutionIndex[&layer] = index;
        }
    }
    // The network output counts as one more read, so a blob read by one layer and also returned
    // has two reads.
    ++m_reads[graph.outputBlob()];
}

int GraphAnalysis::reads(const std::string &blob) const
{
    const auto found = m_reads.find(blob);
    return found == m_reads.end() ? 0 : found->second;
}

const std::vector<const ModelLayer *> &GraphAnalysis::readers(const std::string &blob) const
{
    // Static empty list, so a reference can be returned for a blob nobody reads.
    static const std::vector<const ModelLayer *> none;
    const auto found = m_readers.find(blob);
    return found == m_readers.end() ? none : found->second;
}

int GraphAnalysis::convolutionIndex(const ModelLayer &layer) const
{
    const auto found = m_convolutionIndex.find(&layer);
    return found == m_convolutionIndex.end() ? -1 : found->second;
}

const ModelLayer *GraphAnalysis::fusablePrelu(const ModelLayer &convolution) const
{
    if (convolution.kind != ModelLayer::Kind::Convolution)
        return nullptr;
    const std::string &top = convolution.tops.front();
    const auto &after = readers(top);
    // Folding needs the PReLU to be the convolution's only reader, and the convolution's own
    // values must not be the network output.
    if (top == m_graph.outputBlob() || after.size() != 1 ||
        after.front()->kind != ModelLayer::Kind::PRelu)
        return nullptr;
    const ModelLayer &prelu = *after.front();
    // One slope for all channels or one per output channel.
    if (prelu.slopes.size() != 1 && int(prelu.slopes.size()) != convolution.outChannels)
        return nullptr;
    return &prelu;
}

bool GraphAnalysis::isFusedPrelu(const ModelLayer &prelu) const
{
    if (prelu.kind != ModelLayer::Kind::PRelu)
        return false;
    const auto maker = m_makers.find(prelu.bottoms.front());
    // True only when the layer that writes this PReLU's input would fold exactly this PReLU.
    return maker != m_makers.end() && fusablePrelu(*maker->second) == &prelu;
}

const std::string &GraphAnalysis::resultBlob(const ModelLayer &convolution) const
{
    const ModelLayer *prelu = fusablePrelu(convolution);
    // Where the convolution's result lands once a fusable PReLU is folded into it.
    return prelu ? prelu->tops.front() : convolution.tops.front();
}

bool GraphAnalysis::feedsOnlyConvolutions(const std::string &blob) const
{
    // The output blob counts as a non-convolution reader.
    if (blob == m_graph.outputBlob())
        return false;
    for (const ModelLayer *layer : readers(blob)) {
        if (layer->kind == ModelLayer::Kind::Convolution)
            continue;
        // PReLU and Split pass the blob on, so their own outputs are checked recursively; a blob
        // with no readers yields true.
        if (layer->kind == ModelLayer::Kind::PRelu || layer->kind == ModelLayer::Kind::Split) {
            for (const std::string &top : layer->tops)
                if (!feedsOnlyConvolutions(top))
                    return false;
            continue;
        }
        return false;
    }
    return true;
}

bool GraphAnalysis::readOnlyPlanar(const std::string &blob) const
{
    for (const ModelLayer *layer : readers(blob)) {
        switch (layer->kind) {
        case ModelLayer::Kind::PixelShuffle:
        case ModelLayer::Kind::InterpNearest:
        case ModelLayer::Kind::InterpBicubic:
        case ModelLayer::Kind::Add:
            continue;
        // A Split's outputs must in turn be read only by these planar kinds.
        case ModelLayer::Kind::Split:
            for (const std::string &top : layer->tops)
                if (!readOnlyPlanar(top))
                    return false;
            continue;
        case ModelLayer::Kind::Input:
        case ModelLayer::Kind::Convolution:
        case ModelLayer::Kind::PRelu:
            return false;
        }
    }
    return true;
}

void GraphAnalysis::checkInt8Chain() const
{
    // Throws at the first PReLU that breaks the chain; the link itself is discarded.
    for (const ModelLayer &layer : m_graph.layers())
        if (layer.kind == ModelLayer::Kind::PRelu)
            int8Link(layer);
}

GraphAnalysis::Int8Link GraphAnalysis::int8Link(const ModelLayer &prelu) const
{
    const auto &before = readers(prelu.bottoms.front());
    const auto &after = readers(prelu.tops.front());
    const auto maker = m_makers.find(prelu.bottoms.front());
    // The PReLU must be its input's only reader, read only by one convolution, and not produce the
    // network output.
    if (maker == m_makers.end() || maker->second->kind != ModelLayer::Kind::Convolution ||
        before.size() != 1 || after.size() != 1 ||
        after.front()->kind != ModelLayer::Kind::Convolution ||
        prelu.tops.front() == m_graph.outputBlob())
        throw UpscalerError(m_graph.source() + ": layer '" + prelu.name +
                            "' cannot run in int8: a PReLU must sit between two convolutions");
    // Indices of the convolution before and after, e.g. {2, 3}.
    return {convolutionIndex(*maker->second), convolutionIndex(*after.front())};
}

} // namespace fl
