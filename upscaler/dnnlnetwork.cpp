/*
 * Runs an upscaling network graph on oneDNN's CPU engine, one window of a picture at a time.
 * prepare finds or builds a Window for a width, height and Winograd phase, keeping up to eight
 * with the most recently used first. It then fits the shared Buffers to that window's slot sizes,
 * binds the window's memories and returns its planar f32 input. run executes the window's steps
 * and returns its planar output. Building a Window walks the graph's layers in order, turning each
 * into steps (oneDNN primitives, Winograd calls or the library's own planar loops) over numbered
 * values whose slots m_slots assigns. The caller fills the input returned by prepare before
 * calling run.
 */
#include "upscaler/dnnlnetwork.h"

#include "platform/native/alignedmemory.h"
#include "upscaler/bufferslots.h"
#include "upscaler/computethreads.h"
#include "upscaler/int8activation.h"
#include "upscaler/planarops.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/upscalererror.h"
#include "upscaler/winogradconvolution.h"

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

// Deleter that hands buffers from allocateAligned back to freeAligned.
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
    // Rounds up to whole 2 MiB units, at least one: 3,000,000 bytes become 4 MiB, and 0 bytes
    // become 2 MiB.
    bytes = (std::max<std::size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
    void *p = allocateAligned(bytes, alignment);
    // The size in the message is the rounded size in whole MiB.
    if (!p)
        throw UpscalerError("out of memory for a " + std::to_string(bytes >> 20) +
                            " MB buffer of the network");
    return std::unique_ptr<char, AlignedFree>(static_cast<char *>(p));
}

// Batch of one, with channels, then rows, then columns.
memory::desc planarDesc(int channels, int height, int width, Type type = Type::f32)
{
    return memory::desc({1, channels, height, width}, type, Tag::nchw);
}

memory::desc channelsLastDesc(int channels, int height, int width, Type type = Type::f32)
{
    return memory::desc({1, channels, height, width}, type, Tag::nhwc);
}

