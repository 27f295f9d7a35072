#pragma once

#include "upscaler/winogradkernels.h"

#include <memory>
#include <string>
#include <vector>

namespace dnnl {
struct engine;
} // namespace dnnl

namespace fl {

struct ModelLayer;

// 3x3 convolutions in f32 by Winograd F(4x4, 3x3): our transforms, the 36
// matrix products of each block of tiles through oneDNN's matmul, the bias
// and an optional PReLU applied as the tiles come out. About a quarter of
// the multiplications of a direct convolution, within a few units in the
// last place of f32 of it (the transforms' constants are small whole
// numbers and fractions of them).
//
// Each thread takes blocks of tiles in turn and keeps them in its own
// buffers from the input transform to the output transform, so the
// transformed data stays in the core's cache. The layers' transformed
// weights and the products are made once and serve windows of any size.
class WinogradConvolutions
{
public:
    WinogradConvolutions(dnnl::engine &engine, VectorUnits units, int threads);
    ~WinogradConvolutions();
    WinogradConvolutions(const WinogradConvolutions &) = delete;
    WinogradConvolutions &operator=(const WinogradConvolutions &) = delete;

    // Whether a convolution can run this way: 3x3, a border of one pixel,
    // channel counts that are multiples of eight.
    static bool suits(const ModelLayer &convolution);
    // How far, in its input's pixels, a change can change the last bit of
    // an output of a layer that suits: anywhere in its tile's 6x6 input.
    static constexpr int kReach = winograd::kTile;

    // Makes what `convolution` needs (the same layer again returns the same
    // number); `slopes`, when not null, is the PReLU applied to its output
    // (one slope per output channel, or one for all).
    int add(const ModelLayer &convolution, const std::vector<float> *slopes);

    // Runs layer `id` on a width x height window whose first pixel is at
    // (originX, originY) of the picture (see winograd::TileBlock): input
    // channels last, output channels last or, with `planarOutput`, planar.
    void run(int id, const float *input, float *output, int width, int height, int originX,
             int originY, bool planarOutput);

    // "winograd:avx2+matmul:gemm:jit": our transforms' units and oneDNN's
    // implementation of the products.
    std::string implementation(int id) const;

    // Tiles per block: the rows of each matrix product. Not a power of two:
    // with 32 tiles of 64 channels the 36 positions of a tile lie 8 KB
    // apart, all in the same few sets of the level-1 cache, and evict each
    // other as the transforms write and read them (the transforms took
    // twice as long). 28 to 40 tiles measured alike.
    static constexpr int kBlockTiles = 30;

private:
    struct Layer;
    struct Product;
    struct Workspace;

    dnnl::engine &m_engine;
    VectorUnits m_units;
    int m_threads;
    std::vector<std::unique_ptr<Product>> m_products;
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::vector<std::unique_ptr<Workspace>> m_workspaces; // one per thread
};

} // namespace fl
