#pragma once

#include <cstddef>
#include <cstdint>

namespace fl {

// The step between two int8 convolutions: the first one's output (bf16,
// channels last, in units of its weight scale) through the PReLU and into
// the second one's input codes. For pixel p and channel c:
//   v = source[p * channels + c]
//   code = round(prelu(v) * factors[c]) to nearest even, saturated to -128..127
// where prelu(v) = v for v >= 0, slopes[c] * v below. A factor folds the
// first layer's weight scale and the second's input scale into one multiply
// (PReLU commutes with a positive factor).
void activateToInt8(const std::uint16_t *source, std::int8_t *target, std::size_t pixels,
                    int channels, const float *slopes, const float *factors, int threads);

} // namespace fl
