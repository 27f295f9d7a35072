/*
 * Runs 3x3 convolutions through Winograd transforms, with oneDNN matmul primitives for the 36
 * per-position products. add checks a layer with suits and finds or builds a Product shared by
 * every layer with the same input and output channel counts. It reorders the layer's transformed
 * weights into that product's chosen layout and grows every thread's Workspace to the largest
 * buffers any product needs. run cuts the window's tiles into blocks of kBlockTiles; each OpenMP
 * thread transforms a block into its own workspace, executes the matmul on its own stream and
 * scratchpad, and transforms the result back into the output. Layers must be added before run,
 * since run indexes them and relies on the buffers sized by add.
 */
#include "upscaler/winogradconvolution.h"

#include "platform/native/alignedmemory.h"
#include "upscaler/modellayer.h"
#include "upscaler/upscalererror.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <exception>
#include <unordered_map>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fl {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

struct AlignedFree
{
    void operator()(void *p) const { freeAligned(p); }
};

using AlignedBytes = std::unique_ptr<char, AlignedFree>;

// Rounds the size up to whole 64-byte lines, at least one: 100 bytes become 128, and 0 becomes 64.
// It throws instead of returning null, so callers need no check.
AlignedBytes cacheLineBuffer(std::size_t bytes)
{
    const std::size_t alignment = 64;
    bytes = (std::max<std::size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
    void *p = allocateAligned(bytes, alignment);
    if (!p)
        throw UpscalerError("out of memory for the Winograd convolution's buffers");
    return AlignedBytes(static_cast<char *>(p));
}

// Position after position, tile after tile, channels innermost: the layout
// of winograd::TileBlock.
memory::desc productsDesc(int channels)
{
    // Each row is one tile of the block, and each of the 36 positions is its own matrix, so the
    // matmul treats the positions as its batch dimension.
    return memory::desc({winograd::kPositions, WinogradConvolutions::kBlockTiles, channels},
                        Type::f32, Tag::abc);
}

} // namespace

// One matmul primitive per pair of channel counts; Layer::product is an index into m_products.
struct WinogradConvolutions::Product
{
    int in = 0;
    int out = 0;
    dnnl::matmul::primitive_desc pd;
    dnnl::matmul primitive;
};

struct WinogradConvolutions::Layer
{
    const ModelLayer *layer = nullptr;
    // Compared by address only, so that adding the same layer with the same slopes vector returns
    // the existing id.
    const std::vector<float> *slopesOf = nullptr;
    int product = -1;
    // Transformed weights in the layout the product's primitive picked, owned by this layer.
    memory weights;
    std::vector<float> bias;
    std::vector<float> slopes; // empty: no PReLU
};

struct WinogradConvolutions::Workspace
{
    dnnl::stream stream;
    AlignedBytes in;
    AlignedBytes out;
    AlignedBytes scratchpad;
    std::size_t inBytes = 0;
    std::size_t outBytes = 0;
    std::size_t scratchpadBytes = 0;

    // Buffers only grow, so a smaller request reuses the larger buffer. The old buffer is freed
    // before the new one is allocated, which keeps the peak down but loses the contents.
    void fit(AlignedBytes &buffer, std::size_t &size, std::size_t wanted)
    {
        if (size >= wanted)
            return;
        buffer.reset();
        buffer = cacheLineBuffer(wanted);
        size = wanted;
    }
};

WinogradConvolutions::WinogradConvolutions(dnnl::engine &engine, VectorUnits units, int threads)
    : m_engine(engine), m_units(units), m_threads(std::max(1, threads))
{
    for (int t = 0; t < m_threads; ++t) {
        m_workspaces.push_back(std::make_unique<Workspace>());
        // Each workspace has its own stream, so threads never share one while executing.
        m_workspaces.back()->stream = dnnl::stream(engine);
    }
}

WinogradConvolutions::~WinogradConvolutions() = default;

bool WinogradConvolutions::suits(const ModelLayer &convolution)
{
    return convolution.kind == ModelLayer::Kind::Convolution && convolution.kernel == 3 &&
           convolution.pad == 1 && convolution.inChannels % 8 == 0 &&
           convolution.outChannels % 8 == 0 && convolution.inChannels > 0 &&
           convolution.outChannels > 0;
}

