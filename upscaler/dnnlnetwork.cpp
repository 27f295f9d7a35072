#include "upscaler/dnnlnetwork.h"

#include "platform/native/alignedmemory.h"
#include "upscaler/computethreads.h"
#include "upscaler/int8activation.h"
#include "upscaler/planarops.h"
#include "upscaler/upscalererror.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

namespace fl {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

struct AlignedFree
{
    void operator()(void *p) const { freeAligned(p); }
};

std::unique_ptr<char, AlignedFree> alignedBuffer(std::size_t bytes)
{
    // Large pages where the system gives them on request: the activations of
    // a window are tens of megabytes, read nine times per convolution, and
    // with small pages their first touch alone costs as much as a layer.
    const std::size_t alignment = 2 << 20;
    bytes = (std::max<std::size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
    void *p = allocateAligned(bytes, alignment);
    if (!p)
        throw UpscalerError("out of memory for a " + std::to_string(bytes >> 20) +
                            " MB buffer of the network");
    return std::unique_ptr<char, AlignedFree>(static_cast<char *>(p));
}

memory::desc planarDesc(int channels, int height, int width)
{
    return memory::desc({1, channels, height, width}, Type::f32, Tag::nchw);
}

// Window sizes kept built: the frames of a video that change only in places
// need windows of many sizes around those places, and of some again and
// again. They share their buffers, so each costs only its primitives and
// its copy of the weights.
constexpr std::size_t kWindowsKept = 8;

} // namespace

// The activations' buffers, one per slot, shared by all windows: one window
// runs at a time, so windows of any number of sizes need buffers only as
// large as the largest's, and a new window size touches no new memory.
class DnnlNetwork::Buffers
{
public:
    // Makes slot i hold at least sizes[i] bytes; true when a buffer moved.
    bool fit(const std::vector<std::size_t> &sizes)
    {
        bool moved = false;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (i == m_sizes.size()) {
                m_sizes.push_back(0);
                m_slots.emplace_back();
            }
            if (m_sizes[i] >= sizes[i])
                continue;
            // The old buffer goes first, so the two are never held at once.
            m_slots[i].reset();
            m_slots[i] = alignedBuffer(sizes[i]);
            m_sizes[i] = sizes[i];
            moved = true;
        }
        return moved;
    }

    char *slot(std::size_t i) const { return m_slots[i].get(); }

private:
    std::vector<std::unique_ptr<char, AlignedFree>> m_slots;
    std::vector<std::size_t> m_sizes;
};

