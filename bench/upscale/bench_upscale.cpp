// Benchmark of frameloom-upscale. In one run, on the same frames:
//  - the machine's AVX-512 peak: an FMA loop (f32) and a bf16 dot-product
//    loop on one thread per core;
//  - the network alone (in this process, primitives already built), f32 and
//    bf16, as seconds per frame, GFLOP/s and share of that peak;
//  - whole tool runs (start, JPEG in, network, JPEG out) of frameloom-upscale
//    and of realesrgan-ncnn-vulkan on the same folder, as a ratio;
//  - the tool's peak memory (max RSS) for one 1920x1080 frame;
//  - how close bf16 frames stay to f32 ones (PSNR).
//
// Usage: bench_upscale [--pictures DIR] [--small N] [--large N] [--no-vulkan]
//   DIR holds photographs to cut frames from (scikit-image's data folder);
//   without it the frames are generated.

#include "upscaler/computethreads.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscaler.h"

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

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// --- child processes ----------------------------------------------------------

struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    long maxRssKb = 0;
};

ChildRun runChild(const std::vector<std::string> &command)
{
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &part : command)
            argv.push_back(const_cast<char *>(part.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = seconds(start);
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.maxRssKb = usage.ru_maxrss;
        run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return run;
}

double loadAverage()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// --- frames -------------------------------------------------------------------

fl::RgbImage crop(const fl::RgbImage &source, int width, int height)
{
    fl::RgbImage result(width, height);
    const int x0 = (source.width - width) / 2;
    const int y0 = (source.height - height) / 2;
    for (int y = 0; y < height; ++y)
        std::memcpy(result.pixel(0, y), source.pixel(x0, y0 + y), std::size_t(width) * 3);
    return result;
}

// A frame of the given size from a photograph: shrunk to cover it, then
// the middle cut out.
fl::RgbImage frameFrom(const fl::RgbImage &photo, int width, int height)
{
    const double scale = std::max(double(width) / photo.width, double(height) / photo.height);
    if (scale > 1.0)
        return {};
    const int w = std::max(width, int(std::ceil(photo.width * scale)));
    const int h = std::max(height, int(std::ceil(photo.height * scale)));
    return crop(fl::shrinkByAreaAverage(photo, w, h), width, height);
}

fl::RgbImage generatedFrame(int width, int height, int seed)
{
    fl::RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double base[3] = {0.5 + 0.3 * std::sin(5.0 * u + seed + 2.0 * v),
                                    0.5 + 0.3 * std::cos(4.0 * v - 3.0 * u * seed),
                                    0.5 + 0.25 * std::sin(9.0 * u * v + seed)};
            const double grain = 0.05 * std::sin(x * 12.9898 + y * 78.233 + seed);
            for (int c = 0; c < 3; ++c)
                image.pixel(x, y)[c] =
                    std::uint8_t(std::lround(255.0 * std::clamp(base[c] + grain, 0.0, 1.0)));
        }
    return image;
}

