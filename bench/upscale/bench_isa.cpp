// frameloom-upscale per instruction set, in one run: with the instruction
// set capped (--isa) to stand in for an AVX2 processor, an AVX-512 one
// without bf16 and one with it, the processor time per 640x360 frame of the
// whole tool (start, JPEG in, network, JPEG out) in f32 with oneDNN's
// direct convolutions, f32 with Winograd's, bf16 and int8 — and, given the
// tool as it was before (--baseline), its f32 under the same caps
// (DNNL_MAX_CPU_ISA). Every configuration runs once per round, the rounds
// interleaved, and keeps its least processor time: a busy machine stretches
// all of them alike, and processor time (user + system) counts only what the
// tool itself used.
//
// Then how far Winograd, bf16 and int8 stay from the exact network (f32
// with oneDNN's direct convolutions), in this process, on the int8
// calibration's pictures and on the clips' frames.
//
// Usage: bench_isa CLIPS-DIR [--frames N] [--rounds N] [--baseline TOOL]
//   CLIPS-DIR holds anime.mp4 and camera.mp4 from make_reuse_clips (640x360);
//   N frames of each are enlarged (default 4 and 3 rounds).

#include "upscaler/calibration/samplepictures.h"
#include "upscaler/computethreads.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/upscaler.h"

#include "childrun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct InstructionSet
{
    const char *name;    // for --isa
    const char *cap;     // DNNL_MAX_CPU_ISA, for the baseline
    const char *what;    // the processors it stands for
};

struct Mode
{
    const char *name;
    std::vector<std::string> options;
};

struct Measured
{
    double cpu = 1e300;
    double wall = 1e300;
    bool ok = true;
    std::string why; // when it could not run
};

// A few frames of a clip as the job runner hands them over: JPEG.
void cutFrames(const std::string &ffmpeg, const fs::path &clip, int count, const fs::path &folder,
               const std::string &prefix)
{
    const ChildRun run = runChild({ffmpeg, "-nostdin", "-v", "error", "-i", clip.string(), "-vf",
                                   "select=not(mod(n\\,7))", "-fps_mode", "passthrough",
                                   "-frames:v", std::to_string(count), "-q:v", "2",
                                   (folder / (prefix + "%03d.jpg")).string()});
    if (!run.ok) {
        std::fprintf(stderr, "cannot cut frames from %s\n", clip.string().c_str());
        std::exit(1);
    }
}

