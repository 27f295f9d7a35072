/*
 * Provides the Winograd input and output transforms, the weight transform and a blocked PReLU. The
 * vector kernels are built three times from one shared include: as plain loops, with AVX2 and FMA,
 * and with AVX-512. Each namespace defines the same small vector vocabulary and then includes
 * winogradkernels.inc, which writes the kernels once in terms of it. The public functions pick a
 * namespace from VectorUnits at run time. They fall back from AVX-512 to AVX2 when the channel
 * count is not a multiple of sixteen, and to plain loops on builds without x86 intrinsics.
 */
#include "upscaler/winogradkernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The code compiled for AVX2 and AVX-512 below uses no templates of the
// standard library: their instances would be shared with the rest of the
// program, and the linker could keep an AVX-512 copy of one for everyone.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(_M_X64))
#include <immintrin.h>
// Set only for GCC-style x86-64 builds; without it every switch below falls to the plain loops,
// whatever VectorUnits asks for.
#define FL_X86_VECTOR_UNITS 1
#endif

namespace fl {

namespace {

// Eight floats as plain loops, which the compiler turns into what the
// build's baseline has (SSE2 on x86-64).
namespace plainunits {

// Eight, the same as vectorWidth reports for Plain, so a channel count that suits AVX2 also suits
// these loops.
constexpr int kWidth = 8;

struct V
{
    float v[kWidth];
};

inline V load(const float *p)
{
    V r;
    for (int k = 0; k < kWidth; ++k)
        r.v[k] = p[k];
    return r;
}

inline void store(float *p, V a)
{
    for (int k = 0; k < kWidth; ++k)
        p[k] = a.v[k];
}

// No streaming store exists here, so this is an ordinary store and finishStoresAround has nothing
// to wait for.
inline void storeAround(float *p, V a)
{
    store(p, a);
}

inline void finishStoresAround() {}

inline V broadcast(float s)
{
    V r;
    for (float &x : r.v)
        x = s;
    return r;
}

inline V zero()
{
    return broadcast(0.f);
}

inline V operator+(V a, V b)
{
    for (int k = 0; k < kWidth; ++k)
        a.v[k] += b.v[k];
    return a;
}

inline V operator-(V a, V b)
{
    for (int k = 0; k < kWidth; ++k)
        a.v[k] -= b.v[k];
    return a;
}

inline V scaled(V a, float s)
{
    for (float &x : a.v)
        x *= s;
    return a;
}

// Returns c + a * s; the AVX versions fuse the multiply and add into one rounding, so results may
// differ in the last bit between units.
inline V fmadd(V a, float s, V c)
{
    for (int k = 0; k < kWidth; ++k)
        c.v[k] += a.v[k] * s;
    return c;
}

// Scales only lanes strictly below zero; zero, positive values and NaN, whose comparison is false,
// pass through unchanged.
inline V prelu(V a, V s)
{
    for (int k = 0; k < kWidth; ++k)
        if (a.v[k] < 0.f)
            a.v[k] *= s.v[k];
    return a;
}

#include "upscaler/winogradkernels.inc"

} // namespace plainunits

#ifdef FL_X86_VECTOR_UNITS

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2units {

constexpr int kWidth = 8;

struct V
{
    __m256 v;
};

inline V load(const float *p)
{
    return {_mm256_loadu_ps(p)};
}

inline void store(float *p, V a)
{
    _mm256_storeu_ps(p, a.v);
}

// Past the caches to memory (p aligned to the vector): a layer's output is
// far larger than the caches, and is not read back before it is whole.
inline void storeAround(float *p, V a)
{
    _mm256_stream_ps(p, a.v);
}

inline void finishStoresAround()
{
    // Streaming stores are weakly ordered; the fence makes them complete before any store that
    // follows it.
    _mm_sfence();
}

inline V broadcast(float s)
{
    return {_mm256_set1_ps(s)};
}

inline V zero()
{
    return {_mm256_setzero_ps()};
}

inline V operator+(V a, V b)
{
    return {_mm256_add_ps(a.v, b.v)};
}

inline V operator-(V a, V b)
{
    return {_mm256_sub_ps(a.v, b.v)};
}

inline V scaled(V a, float s)
{
    return {_mm256_mul_ps(a.v, _mm256_set1_ps(s))};
}

inline V fmadd(V a, float s, V c)
{
    return {_mm256_fmadd_ps(a.v, _mm256_set1_ps(s), c.v)};
}

inline V prelu(V a, V s)
{
    // The product where the value is below zero (its sign bit is set).
    const __m256 negative = _mm256_cmp_ps(a.v, _mm256_setzero_ps(), _CMP_LT_OQ);
    // blendv takes the product in lanes whose comparison mask is set and keeps the input
    // elsewhere.
    return {_mm256_blendv_ps(a.v, _mm256_mul_ps(a.v, s.v), negative)};
}

#include "upscaler/winogradkernels.inc"

} // namespace avx2units
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12 takes the "undefined" registers inside its AVX-512 intrinsics for
// uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512units {

// Sixteen floats, so unitsFor drops to AVX2 for channel counts that are multiples of eight but not
// of sixteen.
constexpr int kWidth = 16;

struct V
{
    __m512 v;
};

inline V load(const float *p)
{
    return {_mm512_loadu_ps(p)};
}

inline void store(float *p, V a)
{
    _mm512_storeu_ps(p, a.v);
}

inline void storeAround(float *p, V a)
{
    _mm512_stream_ps(p, a.v);
}

inline void finishStoresAround()
{
    _mm_sfence();
}

inline V broadcast(float s)
{
    return {_mm512_set1_ps(s)};
}

inline V zero()
{
    return {_mm512_setzero_ps()};
}

inline V operator+(V a, V b)
{
    return {_mm512_add_ps(a.v, b.v)};
}

inline V operator-(V a, V b)
{
    return {_mm512_sub_ps(a.v, b.v)};
}

inline V scaled(V a, float s)
{
    return {_mm512_mul_ps(a.v, _mm512_set1_ps(s))};
}

inline V fmadd(V a, float s, V c)
{
    return {_mm512_fmadd_ps(a.v, _mm512_set1_ps(s), c.v)};
}

inline V prelu(V a, V s)
{
    const __mmask16 negative = _mm512_cmp_ps_mask(a.v, _mm512_setzero_ps(), _CMP_LT_OQ);
    // Masked multiply: lanes outside the mask keep a's value, the same result as the AVX2 blend.
    return {_mm512_mask_mul_ps(a.v, negative, a.v, s.v)};
}

#include "upscaler/winogradkernels.inc"

} // namespace avx512units
#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif

// The widest units whose vectors divide `channels`.
VectorUnits unitsFor(VectorUnits units, int channels)
{
    // Example: 48 channels keep AVX-512, while 40 drop to AVX2. AVX2 and plain need only multiples
    // of eight, which WinogradConvolutions::suits already demands.
    if (units == VectorUnits::Avx512 && channels % 16 != 0)
        return VectorUnits::Avx2;
    return units;
}

} // namespace

