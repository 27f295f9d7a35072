// What a frame's files cost on their way through a run, 8-bit JPEG frames
// (the baseline) against the 16-bit PNG frames of sources of more than 8
// bits: the decoder's writing of the source-size frame, the upscaler's
// reading of it and writing of the enlarged frame, and the frame check's
// reading of that. Milliseconds per frame (the best of R rounds), the ratio
// to JPEG in the same run, and bytes per pixel on disk; with the models
// beside the program, the network's own time for the same frame, so the
// file work can be read as a share of a frame's enlarging.
//
//   FRAMELOOM_BIN_DIR=build/bin build/bench/bench_framefiles [--rounds R] [--size WxH]
#include "upscaler/calibration/samplepictures.h"
#include "upscaler/imageio.h"
#include "upscaler/upscaler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace fl;

namespace {

// `eight` in 16 bits (each value times 257) with a deterministic ripple of
// up to `ripple` either way below it: smooth drawn frames carry little in
// their low bits, camera frames grain.
RgbImage deepened(const RgbImage &eight, int ripple)
{
    RgbImage deep(eight.width, eight.height, 2);
    std::uint32_t state = 12345u;
    for (std::size_t i = 0; i < eight.pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int noise = ripple > 0 ? int(state >> 8) % (2 * ripple + 1) - ripple : 0;
        deep.setSample16(i, std::uint16_t(std::clamp(eight.pixels[i] * 257 + noise, 0, 65535)));
    }
    return deep;
}

double bestMilliseconds(int rounds, const std::function<void()> &work)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct PathCost
{
    double milliseconds = 0;
    double sourceBytesPerPixel = 0;
    double enlargedBytesPerPixel = 0;
};

// The four file steps of one frame: write the source frame, read it, write
// the enlarged frame, read that back in 8 bits (the check).
PathCost measure(const RgbImage &source, const RgbImage &big, bool deep, int rounds)
{
    PathCost cost;
    const SampleDepth depth = deep ? SampleDepth::AsStored : SampleDepth::EightBits;
    std::vector<std::uint8_t> small, large;
    cost.milliseconds = bestMilliseconds(rounds, [&] {
        small = deep ? encodePng(source) : encodeJpeg(source, 97);
        const RgbImage read = decodeImage(small, "frame", depth);
        large = deep ? encodePng(big) : encodeJpeg(big);
        const RgbImage checked = decodeImage(large, "frame");
        if (read.isEmpty() || checked.isEmpty())
            std::abort();
    });
    cost.sourceBytesPerPixel = double(small.size()) / (double(source.width) * source.height);
    cost.enlargedBytesPerPixel = double(large.size()) / (double(big.width) * big.height);
    return cost;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5, width = 640, height = 360;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--size" && std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2)
            return 64;
    }
    const int scale = 2;
    // Each content drawn at both sizes, so the enlarged frame has the
    // detail of one (repeated pixels would compress far better).
    struct Content
    {
        const char *name;
        RgbImage eight;
        RgbImage eightLarge;
        int ripple;
    };
    const Content contents[] = {
        {"drawn", samples::animeLikeFrame(width, height, 7u),
         samples::animeLikeFrame(width * scale, height * scale, 7u), 16},
        {"camera-like", samples::generatedFrame(width, height, 3),
         samples::generatedFrame(width * scale, height * scale, 3), 128},
    };

    const char *bin = std::getenv("FRAMELOOM_BIN_DIR");
    const std::filesystem::path models =
        std::filesystem::path(bin ? bin : "build/bin") / "realesrgan" / "models";
    double networkMs = 0;
    if (std::filesystem::exists(models / "realesr-animevideov3-x2.param")) {
        Upscaler upscaler = Upscaler::fromModelsFolder(models, "realesr-animevideov3", scale);
        const RgbImage frame = contents[0].eight;
        networkMs = bestMilliseconds(std::max(1, rounds / 2), [&] { upscaler.upscale(frame); });
        std::printf("network (%s) on a %dx%d frame: %.1f ms\n", upscaler.precisionName().c_str(),
                    width, height, networkMs);
    }
    std::printf("%dx%d frames enlarged x%d, best of %d rounds\n", width, height, scale, rounds);
    std::printf("%-12s %-10s %10s %8s %10s %12s %12s\n", "content", "frames", "ms/frame", "ratio",
                "of network", "B/px source", "B/px large");
    for (const Content &c : contents) {
        const PathCost jpeg = measure(c.eight, c.eightLarge, false, rounds);
        const PathCost png =
            measure(deepened(c.eight, c.ripple), deepened(c.eightLarge, c.ripple), true, rounds);
        for (const auto &[name, cost] :
             {std::pair{"JPEG 8-bit", jpeg}, std::pair{"PNG 16-bit", png}}) {
            const double share = networkMs > 0 ? 100.0 * cost.milliseconds / networkMs : 0;
            std::printf("%-12s %-10s %10.1f %8.2f %9.1f%% %12.2f %12.2f\n", c.name, name,
                        cost.milliseconds, cost.milliseconds / jpeg.milliseconds, share,
                        cost.sourceBytesPerPixel, cost.enlargedBytesPerPixel);
        }
    }
    return 0;
}
