// Benchmark of frameloom-upscale. In one run, on the same frames:
//  - the machine's AVX-512 peaks: an FMA loop (f32), a bf16 dot-product loop
//    and an 8-bit (VNNI) dot-product loop on one thread per core;
//  - the network alone (in this process, primitives already built) in f32,
//    bf16 and int8, as seconds per frame, GOP/s and share of the peak of the
//    unit it runs on; the precisions take turns for several rounds and each
//    keeps its best round, so a busy machine skews them alike;
//  - whole tool runs (start, JPEG in, network, JPEG out) of frameloom-upscale
//    and of realesrgan-ncnn-vulkan on the same folder, as a ratio;
//  - the network on 1920x1080 frames, and the tool's peak memory (max RSS)
//    for one such frame;
//  - how close bf16 and int8 frames stay to f32 ones.
//
// Usage: bench_upscale [--pictures DIR] [--small N] [--large N] [--huge N]
//                      [--rounds N] [--no-vulkan]
//   DIR holds photographs to cut frames from (scikit-image's data folder);
//   without it the frames are generated.

#include "upscaler/calibration/samplepictures.h"
#include "upscaler/computethreads.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscaler.h"

#include "childrun.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Wall-clock time and CPU time of the same work. Another process on the
// cores stretches the first; the second counts only what this work used,
// so figures from it stay comparable on a busy machine.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// --- FMA peak ---------------------------------------------------------------

// Twelve independent accumulators in registers: enough to cover the FMA
// latency on both FMA pipes of a core.
#define FL_TWELVE(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

__attribute__((target("avx512f"))) float fmaLoop(long iterations)
{
#define FL_DECLARE(k) __m512 a##k = _mm512_set1_ps(float(k));
    FL_TWELVE(FL_DECLARE)
    const __m512 b = _mm512_set1_ps(0.999999f);
    const __m512 c = _mm512_set1_ps(1e-7f);
    for (long i = 0; i < iterations; ++i) {
#define FL_FMA(k) a##k = _mm512_fmadd_ps(a##k, b, c);
        FL_TWELVE(FL_FMA)
    }
    __m512 sum = _mm512_setzero_ps();
#define FL_SUM(k) sum = _mm512_add_ps(sum, a##k);
    FL_TWELVE(FL_SUM)
    float lanes[16];
    _mm512_storeu_ps(lanes, sum);
    return lanes[0] + lanes[15];
}

__attribute__((target("avx512f,avx512bf16"))) float bf16Loop(long iterations)
{
    FL_TWELVE(FL_DECLARE)
    const __m512bh x = _mm512_cvtne2ps_pbh(_mm512_set1_ps(0.5f), _mm512_set1_ps(0.25f));
    const __m512bh y = _mm512_cvtne2ps_pbh(_mm512_set1_ps(1e-3f), _mm512_set1_ps(2e-3f));
    for (long i = 0; i < iterations; ++i) {
#define FL_DOT(k) a##k = _mm512_dpbf16_ps(a##k, x, y);
        FL_TWELVE(FL_DOT)
    }
    __m512 sum = _mm512_setzero_ps();
    FL_TWELVE(FL_SUM)
    float lanes[16];
    _mm512_storeu_ps(lanes, sum);
    return lanes[0] + lanes[15];
}

// vpdpbusd: 64 multiply-adds of unsigned by signed bytes into 16 sums.
__attribute__((target("avx512f,avx512vnni"))) float int8Loop(long iterations)
{
#define FL_DECLARE_INT(k) __m512i a##k = _mm512_set1_epi32(k);
    FL_TWELVE(FL_DECLARE_INT)
    const __m512i x = _mm512_set1_epi8(3);
    const __m512i y = _mm512_set1_epi8(-2);
    for (long i = 0; i < iterations; ++i) {
#define FL_DOT8(k) a##k = _mm512_dpbusd_epi32(a##k, x, y);
        FL_TWELVE(FL_DOT8)
    }
    __m512i sum = _mm512_setzero_si512();
#define FL_SUM_INT(k) sum = _mm512_add_epi32(sum, a##k);
    FL_TWELVE(FL_SUM_INT)
    int lanes[16];
    _mm512_storeu_si512(lanes, sum);
    return float(lanes[0] + lanes[15]);
}

