#pragma once

#include "upscaler/dnnlnetwork.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/upscaleroptions.h"

#include <memory>
#include <string>

namespace fl {

class ModelGraph;
struct Int8Calibration;

// What the network computes in and how it runs its convolutions, from the
// options and the processor: the one place these rules live.
//
// Precision: f32 is exact; bf16 only where the processor computes it
// natively; int8 only where it has 8-bit dot products and the calibration
// is usable. Automatic takes int8 where the calibration records its gate
// with a margin, else bf16 where native, else f32. Faster takes int8 where
// it can and otherwise falls back to f32 and says why. A precision asked
// for by name that this processor cannot run is an error naming what it
// lacks; an unusable calibration makes int8 fall back to f32 with a note.
//
// Convolutions in f32: Winograd where it is faster than oneDNN's direct
// convolution on that processor (measured per instruction set: AVX2 and
// AVX-512), else direct. Winograd asked for by name needs AVX2 and f32.
struct ComputeChoice
{
    DnnlNetwork::Precision precision = DnnlNetwork::Precision::F32;
    DnnlNetwork::Convolutions convolutions = DnnlNetwork::Convolutions::Direct;
    std::shared_ptr<const Int8Calibration> calibration; // int8 only
    // Why the precision is not the one asked for, or for Automatic why it
    // is what it is; empty when it is what was asked.
    std::string note;
    // Whether the precision fell back from int8 (Faster, or Int8 with an
    // unusable calibration): the note says why.
    bool int8Unavailable = false;
    // "winograd (automatic: faster than direct with AVX2)", ...
    std::string convolutionsNote;

    // Throws UpscalerError when the options ask by name for what this
    // processor cannot run.
    static ComputeChoice make(const ModelGraph &graph, const UpscalerOptions &options,
                              const ProcessorFeatures &features);
};

const char *precisionName(DnnlNetwork::Precision precision);
const char *convolutionsName(DnnlNetwork::Convolutions convolutions);

} // namespace fl
