#pragma once

#include <filesystem>

namespace fl {

struct UpscalerOptions
{
    enum class Precision
    {
        // int8 where the processor has 8-bit dot products and the int8
        // calibration records pictures within the quality gate with a
        // margin (Int8Calibration::allowsAutomatic); else bf16 where the
        // processor computes it natively; else f32.
        Automatic,
        F32,
        Bf16,
        // Needs the calibration; without a usable one, what Automatic would
        // choose apart from int8, and Upscaler::precisionNote() says why.
        Int8,
    };

    Precision precision = Precision::Automatic;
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