// How a value's channels lie: `blocks` runs of pixels x `width` values (see
// preluChannelBlocks); false for a layout that is none of these.
bool channelBlocks(const memory::desc &desc, long long *blocks, int *width)
{
    // Compares the desc with each known layout built on the same dims and type: nchw gives one run
    // per channel of width 1, nhwc one run of all channels, and nChw8c or nChw16c one run per
    // group of 8 or 16. For example, 64 channels in nChw16c give 4 blocks of width 16.
    const memory::dims dims = desc.dims();
    const int channels = int(dims[1]);
    const int height = int(dims[2]);
    const int across = int(dims[3]);
    const Type type = desc.data_type();
    if (desc == planarDesc(channels, height, across, type)) {
        *blocks = channels;
        *width = 1;
        return true;
    }
    if (desc == channelsLastDesc(channels, height, across, type)) {
        *blocks = 1;
        *width = channels;
        return true;
    }
    const std::pair<Tag, int> blocked[] = {{Tag::nChw8c, 8}, {Tag::nChw16c, 16}};
    for (const auto &[tag, size] : blocked) {
        // A blocked layout only counts when the channels fill every block.
        if (channels % size == 0 && desc == memory::desc(dims, type, tag)) {
            *blocks = channels / size;
            *width = size;
            return true;
        }
    }
    return false;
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
        // Slots only grow, never shrink; a slot past the end starts at size 0 so that it is
        // allocated below.
        bool moved = false;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (i == m_sizes.size()) {
                m_sizes.push_back(0);
                m_slots.emplace_back();
            }
            // A slot that is large enough keeps its buffer, and with it the pointers bound to it.
            if (m_sizes[i] >= sizes[i])
                continue;
            // The old buffer goes first, so the two are never held at once.
            m_slots[i].reset();
            m_slots[i] = alignedBuffer(sizes[i]);
            m_sizes[i] = sizes[i];
            // Any move makes prepare raise the version, so every window rebinds on its next use.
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
    // What every window of a network shares.
    struct Context
    {
        // Borrowed from the DnnlNetwork; winograd is null unless the network runs Winograd
        // convolutions.
        const ModelGraph &graph;
        const GraphAnalysis &analysis;
        Precision precision;
        Convolutions convolutions;
        const Int8Calibration *calibration;
        int threads;
        VectorUnits units;
        dnnl::engine &engine;
        dnnl::stream &stream;
        WinogradConvolutions *winograd;
    };

    // (phaseX, phaseY): the window's origin in the picture, modulo
    // Winograd's tile.
    Window(const Context &context, int width, int height, int phaseX, int phaseY);

    bool fits(int width, int height, int phaseX, int phaseY) const
    {
        // A window is reused only for the same size and Winograd phase; without Winograd the
        // phases are always 0.
        return m_width == width && m_height == height && m_phaseX == phaseX && m_phaseY == phaseY;
    }
    const std::vector<std::size_t> &slotSizes() const { return m_slots.sizes(); }
    // Points the window's values at the shared buffers, unless they have not
    // moved since it last did (`version` counts their moves).
    void bind(const Buffers &buffers, unsigned version);
    float *input() { return data(m_inputValue); }
    const float *run(dnnl::stream &stream);
    std::string describe() const;

private:
    // Primitive steps run on the oneDNN stream; every other kind is the library's own code, so run
    // waits for the stream before each of those.
    enum class StepKind
    {
        Primitive,
        Winograd,
        Prelu,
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
        // Value numbers, indexing m_descs and m_memories; second is used only by Add.
        int source = -1;
        int second = -1;
        int target = -1;
        int sourceArg = DNNL_ARG_SRC;
        // Bound as the primitive's weights and bias when present; for a bf16 PReLU, weights holds
        // the slopes.
        memory weights;
        memory bias;
        const ModelLayer *layer = nullptr;
        // Bicubic: the row and column tables, built once per window.
        planar::CubicTable rows;
        planar::CubicTable columns;
        int winograd = -1;          // Winograd: the layer's number in WinogradConvolutions
        bool planarOutput = false;  // Winograd
        long long blocks = 0;       // Prelu: the layout's runs of channels
        int blockWidth = 0;         // Prelu
        std::vector<float> slopes;  // Prelu and Int8Activation: one per channel
        std::vector<float> factors; // Int8Activation: one per channel
    };

    // Adds a value with its own slot, sized from the desc; the value number also indexes m_descs,
    // so both grow together.
    int newValue(const memory::desc &desc);
    // Adds a value sharing the slot of `value`, for a step that writes over its own input.
    int newValueInPlaceOf(int value, const memory::desc &desc);
    void use(int value) { m_slots.read(value); }
    // Binds the blob name to the value, expects as many reads as the graph analysis counts for the
    // blob, and lets the slot go at once when there are none.
    void define(const std::string &blob, int value);
    // The value in layout `wanted`: itself, or a reordered copy that is to
    // be read once (the original counts as read).
    int inLayout(int value, const memory::desc &wanted);
    int planar(int value);
    float *data(int value) { return static_cast<float *>(m_memories[value].get_data_handle()); }

    void addConvolution(const ModelLayer &layer, int input);
    void addWinogradConvolution(const ModelLayer &layer, int input);
    void addDirectConvolution(const ModelLayer &layer, int input);
    // Applies `prelu` to `input` and returns the value holding the result.
    int addPrelu(const ModelLayer &prelu, int input);
    void addInt8Activation(const ModelLayer &prelu, int input);
    // Adds an int8 convolution reading `input` (made into its codes first
    // when it holds something else, i.e. the picture); its output is the
    // last step's target.
    void addInt8Convolution(const ModelLayer &layer, const Int8Calibration::Layer &quantized,
                            int input, bool feedsPrelu);
    void addResampling(const ModelLayer &layer, int input);
    void addSum(const ModelLayer &layer, int first, int second);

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

        bool operator==(const ConvolutionKey &other) const
        {
            return source == other.source && weights == other.weights && target == other.target &&
                   bias == other.bias && pad == other.pad && outputScales == other.outputScales;
        }
    };
    struct CachedConvolution
    {
        ConvolutionKey key;
        dnnl::convolution_forward::primitive_desc pd;
        dnnl::primitive primitive;
    };
    const CachedConvolution &convolution(const ConvolutionKey &key, const memory::desc &bias,
                                         const dnnl::primitive_attr &attr);
    std::vector<CachedConvolution> m_convolutions;
    struct CachedPrelu
    {
        memory::desc data;
        memory::desc slopes;
        dnnl::primitive primitive;
        std::string implementation;
    };
    std::vector<CachedPrelu> m_prelus;

    Context m_context;
    int m_width;
    int m_height;
    int m_phaseX;
    int m_phaseY;
    BufferSlots m_slots;
    std::vector<memory::desc> m_descs; // per value, as numbered by m_slots
    std::map<std::string, int> m_blobValue;
    std::vector<Step> m_steps;
    std::vector<memory> m_memories;
    unsigned m_boundVersion = 0;
    int m_inputValue = -1;
    int m_outputValue = -1;
};

int DnnlNetwork::Window::newValue(const memory::desc &desc)
{
    const int value = m_slots.add(desc.get_size());
    m_descs.push_back(desc);
    return value;
}

int DnnlNetwork::Window::newValueInPlaceOf(int value, const memory::desc &desc)
{
    const int added = m_slots.addInPlaceOf(value);
    m_descs.push_back(desc);
    return added;
}

void DnnlNetwork::Window::define(const std::string &blob, int value)
{
    m_blobValue[blob] = value;
    m_slots.expectReads(value, m_context.analysis.reads(blob));
    m_slots.dropIfUnread(value);
}