// GFLOP/s of `loop` on `threads` threads at once: by the wall clock (best of
// three tries) and per CPU second of the threads times their number (what
// the cores do while they run it). One iteration is 12 instructions of
// `flopsPerInstruction`.
struct Peak
{
    double wall = 0;
    double cpu = 0;
};

Peak peak(float (*loop)(long), int threads, double flopsPerInstruction)
{
    Peak best;
    const long iterations = 40000000;
    const double flops = double(iterations) * 12 * flopsPerInstruction * threads;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::atomic<float> sink{0};
        std::vector<double> cpu(std::size_t(threads), 0.0);
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                sink = sink + loop(iterations);
                cpu[std::size_t(t)] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
            });
        for (auto &worker : workers)
            worker.join();
        double cpuTotal = 0;
        for (double c : cpu)
            cpuTotal += c;
        best.wall = std::max(best.wall, flops / seconds(start) / 1e9);
        best.cpu = std::max(best.cpu, flops / cpuTotal * threads / 1e9);
    }
    return best;
}

double loadAverage()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// --- frames -------------------------------------------------------------------

fs::path writeFolder(const fs::path &folder, const std::vector<fl::RgbImage> &frames)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.jpg", i + 1);
        fl::writeFileAtomically(folder / name, fl::encodeJpeg(frames[i]));
    }
    return folder;
}

// --- the network in each precision ---------------------------------------------

struct Precision
{
    const char *name;
    fl::UpscalerOptions::Precision value;
    const Peak *peak; // of the unit it runs on
};

struct NetworkRun
{
    double wall = 1e300; // best round
    double cpu = 1e300;  // best round
    std::vector<fl::RgbImage> outputs;
};

// Every precision's upscaler, built and warmed up, then `rounds` rounds in
// which each runs all frames in turn; each keeps its fastest round.
std::vector<NetworkRun> timeNetworks(const std::vector<Precision> &precisions,
                                     const std::string &models, const fs::path &calibration,
                                     const std::vector<fl::RgbImage> &frames, int rounds,
                                     int *threads, double *flopsPerPixel)
{
    std::vector<fl::Upscaler> upscalers;
    for (const Precision &precision : precisions) {
        fl::UpscalerOptions options;
        options.precision = precision.value;
        options.int8Calibration = calibration;
        upscalers.push_back(
            fl::Upscaler::fromModelsFolder(models, "realesr-animevideov3", 2, options));
        if (upscalers.back().precisionName() != precision.name)
            std::printf("  %s: %s\n", precision.name, upscalers.back().precisionNote().c_str());
        upscalers.back().upscale(frames.front()); // builds the primitives
        *threads = upscalers.back().threads();
        *flopsPerPixel = upscalers.back().graph().flopsPerInputPixel();
    }
    std::vector<NetworkRun> runs(precisions.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < precisions.size(); ++p) {
            std::vector<fl::RgbImage> outputs;
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            for (const fl::RgbImage &frame : frames)
                outputs.push_back(upscalers[p].upscale(frame));
            runs[p].wall = std::min(runs[p].wall, seconds(start));
            runs[p].cpu = std::min(runs[p].cpu, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
            runs[p].outputs = std::move(outputs);
        }
    }
    return runs;
}

