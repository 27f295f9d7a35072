#pragma once

#include <cstddef>
#include <vector>

namespace fl {

// The vector units our own loops use: the widest the processor has that
// oneDNN also uses (so DNNL_MAX_CPU_ISA and --isa cap both).
enum class VectorUnits
{
    Plain,  // eight floats at a time, written as plain loops (any processor)
    Avx2,   // AVX2 with FMA: eight floats
    Avx512, // AVX-512 Foundation: sixteen floats
};

const char *vectorUnitsName(VectorUnits units);
int vectorWidth(VectorUnits units);

// Winograd F(4x4, 3x3) for a 3x3 convolution with stride 1 and a zero border
// of one pixel. The picture is cut into tiles of 4x4 output pixels; tile t
// is row t / tilesAcross, column t % tilesAcross, and reads the 6x6 input
// pixels around it. In the transformed domain the convolution is 36
// independent matrix products, one per position of the 6x6 tile:
//   transformed output[p] (tiles x out) = transformed input[p] (tiles x in)
//                                        x transformed weights[p] (in x out).
// Activations are channels last (height x width x channels), channel counts
// a multiple of the vector width.
//
// The tiles are laid on the picture, not on the window: a window whose first
// column is offsetX pixels past a multiple of four starts its tiles offsetX
// pixels before itself. A pixel is then computed with the same arithmetic in
// every window that holds its neighbourhood, which reusing the previous
// frame's result relies on.
namespace winograd {

constexpr int kTile = 4;       // output pixels per tile side
constexpr int kPositions = 36; // 6x6 positions of a transformed tile

inline int tilesAlong(int pixels)
{
    return (pixels + kTile - 1) / kTile;
}

// How far before a window starting at `origin` (in picture pixels, possibly
// negative) its first tile starts.
inline int tileOffset(int origin)
{
    return ((origin % kTile) + kTile) % kTile;
}

// Tiles [firstTile, firstTile + count) of an input: what one matrix product
// works on. Position p of local tile i is at
// transformed[p * positionStride(channels) + i * channels]; rows
// count..stride-1 are zeros.
struct TileBlock
{
    int height = 0;
    int width = 0;
    int channels = 0;
    int offsetX = 0; // 0..3: pixels of the first tiles before the window
    int offsetY = 0;
    long long firstTile = 0;
    int count = 0;
    int stride = 0;

    std::size_t positionStride(int channelCount) const
    {
        return std::size_t(stride) * std::size_t(channelCount);
    }

    int tilesAcross() const { return tilesAlong(width + offsetX); }
    int tilesDown() const { return tilesAlong(height + offsetY); }
    long long tiles() const { return (long long)tilesAcross() * tilesDown(); }
};

// Input pixels outside the picture are zero: the convolution's own border
// beyond the first pixel only reaches outputs outside the picture.
void transformInput(VectorUnits units, const TileBlock &block, const float *input,
                    float *transformed);

// Back from the transformed domain for the block's tiles, plus `bias`, then
// PReLU with one slope per channel when `slopes` is not null; only pixels
// inside the picture are written. With `planarOutput` the output is channel
// after channel (height x width each) instead of channels last.
void transformOutput(VectorUnits units, const TileBlock &block, const float *transformed,
                     const float *bias, const float *slopes, float *output, bool planarOutput);

// Weights in output, input, row, column order (3x3) to the 36 matrices of
// in x out, position after position; computed in double precision.
std::vector<float> transformWeights(const float *weights, int outChannels, int inChannels);

} // namespace winograd

// PReLU in place on data whose channels are innermost in blocks: `blocks`
// runs of `pixels` x `width` values, where run b holds channels
// b * width .. b * width + width - 1 (nChw8c and nChw16c are blocks of 8
// and 16, channels last is one block of all channels, planar is one block
// per channel with width 1). Spread over `threads`.
void preluChannelBlocks(VectorUnits units, float *data, long long blocks, long long pixels,
                        int width, const float *slopes, int threads);

} // namespace fl
