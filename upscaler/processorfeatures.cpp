/*
 * Reads oneDNN's effective instruction set to describe the processor, and lets a name from the
 * command line cap that set through oneDNN. The ISA values are treated as bit sets: a level counts
 * as present only when all of its bits are.
 */
#include "upscaler/processorfeatures.h"

#include "upscaler/upscalererror.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <stdexcept>

namespace fl {

namespace {

// True only when every bit of `wanted` is set in `isa`.
bool has(dnnl::cpu_isa isa, dnnl::cpu_isa wanted)
{
    const auto bits = static_cast<unsigned>(isa);
    const auto needed = static_cast<unsigned>(wanted);
    return (bits & needed) == needed;
}

struct NamedIsa
{
    const char *name;
    dnnl::cpu_isa isa;
};

// The names limitInstructionSet accepts; instructionSetNames spells out the same list, so the two
// must match.
const NamedIsa kInstructionSets[] = {
    {"avx2", dnnl::cpu_isa::avx2},
    {"avx2-vnni", dnnl::cpu_isa::avx2_vnni},
    {"avx512", dnnl::cpu_isa::avx512_core},
    {"avx512-vnni", dnnl::cpu_isa::avx512_core_vnni},
    {"avx512-bf16", dnnl::cpu_isa::avx512_core_bf16},
    {"native", dnnl::cpu_isa::all},
};

} // namespace

ProcessorFeatures ProcessorFeatures::detect()
{
    const dnnl::cpu_isa isa = dnnl::get_effective_cpu_isa();
    ProcessorFeatures features;
    const bool avx512 = has(isa, dnnl::cpu_isa::avx512_core);
    // The widest level decides the vector units: AVX-512 core first, then AVX2, otherwise plain
    // loops.
    features.units = avx512
                         ? VectorUnits::Avx512
                         : (has(isa, dnnl::cpu_isa::avx2) ? VectorUnits::Avx2 : VectorUnits::Plain);
    features.nativeBf16 = has(isa, dnnl::cpu_isa::avx512_core_bf16);
    // Either VNNI flavour gives int8 dot products.
    features.int8DotProducts =
        has(isa, dnnl::cpu_isa::avx512_core_vnni) || has(isa, dnnl::cpu_isa::avx2_vnni);
    // On AVX-512, the name reports BF16 ahead of VNNI.
    if (avx512)
        features.name = features.nativeBf16
                            ? "AVX-512 with BF16"
                            : (features.int8DotProducts ? "AVX-512 with VNNI" : "AVX-512");
    else if (features.units == VectorUnits::Avx2)
        features.name = features.int8DotProducts ? "AVX2 with AVX-VNNI" : "AVX2";
    else
        features.name = "no AVX2";
    return features;
}

void limitInstructionSet(const std::string &name)
{
    for (const NamedIsa &entry : kInstructionSets) {
        if (name != entry.name)
            continue;
        // A known name whose cap oneDNN rejects throws UpscalerError; an unknown name falls
        // through to invalid_argument.
        if (dnnl::set_max_cpu_isa(entry.isa) != dnnl::status::success)
            throw UpscalerError("oneDNN cannot limit itself to " + name);
        return;
    }
    throw std::invalid_argument("invalid instruction set '" + name + "' (" + instructionSetNames() +
                                ")");
}

const char *instructionSetNames()
{
    return "avx2, avx2-vnni, avx512, avx512-vnni, avx512-bf16 or native";
}

} // namespace fl