void printNetworks(const std::vector<Precision> &precisions, const std::vector<NetworkRun> &runs,
                   double flops, int count, int threads, int rounds)
{
    for (std::size_t p = 0; p < precisions.size(); ++p) {
        const NetworkRun &run = runs[p];
        const Peak &top = *precisions[p].peak;
        // CPU seconds spread over the cores: the wall time an idle machine
        // would show.
        const double idle = run.cpu / threads;
        std::printf("  %s network: wall %.3f s/frame, %.0f GOP/s = %.0f%% of its unit's peak; "
                    "cpu %.3f s/frame, %.0f GOP/s = %.0f%% of peak\n",
                    precisions[p].name, run.wall / count, flops / run.wall / 1e9,
                    100.0 * flops / run.wall / 1e9 / top.wall, idle / count, flops / idle / 1e9,
                    100.0 * flops / idle / 1e9 / top.cpu);
    }
    // Speed of each precision against the one before it (f32, bf16, int8).
    for (std::size_t p = 1; p < precisions.size(); ++p)
        std::printf("  %s network against %s: %.2fx by the wall clock, %.2fx by CPU time (best "
                    "of %d interleaved rounds)\n",
                    precisions[p].name, precisions[p - 1].name, runs[p - 1].wall / runs[p].wall,
                    runs[p - 1].cpu / runs[p].cpu, rounds);
    for (std::size_t p = 1; p < precisions.size(); ++p) {
        double worst = 1e9, worstLuma = 1e9, mean = 0;
        for (std::size_t i = 0; i < runs[p].outputs.size(); ++i) {
            const fl::PictureDifference d =
                fl::pictureDifference(runs[p].outputs[i], runs[0].outputs[i]);
            worst = std::min(worst, d.psnr);
            worstLuma = std::min(worstLuma, fl::lumaPsnr(runs[p].outputs[i], runs[0].outputs[i]));
            mean = std::max(mean, d.meanDifference);
        }
        std::printf("  %s against f32: lowest PSNR %.1f dB (luma %.1f dB), mean difference up "
                    "to %.2f levels\n",
                    precisions[p].name, worst, worstLuma, mean);
    }
}

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);

    fs::path pictures;
    // Six frames a size: starting the tool (about 0.1 s of loading and
    // building) is then a small share of its time, as it is in a real chunk.
    int smallCount = 6;
    int largeCount = 6;
    int hugeCount = 2;
    int rounds = 3;
    bool vulkan = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else if (option == "--small" && i + 1 < argc)
            smallCount = std::max(2, std::atoi(argv[++i]));
        else if (option == "--large" && i + 1 < argc)
            largeCount = std::max(2, std::atoi(argv[++i]));
        else if (option == "--huge" && i + 1 < argc)
            hugeCount = std::max(1, std::atoi(argv[++i]));
        else if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--no-vulkan")
            vulkan = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--pictures DIR] [--small N] [--large N] [--huge N] "
                         "[--rounds N] [--no-vulkan]\n",
                         argv[0]);
            return 2;
        }
    }

    const char *binDir = std::getenv("FRAMELOOM_BIN_DIR");
    const fs::path tools = fs::path(binDir ? binDir : "build/bin") / "realesrgan";
    const std::string ours = (tools / "frameloom-upscale").string();
    const std::string theirs = (tools / "realesrgan-ncnn-vulkan").string();
    const std::string models = (tools / "models").string();
    const fs::path calibration = tools / "realesr-animevideov3.int8";
    const fs::path work =
        fs::temp_directory_path() / ("frameloom-bench-" + std::to_string(getpid()));

    const std::vector<fl::RgbImage> photos =
        pictures.empty() ? std::vector<fl::RgbImage>() : fl::samples::readPhotographs(pictures);

    const int cores = fl::physicalCoreCount();
    std::printf("machine: %d core(s), load average before %.2f\n", cores, loadAverage());
    const Peak peakF32 = peak(fmaLoop, cores, 32.0);
    const Peak peakBf16 = peak(bf16Loop, cores, 64.0);
    const Peak peakInt8 = peak(int8Loop, cores, 128.0);
    std::printf("peak on %d thread(s): f32 FMA %.0f GFLOP/s (per CPU second: %.0f), bf16 dot "
                "product %.0f GFLOP/s (%.0f), int8 dot product %.0f GOP/s (%.0f)\n",
                cores, peakF32.wall, peakF32.cpu, peakBf16.wall, peakBf16.cpu, peakInt8.wall,
                peakInt8.cpu);
    std::printf("(\"cpu\" figures divide by the CPU time the work used, times the cores: "
                "they hold on a busy machine, where wall-clock ones stretch)\n");
    // f32 runs its 3x3 layers by Winograd where the processor has AVX2 or
    // AVX-512, which multiplies 4 times less than the operations counted.
    std::printf("(operations are those of direct convolutions: f32 by Winograd does fewer, "
                "so it can pass its unit's peak)\n");

    const std::vector<Precision> precisions = {
        {"f32", fl::UpscalerOptions::Precision::F32, &peakF32},
        {"bf16", fl::UpscalerOptions::Precision::Bf16, &peakBf16},
        {"int8", fl::UpscalerOptions::Precision::Int8, &peakInt8}};

    struct Size
    {
        int width, height, count;
    };
    const Size sizes[] = {{320, 240, smallCount}, {640, 360, largeCount}};

    for (const Size &size : sizes) {
        const std::vector<fl::RgbImage> frames =
            fl::samples::benchmarkFrames(photos, size.width, size.height, size.count);
        const double pixels = double(size.width) * size.height * size.count;
        const fs::path in = writeFolder(work / "in", frames);
        writeFolder(work / "in-first", {frames.front()});
        // The network sees what the tools see: the decoded JPEG frames.
        std::vector<fl::RgbImage> decoded;
        for (const auto &entry : fs::directory_iterator(in))
            decoded.push_back(fl::readImageFile(entry.path()));
        std::printf("\n%dx%d, %d frame(s)%s\n", size.width, size.height, size.count,
                    photos.empty() ? " (generated)" : " (cut from photographs)");

        ChildRun vulkanRun;
        if (vulkan) {
            fs::create_directories(work / "out-vulkan");
            vulkanRun =
                runChild({theirs, "-i", in.string(), "-o", (work / "out-vulkan").string(), "-n",
                          "realesr-animevideov3", "-s", "2", "-f", "jpg", "-m", models});
            std::printf("  realesrgan-ncnn-vulkan: %.2f s/frame, %.2f cpu s/frame%s\n",
                        vulkanRun.seconds / size.count, vulkanRun.cpu / size.count,
                        vulkanRun.ok ? "" : " (FAILED)");
        }

        int threads = 1;
        double flopsPerPixel = 0;
        const std::vector<NetworkRun> runs = timeNetworks(precisions, models, calibration, decoded,
                                                          rounds, &threads, &flopsPerPixel);
        printNetworks(precisions, runs, flopsPerPixel * pixels, size.count, threads, rounds);

        for (std::size_t p = 0; p < precisions.size(); ++p) {
            auto runTool = [&](const fs::path &folder) {
                return runChild({ours, "-i", folder.string(), "-o", (work / "out").string(), "-n",
                                 "realesr-animevideov3", "-s", "2", "-f", "jpg", "-m", models,
                                 "--precision", precisions[p].name});
            };
            const ChildRun tool = runTool(in);
            // The same tool on the first frame alone: what starting costs
            // (loading, building primitives), so that the rest shows what a
            // frame costs once running, JPEG reading and writing included.
            const ChildRun single = runTool(work / "in-first");
            const double perFrameCpu = (tool.cpu - single.cpu) / (size.count - 1);
            const double networkCpu = runs[p].cpu / size.count;
            std::printf("  %s whole tool: wall %.3f s/frame = %.2fx network; cpu %.3f s/frame = "
                        "%.2fx network (start-up %.2f cpu s, then %.2fx network per frame)%s\n",
                        precisions[p].name, tool.seconds / size.count, tool.seconds / runs[p].wall,
                        tool.cpu / threads / size.count, tool.cpu / runs[p].cpu,
                        single.cpu - networkCpu, perFrameCpu / networkCpu,
                        tool.ok && single.ok ? "" : " (FAILED)");
            if (vulkan && vulkanRun.ok && tool.ok)
                std::printf("  %s against realesrgan-ncnn-vulkan, frames in and out included: "
                            "%.1fx by the wall clock, %.1fx by CPU time\n",
                            precisions[p].name, vulkanRun.seconds / tool.seconds,
                            vulkanRun.cpu / tool.cpu);
        }
    }

    // 1080p: the network (six windows a frame), then the tool's peak memory
    // for one frame.
    const std::vector<fl::RgbImage> huge =
        fl::samples::benchmarkFrames(photos, 1920, 1080, hugeCount);
    std::printf("\n1920x1080, %d frame(s)\n", hugeCount);
    {
        int threads = 1;
        double flopsPerPixel = 0;
        const std::vector<NetworkRun> runs =
            timeNetworks(precisions, models, calibration, huge, rounds, &threads, &flopsPerPixel);
        printNetworks(precisions, runs, flopsPerPixel * 1920 * 1080 * hugeCount, hugeCount, threads,
                      rounds);
    }
    const fs::path in = writeFolder(work / "in", {huge.front()});
    for (const Precision &precision : precisions) {
        const ChildRun run =
            runChild({ours, "-i", in.string(), "-o", (work / "out").string(), "-s", "2", "-f",
                      "jpg", "-m", models, "--precision", precision.name});
        std::printf("  %s tool, one frame: %.2f s, max RSS %.0f MB%s\n", precision.name,
                    run.seconds, run.maxRssKb / 1024.0, run.ok ? "" : " (FAILED)");
    }
    std::printf("\nload average after %.2f\n", loadAverage());
    fs::remove_all(work);
    return 0;
}
