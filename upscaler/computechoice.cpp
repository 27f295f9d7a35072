/*
 * Decides the network's precision and its way of running convolutions from the options and the
 * processor's features, filling one ComputeChoice. make first rewrites the options so that a bare
 * Winograd request means f32. choosePrecision then sets the precision, the calibration and the
 * note. chooseConvolutions comes second because it reads the precision already chosen, and
 * Winograd is only taken in f32. Requests the processor cannot run throw UpscalerError, while an
 * int8 that cannot be used falls back with a note.
 */
#include "upscaler/computechoice.h"

#include "upscaler/int8calibration.h"
#include "upscaler/modelgraph.h"
#include "upscaler/upscalererror.h"

#include <cstdio>

namespace fl {

namespace {

using Asked = UpscalerOptions::Precision;
using Precision = DnnlNetwork::Precision;
using Convolutions = DnnlNetwork::Convolutions;

const char *const kNoDotProducts =
    "no 8-bit dot products (AVX-512 VNNI or AVX-VNNI) on this processor";

std::string qualityText(const Int8Calibration::Quality &quality)
{
    // 160 bytes leave room for the fixed text and three numbers; snprintf cuts anything longer.
    char text[160];
    std::snprintf(text, sizeof text,
                  "worst %.1f dB, mean difference up to %.2f levels, %.0f levels on a gradient",
                  quality.worstPsnr, quality.worstMeanDifference, quality.gradientDifference);
    return text;
}

void choosePrecision(const ModelGraph &graph, const UpscalerOptions &options,
                     const ProcessorFeatures &features, ComputeChoice &choice)
{
    // F32 and Bf16 are settled here; Int8 passes the processor check and goes on, like Faster and
    // Automatic, to look for a usable calibration.
    switch (options.precision) {
    case Asked::F32:
        choice.precision = Precision::F32;
        return;
    case Asked::Bf16:
        if (!features.nativeBf16)
            throw UpscalerError("bf16 needs a processor that computes it natively (AVX-512 "
                                "BF16); this one has " +
                                features.name + " (use --precision f32)");
        choice.precision = Precision::Bf16;
        return;
    // Int8 without dot products is an error; with them it continues below.
    case Asked::Int8:
        if (!features.int8DotProducts)
            throw UpscalerError("int8 needs 8-bit dot products (AVX-512 VNNI or AVX-VNNI); this "
                                "processor has " +
                                features.name + " (use --precision f32)");
        break;
    case Asked::Faster:
    case Asked::Automatic:
        break;
    }

    const bool automatic = options.precision == Asked::Automatic;
    // Without int8: automatic takes bf16 where it is native; int8 asked
    // for falls back to the exact network.
    const Precision withoutInt8 =
        automatic && features.nativeBf16 ? Precision::Bf16 : Precision::F32;
    choice.precision = withoutInt8;
    // For Automatic a missing int8 only explains the choice; for Faster and Int8 it is a
    // fall-back, marked by int8Unavailable.
    const auto fallBack = [&](const std::string &why) {
        if (automatic) {
            choice.note = why;
            return;
        }
        choice.int8Unavailable = true;
        choice.note = "int8 is not available: " + why + "; using f32 instead";
    };
    // Only Faster and Automatic can get here without dot products, since Int8 has already thrown.
    if (!features.int8DotProducts) {
        fallBack(kNoDotProducts);
        return;
    }
    if (options.int8Calibration.empty()) {
        fallBack("no int8 calibration was given");
        return;
    }
    // An UpscalerError while reading the calibration becomes the fall-back's reason rather than an
    // error of the whole choice.
    try {
        choice.calibration = std::make_shared<const Int8Calibration>(
            Int8Calibration::read(options.int8Calibration, graph));
    } catch (const UpscalerError &error) {
        fallBack(error.what());
        return;
    }
    const std::string measured =
        "its calibration measured " + qualityText(choice.calibration->quality);
    // Faster and Int8 take int8 as soon as a calibration reads; only Automatic also requires
    // allowsAutomatic.
    if (!automatic) {
        choice.precision = Precision::Int8;
    } else if (choice.calibration->allowsAutomatic()) {
        choice.precision = Precision::Int8;
        choice.note = measured;
    } else {
        // int8 asked for may still use it; automatic keeps away from it.
        choice.note = measured + "; automatic precision asks for at least 42 dB, at most 1 "
                                 "level on average and 4 on the gradient";
        // Dropped, so the choice holds a calibration only when it computes in int8.
        choice.calibration.reset();
    }
}

void chooseConvolutions(const UpscalerOptions &options, const ProcessorFeatures &features,
                        ComputeChoice &choice)
{
    // Any vector units other than Plain count as able to run Winograd.
    const bool vectors = features.units != VectorUnits::Plain;
    switch (options.convolutions) {
    case UpscalerOptions::Convolutions::Direct:
        choice.convolutions = Convolutions::Direct;
        choice.convolutionsNote = "direct (asked for)";
        return;
    case UpscalerOptions::Convolutions::Winograd:
        if (!vectors)
            throw UpscalerError("Winograd convolutions need AVX2 or AVX-512; this processor has " +
                                features.name + " (use --conv direct)");
        // Winograd with a named precision other than f32 is an error; make has already turned
        // Automatic and Faster into F32 for it.
        if (choice.precision != Precision::F32)
            throw UpscalerError(std::string("Winograd convolutions compute in f32, not in ") +
                                precisionName(choice.precision) + " (use --precision f32)");
        choice.convolutions = Convolutions::Winograd;
        choice.convolutionsNote = "winograd (asked for)";
        return;
    case UpscalerOptions::Convolutions::Automatic:
        break;
    }
    // Outside f32, automatic convolutions are always direct.
    if (choice.precision != Precision::F32) {
        choice.convolutions = Convolutions::Direct;
        choice.convolutionsNote =
            std::string("direct (automatic: ") + precisionName(choice.precision) + ")";
        return;
    }
    // Measured with bench/upscale (--conv): per 640x360 frame Winograd took
    // 2.8x less processor time than oneDNN's direct f32 convolution with
    // AVX2 and 2.3x less with AVX-512.
    choice.convolutions = vectors ? Convolutions::Winograd : Convolutions::Direct;
    choice.convolutionsNote = std::string(vectors ? "winograd" : "direct") +
                              " (automatic: the faster with " + features.name + ")";
}

} // namespace

ComputeChoice ComputeChoice::make(const ModelGraph &graph, const UpscalerOptions &options,
                                  const ProcessorFeatures &features)
{
    ComputeChoice choice;
    // A copy, so the caller's options stay as given.
    UpscalerOptions effective = options;
    // Winograd asked for by name means f32 unless a precision was named too.
    if (options.convolutions == UpscalerOptions::Convolutions::Winograd &&
        (options.precision == Asked::Automatic || options.precision == Asked::Faster))
        effective.precision = Asked::F32;
    choosePrecision(graph, effective, features, choice);
    chooseConvolutions(effective, features, choice);
    return choice;
}

const char *precisionName(DnnlNetwork::Precision precision)
{
    switch (precision) {
    case Precision::F32:
        return "f32";
    case Precision::Bf16:
        return "bf16";
    case Precision::Int8:
        return "int8";
    }
    // Returned only for a value outside the three enumerators.
    return "";
}

const char *convolutionsName(DnnlNetwork::Convolutions convolutions)
{
    // Every value other than Winograd names direct.
    return convolutions == Convolutions::Winograd ? "winograd" : "direct";
}

} // namespace fl