std::vector<fl::RgbImage> makeFrames(const std::vector<fl::RgbImage> &photos, int width, int height,
                                     int count)
{
    std::vector<fl::RgbImage> frames;
    for (const fl::RgbImage &photo : photos) {
        if (int(frames.size()) == count)
            break;
        fl::RgbImage frame = frameFrom(photo, width, height);
        if (!frame.isEmpty())
            frames.push_back(std::move(frame));
    }
    for (int seed = 1; int(frames.size()) < count; ++seed)
        frames.push_back(generatedFrame(width, height, seed));
    return frames;
}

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

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);

    fs::path pictures;
    // Six frames a size: starting the tool (about 0.1 s of loading and
    // building) is then a small share of its time, as it is in a real chunk.
    int smallCount = 6;
    int largeCount = 6;
    bool vulkan = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else if (option == "--small" && i + 1 < argc)
            smallCount = std::max(2, std::atoi(argv[++i]));
        else if (option == "--large" && i + 1 < argc)
            largeCount = std::max(2, std::atoi(argv[++i]));
        else if (option == "--no-vulkan")
            vulkan = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--pictures DIR] [--small N] [--large N] [--no-vulkan]\n",
                         argv[0]);
            return 2;
        }
    }

    const char *binDir = std::getenv("FRAMELOOM_BIN_DIR");
    const fs::path tools = fs::path(binDir ? binDir : "build/bin") / "realesrgan";
    const std::string ours = (tools / "frameloom-upscale").string();
    const std::string theirs = (tools / "realesrgan-ncnn-vulkan").string();
    const std::string models = (tools / "models").string();
    const fs::path work =
        fs::temp_directory_path() / ("frameloom-bench-" + std::to_string(getpid()));

    std::vector<fl::RgbImage> photos;
    if (!pictures.empty()) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(pictures))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            const std::string ext = file.extension().string();
            if (ext != ".png" && ext != ".jpg")
                continue;
            try {
                fl::RgbImage photo = fl::readImageFile(file);
                // Photographs, not test charts: large and in colour.
                if (photo.width >= 400 && photo.height >= 290)
                    photos.push_back(std::move(photo));
            } catch (const std::exception &) {
            }
        }
    }

    const int cores = fl::physicalCoreCount();
    std::printf("machine: %d core(s), load average before %.2f\n", cores, loadAverage());
    const Peak peakF32 = peak(fmaLoop, cores, 32.0);
    const Peak peakBf16 = peak(bf16Loop, cores, 64.0);
    std::printf("peak on %d thread(s): f32 FMA %.0f GFLOP/s (per CPU second: %.0f), bf16 dot "
                "product %.0f GFLOP/s (%.0f)\n",
                cores, peakF32.wall, peakF32.cpu, peakBf16.wall, peakBf16.cpu);
    std::printf("(\"cpu\" figures divide by the CPU time the work used, times the cores: "
                "they hold on a busy machine, where wall-clock ones stretch)\n");

    struct Size
    {
        int width, height, count;
    };
    const Size sizes[] = {{320, 240, smallCount}, {640, 360, largeCount}};
    const char *precisionNames[] = {"f32", "bf16"};
    const fl::UpscalerOptions::Precision precisions[] = {fl::UpscalerOptions::Precision::F32,
                                                         fl::UpscalerOptions::Precision::Bf16};

    for (const Size &size : sizes) {
        const std::vector<fl::RgbImage> frames =
            makeFrames(photos, size.width, size.height, size.count);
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

        std::vector<fl::RgbImage> outputs[2];
        for (int p = 0; p < 2; ++p) {
            fl::UpscalerOptions options;
            options.precision = precisions[p];
            fl::Upscaler upscaler =
                fl::Upscaler::fromModelsFolder(models, "realesr-animevideov3", 2, options);
            upscaler.upscale(decoded.front()); // builds the primitives
            Timing network;
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            for (const fl::RgbImage &frame : decoded)
                outputs[p].push_back(upscaler.upscale(frame));
            network.wall = seconds(start);
            network.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
            const double flops = upscaler.graph().flopsPerInputPixel() * pixels;
            const Peak &top = p == 0 ? peakF32 : peakBf16;
            // CPU seconds spread over the cores: the wall time an idle
            // machine would show.
            const double networkIdle = network.cpu / upscaler.threads();

            auto runTool = [&](const fs::path &folder) {
                return runChild({ours, "-i", folder.string(), "-o", (work / "out").string(), "-n",
                                 "realesr-animevideov3", "-s", "2", "-f", "jpg", "-m", models,
                                 "--precision", precisionNames[p]});
            };
            const ChildRun tool = runTool(in);
            // The same tool on the first frame alone: what starting costs
            // (loading, building primitives), so that the rest shows what a
            // frame costs once running, JPEG reading and writing included.
            const ChildRun single = runTool(work / "in-first");
            const double perFrameCpu = (tool.cpu - single.cpu) / (size.count - 1);
            std::printf("  %s network: wall %.3f s/frame, %.0f GFLOP/s = %.0f%% of peak; cpu "
                        "%.3f s/frame, %.0f GFLOP/s = %.0f%% of peak\n",
                        precisionNames[p], network.wall / size.count, flops / network.wall / 1e9,
                        100.0 * flops / network.wall / 1e9 / top.wall, networkIdle / size.count,
                        flops / networkIdle / 1e9, 100.0 * flops / networkIdle / 1e9 / top.cpu);
            std::printf("  %s whole tool: wall %.3f s/frame = %.2fx network; cpu %.3f s/frame = "
                        "%.2fx network (start-up %.2f cpu s, then %.2fx network per frame)%s\n",
                        precisionNames[p], tool.seconds / size.count, tool.seconds / network.wall,
                        tool.cpu / upscaler.threads() / size.count, tool.cpu / network.cpu,
                        single.cpu - network.cpu / size.count,
                        perFrameCpu / (network.cpu / size.count),
                        tool.ok && single.ok ? "" : " (FAILED)");
            if (vulkan && vulkanRun.ok && tool.ok)
                std::printf("  %s against realesrgan-ncnn-vulkan, frames in and out included: "
                            "%.1fx by the wall clock, %.1fx by CPU time\n",
                            precisionNames[p], vulkanRun.seconds / tool.seconds,
                            vulkanRun.cpu / tool.cpu);
        }
        double worst = 1e9;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            worst = std::min(worst, fl::lumaPsnr(outputs[0][i], outputs[1][i]));
        std::printf("  bf16 against f32: lowest luma PSNR %.1f dB\n", worst);
    }

    // Peak memory of the tool for one 1080p frame.
    std::printf("\n1920x1080, 1 frame\n");
    const fs::path in = writeFolder(work / "in", makeFrames(photos, 1920, 1080, 1));
    for (int p = 0; p < 2; ++p) {
        const ChildRun run =
            runChild({ours, "-i", in.string(), "-o", (work / "out").string(), "-s", "2", "-f",
                      "jpg", "-m", models, "--precision", precisionNames[p]});
        std::printf("  %s: %.2f s, max RSS %.0f MB%s\n", precisionNames[p], run.seconds,
                    run.maxRssKb / 1024.0, run.ok ? "" : " (FAILED)");
    }
    std::printf("\nload average after %.2f\n", loadAverage());
    fs::remove_all(work);
    return 0;
}
