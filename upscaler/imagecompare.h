#pragma once

#include "upscaler/rgbimage.h"

namespace fl {

// Shrinks to width x height by area averaging: each output pixel is the mean
// of the source area it covers, partly covered source pixels weighted by the
// covered fraction. Sizes need not divide. Throws UpscalerError for an empty
// source or a target size below 1.
RgbImage shrinkByAreaAverage(const RgbImage &source, int width, int height);

// Peak signal-to-noise ratio, in dB, of the luma (BT.601 weights, full
// range 0..255) of two pictures of the same size; infinity when they are
// equal. Throws UpscalerError when the sizes differ.
double lumaPsnr(const RgbImage &first, const RgbImage &second);

} // namespace fl