int WinogradConvolutions::add(const ModelLayer &convolution, const std::vector<float> *slopes)
{
    // Lookup is linear in the number of layers and keyed on addresses, so a copy of the same
    // ModelLayer gets a new id.
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i]->layer == &convolution && m_layers[i]->slopesOf == slopes)
            return int(i);
    if (!suits(convolution))
        throw UpscalerError("layer '" + convolution.name +
                            "' is not a 3x3 convolution that "
                            "Winograd F(4x4, 3x3) can run");
    const int in = convolution.inChannels;
    const int out = convolution.outChannels;

    auto product = std::find_if(m_products.begin(), m_products.end(),
                                [&](const auto &p) { return p->in == in && p->out == out; });
    if (product == m_products.end()) {
        auto made = std::make_unique<Product>();
        made->in = in;
        made->out = out;
        // Tag::any lets oneDNN choose the weights layout; the reorder below converts the plain
        // layout into it.
        const memory::desc weights({winograd::kPositions, in, out}, Type::f32, Tag::any);
        dnnl::primitive_attr attr;
        // Each thread runs the product on its own buffers at once.
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        made->pd = dnnl::matmul::primitive_desc(
            dnnl::matmul::desc(productsDesc(in), weights, productsDesc(out)), attr, m_engine);
        made->primitive = dnnl::matmul(made->pd);
        m_products.push_back(std::move(made));
        product = m_products.end() - 1;
    }

    auto layer = std::make_unique<Layer>();
    layer->layer = &convolution;
    layer->slopesOf = slopes;
    layer->product = int(product - m_products.begin());
    const dnnl::matmul::primitive_desc &pd = (*product)->pd;
    std::vector<float> transformed =
        winograd::transformWeights(convolution.weights.data(), out, in);
    // Wraps the transformed vector in place; the stream.wait below makes the reorder finish before
    // that vector goes out of scope.
    memory plain({{winograd::kPositions, in, out}, Type::f32, Tag::abc}, m_engine,
                 transformed.data());
    layer->weights = memory(pd.weights_desc(), m_engine);
    dnnl::stream stream(m_engine);
    dnnl::reorder(plain, layer->weights).execute(stream, plain, layer->weights);
    stream.wait();
    // A missing bias becomes zeros, so transformOutput can always add one value per output
    // channel.
    layer->bias =
        convolution.bias.empty() ? std::vector<float>(std::size_t(out), 0.f) : convolution.bias;
    // A single slope is spread over every output channel; otherwise the vector is copied as given.
    if (slopes)
        layer->slopes =
            slopes->size() == 1 ? std::vector<float>(std::size_t(out), slopes->front()) : *slopes;

    // After every add, each workspace fits the largest product added so far, which run relies on
    // for any layer.
    for (auto &workspace : m_workspaces) {
        workspace->fit(workspace->in, workspace->inBytes, pd.src_desc().get_size());
        workspace->fit(workspace->out, workspace->outBytes, pd.dst_desc().get_size());
        workspace->fit(workspace->scratchpad, workspace->scratchpadBytes,
                       pd.scratchpad_desc().get_size());
    }
    m_layers.push_back(std::move(layer));
    return int(m_layers.size()) - 1;
}

// Example: a 100x50 window at origin (6, 0) has offsetX 2, so tilesAcross is tilesAlong(102) = 26
// and tilesDown is tilesAlong(50) = 13. That makes 338 tiles in 12 blocks, the last holding 8
// tiles.
void WinogradConvolutions::run(int id, const float *input, float *output, int width, int height,
                               int originX, int originY, bool planarOutput)
{
    const Layer &layer = *m_layers[std::size_t(id)];
    const Product &product = *m_products[std::size_t(layer.product)];
    winograd::TileBlock geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.offsetX = winograd::tileOffset(originX);
    geometry.offsetY = winograd::tileOffset(originY);
    // Stays kBlockTiles even for the short last block, because the matmul's shapes are fixed at
    // that many rows.
    geometry.stride = kBlockTiles;
    const long long tiles = geometry.tiles();
    const long long blocks = (tiles + kBlockTiles - 1) / kBlockTiles;
    const float *slopes = layer.slopes.empty() ? nullptr : layer.slopes.data();

    // Exceptions must not leave an OpenMP region, so each thread catches its own. One of the
    // stored exceptions is rethrown once all threads have finished.
    std::exception_ptr failure;
#pragma omp parallel num_threads(m_threads)
    {
#ifdef _OPENMP
        // Thread numbers here run from 0 below m_threads, matching the one workspace per thread
        // made by the constructor.
        Workspace &workspace = *m_workspaces[std::size_t(omp_get_thread_num())];
#else
        Workspace &workspace = *m_workspaces.front();
#endif
        try {
            // These wrap the workspace buffers without owning them, so the matmul reads
            // transformedIn and writes transformedOut.
            memory source(product.pd.src_desc(), m_engine, workspace.in.get());
            memory target(product.pd.dst_desc(), m_engine, workspace.out.get());
            memory scratchpad(product.pd.scratchpad_desc(), m_engine, workspace.scratchpad.get());
            const std::unordered_map<int, memory> args{{DNNL_ARG_SRC, source},
                                                       {DNNL_ARG_WEIGHTS, layer.weights},
                                                       {DNNL_ARG_DST, target},
                                                       {DNNL_ARG_SCRATCHPAD, scratchpad}};
            auto *transformedIn = reinterpret_cast<float *>(workspace.in.get());
            auto *transformedOut = reinterpret_cast<float *>(workspace.out.get());
            // No barrier at the end: a thread that fails leaves the loop early.
#pragma omp for schedule(static) nowait
            for (long long b = 0; b < blocks; ++b) {
                winograd::TileBlock block = geometry;
                block.firstTile = b * kBlockTiles;
                block.count = int(std::min<long long>(kBlockTiles, tiles - block.firstTile));
                // The input transform reads product.in channels per tile; the output transform
                // later reads product.out.
                block.channels = product.in;
                winograd::transformInput(m_units, block, input, transformedIn);
                product.primitive.execute(workspace.stream, args);
                // transformOutput reads transformedOut next, so the product must be complete
                // first.
                workspace.stream.wait();
                block.channels = product.out;
                winograd::transformOutput(m_units, block, transformedOut, layer.bias.data(), slopes,
                                          output, planarOutput);
            }
        } catch (...) {
#pragma omp critical(fl_winograd_failure)
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::string WinogradConvolutions::implementation(int id) const
{
    // Reports the shared product, so layers with equal channel counts report the same matmul
    // implementation.
    const Product &product = *m_products[std::size_t(m_layers[std::size_t(id)]->product)];
    return std::string("winograd:") + vectorUnitsName(m_units) +
           "+matmul:" + product.pd.impl_info_str();
}

} // namespace fl
