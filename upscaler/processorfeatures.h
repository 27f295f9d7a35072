#pragma once

#include "upscaler/winogradkernels.h"

#include <string>

namespace fl {

// What the processor offers the network, as oneDNN sees it: its own
// detection, lowered by DNNL_MAX_CPU_ISA or limitInstructionSet. Our own
// vector loops follow the same view, so a cap holds for both.
struct ProcessorFeatures
{
    VectorUnits units = VectorUnits::Plain;
    bool nativeBf16 = false;      // AVX-512 BF16
    bool int8DotProducts = false; // AVX-512 VNNI or AVX-VNNI
    std::string name;             // "AVX2", "AVX-512", "AVX-512 with VNNI", ...

    // The first call fixes the instruction set for the rest of the process.
    static ProcessorFeatures detect();
};

// Caps the instruction set oneDNN and our loops use, for measuring what a
// smaller processor would do: "avx2", "avx2-vnni", "avx512", "avx512-vnni",
// "avx512-bf16" or "native" (no cap beyond DNNL_MAX_CPU_ISA). Must come
// before anything else touches oneDNN; throws std::invalid_argument for an
// unknown name and UpscalerError when oneDNN refuses.
void limitInstructionSet(const std::string &name);

// The names limitInstructionSet takes, for the usage text.
const char *instructionSetNames();

} // namespace fl
