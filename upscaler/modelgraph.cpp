/*
 * Validates a layer list at construction by simulating it blob by blob. Each layer's inputs must
 * already exist, and each produced blob gets a channel count and a size relative to the input. The
 * same pass sums convolution FLOPs per input pixel and clears m_samplesAlikeInEveryWindow for an
 * interpolation whose scale is not a power of two, or whose input or output size is not whole. The
 * output blob is then chosen and checked for three channels and a whole scale. receptiveRadius
 * repeats a lighter walk that relies on the order checked here.
 */
#include "upscaler/modelgraph.h"

#include "upscaler/upscalererror.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace fl {

namespace {

struct BlobShape
{
    int channels = 0;
    double scale = 1.0; // size relative to the network's input
};

// How far a convolution looks, in its input's pixels: its kernel's radius.
int kernelReach(const ModelLayer &convolution)
{
    // Takes the larger side: a 3x3 kernel with pad 1 reaches 1, and a 5x5 kernel with pad 0
    // reaches 4.
    return std::max(convolution.pad, convolution.kernel - 1 - convolution.pad);
}

} // namespace

ModelGraph::ModelGraph(std::vector<ModelLayer> layers, std::string source)
    : m_layers(std::move(layers)), m_source(std::move(source))
{
    auto fail = [this](const ModelLayer &layer, const std::string &what) {
        throw UpscalerError(m_source + ": layer '" + layer.name + "' (" + layer.type +
                            "): " + what);
    };

    std::map<std::string, BlobShape> blobs;
    std::map<std::string, int> uses;
    // Every bottom must be made by an earlier layer, so one pass in list order is enough.
    for (const ModelLayer &layer : m_layers) {
        std::vector<BlobShape> in;
        for (const std::string &bottom : layer.bottoms) {
            const auto it = blobs.find(bottom);
            if (it == blobs.end())
                fail(layer, "uses blob '" + bottom + "' before any layer makes it");
            in.push_back(it->second);
            // A blob that no layer reads becomes a candidate for the output below.
            ++uses[bottom];
        }
        // Input takes no inputs, Add takes two, and every other kind takes one.
        const std::size_t expectedInputs = layer.kind == ModelLayer::Kind::Input ? 0
                                           : layer.kind == ModelLayer::Kind::Add ? 2
                                                                                 : 1;
        if (in.size() != expectedInputs)
            fail(layer, "expects " + std::to_string(expectedInputs) + " input blob(s), has " +
                            std::to_string(in.size()));
        // Only a Split may make several blobs; the next check catches a Split that makes none.
        if (layer.kind != ModelLayer::Kind::Split && layer.tops.size() != 1)
            fail(layer, "expects one output blob");
        if (layer.tops.empty())
            fail(layer, "has no output blob");

        BlobShape out;
        switch (layer.kind) {
        case ModelLayer::Kind::Input:
            if (!m_inputBlob.empty())
                fail(layer, "is a second input; only one picture goes in");
            m_inputBlob = layer.tops.front();
            out.channels = 3;
            break;
        case ModelLayer::Kind::Split:
            out = in[0];
            break;
        case ModelLayer::Kind::Convolution:
            if (layer.inChannels != in[0].channels)
                fail(layer, "expects " + std::to_string(layer.inChannels) +
                                " input channels, gets " + std::to_string(in[0].channels));
            out = in[0];
            out.channels = layer.outChannels;
            // Two operations per weight per output pixel, scaled by the pixel count relative to
            // the input. For example, a 64-to-64 3x3 convolution after a x2 shuffle adds
            // 2*64*64*9*4 = 294912.
            m_flopsPerInputPixel += 2.0 * layer.inChannels * layer.outChannels * layer.kernel *
                                    layer.kernel * in[0].scale * in[0].scale;
            break;
        case ModelLayer::Kind::PRelu:
            // Either one slope shared by all channels or one slope per channel.
            if (layer.slopes.size() != 1 && int(layer.slopes.size()) != in[0].channels)
                fail(layer, "has " + std::to_string(layer.slopes.size()) + " slopes for " +
                                std::to_string(in[0].channels) + " channels");
            out = in[0];
            break;
        case ModelLayer::Kind::PixelShuffle: {
            const int square = layer.shuffleFactor * layer.shuffleFactor;
            if (in[0].channels % square != 0)
                fail(layer, "cannot shuffle " + std::to_string(in[0].channels) +
                                " channels by a factor of " + std::to_string(layer.shuffleFactor));
            out = in[0];
            out.channels /= square;
            // For example, 12 channels shuffled by 2 become 3 channels at twice the size.
            out.scale *= layer.shuffleFactor;
            break;
        }
        case ModelLayer::Kind::InterpNearest:
        case ModelLayer::Kind::InterpBicubic: {
            out = in[0];
            out.scale *= layer.interpScale;
            int exponent = 0;
            // frexp gives a mantissa of exactly 0.5 only for powers of two, so 2 and 4 pass and 3
            // does not.
            const bool powerOfTwo = std::frexp(double(layer.interpScale), &exponent) == 0.5;
            const auto whole = [](double scale) { return scale == std::round(scale); };
            if (!powerOfTwo || !whole(in[0].scale) || !whole(out.scale))
                m_samplesAlikeInEveryWindow = false;
            break;
        }
        case ModelLayer::Kind::Add:
            // Scales are products of doubles, so they are compared with a tolerance.
            if (in[0].channels != in[1].channels || std::abs(in[0].scale - in[1].scale) > 1e-9)
                fail(layer, "adds blobs of different shapes");
            out = in[0];
            break;
        }
        for (const std::string &top : layer.tops) {
            if (blobs.count(top))
                fail(layer, "makes blob '" + top + "' a second time");
            blobs[top] = out;
        }
    }
    if (m_inputBlob.empty())
        throw UpscalerError(m_source + ": the network has no Input layer");

    // ncnn's tools take the blob named "output"; a file without one must
    // leave exactly one blob unused.
    if (blobs.count("output")) {
        m_outputBlob = "output";
    } else {
        std::vector<std::string> unused;
        for (const auto &entry : blobs)
            if (!uses.count(entry.first))
                unused.push_back(entry.first);
        // With no blob named output, zero or several unread blobs leave the choice ambiguous.
        if (unused.size() != 1)
            throw UpscalerError(m_source + ": cannot tell which blob is the network's output");
        m_outputBlob = unused.front();
    }
    const BlobShape &result = blobs[m_outputBlob];
    if (result.channels != 3)
        throw UpscalerError(m_source + ": the output has " + std::to_string(result.channels) +
                            " channels, not three colours");
    const double rounded = std::round(result.scale);
    // The tolerance absorbs rounding from repeated scale products, and a result below 1 would mean
    // the network shrinks the picture.
    if (rounded < 1 || std::abs(result.scale - rounded) > 1e-6)
        throw UpscalerError(m_source + ": the network scales by " + std::to_string(result.scale) +
                            ", not a whole number");
    m_outputScale = int(rounded);
    // This runs last because receptiveRadius reads m_outputBlob.
    m_receptiveRadius = receptiveRadius(kernelReach);
}

