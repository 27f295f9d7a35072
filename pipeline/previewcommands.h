#pragma once

#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"

#include <QString>

namespace fl {

// Decodes the one frame shown at `seconds` into two PNG files: the frame
// itself (RGB, converted with the source's own colour matrix and range, and
// turned upright as a player shows it) and the same frame enlarged `scale`
// times with bicubic interpolation, for comparison.
ToolCommand previewDecodeCommand(const QString &toolsDir, const QString &input,
                                 const MediaInfo &info, double seconds, int scale,
                                 const QString &sourcePng, const QString &bicubicPng);

// Enlarges one picture file into another, `scale` times the size, as PNG.
// The upscaler computes as it does for a run with that precision.
ToolCommand upscaleFileCommand(const QString &toolsDir, UpscalerTool upscaler, const QString &inFile,
                               const QString &outFile, int scale,
                               UpscalePrecision precision = UpscalePrecision::Automatic);

} // namespace fl
