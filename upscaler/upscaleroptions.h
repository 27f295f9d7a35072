#pragma once

namespace fl {

struct UpscalerOptions
{
    enum class Precision
    {
        // bf16 where the processor computes it natively, else f32.
        Automatic,
        F32,
        Bf16,
    };

    Precision precision = Precision::Automatic;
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
