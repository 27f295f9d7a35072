#pragma once

#include "upscaler/imageio.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fl {

class Upscaler;

// The frames of one run of frameloom-upscale and the pipeline that carries
// them: a reader thread decodes, the calling thread runs the network, a
// writer thread encodes and writes, with at most two frames waiting between
// each pair, so file work hides behind the network's.
class FrameBatch
{
public:
    struct Frame
    {
        std::filesystem::path input;
        std::filesystem::path output;
    };

    // Every .jpg/.jpeg/.png in `inputDir`, in name order, each going to
    // `outputDir` under its base name with `format` as extension; when two
    // inputs would share an output name (a.jpg and a.png), the later keeps
    // its whole name ("a.png.jpg"), as realesrgan-ncnn-vulkan does.
    static FrameBatch fromFolders(const std::filesystem::path &inputDir,
                                  const std::filesystem::path &outputDir,
                                  const std::string &format);
    static FrameBatch single(const std::filesystem::path &input,
                             const std::filesystem::path &output);

    const std::vector<Frame> &frames() const { return m_frames; }

    // Runs every frame. Reports "frame N/TOTAL" through `progress` after
    // each frame is written and stops at the first failure, whose message
    // (naming the frame and the cause) it returns; empty when all went well.
    // With `reuse`, each frame after the first is computed only where it
    // differs from the one before it, and the line goes on with the share
    // of the frame's pixels copied from that one's result:
    // "frame N/TOTAL reused P%".
    std::string run(Upscaler &upscaler, bool reuse,
                    const std::function<void(const std::string &)> &progress,
                    const std::function<void(const std::string &)> &verbose);

    // The share of all pixels of the frames written so far whose result was
    // copied, in whole percent rounded down: 100 only when nothing was
    // computed.
    int reusedPercent() const;

private:
    std::vector<Frame> m_frames;
    long long m_reusedPixels = 0;
    long long m_pixels = 0;
};

} // namespace fl