class DnnlNetwork::Window
{
public:
    Window(const ModelGraph &graph, Precision precision, const Int8Calibration *calibration,
           int threads, dnnl::engine &engine, dnnl::stream &stream, int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<std::size_t> &slotSizes() const { return m_slotSizes; }
    // Points the window's values at the shared buffers, unless they have not
    // moved since it last did (`version` counts their moves).
    void bind(const Buffers &buffers, unsigned version);
    float *input() { return data(m_inputValue); }
    const float *run(dnnl::stream &stream);
    std::string describe() const;

private:
    struct Value
    {
        memory::desc desc;
        int slot = -1;
        int remaining = 0; // uses still to come
    };

    enum class StepKind
    {
        Primitive,
        Shuffle,
        Nearest,
        Bicubic,
        Add,
        Int8Activation,
    };

    struct Step
    {
        StepKind kind = StepKind::Primitive;
        dnnl::primitive primitive;
        std::string implementation;
        int source = -1;
        int second = -1;
        int target = -1;
        int sourceArg = DNNL_ARG_SRC;
        memory weights;
        memory bias;
        const ModelLayer *layer = nullptr;
        planar::CubicTable rows;
        planar::CubicTable columns;
        std::vector<float> slopes;  // Int8Activation: one per channel
        std::vector<float> factors; // Int8Activation: one per channel
    };

    int newValue(const memory::desc &desc);
    int newValueInPlaceOf(int value, const memory::desc &desc);
    void use(int value);
    int planar(int value);
    float *data(int value) { return static_cast<float *>(m_memories[value].get_data_handle()); }
    bool feedsOnlyConvolutions(const std::string &blob) const;
    // Adds an int8 convolution reading `input` (made into its codes first
    // when it holds something else, i.e. the picture); its output is the
    // last step's target.
    void addInt8Convolution(const ModelLayer &layer, const Int8Calibration::Layer &quantized,
                            int input, bool feedsPrelu, dnnl::stream &stream);

    // Layers of the same shape share one primitive (the weights are
    // arguments, not part of it): creating oneDNN's convolutions is the slow
    // part of preparing a window, and 16 of the 18 are alike.
    struct ConvolutionKey
    {
        memory::desc source;
        memory::desc weights;
        memory::desc target;
        bool bias;
        int pad;
        std::vector<float> outputScales; // int8 layers that write f32
    };
    std::vector<std::pair<ConvolutionKey, dnnl::convolution_forward::primitive_desc>>
        m_convolutions;
    std::vector<std::pair<ConvolutionKey, dnnl::primitive>> m_convolutionPrimitives;
    struct CachedPrelu
    {
        memory::desc data;
        memory::desc slopes;
        dnnl::primitive primitive;
        std::string implementation;
    };
    std::vector<CachedPrelu> m_prelus;

    const ModelGraph &m_graph;
    int m_threads;
    int m_width;
    int m_height;
    dnnl::engine &m_engine;
    std::vector<Value> m_values;
    std::vector<std::size_t> m_slotSizes;
    std::vector<int> m_slotHolders;
    std::vector<Step> m_steps;
    std::vector<memory> m_memories;
    unsigned m_boundVersion = 0;
    int m_inputValue = -1;
    int m_outputValue = -1;
};

int DnnlNetwork::Window::newValue(const memory::desc &desc)
{
    // The smallest free slot that is big enough, else the biggest free one
    // made bigger, else a new one: along a chain of convolutions two slots
    // take turns.
    const std::size_t size = desc.get_size();
    int chosen = -1;
    for (int slot = 0; slot < int(m_slotSizes.size()); ++slot) {
        if (m_slotHolders[slot] != 0)
            continue;
        if (chosen < 0) {
            chosen = slot;
            continue;
        }
        const bool fits = m_slotSizes[slot] >= size;
        const bool chosenFits = m_slotSizes[chosen] >= size;
        if ((fits && (!chosenFits || m_slotSizes[slot] < m_slotSizes[chosen])) ||
            (!fits && !chosenFits && m_slotSizes[slot] > m_slotSizes[chosen]))
            chosen = slot;
    }
    if (chosen < 0) {
        chosen = int(m_slotSizes.size());
        m_slotSizes.push_back(0);
        m_slotHolders.push_back(0);
    }
    m_slotSizes[chosen] = std::max(m_slotSizes[chosen], size);
    ++m_slotHolders[chosen];
    m_values.push_back({desc, chosen, 0});
    return int(m_values.size()) - 1;
}

int DnnlNetwork::Window::newValueInPlaceOf(int value, const memory::desc &desc)
{
    const int slot = m_values[value].slot;
    ++m_slotHolders[slot];
    m_values.push_back({desc, slot, 0});
    return int(m_values.size()) - 1;
}

void DnnlNetwork::Window::use(int value)
{
    if (--m_values[value].remaining == 0)
        --m_slotHolders[m_values[value].slot];
}

// The same data as planar floats, reordered when oneDNN keeps it otherwise.
int DnnlNetwork::Window::planar(int value)
{
    const memory::dims dims = m_values[value].desc.dims();
    const memory::desc wanted = planarDesc(int(dims[1]), int(dims[2]), int(dims[3]));
    if (m_values[value].desc == wanted)
        return value;
    const int target = newValue(wanted);
    Step step;
    dnnl::reorder::primitive_desc pd(m_engine, m_values[value].desc, m_engine, wanted);
    step.primitive = dnnl::reorder(pd);
    step.implementation = std::string("reorder:") + pd.impl_info_str();
    step.source = value;
    step.target = target;
    m_steps.push_back(std::move(step));
    return target;
}

bool DnnlNetwork::Window::feedsOnlyConvolutions(const std::string &blob) const
{
    if (blob == m_graph.outputBlob())
        return false;
    for (const ModelLayer &layer : m_graph.layers()) {
        if (std::find(layer.bottoms.begin(), layer.bottoms.end(), blob) == layer.bottoms.end())
            continue;
        if (layer.kind == ModelLayer::Kind::Convolution)
            continue;
        if (layer.kind == ModelLayer::Kind::PRelu || layer.kind == ModelLayer::Kind::Split) {
            for (const std::string &top : layer.tops)
                if (!feedsOnlyConvolutions(top))
                    return false;
            continue;
        }
        return false;
    }
    return true;
}

void DnnlNetwork::Window::addInt8Convolution(const ModelLayer &layer,
                                             const Int8Calibration::Layer &quantized, int input,
                                             bool feedsPrelu, dnnl::stream &stream)
{
    const memory::dims dims = m_values[input].desc.dims();
    const memory::desc codes({1, layer.inChannels, dims[2], dims[3]},
                             quantized.signedInput ? Type::s8 : Type::u8, Tag::nhwc);
    if (!(m_values[input].desc == codes)) {
        // The picture's values are k / 255: with the input scale 1/255 its
        // codes are exact.
        std::vector<float> inverse;
        for (float scale : quantized.inputScales)
            inverse.push_back(1.f / scale);
        dnnl::primitive_attr attr;
        attr.set_output_scales(1 << 1, inverse);
        const int reordered = newValue(codes);
        Step step;
        dnnl::reorder::primitive_desc rpd(m_engine, m_values[input].desc, m_engine, codes, attr);
        step.primitive = dnnl::reorder(rpd);
        step.implementation = std::string("reorder:") + rpd.impl_info_str();
        step.source = input;
        step.target = reordered;
        m_steps.push_back(std::move(step));
        m_values[reordered].remaining = 1;
        use(input);
        input = reordered;
    }

    const memory::desc weights({layer.outChannels, layer.inChannels, layer.kernel, layer.kernel},
                               Type::s8, Tag::any);
    // Before a PReLU the output stays in units of the weight scale, so every
    // layer of a shape shares one primitive and the activation step applies
    // the scales; the network's last convolution writes real values.
    const memory::desc target({1, layer.outChannels, dims[2], dims[3]},
                              feedsPrelu ? Type::bf16 : Type::f32,
                              feedsPrelu ? Tag::nhwc : Tag::any);
    const ConvolutionKey key{codes,     weights,
                             target,    true,
                             layer.pad, feedsPrelu ? std::vector<float>{} : quantized.weightScales};
    auto cached =
        std::find_if(m_convolutions.begin(), m_convolutions.end(), [&key](const auto &entry) {
            return entry.first.source == key.source && entry.first.weights == key.weights &&
                   entry.first.target == key.target && entry.first.bias == key.bias &&
                   entry.first.pad == key.pad && entry.first.outputScales == key.outputScales;
        });
    if (cached == m_convolutions.end()) {
        dnnl::primitive_attr attr;
        if (!key.outputScales.empty())
            attr.set_output_scales(1 << 1, key.outputScales);
        const memory::desc bias({layer.outChannels}, Type::f32, Tag::x);
        const memory::dims strides{1, 1};
        const memory::dims padding{layer.pad, layer.pad};
        dnnl::convolution_forward::primitive_desc created(
            dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                            dnnl::algorithm::convolution_direct, codes, weights,
                                            bias, target, strides, padding, padding),
            attr, m_engine);
        m_convolutions.emplace_back(key, created);
        m_convolutionPrimitives.emplace_back(key, dnnl::convolution_forward(created));
        cached = m_convolutions.end() - 1;
    }
    const dnnl::convolution_forward::primitive_desc &pd = cached->second;

