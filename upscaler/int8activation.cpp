/*
 * Turns a convolution's bf16 output into the next int8 convolution's input codes: a per-channel
 * PReLU, then scaling, then rounding to a saturated byte. activateToInt8 picks, once per process,
 * between a scalar loop and a 16-channel AVX-512 loop, using oneDNN's view of the processor. Both
 * loops split pixels statically across OpenMP threads and are built to give the same codes, NaN
 * included.
 */
#include "upscaler/int8activation.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define FL_HAVE_AVX512_PATH 1
#endif

namespace fl {

namespace {

float bf16ToFloat(std::uint16_t value)
{
    // bf16 is the top half of a float32, so moving it into the high 16 bits gives the exact float,
    // with no rounding.
    const std::uint32_t bits = std::uint32_t(value) << 16;
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

std::int8_t toCode(float value)
{
    // nearbyint follows the current rounding mode, round to nearest even by default, like the
    // vector path: 2.5 becomes 2 and -3.5 becomes -4.
    const float rounded = std::nearbyint(value);
    // A NaN lands on -128, as the vector conversion's "integer indefinite" does.
    const float clamped = rounded > 127.f ? 127.f : (rounded >= -128.f ? rounded : -128.f);
    return std::int8_t(clamped);
}

void activatePlain(const std::uint16_t *source, std::int8_t *target, std::size_t pixels,
                   int channels, const float *slopes, const float *factors, int threads)
{
    const auto count = static_cast<long long>(pixels);
#pragma omp parallel for num_threads(threads) schedule(static)
    // Pixels are independent, so a static schedule gives each thread one contiguous block of them.
    for (long long p = 0; p < count; ++p) {
        const std::uint16_t *in = source + p * channels;
        std::int8_t *out = target + p * channels;
        for (int c = 0; c < channels; ++c) {
            float v = bf16ToFloat(in[c]);
            if (v < 0.f)
                v *= slopes[c];
            out[c] = toCode(v * factors[c]);
        }
    }
}

#ifdef FL_HAVE_AVX512_PATH
#if defined(__GNUC__)
// GCC 12 takes the "undefined" registers inside its AVX-512 intrinsics for
// uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw")))
#endif
void activateAvx512(const std::uint16_t *source, std::int8_t *target, std::size_t pixels,
                    int channels, const float *slopes, const float *factors, int threads)
{
    const auto count = static_cast<long long>(pixels);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long p = 0; p < count; ++p) {
        const std::uint16_t *in = source + p * channels;
        std::int8_t *out = target + p * channels;
        // Sixteen channels per step fill one 512-bit register of floats; the caller sends only
        // channel counts that are multiples of 16.
        for (int c = 0; c < channels; c += 16) {
            // Zero-extends 16 bf16 values to 32 bits; the shift then moves each into a float's
            // high half, as bf16ToFloat does.
            const __m512i halves = _mm512_cvtepu16_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + c)));
            __m512 v = _mm512_castsi512_ps(_mm512_slli_epi32(halves, 16));
            // Ordered less-than, so NaN lanes count as not negative and skip the slope, as in the
            // plain version.
            const __mmask16 negative = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ);
            v = _mm512_mask_mul_ps(v, negative, v, _mm512_loadu_ps(slopes + c));
            v = _mm512_mul_ps(v, _mm512_loadu_ps(factors + c));
            // Rounds to nearest even (the default rounding mode), then
            // saturates to -128..127 as the plain version does.
            const __m512i codes = _mm512_cvtps_epi32(v);
            // The 16 saturated codes pack into 16 bytes. A NaN converts to the integer indefinite
            // value, which saturates to -128.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm512_cvtsepi32_epi8(codes));
        }
    }
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

void activateToInt8(const std::uint16_t *source, std::int8_t *target, std::size_t pixels,
                    int channels, const float *slopes, const float *factors, int threads)
{
#ifdef FL_HAVE_AVX512_PATH
    // oneDNN's view of the processor also covers what the system enables
    // (AVX-512 state saved by the kernel) and DNNL_MAX_CPU_ISA.
    static const bool avx512 = [] {
        // Evaluated once, on the first call. The effective ISA is a bit set, and every bit of
        // avx512_core must be present in it.
        const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
        const auto core = static_cast<unsigned>(dnnl::cpu_isa::avx512_core);
        return (isa & core) == core;
    }();
    // Other channel counts, and processors without AVX-512, take the scalar loop, which gives the
    // same codes.
    if (avx512 && channels % 16 == 0) {
        activateAvx512(source, target, pixels, channels, slopes, factors, threads);
        return;
    }
#endif
    activatePlain(source, target, pixels, channels, slopes, factors, threads);
}

} // namespace fl
