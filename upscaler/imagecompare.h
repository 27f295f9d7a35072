#pragma once

#include "upscaler/rgbimage.h"

namespace fl {

// Pictures here are 8-bit; a 16-bit one is an UpscalerError.

// Shrinks to width x height by area averaging: each output pixel is the mean
// of the source area it covers, partly covered source pixels weighted by the
// covered fraction. Sizes need not divide. Throws UpscalerError for an empty
// source or a target size below 1.
RgbImage shrinkByAreaAverage(const RgbImage &source, int width, int height);

// Peak signal-to-noise ratio, in dB, of the luma (BT.601 weights, full
// range 0..255) of two pictures of the same size; infinity when they are
// equal. Throws UpscalerError when the sizes differ.
double lumaPsnr(const RgbImage &first, const RgbImage &second);

// How two pictures of the same size differ, over every value of every
// channel: PSNR in dB (infinity when equal), mean absolute difference and
// the 99.9th percentile of the absolute differences, in levels of 255.
// Throws UpscalerError when the sizes differ or the pictures are empty.
struct PictureDifference
{
    double psnr = 0;
    double meanDifference = 0;
    int percentile999 = 0;
};
PictureDifference pictureDifference(const RgbImage &first, const RgbImage &second);

} // namespace fl
