// What reusing unchanged regions gains in frameloom-upscale, on the clips of
// make_reuse_clips, in one run:
//
//  1. Each clip's frames as the job runner writes them: ffmpeg decodes to
//     RGB with the runner's filter, the frames become JPEG files at quality
//     97 without chroma subsampling, and those are decoded again. On them:
//     the share of 64x64 windows that, with a 20-pixel halo, are byte for
//     byte the same as in the frame before (per shot of the cartoon clip).
//  2. The cost of looking for changes on frames where nothing stays the
//     same (the camera-like clip): the comparison and the plan per frame,
//     against the network's time for a frame, in this process.
//  3. frameloom-upscale on folders of those JPEG files — the whole cartoon
//     clip, its talking-head shot alone, the camera-like clip — cut into
//     chunks as the job runner cuts a video; on each chunk the tool runs
//     with and without reuse, the order alternating from chunk to chunk so
//     that a change in the machine's load falls on both alike. Reported:
//     seconds per frame (wall clock and processor time), the ratio, the
//     share reused (the mean of the tool's per-frame figures), and whether
//     the output files of the two runs are the same bytes.
//
// Usage: bench_reuse CLIP-FOLDER [--chunk N] [--camera-frames N]
//                    [--precision f32|bf16|auto] [--no-tool]

#include "childprocess.h"

#include "upscaler/changemap.h"
#include "upscaler/computethreads.h"
#include "upscaler/imageio.h"
#include "upscaler/reuseplan.h"
#include "upscaler/tilegrid.h"
#include "upscaler/upscaler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWindow = 64;
constexpr int kHalo = 20;
// The job runner's frame quality.
constexpr int kRunnerJpegQuality = 97;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double loadAverage()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

std::string frameName(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame%06d.jpg", index + 1);
    return name;
}

std::vector<std::uint8_t> fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The share of 64x64 windows of `current` whose pixels, and those within
// the halo around them, equal those of `previous`.
double unchangedWindowShare(const fl::RgbImage &previous, const fl::RgbImage &current)
{
    int unchanged = 0, windows = 0;
    for (int y0 = 0; y0 < current.height; y0 += kWindow) {
        for (int x0 = 0; x0 < current.width; x0 += kWindow) {
            ++windows;
            const int left = std::max(0, x0 - kHalo);
            const int right = std::min(current.width, x0 + kWindow + kHalo);
            const int top = std::max(0, y0 - kHalo);
            const int bottom = std::min(current.height, y0 + kWindow + kHalo);
            bool same = true;
            for (int y = top; same && y < bottom; ++y)
                same = std::memcmp(previous.pixel(left, y), current.pixel(left, y),
                                   std::size_t(right - left) * 3) == 0;
            unchanged += same;
        }
    }
    return double(unchanged) / windows;
}

struct Shot
{
    const char *name;
    int first;
    int end;
};

struct Clip
{
    std::string name;
    int width = 0;
    int height = 0;
    // The frames as the upscaler reads them, decoded from the JPEG files.
    std::vector<fl::RgbImage> frames;
    std::vector<std::vector<std::uint8_t>> jpegFiles;
};

// Decodes `path` as the job runner does and passes each frame through a
// JPEG file of the runner's quality.
bool loadClip(const fs::path &tools, const fs::path &path, int maxFrames, Clip &clip)
{
    clip.name = path.stem().string();
    {
        ChildProcess probe({(tools / "ffprobe").string(), "-v", "error", "-select_streams", "v:0",
                            "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x",
                            path.string()},
                           ChildProcess::Pipe::FromChild);
        const std::string size = probe.readAll();
        if (!probe.finish() || std::sscanf(size.c_str(), "%dx%d", &clip.width, &clip.height) != 2)
            return false;
    }
    // The decoder's filter of the job runner, for a source without colour
    // tags (x264's default): BT.601, limited range.
    const std::string filter =
        "scale=w=" + std::to_string(clip.width) + ":h=" + std::to_string(clip.height) +
        ":in_color_matrix=bt601:in_range=limited:flags=bicubic+accurate_rnd+full_chroma_int,"
        "format=rgb24";
    std::vector<std::string> command{(tools / "ffmpeg").string(),
                                     "-v",
                                     "error",
                                     "-i",
                                     path.string(),
                                     "-map",
                                     "0:v:0",
                                     "-vf",
                                     filter,
                                     "-fps_mode",
                                     "passthrough"};
    if (maxFrames > 0)
        command.insert(command.end(), {"-frames:v", std::to_string(maxFrames)});
    command.insert(command.end(), {"-f", "rawvideo", "pipe:1"});
    ChildProcess decoder(command, ChildProcess::Pipe::FromChild);
    fl::RgbImage decoded(clip.width, clip.height);
    while (decoder.read(decoded.pixels.data(), decoded.pixels.size())) {
        std::vector<std::uint8_t> jpeg = fl::encodeJpeg(decoded, kRunnerJpegQuality);
        clip.frames.push_back(fl::decodeImage(jpeg, frameName(int(clip.frames.size()))));
        clip.jpegFiles.push_back(std::move(jpeg));
    }
    decoder.finish();
    return !clip.frames.empty();
}