int DnnlNetwork::Window::inLayout(int value, const memory::desc &wanted)
{
    // An input already in the wanted layout is used as it is, with no copy and no read spent.
    if (m_descs[std::size_t(value)] == wanted)
        return value;
    const int target = newValue(wanted);
    Step step;
    dnnl::reorder::primitive_desc pd(m_context.engine, m_descs[std::size_t(value)],
                                     m_context.engine, wanted);
    step.primitive = dnnl::reorder(pd);
    step.implementation = std::string("reorder:") + pd.impl_info_str();
    step.source = value;
    step.target = target;
    m_steps.push_back(std::move(step));
    // The copy is read once, by the step that asked for it; the reorder spends one read of the
    // original.
    m_slots.expectReads(target, 1);
    use(value);
    return target;
}

// The same data as planar floats, reordered when it is kept otherwise.
int DnnlNetwork::Window::planar(int value)
{
    const memory::dims dims = m_descs[std::size_t(value)].dims();
    return inLayout(value, planarDesc(int(dims[1]), int(dims[2]), int(dims[3])));
}

const DnnlNetwork::Window::CachedConvolution &
DnnlNetwork::Window::convolution(const ConvolutionKey &key, const memory::desc &bias,
                                 const dnnl::primitive_attr &attr)
{
    // A linear search of this window's cache. The returned reference is used only until the next
    // call, since push_back may move the entries.
    auto cached = std::find_if(m_convolutions.begin(), m_convolutions.end(),
                               [&key](const CachedConvolution &entry) { return entry.key == key; });
    if (cached != m_convolutions.end())
        return *cached;
    const memory::dims strides{1, 1};
    const memory::dims padding{key.pad, key.pad};
    const auto forward = dnnl::prop_kind::forward_inference;
    const auto direct = dnnl::algorithm::convolution_direct;
    // The bias desc is given to oneDNN only when the key says the layer has a bias.
    const dnnl::convolution_forward::desc desc =
        key.bias ? dnnl::convolution_forward::desc(forward, direct, key.source, key.weights, bias,
                                                   key.target, strides, padding, padding)
                 : dnnl::convolution_forward::desc(forward, direct, key.source, key.weights,
                                                   key.target, strides, padding, padding);
    dnnl::convolution_forward::primitive_desc pd(desc, attr, m_context.engine);
    m_convolutions.push_back({key, pd, dnnl::convolution_forward(pd)});
    return m_convolutions.back();
}

void DnnlNetwork::Window::addConvolution(const ModelLayer &layer, int input)
{
    // Winograd runs only when chosen and when the layer suits it; the other layers use oneDNN's
    // direct convolution.
    if (m_context.convolutions == Convolutions::Winograd && WinogradConvolutions::suits(layer))
        addWinogradConvolution(layer, input);
    else
        addDirectConvolution(layer, input);
}

void DnnlNetwork::Window::addWinogradConvolution(const ModelLayer &layer, int input)
{
    const GraphAnalysis &analysis = m_context.analysis;
    const ModelLayer *prelu = analysis.fusablePrelu(layer);
    const std::string &result = analysis.resultBlob(layer);
    // Winograd reads its input as channels-last f32.
    const int source = inLayout(input, channelsLastDesc(layer.inChannels, m_height, m_width));
    Step step;
    step.kind = StepKind::Winograd;
    // A fusable PReLU's slopes go into the Winograd layer, which applies the activation itself;
    // the constructor then skips that PReLU as fused.
    step.winograd = m_context.winograd->add(layer, prelu ? &prelu->slopes : nullptr);
    step.implementation = m_context.winograd->implementation(step.winograd);
    // Straight into the layout of what reads it: a planar picture for the
    // pixel shuffle after the last layer.
    step.planarOutput = analysis.readOnlyPlanar(result);
    step.source = source;
    step.target =
        newValue(step.planarOutput ? planarDesc(layer.outChannels, m_height, m_width)
                                   : channelsLastDesc(layer.outChannels, m_height, m_width));
    use(source);
    define(result, step.target);
    m_steps.push_back(std::move(step));
}