const char *vectorUnitsName(VectorUnits units)
{
    switch (units) {
    case VectorUnits::Avx2:
        return "avx2";
    case VectorUnits::Avx512:
        return "avx512";
    case VectorUnits::Plain:
        break;
    }
    // Also reached for any value outside the three named units.
    return "plain";
}

int vectorWidth(VectorUnits units)
{
    return units == VectorUnits::Avx512 ? 16 : 8;
}

namespace winograd {

void transformInput(VectorUnits units, const TileBlock &block, const float *input,
                    float *transformed)
{
    // Where a tile at the picture's edge is gathered with its zeros.
    thread_local std::vector<float> patch;
    // Sized to the 36 positions of one tile's channels on every call. thread_local gives each
    // thread its own patch, and resize keeps the capacity between calls.
    patch.resize(std::size_t(kPositions) * std::size_t(block.channels));
    switch (unitsFor(units, block.channels)) {
#ifdef FL_X86_VECTOR_UNITS
    case VectorUnits::Avx512:
        avx512units::transformInputBlock(block, input, transformed, patch.data());
        return;
    case VectorUnits::Avx2:
        avx2units::transformInputBlock(block, input, transformed, patch.data());
        return;
#endif
    default:
        plainunits::transformInputBlock(block, input, transformed, patch.data());
        return;
    }
}

void transformOutput(VectorUnits units, const TileBlock &block, const float *transformed,
                     const float *bias, const float *slopes, float *output, bool planarOutput)
{
    switch (unitsFor(units, block.channels)) {
#ifdef FL_X86_VECTOR_UNITS
    case VectorUnits::Avx512:
        avx512units::transformOutputBlock(block, transformed, bias, slopes, output, planarOutput);
        return;
    case VectorUnits::Avx2:
        avx2units::transformOutputBlock(block, transformed, bias, slopes, output, planarOutput);
        return;
#endif
    default:
        plainunits::transformOutputBlock(block, transformed, bias, slopes, output, planarOutput);
        return;
    }
}

std::vector<float> transformWeights(const float *weights, int outChannels, int inChannels)
{
    // The F(4x4, 3x3) weight matrix G, six rows by three; each 3x3 kernel w becomes the 6x6 tile G
    // w G transposed.
    static const double g[6][3] = {{1.0 / 4, 0, 0},
                                   {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                                   {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                                   {1.0 / 24, 1.0 / 12, 1.0 / 6},
                                   {1.0 / 24, -1.0 / 12, 1.0 / 6},
                                   {0, 0, 1}};
    std::vector<float> result(std::size_t(kPositions) * std::size_t(inChannels) *
                              std::size_t(outChannels));
    for (int o = 0; o < outChannels; ++o) {
        for (int i = 0; i < inChannels; ++i) {
            // Kernel (o, i) starts at (o * inChannels + i) * 9 and holds its rows one after
            // another.
            const float *w =
                weights + (std::size_t(o) * std::size_t(inChannels) + std::size_t(i)) * 9;
            double half[6][3]; // G w
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 3; ++c)
                    half[r][c] = g[r][0] * w[c] + g[r][1] * w[3 + c] + g[r][2] * w[6 + c];
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) {
                    // Row r of G w times row c of G gives element (r, c) of G w G transposed.
                    const double value =
                        half[r][0] * g[c][0] + half[r][1] * g[c][1] + half[r][2] * g[c][2];
                    const std::size_t p = std::size_t(r * 6 + c);
                    // Stored position first, then input, then output, the {36, in, out} plain
                    // layout that add reorders. Example: with 8 in and 16 out, (p 1, i 2, o 3)
                    // lands at (1*8+2)*16+3 = 163.
                    result[(p * std::size_t(inChannels) + std::size_t(i)) *
                               std::size_t(outChannels) +
                           std::size_t(o)] = float(value);
                }
        }
    }
    return result;
}

} // namespace winograd