void reportUnchangedWindows(const Clip &clip, const std::vector<Shot> &shots)
{
    std::vector<double> share(clip.frames.size(), 0.0);
    for (std::size_t i = 1; i < clip.frames.size(); ++i)
        share[i] = unchangedWindowShare(clip.frames[i - 1], clip.frames[i]);
    auto mean = [&share](int first, int end) {
        double sum = 0;
        for (int i = first; i < end; ++i)
            sum += share[std::size_t(i)];
        return end > first ? sum / (end - first) : 0.0;
    };
    std::printf("%s: %zu frames of %dx%d; windows of %dx%d with a %d-pixel halo the same as in "
                "the frame before: %.0f%%",
                clip.name.c_str(), clip.frames.size(), clip.width, clip.height, kWindow, kWindow,
                kHalo, 100 * mean(0, int(share.size())));
    for (const Shot &shot : shots)
        if (shot.end <= int(share.size()))
            std::printf(", %s %.0f%%", shot.name, 100 * mean(shot.first, shot.end));
    std::printf("\n");
}

// The work of reuse that is not the network's, on frames that all differ:
// comparing with the previous frame, planning, and the copy of each result
// the tool keeps for the next frame.
void reportCheckCost(const Clip &clip, fl::Upscaler &upscaler, const std::string &precision)
{
    const int padding = fl::UpscalerOptions().borderPadding;
    const fl::RgbImage result(clip.width * 2, clip.height * 2);
    fl::RgbImage kept;
    long long reusable = 0;
    const auto start = Clock::now();
    for (std::size_t i = 1; i < clip.frames.size(); ++i) {
        const fl::ChangeMap changes(clip.frames[i - 1], clip.frames[i], padding);
        reusable += upscaler.planReuse(clip.frames[i], changes).reusedPixels();
        kept = result;
    }
    const double check = seconds(start) / double(clip.frames.size() - 1);

    upscaler.upscale(clip.frames.front()); // builds the window
    const int networkFrames = std::min<int>(3, int(clip.frames.size()));
    const auto networkStart = Clock::now();
    for (int i = 0; i < networkFrames; ++i)
        upscaler.upscale(clip.frames[std::size_t(i)]);
    const double network = seconds(networkStart) / networkFrames;
    std::printf("%s: looking for changes costs %.2f ms per frame = %.2f%% of the network's %.3f "
                "s per frame (%s, in this process); %lld pixel(s) found reusable\n",
                clip.name.c_str(), check * 1e3, 100 * check / network, network, precision.c_str(),
                reusable);
}

