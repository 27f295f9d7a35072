#pragma once

#include <filesystem>

namespace fl {

// See ComputeChoice for how precision and convolutions are decided.
struct UpscalerOptions
{
    enum class Precision
    {
        // int8 where the processor has 8-bit dot products and the int8
        // calibration records pictures within the quality gate with a
        // margin (Int8Calibration::allowsAutomatic); else bf16 where the
        // processor computes it natively; else f32.
        Automatic,
        F32, // exact
             // Only where the processor computes bf16 natively (AVX-512 BF16).
        Bf16,
        // Only where the processor has 8-bit dot products; needs the
        // calibration, and without a usable one computes in f32 and
        // Upscaler::precisionNote() says why.
        Int8,
        // int8 where it can run (as Int8), else f32, saying why.
        Faster,
    };

    enum class Convolutions
    {
        Automatic, // Winograd in f32 where it is the faster on this processor
        Direct,
        Winograd, // f32 only; needs AVX2
    };

    Precision precision = Precision::Automatic;
    Convolutions convolutions = Convolutions::Automatic;
    // The int8 calibration made for the model (frameloom-upscale passes the
    // one beside itself); empty: none.
    std::filesystem::path int8Calibration;
    // Compute threads; 0 means one per physical core.
    int threads = 0;
    // Largest window, in input pixels, the network runs on at once. Memory
    // grows with it (about 1.1 KB per pixel in f32); the default keeps a
    // 640x360 frame in one window and a 1920x1080 frame in six, well under
    // 1 GB.
    long long maxWindowPixels = 420000;
    // Mirrored border the picture gets before the network sees it: 10, as
    // realesrgan-ncnn-vulkan does, so frames match its output at the edges.
    int borderPadding = 10;
};

} // namespace fl