void preluChannelBlocks(VectorUnits units, float *data, long long blocks, long long pixels,
                        int width, const float *slopes, int threads)
{
    // AVX-512 vectors must divide the block width; other widths take the AVX2 loops.
    if (width % 16 != 0 && units == VectorUnits::Avx512)
        units = VectorUnits::Avx2;
    // Pieces of about 16k values, so two threads share even a small window.
    const long long piece = std::max<long long>(1, 16384 / std::max(1, width));
    const long long piecesPerBlock = (pixels + piece - 1) / piece;
    const long long pieces = blocks * piecesPerBlock;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long k = 0; k < pieces; ++k) {
        // Piece k maps back to one block and a first pixel inside it, so no piece spans two
        // blocks.
        const long long block = k / piecesPerBlock;
        const long long first = (k % piecesPerBlock) * piece;
        const long long count = std::min(piece, pixels - first);
        float *values = data + (std::size_t(block) * std::size_t(pixels) + std::size_t(first)) *
                                   std::size_t(width);
        // Each block has its own run of width slopes, just as its values hold width channels per
        // pixel.
        const float *s = slopes + std::size_t(block) * std::size_t(width);
        switch (units) {
#ifdef FL_X86_VECTOR_UNITS
        case VectorUnits::Avx512:
            avx512units::preluPixels(values, count, width, s);
            break;
        case VectorUnits::Avx2:
            avx2units::preluPixels(values, count, width, s);
            break;
#endif
        default:
            plainunits::preluPixels(values, count, width, s);
            break;
        }
    }
    (void)threads;
}

} // namespace fl