// How much of the network's work the plans leave, before any timing: the
// pixels of the windows run with reuse against those of the grid, per shot.
void reportPlannedWork(const Clip &clip, const fl::Upscaler &upscaler,
                       const std::vector<Shot> &shots)
{
    const fl::UpscalerOptions defaults;
    const int padding = defaults.borderPadding;
    const int halo = upscaler.graph().receptiveRadius() + 1;
    const fl::TileGrid grid =
        fl::TileGrid::plan(clip.width, clip.height, padding, halo, defaults.maxWindowPixels);
    const double whole = double(grid.windowWidth()) * grid.windowHeight() *
                         double(grid.columns().size() * grid.rows().size());
    std::vector<double> planned(clip.frames.size(), whole);
    std::vector<int> windows(clip.frames.size(), 1);
    for (std::size_t i = 1; i < clip.frames.size(); ++i) {
        const fl::ChangeMap changes(clip.frames[i - 1], clip.frames[i], padding);
        if (!changes.anyChange()) {
            planned[i] = 0;
            windows[i] = 0;
            continue;
        }
        const fl::ReusePlan plan = upscaler.planReuse(clip.frames[i], changes);
        planned[i] = 0;
        for (const fl::ReusePlan::Window &window : plan.windows())
            planned[i] += double(window.width) * window.height;
        windows[i] = int(plan.windows().size());
    }
    auto report = [&](const char *name, int first, int end) {
        double sum = 0;
        int count = 0;
        for (int i = first; i < end; ++i) {
            sum += planned[std::size_t(i)];
            count += windows[std::size_t(i)];
        }
        std::printf("  %s: the network runs on %.0f%% of the pixels it runs on without reuse "
                    "(at most %.2fx as fast), %.1f window(s) a frame\n",
                    name, 100 * sum / (whole * (end - first)), whole * (end - first) / sum,
                    double(count) / (end - first));
    };
    std::printf("%s, planned work (%d-pixel cells):\n", clip.name.c_str(), fl::ReusePlan::cellSize);
    report("whole clip", 0, int(clip.frames.size()));
    for (const Shot &shot : shots)
        if (shot.end <= int(clip.frames.size()))
            report(shot.name, shot.first, shot.end);
}

struct ToolRun
{
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    std::vector<int> reusedPercents;
};

ToolRun runTool(const std::string &tool, const fs::path &in, const fs::path &out,
                const std::string &precision, bool reuse)
{
    fs::remove_all(out);
    std::vector<std::string> command{
        tool, "-i", in.string(), "-o",  out.string(),  "-n",     "realesr-animevideov3",
        "-s", "2",  "-f",        "jpg", "--precision", precision};
    if (!reuse)
        command.push_back("--no-reuse");
    ToolRun run;
    const auto start = Clock::now();
    ChildProcess process(command, ChildProcess::Pipe::FromChild);
    const std::string output = process.readAll();
    run.ok = process.finish();
    run.wall = seconds(start);
    run.cpu = process.cpuSeconds();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int n = 0, total = 0, percent = 0;
        if (std::sscanf(line.c_str(), "frame %d/%d reused %d%%", &n, &total, &percent) == 3)
            run.reusedPercents.push_back(percent);
    }
    return run;
}