void DnnlNetwork::Window::addDirectConvolution(const ModelLayer &layer, int input)
{
    const GraphAnalysis &analysis = m_context.analysis;
    const bool bf16 = m_context.precision == Precision::Bf16;
    const Type activationType = bf16 ? Type::bf16 : Type::f32;
    // The output is bf16 only when every reader is a convolution, which takes bf16; any other
    // reader gets f32.
    const Type outputType =
        bf16 && analysis.feedsOnlyConvolutions(layer.tops.front()) ? Type::bf16 : Type::f32;
    // Tag::any lets oneDNN choose all three layouts; inLayout then reorders the input into the
    // chosen source layout.
    const ConvolutionKey key{
        memory::desc({1, layer.inChannels, m_height, m_width}, activationType, Tag::any),
        memory::desc({layer.outChannels, layer.inChannels, layer.kernel, layer.kernel},
                     activationType, Tag::any),
        // oneDNN's choice: asking for channels last here gets its reference
        // code on AVX2 for a first layer of three channels; the Winograd
        // layer after it reorders.
        memory::desc({1, layer.outChannels, m_height, m_width}, outputType, Tag::any),
        !layer.bias.empty(),
        layer.pad,
        {}};
    // The bias is always described as f32 in plain order.
    const CachedConvolution &made =
        convolution(key, memory::desc({layer.outChannels}, Type::f32, Tag::x), {});
    const dnnl::convolution_forward::primitive_desc &pd = made.pd;
    const int source = inLayout(input, pd.src_desc());

    Step step;
    step.primitive = made.primitive;
    step.implementation = std::string("convolution:") + pd.impl_info_str();
    step.source = source;
    // Weights in the layout and precision oneDNN chose, once.
    const memory::desc plainWeights(
        {layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, Type::f32, Tag::oihw);
    // Wraps the layer's f32 weights without copying; the reorder below only reads them.
    memory plain(plainWeights, m_context.engine, const_cast<float *>(layer.weights.data()));
    step.weights = memory(pd.weights_desc(), m_context.engine);
    dnnl::reorder(plain, step.weights).execute(m_context.stream, plain, step.weights);
    if (!layer.bias.empty())
        step.bias =
            memory(pd.bias_desc(), m_context.engine, const_cast<float *>(layer.bias.data()));
    step.target = newValue(pd.dst_desc());
    use(source);
    const int target = step.target;
    m_steps.push_back(std::move(step));

    const ModelLayer *prelu = analysis.fusablePrelu(layer);
    if (!prelu) {
        define(layer.tops.front(), target);
        return;
    }
    // The PReLU below is the convolution output's only reader, and its result is defined under the
    // PReLU's blob.
    m_slots.expectReads(target, 1);
    define(prelu->tops.front(), addPrelu(*prelu, target));
}

int DnnlNetwork::Window::addPrelu(const ModelLayer &prelu, int input)
{
    // A copy of the desc, since newValue appends to m_descs.
    const memory::desc data = m_descs[std::size_t(input)];
    const int channels = int(data.dims()[1]);
    Step step;
    if (data.data_type() == Type::bf16) {
        // oneDNN's own, vectorised where bf16 runs at all.
        const int slopeCount = int(prelu.slopes.size());
        const memory::desc slopes({1, slopeCount, 1, 1}, Type::f32, Tag::nchw);
        // Reuses a PReLU primitive made for the same data and slopes descs.
        auto cached = std::find_if(m_prelus.begin(), m_prelus.end(), [&](const auto &entry) {
            return entry.data == data && entry.slopes == slopes;
        });
        if (cached == m_prelus.end()) {
            dnnl::prelu_forward::primitive_desc pd(
                dnnl::prelu_forward::desc(dnnl::prop_kind::forward_inference, data, slopes),
                m_context.engine);
            m_prelus.push_back({data, slopes, dnnl::prelu_forward(pd),
                                std::string("prelu:") + pd.impl_info_str()});
            cached = m_prelus.end() - 1;
        }
        step.primitive = cached->primitive;
        step.implementation = cached->implementation;
        step.weights = memory(slopes, m_context.engine, const_cast<float *>(prelu.slopes.data()));
        step.source = input;
        // In place when nothing else reads the input.
        step.target =
            m_slots.readsToCome(input) == 1 ? newValueInPlaceOf(input, data) : newValue(data);
        use(input);
        const int target = step.target;
        m_steps.push_back(std::move(step));
        return target;
    }

    // Ours, in place: on a layout of channel blocks, on a copy when
    // something else reads the input too.
    int source = input;
    long long blocks = 0;
    int width = 0;
    // Any layout other than the four known ones is first reordered into channels last, which the
    // second channelBlocks always recognises.
    if (!channelBlocks(data, &blocks, &width)) {
        const memory::dims dims = data.dims();
        source = inLayout(input, channelsLastDesc(channels, int(dims[2]), int(dims[3])));
        channelBlocks(m_descs[std::size_t(source)], &blocks, &width);
    }
    // This step overwrites its source, so while other reads are still counted, it overwrites a
    // reordered copy instead.
    if (m_slots.readsToCome(source) != 1) {
        const int copy = newValue(m_descs[std::size_t(source)]);
        Step copying;
        dnnl::reorder::primitive_desc pd(m_context.engine, m_descs[std::size_t(source)],
                                         m_context.engine, m_descs[std::size_t(copy)]);
        copying.primitive = dnnl::reorder(pd);
        copying.implementation = std::string("reorder:") + pd.impl_info_str();
        copying.source = source;
        copying.target = copy;
        m_steps.push_back(std::move(copying));
        m_slots.expectReads(copy, 1);
        use(source);
        source = copy;
    }
    step.kind = StepKind::Prelu;
    step.implementation = std::string("prelu:ours:") + vectorUnitsName(m_context.units);
    step.blocks = blocks;
    step.blockWidth = width;
    // A single shared slope is repeated for every channel, so the kernel always reads one slope
    // per channel.
    for (int c = 0; c < channels; ++c)
        step.slopes.push_back(prelu.slopes.size() == 1 ? prelu.slopes.front()
                                                       : prelu.slopes[std::size_t(c)]);
    step.source = source;
    // Written in place: the result shares the source's slot.
    step.target = newValueInPlaceOf(source, m_descs[std::size_t(source)]);
    use(source);
    const int target = step.target;
    m_steps.push_back(std::move(step));
    return target;
}

void DnnlNetwork::Window::addInt8Activation(const ModelLayer &prelu, int input)
{
    // The link gives the indexes, in the calibration, of the convolution that makes this PReLU's
    // input and of the one that reads its output.
    const GraphAnalysis::Int8Link link = m_context.analysis.int8Link(prelu);
    const Int8Calibration::Layer &maker = m_context.calibration->layers[std::size_t(link.maker)];
    const Int8Calibration::Layer &reader = m_context.calibration->layers[std::size_t(link.reader)];
    const memory::dims dims = m_descs[std::size_t(input)].dims();
    const int channels = int(dims[1]);
    Step step;
    step.kind = StepKind::Int8Activation;
    step.implementation = "int8 activation (PReLU, codes)";
    step.source = input;
    for (int c = 0; c < channels; ++c) {
        step.slopes.push_back(prelu.slopes.size() == 1 ? prelu.slopes.front()
                                                       : prelu.slopes[std::size_t(c)]);
        // The convolution before writes sums in units of its weight scale; multiplying by the
        // weight scale and dividing by the reader's input scale gives the reader's codes. For
        // example, a weight scale of 0.01 and an input scale of 0.05 give a factor of 0.2.
        step.factors.push_back(maker.weightScales[std::size_t(c)] /
                               reader.inputScales[std::size_t(c)]);
    }
    // Signed 8-bit codes, channels last: the codes desc of addInt8Convolution when the reader
    // takes signed input, so in that case no reorder follows.
    step.target = newValue(memory::desc(dims, Type::s8, Tag::nhwc));
    use(input);
    define(prelu.tops.front(), step.target);
    m_steps.push_back(std::move(step));
}

void DnnlNetwork::Window::addInt8Convolution(const ModelLayer &layer,
                                             const Int8Calibration::Layer &quantized, int input,
                                             bool feedsPrelu)
{
    dnnl::engine &engine = m_context.engine;
    const memory::dims dims = m_descs[std::size_t(input)].dims();
    // The codes this layer reads: signed or unsigned 8-bit by the calibration, channels last.
    const memory::desc codes({1, layer.inChannels, dims[2], dims[3]},
                             quantized.signedInput ? Type::s8 : Type::u8, Tag::nhwc);
    if (!(m_descs[std::size_t(input)] == codes)) {
        // The picture's values are k / 255: with the input scale 1/255 its
        // codes are exact.
        std::vector<float> inverse;
        // A value divided by its scale is its code: with a scale of 1/255, the value 128/255
        // becomes 128.
        for (float scale : quantized.inputScales)
            inverse.push_back(1.f / scale);
        dnnl::primitive_attr attr;
        // Mask 1 << 1 gives one scale per value along dimension 1, the channels.
        attr.set_output_scales(1 << 1, inverse);
        const int reordered = newValue(codes);
        Step step;
        dnnl::reorder::primitive_desc rpd(engine, m_descs[std::size_t(input)], engine, codes, attr);
        step.primitive = dnnl::reorder(rpd);
        step.implementation = std::string("reorder:") + rpd.impl_info_str();
        step.source = input;
        step.target = reordered;
        m_steps.push_back(std::move(step));
        m_slots.expectReads(reordered, 1);
        use(input);
        input = reordered;
    }

    // Before a PReLU the output stays in units of the weight scale, so every
    // layer of a shape shares one primitive and the activation step applies
    // the scales; the network's last convolution writes real values.
    const ConvolutionKey key{
        codes,
        memory::desc({layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, Type::s8,
                     Tag::any),
        memory::desc({1, layer.outChannels, dims[2], dims[3]}, feedsPrelu ? Type::bf16 : Type::f32,
                     feedsPrelu ? Tag::nhwc : Tag::any),
        true,
        layer.pad,
        feedsPrelu ? std::vector<float>{} : quantized.weightScales};
    // Output scales are set only for a layer that writes real values; before a PReLU the key's
    // scales are empty.
    dnnl::primitive_attr attr;
    if (!key.outputScales.empty())
        attr.set_output_scales(1 << 1, key.outputScales);
    const CachedConvolution &made =
        convolution(key, memory::desc({layer.outChannels}, Type::f32, Tag::x), attr);
    const dnnl::convolution_forward::primitive_desc &pd = made.pd;

    Step step;
    step.primitive = made.primitive;
    step.implementation = std::string("convolution:") + pd.impl_info_str();
    step.source = input;
    // The calibrated s8 weight levels in oihw order, reordered once into the layout oneDNN chose.
    memory plain(
        {{layer.outChannels, layer.inChannels, layer.kernel, layer.kernel}, Type::s8, Tag::oihw},
        engine, const_cast<std::int8_t *>(quantized.levels.data()));
    step.weights = memory(pd.weights_desc(), engine);
    dnnl::reorder(plain, step.weights).execute(m_context.stream, plain, step.weights);
    // oneDNN adds the bias to the integer sums, before the output scale.
    step.bias = memory(pd.bias_desc(), engine);
    auto *bias = static_cast<float *>(step.bias.get_data_handle());
    // The bias is divided by the weight scale so that, after output scaling, it equals the real
    // bias: a bias of 0.5 with a scale of 0.01 becomes 50.
    for (int o = 0; o < layer.outChannels; ++o)
        bias[o] = quantized.bias[std::size_t(o)] / quantized.weightScales[std::size_t(o)];
    // The target is not defined under a blob here; the constructor defines the layer's blob as the
    // last step's target.
    step.target = newValue(pd.dst_desc());
    use(input);
    m_steps.push_back(std::move(step));
}

void DnnlNetwork::Window::addResampling(const ModelLayer &layer, int input)
{
    // The planar loops read planar floats, so the input is reordered when needed.
    const int source = planar(input);
    const memory::dims dims = m_descs[std::size_t(source)].dims();
    Step step;
    step.layer = &layer;
    step.source = source;
    memory::desc target;
    if (layer.kind == ModelLayer::Kind::PixelShuffle) {
        const int f = layer.shuffleFactor;
        step.kind = StepKind::Shuffle;
        // Moves channels into space: 64 channels of 100x50 with f = 2 become 16 channels of
        // 200x100.
        target = planarDesc(int(dims[1]) / (f * f), int(dims[2]) * f, int(dims[3]) * f);
    } else {
        // ncnn's output size: the input size times the factor, cut to a
        // whole number.
        const int outHeight = int(float(dims[2]) * layer.interpScale);
        const int outWidth = int(float(dims[3]) * layer.interpScale);
        if (layer.kind == ModelLayer::Kind::InterpNearest) {
            step.kind = StepKind::Nearest;
        } else {
            // The dims checked are this layer's input, while the message names the window's size.
            if (dims[2] < 4 || dims[3] < 4)
                throw UpscalerError("a window of " + std::to_string(m_width) + "x" +
                                    std::to_string(m_height) +
                                    " pixels is too small for bicubic sampling");
            step.kind = StepKind::Bicubic;
            step.rows = planar::cubicTable(int(dims[2]), outHeight);
            step.columns = planar::cubicTable(int(dims[3]), outWidth);
        }
        target = planarDesc(int(dims[1]), outHeight, outWidth);
    }
    step.target = newValue(target);
    use(source);
    define(layer.tops.front(), step.target);
    m_steps.push_back(std::move(step));
}

void DnnlNetwork::Window::addSum(const ModelLayer &layer, int first, int second)
{
    // Both operands are made planar floats for planar::add.
    const int operands[2] = {planar(first), planar(second)};
    const memory::desc desc = m_descs[std::size_t(operands[0])];
    Step step;
    step.kind = StepKind::Add;
    step.source = operands[0];
    step.second = operands[1];
    // Written in place over the first operand only when that is its last counted read and the two
    // operands are distinct values.
    step.target = m_slots.readsToCome(operands[0]) == 1 && operands[0] != operands[1]
                      ? newValueInPlaceOf(operands[0], desc)
                      : newValue(desc);
    use(operands[0]);
    use(operands[1]);
    define(layer.tops.front(), step.target);
    m_steps.push_back(std::move(step));
}

DnnlNetwork::Window::Window(const Context &context, int width, int height, int phaseX, int phaseY)
    : m_context(context), m_width(width), m_height(height), m_phaseX(phaseX), m_phaseY(phaseY)
{
    const ModelGraph &graph = context.graph;
    const GraphAnalysis &analysis = context.analysis;
    const bool int8 = context.precision == Precision::Int8;

    // Layers run in graph order, so each bottom's value is defined before it is needed; at()
    // throws for a blob never defined.
    for (const ModelLayer &layer : graph.layers()) {
        // Applied by its convolution, which defined its output.
        if (!int8 && analysis.isFusedPrelu(layer))
            continue;
        std::vector<int> in;
        for (const std::string &bottom : layer.bottoms)
            in.push_back(m_blobValue.at(bottom));

        switch (layer.kind) {
        case ModelLayer::Kind::Input:
            m_inputValue = newValue(planarDesc(3, height, width));
            define(layer.tops.front(), m_inputValue);
            break;

        case ModelLayer::Kind::Split:
            // A split makes no copy: each top names the same value, which then expects that top's
            // reads as well.
            for (const std::string &top : layer.tops) {
                m_blobValue[top] = in[0];
                m_slots.expectReads(in[0], analysis.reads(top));
            }
            // The split itself spends one read of its input.
            use(in[0]);
            break;

        case ModelLayer::Kind::Convolution:
            if (int8) {
                const int index = analysis.convolutionIndex(layer);
                addInt8Convolution(layer, context.calibration->layers[std::size_t(index)], in[0],
                                   analysis.fusablePrelu(layer) != nullptr);
                // The int8 convolution's output is the last step it added.
                define(layer.tops.front(), m_steps.back().target);
            } else {
                addConvolution(layer, in[0]);
            }
            break;

        case ModelLayer::Kind::PRelu:
            if (int8)
                addInt8Activation(layer, in[0]);
            else
                define(layer.tops.front(), addPrelu(layer, in[0]));
            break;

        case ModelLayer::Kind::PixelShuffle:
        case ModelLayer::Kind::InterpNearest:
        case ModelLayer::Kind::InterpBicubic:
            addResampling(layer, in[0]);
            break;

        case ModelLayer::Kind::Add:
            addSum(layer, in[0], in[1]);
            break;
        }
    }

    // The caller always receives planar floats.
    m_outputValue = planar(m_blobValue.at(graph.outputBlob()));
    const memory::dims dims = m_descs[std::size_t(m_outputValue)].dims();
    // For example, a network scaling by 4 must turn a 100x60 window into 400x240; any other size
    // is an error.
    if (dims[2] != (long long)height * graph.outputScale() ||
        dims[3] != (long long)width * graph.outputScale())
        throw UpscalerError(graph.source() + ": the network's output for a " +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " window is not the window scaled by " +
                            std::to_string(graph.outputScale()));

    // Waits for the weight reorders that construction executed on the stream.
    context.stream.wait();
}

void DnnlNetwork::Window::bind(const Buffers &buffers, unsigned version)
{
    // Rebinds when the window has never been bound or the buffers have moved since it last was;
    // the memories wrap slot pointers without owning them.
    if (!m_memories.empty() && version == m_boundVersion)
        return;
    m_memories.clear();
    for (std::size_t value = 0; value < m_descs.size(); ++value)
        m_memories.emplace_back(m_descs[value], m_context.engine,
                                buffers.slot(std::size_t(m_slots.slotOf(int(value)))));
    m_boundVersion = version;
}

const float *DnnlNetwork::Window::run(dnnl::stream &stream)
{
    const int threads = m_context.threads;
    for (const Step &step : m_steps) {
        const memory::dims dims = m_descs[std::size_t(step.source)].dims();
        // The library's own code reads results a primitive on the stream may still be writing, so
        // it waits for the stream first.
        if (step.kind != StepKind::Primitive)
            stream.wait();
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
        case StepKind::Winograd:
            m_context.winograd->run(step.winograd, data(step.source), data(step.target), m_width,
                                    m_height, m_phaseX, m_phaseY, step.planarOutput);
            break;
        case StepKind::Prelu:
            // Works in place on the target, which shares its source's slot.
            preluChannelBlocks(m_context.units, data(step.target), step.blocks, dims[2] * dims[3],
                               step.blockWidth, step.slopes.data(), threads);
            break;
        case StepKind::Shuffle:
            planar::pixelShuffle(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                 step.layer->shuffleFactor, step.layer->shuffleMode,
                                 data(step.target), threads);
            break;
        case StepKind::Nearest: {
            const memory::dims out = m_descs[std::size_t(step.target)].dims();
            planar::interpNearest(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                  step.layer->interpScale, data(step.target), int(out[2]),
                                  int(out[3]), threads);
            break;
        }
        case StepKind::Bicubic:
            planar::interpBicubic(data(step.source), int(dims[1]), int(dims[2]), int(dims[3]),
                                  step.rows, step.columns, data(step.target), threads);
            break;
        case StepKind::Add:
            planar::add(data(step.source), data(step.second), data(step.target),
                        dims[1] * dims[2] * dims[3], threads);
            break;
        case StepKind::Int8Activation:
            // Reads the bf16 convolution output as raw 16-bit words.
            activateToInt8(
                static_cast<const std::uint16_t *>(m_memories[step.source].get_data_handle()),
                static_cast<std::int8_t *>(m_memories[step.target].get_data_handle()),
                std::size_t(dims[2] * dims[3]), int(dims[1]), step.slopes.data(),
                step.factors.data(), threads);
            break;
        }
    }
    // Waits until every primitive has finished before the output is read.
    stream.wait();
    return data(m_outputValue);
}

std::string DnnlNetwork::Window::describe() const
{
    // Counts the steps of each implementation in name order, giving text of the form "name xN,
    // ...; N buffers, M MB", with MB rounded down.
    std::map<std::string, int> counts;
    for (const Step &step : m_steps)
        if (!step.implementation.empty())
            ++counts[step.implementation];
    std::string text;
    for (const auto &entry : counts)
        text += (text.empty() ? "" : ", ") + entry.first + " x" + std::to_string(entry.second);
    std::size_t bytes = 0;
    for (std::size_t size : m_slots.sizes())
        bytes += size;
    return text + "; " + std::to_string(m_slots.sizes().size()) + " buffers, " +
           std::to_string(bytes >> 20) + " MB";
}

// Winograd is kept only in f32; every other precision uses direct convolutions.
DnnlNetwork::DnnlNetwork(std::shared_ptr<const ModelGraph> graph, Precision precision,
                         Convolutions convolutions, int threads,
                         std::shared_ptr<const Int8Calibration> calibration)
    : m_graph(std::move(graph)), m_analysis(*m_graph), m_precision(precision),
      m_convolutions(precision == Precision::F32 ? convolutions : Convolutions::Direct),
      m_threads(std::max(1, threads)), m_units(ProcessorFeatures::detect().units),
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
    // Int8 needs a calibration that fits this graph, and a graph whose chain int8 can follow; both
    // are checked before any window is built.
    if (m_precision == Precision::Int8) {
        if (!m_calibration)
            throw UpscalerError(m_graph->source() + ": int8 needs a calibration");
        m_calibration->checkFits(*m_graph, "the int8 calibration");
        m_analysis.checkInt8Chain();
    }
    if (m_convolutions == Convolutions::Winograd) {
        try {
            m_winograd = std::make_unique<WinogradConvolutions>(*m_engine, m_units, m_threads);
        } catch (const dnnl::error &error) {
            throw UpscalerError("oneDNN cannot run " + m_graph->source() + ": " + error.what());
        }
    }
}