    Step step;
    step.primitive = m_convolutionPrimitives[std::size_t(cached - m_convolutions.begin())].second;
    step.implementation = std::string("convolution:") + pd.impl_info_str();
    step.source = input;
    memory plain(
        {{layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, Type::s8, Tag::oihw},
        m_engine, const_cast<std::int8_t *>(quantized.levels.data()));
    step.weights = memory(pd.weights_desc(), m_engine);
    dnnl::reorder(plain, step.weights).execute(stream, plain, step.weights);
    // oneDNN adds the bias to the integer sums, before the output scale.
    step.bias = memory(pd.bias_desc(), m_engine);
    auto *bias = static_cast<float *>(step.bias.get_data_handle());
    for (int o = 0; o < layer.outChannels; ++o)
        bias[o] = quantized.bias[std::size_t(o)] / quantized.weightScales[std::size_t(o)];
    step.target = newValue(pd.dst_desc());
    use(input);
    m_steps.push_back(std::move(step));
}

DnnlNetwork::Window::Window(const ModelGraph &graph, Precision precision,
                            const Int8Calibration *calibration, int threads, dnnl::engine &engine,
                            dnnl::stream &stream, int width, int height)
    : m_graph(graph), m_threads(threads), m_width(width), m_height(height), m_engine(engine)
{
    const Type activationType = precision == Precision::Bf16 ? Type::bf16 : Type::f32;
    const bool int8 = precision == Precision::Int8;

    // int8: which calibration layer each convolution is, which convolution
    // made each blob, and which one reads each PReLU's output. The int8 step
    // between convolutions stands for the PReLU, so every PReLU must sit
    // between two of them.
    std::map<const ModelLayer *, int> convolutionIndex;
    std::map<std::string, int> madeByConvolution;
    std::map<std::string, int> readByConvolution;
    std::set<std::string> readByPrelu;
    if (int8) {
        std::map<std::string, std::vector<const ModelLayer *>> readers;
        for (const ModelLayer &layer : graph.layers()) {
            for (const std::string &bottom : layer.bottoms)
                readers[bottom].push_back(&layer);
            if (layer.kind == ModelLayer::Kind::Convolution) {
                const int index = int(convolutionIndex.size());
                convolutionIndex[&layer] = index;
            }
        }
        for (const ModelLayer &layer : graph.layers()) {
            if (layer.kind != ModelLayer::Kind::PRelu)
                continue;
            const auto &before = readers[layer.bottoms.front()];
            const auto &after = readers[layer.tops.front()];
            const auto maker = std::find_if(
                graph.layers().begin(), graph.layers().end(), [&](const ModelLayer &candidate) {
                    return candidate.tops.front() == layer.bottoms.front();
                });
            if (maker == graph.layers().end() || maker->kind != ModelLayer::Kind::Convolution ||
                before.size() != 1 || after.size() != 1 ||
                after.front()->kind != ModelLayer::Kind::Convolution ||
                layer.tops.front() == graph.outputBlob())
                throw UpscalerError(graph.source() + ": layer '" + layer.name +
                                    "' cannot run in int8: a PReLU must sit between two "
                                    "convolutions");
            readByPrelu.insert(layer.bottoms.front());
            readByConvolution[layer.tops.front()] = convolutionIndex.at(after.front());
        }
    }

    // How often each blob is read; the network's output counts once more so
    // that it stays alive to the end.
    std::map<std::string, int> reads;
    for (const ModelLayer &layer : graph.layers())
        for (const std::string &bottom : layer.bottoms)
            ++reads[bottom];
    ++reads[graph.outputBlob()];

    std::map<std::string, int> blobValue;
    auto define = [&](const std::string &blob, int value) {
        blobValue[blob] = value;
        m_values[value].remaining += reads[blob];
        if (m_values[value].remaining == 0) // made but never read
            --m_slotHolders[m_values[value].slot];
    };

    for (const ModelLayer &layer : graph.layers()) {
        std::vector<int> in;
        for (const std::string &bottom : layer.bottoms)
            in.push_back(blobValue.at(bottom));

        switch (layer.kind) {
        case ModelLayer::Kind::Input:
            m_inputValue = newValue(planarDesc(3, height, width));
            define(layer.tops.front(), m_inputValue);
            break;

        case ModelLayer::Kind::Split:
            for (const std::string &top : layer.tops) {
                blobValue[top] = in[0];
                m_values[in[0]].remaining += reads[top];
            }
            use(in[0]);
            break;

        case ModelLayer::Kind::Convolution: {
            if (int8) {
                const int index = convolutionIndex.at(&layer);
                addInt8Convolution(layer, calibration->layers[std::size_t(index)], in[0],
                                   readByPrelu.count(layer.tops.front()) != 0, stream);
                madeByConvolution[layer.tops.front()] = index;
                define(layer.tops.front(), m_steps.back().target);
                break;
            }
            const memory::dims dims = m_values[in[0]].desc.dims();
            const Type outputType =
                precision == Precision::Bf16 && feedsOnlyConvolutions(layer.tops.front())
                    ? Type::bf16
                    : Type::f32;
            const memory::desc source({1, layer.inChannels, dims[2], dims[3]}, activationType,
                                      Tag::any);
            const memory::desc weights(
                {layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, activationType,
                Tag::any);
            const memory::desc target({1, layer.outChannels, dims[2], dims[3]}, outputType,
                                      Tag::any);
            const memory::dims strides{1, 1};
            const memory::dims padding{layer.pad, layer.pad};
            const ConvolutionKey key{source, weights, target, !layer.bias.empty(), layer.pad, {}};
            auto sameKey = [&key](const auto &entry) {
                return entry.first.source == key.source && entry.first.weights == key.weights &&
                       entry.first.target == key.target && entry.first.bias == key.bias &&
                       entry.first.pad == key.pad && entry.first.outputScales == key.outputScales;
            };
            auto cached = std::find_if(m_convolutions.begin(), m_convolutions.end(), sameKey);
            if (cached == m_convolutions.end()) {
                dnnl::convolution_forward::primitive_desc created;
                if (layer.bias.empty()) {
                    created = dnnl::convolution_forward::primitive_desc(
                        dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                        dnnl::algorithm::convolution_direct, source,
                                                        weights, target, strides, padding, padding),
                        engine);
                } else {
                    const memory::desc bias({layer.outChannels}, Type::f32, Tag::x);
                    created = dnnl::convolution_forward::primitive_desc(
                        dnnl::convolution_forward::desc(
                            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                            source, weights, bias, target, strides, padding, padding),
                        engine);
                }
                m_convolutions.emplace_back(key, created);
                m_convolutionPrimitives.emplace_back(key, dnnl::convolution_forward(created));
                cached = m_convolutions.end() - 1;
            }
            const dnnl::convolution_forward::primitive_desc &pd = cached->second;
            const dnnl::primitive convolution =
                m_convolutionPrimitives[std::size_t(cached - m_convolutions.begin())].second;

            // Bring the input into the layout this convolution wants.
            int input = in[0];
            if (!(m_values[input].desc == pd.src_desc())) {
                const int reordered = newValue(pd.src_desc());
                Step step;
                dnnl::reorder::primitive_desc rpd(engine, m_values[input].desc, engine,
                                                  pd.src_desc());
                step.primitive = dnnl::reorder(rpd);
                step.implementation = std::string("reorder:") + rpd.impl_info_str();
                step.source = input;
                step.target = reordered;
                m_steps.push_back(std::move(step));
                m_values[reordered].remaining = 1;
                use(input);
                input = reordered;
            }

            Step step;
            step.primitive = convolution;
            step.implementation = std::string("convolution:") + pd.impl_info_str();
            step.source = input;
            // Weights in the layout and precision oneDNN chose, once.
            const memory::desc plainWeights(
                {layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, Type::f32,
                Tag::oihw);
            memory plain(plainWeights, engine, const_cast<float *>(layer.weights.data()));
            step.weights = memory(pd.weights_desc(), engine);
            dnnl::reorder(plain, step.weights).execute(stream, plain, step.weights);
            if (!layer.bias.empty())
                step.bias = memory(pd.bias_desc(), engine, const_cast<float *>(layer.bias.data()));
            step.target = newValue(pd.dst_desc());
            use(input);
            define(layer.tops.front(), step.target);
            m_steps.push_back(std::move(step));
            break;
        }

        case ModelLayer::Kind::PRelu: {
            if (int8) {
                const Int8Calibration::Layer &maker =
                    calibration->layers[std::size_t(madeByConvolution.at(layer.bottoms.front()))];
                const Int8Calibration::Layer &reader =
                    calibration->layers[std::size_t(readByConvolution.at(layer.tops.front()))];
                const memory::dims dims = m_values[in[0]].desc.dims();
                const int channels = int(dims[1]);
                Step step;
                step.kind = StepKind::Int8Activation;
                step.implementation = "int8 activation (PReLU, codes)";
                step.source = in[0];
                for (int c = 0; c < channels; ++c) {
                    step.slopes.push_back(layer.slopes.size() == 1 ? layer.slopes.front()
                                                                   : layer.slopes[std::size_t(c)]);
                    step.factors.push_back(maker.weightScales[std::size_t(c)] /
                                           reader.inputScales[std::size_t(c)]);
                }
                step.target = newValue(memory::desc(dims, Type::s8, Tag::nhwc));
                use(in[0]);
                define(layer.tops.front(), step.target);
                m_steps.push_back(std::move(step));
                break;
            }
            const memory::desc data = m_values[in[0]].desc;
            const int slopeCount = int(layer.slopes.size());
            const memory::desc slopes({1, slopeCount, 1, 1}, Type::f32, Tag::nchw);
            auto cached = std::find_if(m_prelus.begin(), m_prelus.end(), [&](const auto &entry) {
                return entry.data == data && entry.slopes == slopes;
            });
            if (cached == m_prelus.end()) {
                dnnl::prelu_forward::primitive_desc pd(
                    dnnl::prelu_forward::desc(dnnl::prop_kind::forward_inference, data, slopes),
                    engine);
                m_prelus.push_back({data, slopes, dnnl::prelu_forward(pd),
                                    std::string("prelu:") + pd.impl_info_str()});
                cached = m_prelus.end() - 1;
            }
            Step step;
            step.primitive = cached->primitive;
            step.implementation = cached->implementation;
            step.weights = memory(slopes, engine, const_cast<float *>(layer.slopes.data()));
            step.source = in[0];
            // In place when nothing else reads the input.
            step.target =
                m_values[in[0]].remaining == 1 ? newValueInPlaceOf(in[0], data) : newValue(data);
            use(in[0]);
            define(layer.tops.front(), step.target);
            m_steps.push_back(std::move(step));
            break;
        }

        case ModelLayer::Kind::PixelShuffle: {
            const int source = planar(in[0]);
            if (source != in[0]) {
                m_values[source].remaining = 1;
                use(in[0]);
            }
            const memory::dims dims = m_values[source].desc.dims();
            const int f = layer.shuffleFactor;
            Step step;
            step.kind = StepKind::Shuffle;
            step.layer = &layer;
            step.source = source;
            step.target =
                newValue(planarDesc(int(dims[1]) / (f * f), int(dims[2]) * f, int(dims[3]) * f));
            use(source);
            define(layer.tops.front(), step.target);
            m_steps.push_back(std::move(step));
            break;
        }

        case ModelLayer::Kind::InterpNearest:
        case ModelLayer::Kind::InterpBicubic: {
            const int source = planar(in[0]);
            if (source != in[0]) {
                m_values[source].remaining = 1;
                use(in[0]);
            }
            const memory::dims dims = m_values[source].desc.dims();
            // ncnn's output size: the input size times the factor, cut to a
            // whole number.
            const int outHeight = int(float(dims[2]) * layer.interpScale);
            const int outWidth = int(float(dims[3]) * layer.interpScale);
            Step step;
            step.layer = &layer;
            step.source = source;
            if (layer.kind == ModelLayer::Kind::InterpNearest) {
                step.kind = StepKind::Nearest;
            } else {
                if (dims[2] < 4 || dims[3] < 4)
                    throw UpscalerError("a window of " + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " pixels is too small for bicubic sampling");
                step.kind = StepKind::Bicubic;
                step.rows = planar::cubicTable(int(dims[2]), outHeight);
                step.columns = planar::cubicTable(int(dims[3]), outWidth);
            }
            step.target = newValue(planarDesc(int(dims[1]), outHeight, outWidth));
            use(source);
            define(layer.tops.front(), step.target);
            m_steps.push_back(std::move(step));
            break;
        }

        case ModelLayer::Kind::Add: {
            int operands[2];
            for (int i = 0; i < 2; ++i) {
                operands[i] = planar(in[i]);
                if (operands[i] != in[i]) {
                    m_values[operands[i]].remaining = 1;
                    use(in[i]);
                }
            }
            const memory::desc desc = m_values[operands[0]].desc;
            Step step;
            step.kind = StepKind::Add;
            step.source = operands[0];
            step.second = operands[1];
            step.target = m_values[operands[0]].remaining == 1 && operands[0] != operands[1]
                              ? newValueInPlaceOf(operands[0], desc)
                              : newValue(desc);
            use(operands[0]);
            use(operands[1]);
            define(layer.tops.front(), step.target);
            m_steps.push_back(std::move(step));
            break;
        }
        }
    }

    m_outputValue = planar(blobValue.at(graph.outputBlob()));
    const memory::dims dims = m_values[m_outputValue].desc.dims();
    if (dims[2] != (long long)height * graph.outputScale() ||
        dims[3] != (long long)width * graph.outputScale())
        throw UpscalerError(graph.source() + ": the network's output for a " +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " window is not the window scaled by " +
                            std::to_string(graph.outputScale()));

    stream.wait();
}

void DnnlNetwork::Window::bind(const Buffers &buffers, unsigned version)
{
    if (!m_memories.empty() && version == m_boundVersion)
        return;
    m_memories.clear();
    for (const Value &value : m_values)
        m_memories.emplace_back(value.desc, m_engine, buffers.slot(std::size_t(value.slot)));
    m_boundVersion = version;
}

const float *DnnlNetwork::Window::run(dnnl::stream &stream)
{
    for (const Step &step : m_steps) {
        switch (step.kind) {
        case StepKind::Primitive: {
            std::unordered_map<int, memory> args{{step.sourceArg, m_memories[step.source]},
                                                 {DNNL_ARG_DST, m_memories[step.target]}};
            if (step.weights)
                args[DNNL_ARG_WEIGHTS] = step.weights;
            if (step.bias)
                args[DNNL_ARG_BIAS] = step.bias;
            step.primitive.execute(stream, args);
            break;
        }
        case StepKind::Shuffle: {
            stream.wait();
            const memory::dims dims = m_values[step.source].desc.dims();
            planar::pixelShuffle(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                 step.layer->shuffleFactor, step.layer->shuffleMode,
                                 data(step.target), m_threads);
            break;
        }
        case StepKind::Nearest: {
            stream.wait();
            const memory::dims dims = m_values[step.source].desc.dims();
            const memory::dims out = m_values[step.target].desc.dims();
            planar::interpNearest(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                  step.layer->interpScale, data(step.target), int(out[2]),
                                  int(out[3]), m_threads);
            break;
        }
        case StepKind::Bicubic: {
            stream.wait();
            const memory::dims dims = m_values[step.source].desc.dims();
            planar::interpBicubic(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                  step.rows, step.columns, data(step.target), m_threads);
            break;
        }
        case StepKind::Add: {
            stream.wait();
            const memory::dims dims = m_values[step.source].desc.dims();
            planar::add(data(step.source), data(step.second), data(step.target),
                        dims[1] * dims[2] * dims[3], m_threads);
            break;
        }
        case StepKind::Int8Activation: {
            stream.wait();
            const memory::dims dims = m_values[step.source].desc.dims();
            activateToInt8(
                static_cast<const std::uint16_t *>(m_memories[step.source].get_data_handle()),
                static_cast<std::int8_t *>(m_memories[step.target].get_data_handle()),
                std::size_t(dims[2] * dims[3]), int(dims[1]), step.slopes.data(),
                step.factors.data(), m_threads);
            break;
        }
        }
    }
    stream.wait();
    return data(m_outputValue);
}

std::string DnnlNetwork::Window::describe() const
{
    std::map<std::string, int> counts;
    for (const Step &step : m_steps)
        if (!step.implementation.empty())
            ++counts[step.implementation];
    std::string text;
    for (const auto &entry : counts)
        text += (text.empty() ? "" : ", ") + entry.first + " x" + std::to_string(entry.second);
    std::size_t bytes = 0;
    for (std::size_t size : m_slotSizes)
        bytes += size;
    return text + "; " + std::to_string(m_slotSizes.size()) + " buffers, " +
           std::to_string(bytes >> 20) + " MB";
}

DnnlNetwork::DnnlNetwork(std::shared_ptr<const ModelGraph> graph, Precision precision, int threads,
                         std::shared_ptr<const Int8Calibration> calibration)
    : m_graph(std::move(graph)), m_precision(precision), m_threads(std::max(1, threads)),
      m_calibration(std::move(calibration)),
      m_engine(std::make_unique<dnnl::engine>(dnnl::engine::kind::cpu, 0)),
      m_stream(std::make_unique<dnnl::stream>(*m_engine)), m_buffers(std::make_unique<Buffers>())
{
    // oneDNN keeps up to 1024 primitives of sizes seen before, with their
    // generated code: with the windows of every size around a video's
    // changes that grew to 100 MB over 50 frames. The windows kept here hold
    // their own primitives; a few dozen more make rebuilding a dropped
    // window size cheap, at no measurable cost in time.
    dnnl::set_primitive_cache_capacity(64);
    if (m_precision == Precision::Int8) {
        if (!m_calibration)
            throw UpscalerError(m_graph->source() + ": int8 needs a calibration");
        m_calibration->checkFits(*m_graph, "the int8 calibration");
    }
}

DnnlNetwork::~DnnlNetwork() = default;

float *DnnlNetwork::prepare(int width, int height)
{
    useComputeThreads(m_threads);
    auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto &window) {
        return window->width() == width && window->height() == height;
    });
    if (found == m_windows.end()) {
        if (m_windows.size() >= kWindowsKept)
            m_windows.pop_back();
        try {
            m_windows.insert(m_windows.begin(),
                             std::make_unique<Window>(*m_graph, m_precision, m_calibration.get(),
                                                      m_threads, *m_engine, *m_stream, width,
                                                      height));
        } catch (const dnnl::error &error) {
            throw UpscalerError("oneDNN cannot run " + m_graph->source() + ": " + error.what());
        }
    } else if (found != m_windows.begin()) {
        std::rotate(m_windows.begin(), found, found + 1);
    }
    Window &window = *m_windows.front();
    if (m_buffers->fit(window.slotSizes()))
        ++m_buffersVersion;
    window.bind(*m_buffers, m_buffersVersion);
    return window.input();
}

const float *DnnlNetwork::run()
{
    useComputeThreads(m_threads);
    try {
        return m_windows.front()->run(*m_stream);
    } catch (const dnnl::error &error) {
        throw UpscalerError(std::string("oneDNN failed while running the network: ") +
                            error.what());
    }
}

std::string DnnlNetwork::describe() const
{
    return m_windows.empty() ? std::string() : m_windows.front()->describe();
}

bool DnnlNetwork::hasNativeBf16()
{
    const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto bf16 = static_cast<unsigned>(dnnl::cpu_isa::avx512_core_bf16);
    return (isa & bf16) == bf16;
}

bool DnnlNetwork::hasInt8DotProducts()
{
    const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto avx512 = static_cast<unsigned>(dnnl::cpu_isa::avx512_core_vnni);
    const auto avx2 = static_cast<unsigned>(dnnl::cpu_isa::avx2_vnni);
    return (isa & avx512) == avx512 || (isa & avx2) == avx2;
}

} // namespace fl