// Runs the tool with and without reuse on `frames` of `clip`, chunk by chunk.
void benchTool(const std::string &tool, const Clip &clip, const char *label, int first, int end,
               int chunk, const std::string &precision, const fs::path &work)
{
    ToolRun withReuse, without;
    withReuse.ok = without.ok = true;
    int framesDiffering = 0, chunks = 0;
    for (int start = first; start < end; start += chunk, ++chunks) {
        const fs::path in = work / "in";
        fs::remove_all(in);
        fs::create_directories(in);
        for (int i = start; i < std::min(end, start + chunk); ++i) {
            std::ofstream file(in / frameName(i), std::ios::binary);
            file.write(reinterpret_cast<const char *>(clip.jpegFiles[std::size_t(i)].data()),
                       std::streamsize(clip.jpegFiles[std::size_t(i)].size()));
        }
        ToolRun runs[2];
        const bool reuseFirst = chunks % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool reuse = (k == 0) == reuseFirst;
            runs[reuse ? 0 : 1] =
                runTool(tool, in, work / (reuse ? "out-reuse" : "out-plain"), precision, reuse);
        }
        for (int k = 0; k < 2; ++k) {
            ToolRun &total = k == 0 ? withReuse : without;
            total.ok = total.ok && runs[k].ok;
            total.wall += runs[k].wall;
            total.cpu += runs[k].cpu;
            total.reusedPercents.insert(total.reusedPercents.end(), runs[k].reusedPercents.begin(),
                                        runs[k].reusedPercents.end());
        }
        for (int i = start; i < std::min(end, start + chunk); ++i)
            framesDiffering += fileBytes(work / "out-reuse" / frameName(i)) !=
                               fileBytes(work / "out-plain" / frameName(i));
    }
    const int frames = end - first;
    double reusedMean = 0;
    for (int percent : withReuse.reusedPercents)
        reusedMean += percent;
    reusedMean /= std::max<std::size_t>(1, withReuse.reusedPercents.size());
    std::printf("%s, %d frames in %d chunk(s), %s:\n", label, frames, chunks, precision.c_str());
    std::printf("  without reuse: %.3f s/frame, %.3f cpu s/frame%s\n", without.wall / frames,
                without.cpu / frames, without.ok ? "" : " (FAILED)");
    std::printf("  with reuse:    %.3f s/frame, %.3f cpu s/frame%s; reused %.0f%% of the pixels\n",
                withReuse.wall / frames, withReuse.cpu / frames, withReuse.ok ? "" : " (FAILED)",
                reusedMean);
    std::printf("  reuse is %.2fx as fast by the wall clock, %.2fx by processor time; outputs %s\n",
                without.wall / withReuse.wall, without.cpu / withReuse.cpu,
                framesDiffering == 0
                    ? "byte-identical"
                    : (std::to_string(framesDiffering) + " frame(s) DIFFER").c_str());
}

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);
    // Each figure as soon as it is known, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    fs::path clips;
    int chunk = 50;
    int cameraFrames = 50;
    std::string precision = "auto";
    bool tool = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--chunk" && i + 1 < argc)
            chunk = std::max(2, std::atoi(argv[++i]));
        else if (option == "--camera-frames" && i + 1 < argc)
            cameraFrames = std::max(2, std::atoi(argv[++i]));
        else if (option == "--precision" && i + 1 < argc)
            precision = argv[++i];
        else if (option == "--no-tool")
            tool = false;
        else if (clips.empty() && option.rfind("--", 0) != 0)
            clips = option;
        else {
            std::fprintf(stderr,
                         "usage: %s CLIP-FOLDER [--chunk N] [--camera-frames N] "
                         "[--precision f32|bf16|auto] [--no-tool]\n",
                         argv[0]);
            return 2;
        }
    }
    if (clips.empty()) {
        std::fprintf(stderr, "bench_reuse: which folder holds anime.mp4 and camera.mp4?\n");
        return 2;
    }

    const char *binDir = std::getenv("FRAMELOOM_BIN_DIR");
    const fs::path tools = fs::path(binDir ? binDir : "build/bin") / "realesrgan";
    const std::string upscaleTool = (tools / "frameloom-upscale").string();
    const fs::path work =
        fs::temp_directory_path() / ("frameloom-reuse-bench-" + std::to_string(getpid()));

    std::printf("machine: %d core(s), load average before %.2f\n", fl::physicalCoreCount(),
                loadAverage());
    Clip anime, camera;
    if (!loadClip(tools, clips / "anime.mp4", 0, anime) ||
        !loadClip(tools, clips / "camera.mp4", cameraFrames, camera)) {
        std::fprintf(stderr, "bench_reuse: cannot decode the clips in %s\n", clips.c_str());
        return 1;
    }
    // The shots of make_reuse_clips' cartoon clip, at 25 frames a second.
    const std::vector<Shot> shots = {
        {"walking", 0, 100}, {"talking head", 100, 200}, {"pan", 200, 250}};
    reportUnchangedWindows(anime, shots);
    reportUnchangedWindows(camera, {});

    fl::UpscalerOptions options;
    if (precision == "f32")
        options.precision = fl::UpscalerOptions::Precision::F32;
    else if (precision == "bf16")
        options.precision = fl::UpscalerOptions::Precision::Bf16;
    fl::Upscaler upscaler =
        fl::Upscaler::fromModelsFolder(tools / "models", "realesr-animevideov3", 2, options);
    reportPlannedWork(anime, upscaler, shots);
    reportPlannedWork(camera, upscaler, {});
    reportCheckCost(camera, upscaler, upscaler.precisionName().c_str());

    if (tool) {
        std::printf("\n");
        benchTool(upscaleTool, anime, "cartoon-like clip", 0, int(anime.frames.size()), chunk,
                  precision, work);
        benchTool(upscaleTool, anime, "its talking-head shot", 100,
                  std::min<int>(200, int(anime.frames.size())), chunk, precision, work);
        benchTool(upscaleTool, camera, "camera-like clip", 0, int(camera.frames.size()), chunk,
                  precision, work);
    }
    std::printf("\nload average after %.2f\n", loadAverage());
    fs::remove_all(work);
    return 0;
}