DnnlNetwork::~DnnlNetwork() = default;

float *DnnlNetwork::prepare(int width, int height, int originX, int originY)
{
    // OpenMP keeps the thread count per calling thread, so prepare and run both set it.
    useComputeThreads(m_threads);
    // Only Winograd's tiles care where a window starts.
    const int phaseX = m_winograd ? winograd::tileOffset(originX) : 0;
    const int phaseY = m_winograd ? winograd::tileOffset(originY) : 0;
    auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto &window) {
        return window->fits(width, height, phaseX, phaseY);
    });
    if (found == m_windows.end()) {
        // At eight windows the last one, the least recently used, is dropped, and the new window
        // goes first.
        if (m_windows.size() >= kWindowsKept)
            m_windows.pop_back();
        const Window::Context context{
            *m_graph,  m_analysis, m_precision, m_convolutions, m_calibration.get(),
            m_threads, m_units,    *m_engine,   *m_stream,      m_winograd.get()};
        try {
            m_windows.insert(m_windows.begin(),
                             std::make_unique<Window>(context, width, height, phaseX, phaseY));
        } catch (const dnnl::error &error) {
            throw UpscalerError("oneDNN cannot run " + m_graph->source() + ": " + error.what());
        }
    } else if (found != m_windows.begin()) {
        // A window that is found moves to the front, keeping the list in order of most recent use.
        std::rotate(m_windows.begin(), found, found + 1);
    }
    Window &window = *m_windows.front();
    // A buffer that moved makes every window rebind on its next use.
    if (m_buffers->fit(window.slotSizes()))
        ++m_buffersVersion;
    window.bind(*m_buffers, m_buffersVersion);
    return window.input();
}

const float *DnnlNetwork::run()
{
    useComputeThreads(m_threads);
    try {
        // Runs the front window, the one the last prepare left there, so run needs a prepare
        // first.
        return m_windows.front()->run(*m_stream);
    } catch (const dnnl::error &error) {
        throw UpscalerError(std::string("oneDNN failed while running the network: ") +
                            error.what());
    }
}

int DnnlNetwork::exactRadius() const
{
    // Without Winograd, each layer reaches as far as the graph's own rule gives.
    if (!m_winograd)
        return m_graph->receptiveRadius();
    return m_graph->receptiveRadius([](const ModelLayer &layer) {
        // Layers that Winograd runs count kReach; the others reach the larger side of their
        // kernel, so a 3x3 kernel with pad 1 reaches 1, and one with pad 0 reaches 2.
        return WinogradConvolutions::suits(layer)
                   ? WinogradConvolutions::kReach
                   : std::max(layer.pad, layer.kernel - 1 - layer.pad);
    });
}

std::string DnnlNetwork::describe() const
{
    // Empty before any prepare.
    return m_windows.empty() ? std::string() : m_windows.front()->describe();
}

} // namespace fl