fl::RgbImage cameraLike(int width, int height)
{
    // A photographed scene's stand-in: soft shapes and sensor noise.
    fl::RgbImage picture = fl::samples::generatedFrame(width, height, 3);
    std::uint32_t state = 7;
    for (std::uint8_t &value : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        value = std::uint8_t(std::clamp(int(value) + int(state >> 29) - 4, 0, 255));
    }
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIPS-DIR [--frames N] [--rounds N] [--baseline TOOL]\n",
                     argv[0]);
        return 2;
    }
    const fs::path clips = argv[1];
    int framesPerClip = 4;
    int rounds = 3;
    std::string baseline;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--frames" && i + 1 < argc)
            framesPerClip = std::max(1, std::atoi(argv[++i]));
        else if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--baseline" && i + 1 < argc)
            baseline = argv[++i];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const char *binDir = std::getenv("FRAMELOOM_BIN_DIR");
    const fs::path tools = fs::path(binDir ? binDir : "build/bin") / "realesrgan";
    const std::string tool = (tools / "frameloom-upscale").string();
    const std::string models = (tools / "models").string();
    const fs::path work =
        fs::temp_directory_path() / ("frameloom-isa-bench-" + std::to_string(getpid()));
    const fs::path in = work / "in";
    const fs::path out = work / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    cutFrames((tools / "ffmpeg").string(), clips / "anime.mp4", framesPerClip, in, "anime");
    cutFrames((tools / "ffmpeg").string(), clips / "camera.mp4", framesPerClip, in, "camera");
    const int frames = 2 * framesPerClip;

    // What this processor has decides which caps can stand in for what.
    const fl::ProcessorFeatures native = fl::ProcessorFeatures::detect();
    std::vector<InstructionSet> sets;
    if (native.units != fl::VectorUnits::Plain)
        sets.push_back({"avx2", "AVX2", "AVX2 (Haswell to Comet Lake, Zen 1 to 3)"});
    if (native.units == fl::VectorUnits::Avx512)
        sets.push_back(native.int8DotProducts
                           ? InstructionSet{"avx512-vnni", "AVX512_CORE_VNNI",
                                            "AVX-512 without BF16 (Cascade Lake, Ice Lake)"}
                           : InstructionSet{"avx512", "AVX512_CORE",
                                            "AVX-512 without BF16 (Skylake-SP)"});
    if (native.nativeBf16)
        sets.push_back({"avx512-bf16", "AVX512_CORE_BF16", "AVX-512 with BF16 (Zen 4, Sapphire "
                                                           "Rapids)"});
    const std::vector<Mode> modes = {
        {"f32 direct", {"--precision", "f32", "--conv", "direct"}},
        {"f32 winograd", {"--precision", "f32", "--conv", "winograd"}},
        {"bf16", {"--precision", "bf16"}},
        {"int8", {"--precision", "int8"}},
    };

    std::printf("%d frames of 640x360 (%d of each clip), %d interleaved rounds, processor: %s\n",
                frames, framesPerClip, rounds, native.name.c_str());
    std::map<std::string, Measured> results; // "set/mode"
    for (int round = 0; round < rounds; ++round) {
        for (const InstructionSet &set : sets) {
            auto measure = [&](const std::string &key, std::vector<std::string> command,
                               const std::vector<std::pair<std::string, std::string>> &env) {
                Measured &m = results[key];
                if (!m.ok)
                    return; // it cannot run here: said in the first round
                const ChildRun run = runChild(command, env, true);
                if (!run.ok) {
                    m.ok = false;
                    m.why = run.firstErrorLine;
                    return;
                }
                m.cpu = std::min(m.cpu, run.cpu);
                m.wall = std::min(m.wall, run.seconds);
            };
            for (const Mode &mode : modes) {
                std::vector<std::string> command = {tool,   "-i", in.string(), "-o", out.string(),
                                                    "-s",   "2",  "-f",        "jpg", "-m",
                                                    models, "--no-reuse", "--isa", set.name};
                command.insert(command.end(), mode.options.begin(), mode.options.end());
                measure(std::string(set.name) + "/" + mode.name, command, {});
            }
            if (!baseline.empty())
                measure(std::string(set.name) + "/before", {baseline, "-i", in.string(), "-o",
                                                            out.string(), "-s", "2", "-f", "jpg",
                                                            "-m", models, "--no-reuse",
                                                            "--precision", "f32"},
                        {{"DNNL_MAX_CPU_ISA", set.cap}});
        }
    }

    std::printf("\nprocessor seconds (user + system, two cores' worth) per frame of the whole "
                "tool, start-up included; wall-clock in brackets\n");
    for (const InstructionSet &set : sets) {
        std::printf("\n%s (--isa %s)\n", set.what, set.name);
        const Measured &direct = results[std::string(set.name) + "/f32 direct"];
        const Measured *before =
            baseline.empty() ? nullptr : &results[std::string(set.name) + "/before"];
        if (before && before->ok)
            std::printf("  %-14s %6.2f s  (%5.2f s)\n", "f32 before", before->cpu / frames,
                        before->wall / frames);
        for (const Mode &mode : modes) {
            const Measured &m = results[std::string(set.name) + "/" + mode.name];
            if (!m.ok) {
                std::printf("  %-14s   —      %s\n", mode.name, m.why.c_str());
                continue;
            }
            std::printf("  %-14s %6.2f s  (%5.2f s)  %.2fx f32 direct", mode.name, m.cpu / frames,
                        m.wall / frames, direct.cpu / m.cpu);
            if (before && before->ok)
                std::printf(", %.2fx f32 before", before->cpu / m.cpu);
            std::printf("\n");
        }
    }

    // How far each way of computing stays from the exact network (f32,
    // direct convolutions), whole network, in this process: on the int8
    // calibration's pictures, a camera-like frame and the clips' frames.
    std::vector<std::pair<std::string, fl::RgbImage>> pictures;
    // The calibration's photograph is committed with the tests.
    const char *sourceDir = std::getenv("FRAMELOOM_SOURCE_DIR");
    fl::RgbImage photograph;
    try {
        photograph = fl::readImageFile(fs::path(sourceDir ? sourceDir : ".") / "tests" /
                                       "upscaler" / "data" / "chelsea-crop.png");
    } catch (const std::exception &) {
        photograph = fl::samples::generatedFrame(128, 96, 1);
    }
    for (const auto &named : fl::samples::gatePictures(photograph))
        pictures.push_back({"calibration: " + named.name, named.picture});
    pictures.push_back({"camera-like, generated", cameraLike(640, 360)});
    std::vector<fs::path> cut;
    for (const auto &entry : fs::directory_iterator(in))
        cut.push_back(entry.path());
    std::sort(cut.begin(), cut.end());
    for (const fs::path &file : cut)
        pictures.push_back({"clip frame " + file.filename().string(), fl::readImageFile(file)});

    auto upscalerIn = [&](fl::UpscalerOptions::Precision precision,
                          fl::UpscalerOptions::Convolutions convolutions) {
        fl::UpscalerOptions options;
        options.precision = precision;
        options.convolutions = convolutions;
        options.int8Calibration = tools / "realesr-animevideov3.int8";
        return fl::Upscaler::fromModelsFolder(models, "realesr-animevideov3", 2, options);
    };
    using P = fl::UpscalerOptions::Precision;
    using C = fl::UpscalerOptions::Convolutions;
    fl::Upscaler exact = upscalerIn(P::F32, C::Direct);
    struct Other
    {
        const char *name;
        fl::Upscaler upscaler;
    };
    std::vector<Other> others;
    others.push_back({"f32 winograd", upscalerIn(P::F32, C::Winograd)});
    if (native.nativeBf16)
        others.push_back({"bf16", upscalerIn(P::Bf16, C::Automatic)});
    if (native.int8DotProducts)
        others.push_back({"int8", upscalerIn(P::Int8, C::Automatic)});
    std::vector<fl::RgbImage> reference;
    for (const auto &[name, picture] : pictures)
        reference.push_back(exact.upscale(picture));
    for (Other &other : others) {
        std::printf("\n%s against f32 direct, whole network (x2), 8-bit output\n", other.name);
        double worstPsnr = 1e300;
        int worstLevels = 0;
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            const fl::RgbImage a = other.upscaler.upscale(pictures[p].second);
            const fl::RgbImage &b = reference[p];
            int largest = 0;
            long long differing = 0;
            for (std::size_t i = 0; i < a.pixels.size(); ++i) {
                const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
                largest = std::max(largest, d);
                differing += d != 0;
            }
            const fl::PictureDifference difference = fl::pictureDifference(a, b);
            worstPsnr = std::min(worstPsnr, difference.psnr);
            worstLevels = std::max(worstLevels, largest);
            std::printf("  %-34s %6.1f dB, mean %.3f, largest %3d level(s), %.4f%% of values "
                        "differ\n",
                        pictures[p].first.c_str(), difference.psnr, difference.meanDifference,
                        largest, 100.0 * double(differing) / double(a.pixels.size()));
        }
        std::printf("  worst: %.1f dB, largest difference %d level(s)\n", worstPsnr, worstLevels);
    }
    fs::remove_all(work);
    return 0;
}