// Returns how many input pixels an output pixel depends on, rounded up, with the reach of each
// convolution supplied by the caller; the constructor passes kernelReach.
int ModelGraph::receptiveRadius(
    const std::function<int(const ModelLayer &)> &convolutionReach) const
{
    // Per blob: its size relative to the input and how far, in input
    // pixels, its pixels look.
    std::map<std::string, std::pair<double, double>> blobs;
    for (const ModelLayer &layer : m_layers) {
        // at throws on an unknown blob, but the constructor has already made sure that every
        // bottom exists.
        const auto in = [&](std::size_t i) { return blobs.at(layer.bottoms[i]); };
        std::pair<double, double> out{1.0, 0.0};
        switch (layer.kind) {
        case ModelLayer::Kind::Input:
            break;
        case ModelLayer::Kind::Split:
        case ModelLayer::Kind::PRelu:
            out = in(0);
            break;
        case ModelLayer::Kind::Convolution:
            out = in(0);
            // A reach counted in this blob's pixels becomes input pixels after dividing by the
            // blob's scale; for example, reach 1 at scale 2 adds 0.5.
            out.second += double(convolutionReach(layer)) / out.first;
            break;
        case ModelLayer::Kind::PixelShuffle:
            out = in(0);
            out.first *= layer.shuffleFactor;
            break;
        case ModelLayer::Kind::InterpNearest:
        case ModelLayer::Kind::InterpBicubic: {
            out = in(0);
            // Nearest looks at one source pixel; bicubic at two on each side
            // of the source position, which itself sits up to half a source
            // step away from the output pixel's centre.
            const double taps =
                layer.kind == ModelLayer::Kind::InterpNearest ? 1.0 : 2.5 + 0.5 / layer.interpScale;
            out.second += taps / out.first;
            out.first *= layer.interpScale;
            break;
        }
        case ModelLayer::Kind::Add:
            out = in(0);
            // The sum reaches as far as its farther input.
            out.second = std::max(in(0).second, in(1).second);
            break;
        }
        for (const std::string &top : layer.tops)
            blobs[top] = out;
    }
    // Subtracting a tiny amount keeps a value like 3.0000000001 from rounding up to 4.
    return int(std::ceil(blobs.at(m_outputBlob).second - 1e-9));
}

} // namespace fl
