// Stand-ins for ffmpeg, ffprobe and the two upscalers, for the job runner's
// tests: one program that acts by the name it is started under (the tests
// link it into a tools folder). They speak the real tools' command lines and
// outputs closely enough for the runner, on "videos" that are small text
// files:
//
//   frames=10  width=8  height=6  timebase=1/12800  step=512  start=0
//   pts=0,512,900,...   (instead of start/step)   audio=2  subtitles=1
//   failat=N (the decoder fails at frame N)        hangat=N (and waits there)
//   declared=N (the file claims N frames)
//   fields=tt (the stream says its pictures are coded as fields; idet,
//   asked, finds every frame too still to tell)
//
// Frame n is a flat colour that says n (16 levels apart per channel, so JPEG
// cannot blur one number into another); the encoder reads the number back,
// so the "encoded video" is a list of the frames it holds with their times.
// Control files in the tools folder change a behaviour once or always:
// upscale_fail, upscale_skip, upscale_truncate, upscale_invert,
// upscale_small, upscale_hang (writes half the frames, then waits),
// decode_hangat (holds the frame number at which the decoder waits),
// upscale_slow (150 ms a frame, for pictures of a run in progress),
// result_grows (holds a factor for the result's size against its source's),
// encode_fail, encode_hang, join_fail, probe_hang, result_shift (the result's frames are
// shown a quarter second late), only_h264 (ffmpeg has no H.265 or AV1
// encoder), upscale_reuse (holds the share in percent frameloom-upscale
// says it reused of every frame after the first); with "_N" appended, a behaviour is
// for the Nth call of its kind only (encode_fail_2). Every call
// is logged in calls.log; a waiting tool writes its pid to <name>.pid.
//
// The preview's calls: ffmpeg with -ss and -filter_complex writes the frame
// at that time as PNG and the same flat colour -s times the size; an
// upscaler given one picture file (-i in.png -o out.png) enlarges it -s
// times. upscale_startup and upscale_pause hold milliseconds the upscaler
// waits once when it starts and before each picture.
#include "upscaler/imageio.h"
#include "upscaler/rgbimage.h"
#include "upscaler/upscalererror.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using fl::RgbImage;

namespace {

fs::path g_tools;

bool control(const std::string &name)
{
    return fs::exists(g_tools / name);
}

int countCalls(const std::string &what);

// A behaviour for every call ("upscale_hang") or for the Nth call of this
// kind only ("upscale_hang_2").
bool controlOnCall(const std::string &name, const std::string &callMark)
{
    return control(name) || control(name + "_" + std::to_string(countCalls(callMark)));
}

void waitForever(const std::string &who)
{
    // Written whole under another name first: a test that sees the file
    // reads the number, never an empty file.
    const fs::path pidFile = g_tools / (who + ".pid");
    fs::path partial = pidFile;
    partial += ".partial";
    std::ofstream(partial) << getpid() << "\n";
    fs::rename(partial, pidFile);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::map<std::string, std::string> readVideo(const std::string &path)
{
    std::map<std::string, std::string> v;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            const auto eq = w.find('=');
            if (eq != std::string::npos)
                v[w.substr(0, eq)] = w.substr(eq + 1);
        }
    }
    return v;
}

long long num(const std::map<std::string, std::string> &v, const std::string &key, long long def)
{
    const auto it = v.find(key);
    return it == v.end() ? def : std::stoll(it->second);
}

std::vector<long long> ptsOf(const std::map<std::string, std::string> &v)
{
    std::vector<long long> pts;
    const long long frames = num(v, "frames", 0);
    if (v.count("pts")) {
        std::stringstream s(v.at("pts"));
        std::string item;
        while (std::getline(s, item, ','))
            pts.push_back(std::stoll(item));
        return pts;
    }
    const long long start = num(v, "start", 0), step = num(v, "step", 512);
    for (long long i = 0; i < frames; ++i)
        pts.push_back(start + i * step);
    return pts;
}

int channel(int value)
{
    return std::clamp(int(std::lround((value - 8) / 16.0)), 0, 15);
}

void fill(RgbImage &image, long long n)
{
    const std::uint8_t c[3] = {std::uint8_t(16 * (n % 16) + 8),
                               std::uint8_t(16 * ((n / 16) % 16) + 8),
                               std::uint8_t(16 * ((n / 256) % 16) + 8)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = c[i % 3];
}

long long numberOf(const RgbImage &image)
{
    const std::uint8_t *p = image.pixel(image.width / 2, image.height / 2);
    return channel(p[0]) + 16 * channel(p[1]) + 256 * channel(p[2]);
}

std::string argAfter(const std::vector<std::string> &args, const std::string &option, int nth = 1)
{
    int seen = 0;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option && ++seen == nth)
            return args[i + 1];
    }
    return {};
}

bool has(const std::vector<std::string> &args, const std::string &what)
{
    return std::find(args.begin(), args.end(), what) != args.end();
}

// ffprobe: the report of a fake video, every frame's time, or the frames of
// a result.
int ffprobe(const std::vector<std::string> &args)
{
    const std::string input = argAfter(args, "-i");
    const std::string entries = argAfter(args, "-show_entries");
    if (entries.rfind("packet=", 0) == 0) {
        // A result: "size W H" and "frame N TIME" lines, times in microseconds.
        std::ifstream f(input);
        std::string word;
        long long w = 0, h = 0;
        std::vector<long long> times;
        while (f >> word) {
            if (word == "size") {
                f >> w >> h;
            } else if (word == "frame") {
                long long n = 0, t = 0;
                f >> n >> t;
                times.push_back(t);
            }
        }
        if (control("result_shift"))
            for (auto &t : times)
                t += 250000;
        std::cout << "{\"packets\":[";
        for (std::size_t i = 0; i < times.size(); ++i)
            std::cout << (i ? "," : "") << "{\"pts\":" << times[i] << "}";
        std::cout << "],\"streams\":[{\"width\":" << w << ",\"height\":" << h
                  << ",\"time_base\":\"1/1000000\"}],\"format\":{\"start_time\":\"0.000000\"}}\n";
        return 0;
    }
    if (control("probe_hang"))
        waitForever("ffprobe");
    const auto v = readVideo(input);
    if (!v.count("frames")) {
        std::cerr << input << ": Invalid data found when processing input\n";
        return 1;
    }
    if (entries.rfind("frame=", 0) == 0) {
        // Every frame the decoder will give, with its time; "declared" says
        // how many the file claims when that is more than there are.
        const std::vector<long long> pts = ptsOf(v);
        std::cout << "{\"frames\":[";
        for (std::size_t i = 0; i < pts.size(); ++i)
            std::cout << (i ? "," : "") << "{\"pts\":" << pts[i]
                      << ",\"best_effort_timestamp\":" << pts[i] << "}";
        std::cout << "]}\n";
        return 0;
    }
    const long long frames = num(v, "declared", num(v, "frames", 0));
    const std::string tb = v.count("timebase") ? v.at("timebase") : "1/12800";
    std::cout << "{\"streams\":[{\"index\":0,\"codec_type\":\"video\",\"codec_name\":\"h264\","
              << "\"width\":" << num(v, "width", 8) << ",\"height\":" << num(v, "height", 6)
              << ",\"avg_frame_rate\":\"" << (v.count("fps") ? v.at("fps") : "25/1")
              << "\",\"time_base\":\"" << tb << "\",\"nb_frames\":\"" << frames
              << "\",\"pix_fmt\":\"yuv420p\",\"start_time\":\"0.000000\"";
    if (v.count("fields"))
        std::cout << ",\"field_order\":\"" << v.at("fields") << "\"";
    std::cout << "}";
    int index = 1;
    for (long long a = 0; a < num(v, "audio", 1); ++a)
        std::cout << ",{\"index\":" << index++
                  << ",\"codec_type\":\"audio\",\"codec_name\":\"aac\"}";
    for (long long s = 0; s < num(v, "subtitles", 0); ++s)
        std::cout << ",{\"index\":" << index++
                  << ",\"codec_type\":\"subtitle\",\"codec_name\":\"subrip\"}";
    std::cout << "],\"format\":{\"format_name\":\"mov,mp4\",\"start_time\":\"0.000000\","
              << "\"size\":\"" << fs::file_size(input) << "\"},\"chapters\":[]}\n";
    return 0;
}

// idet over a stretch of frames, as the metadata filter prints it: a still
// picture, so every frame is undetermined.
int fieldSample(const std::vector<std::string> &args)
{
    const auto v = readVideo(argAfter(args, "-i"));
    const long long frames =
        std::min<long long>(num(v, "frames", 0), std::stoll(argAfter(args, "-frames:v")));
    for (long long n = 0; n < frames; ++n)
        std::cout << "frame:" << n << " pts:" << n << " pts_time:0\n"
                  << "lavfi.idet.repeated.current_frame=neither\n"
                  << "lavfi.idet.single.current_frame=undetermined\n";
    return 0;
}

// The decoder: raw RGB frames on standard output.
int decode(const std::vector<std::string> &args)
{
    const std::string input = argAfter(args, "-i");
    const auto v = readVideo(input);
    if (!v.count("frames")) {
        std::cerr << input << ": Invalid data found when processing input\n";
        return 1;
    }
    long long first = 0;
    const std::string filters = argAfter(args, "-vf");
    const auto sel = filters.find("select=gte(n\\,");
    if (sel != std::string::npos)
        first = std::stoll(filters.substr(sel + 14));
    const int w = int(num(v, "width", 8)), h = int(num(v, "height", 6));
    const std::vector<long long> pts = ptsOf(v);
    long long failAt = num(v, "failat", -1), hangAt = num(v, "hangat", -1);
    if (control("decode_hangat")) {
        std::ifstream f(g_tools / "decode_hangat");
        f >> hangAt;
    }
    RgbImage frame(w, h);
    for (long long n = first; n < (long long)pts.size(); ++n) {
        if (n == failAt) {
            std::cerr << "[h264 @ 0x1] error while decoding MB 2 1, bytestream -5\n"
                      << "Error while decoding stream #0:0: Invalid data found when processing "
                         "input\n";
            return 1;
        }
        if (n == hangAt) {
            std::fflush(stdout);
            waitForever("ffmpeg");
        }
        fill(frame, n);
        std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

long long millisecondsIn(const std::string &name)
{
    long long ms = 0;
    if (control(name))
        std::ifstream(g_tools / name) >> ms;
    return ms;
}

void writePicture(const fs::path &path, const RgbImage &image)
{
    const std::string ext = path.extension().string();
    const std::vector<std::uint8_t> bytes =
        ext == ".png" ? fl::encodePng(image) : fl::encodeJpeg(image);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The preview's decoder: the first frame at or after -ss, as a PNG, and the
// same flat colour -s times the size for the bicubic picture (the scale is
// read from the filter graph's "iw*N").
int decodePreview(const std::vector<std::string> &args)
{
    const std::string input = argAfter(args, "-i");
    const auto v = readVideo(input);
    if (!v.count("frames")) {
        std::cerr << input << ": Invalid data found when processing input\n";
        return 1;
    }
    const std::string tb = v.count("timebase") ? v.at("timebase") : "1/12800";
    const double tick =
        std::stod(tb.substr(0, tb.find('/'))) / std::stod(tb.substr(tb.find('/') + 1));
    const double at = std::stod(argAfter(args, "-ss"));
    const std::vector<long long> pts = ptsOf(v);
    long long n = 0;
    while (n < (long long)pts.size() && double(pts[n]) * tick < at - 1e-9)
        ++n;
    if (n == (long long)pts.size())
        return 0; // as ffmpeg: nothing written, and no complaint
    if (n >= num(v, "failat", -1) && num(v, "failat", -1) >= 0) {
        std::cerr << "Error while decoding stream #0:0: Invalid data found when processing input\n";
        return 1;
    }
    const std::string graph = argAfter(args, "-filter_complex");
    const int scale = std::stoi(graph.substr(graph.find("iw*") + 3));
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i + 2 < args.size(); ++i)
        if (args[i] == "-update")
            outputs.push_back(args[i + 2]);
    const int w = int(num(v, "width", 8)), h = int(num(v, "height", 6));
    RgbImage frame(w, h), big(w * scale, h * scale);
    fill(frame, n);
    fill(big, n);
    writePicture(outputs.at(0), frame);
    writePicture(outputs.at(1), big);
    return 0;
}

int countCalls(const std::string &what)
{
    std::ifstream f(g_tools / "calls.log");
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
}

// A segment: the frames the concat list names, read back from their
// pictures, with their durations.
int encodeSegment(const std::vector<std::string> &args)
{
    if (controlOnCall("encode_fail", "frames.ffconcat")) {
        std::cerr << "[libx264 @ 0x1] broken pipeline\nConversion failed!\n";
        return 1;
    }
    if (controlOnCall("encode_hang", "frames.ffconcat"))
        waitForever("encoder");
    const fs::path list = argAfter(args, "-i");
    std::ifstream f(list);
    std::string line, out = "segment\n";
    int w = 0, h = 0;
    while (std::getline(f, line)) {
        if (line.rfind("file '", 0) == 0) {
            const std::string name = line.substr(6, line.size() - 7);
            const RgbImage image = fl::readImageFile(list.parent_path() / name);
            w = image.width;
            h = image.height;
            out += "frame " + std::to_string(numberOf(image));
        } else if (line.rfind("duration ", 0) == 0) {
            out += " " + std::to_string(std::llround(std::stod(line.substr(9)) * 1e6)) + "\n";
        }
    }
    std::ofstream(args.back()) << "size " << w << " " << h << "\n" << out;
    std::cerr << "frame=    3 fps=0.0 q=-1.0 size=       0kB time=00:00:00.12\n";
    return 0;
}

// The result: every segment's frames at their times in the whole video.
int join(const std::vector<std::string> &args)
{
    if (control("join_fail")) {
        std::cerr << "[mp4 @ 0x1] Could not write header for output file\n";
        return 1;
    }
    long long offset = 0;
    const std::string its = argAfter(args, "-itsoffset");
    if (!its.empty())
        offset = std::llround(std::stod(its) * 1e6);
    const fs::path list = argAfter(args, "-i", 1);
    std::ifstream f(list);
    std::string line, out, size;
    long long start = offset;
    while (std::getline(f, line)) {
        if (line.rfind("file '", 0) == 0) {
            std::ifstream seg(list.parent_path() / line.substr(6, line.size() - 7));
            std::string word;
            long long t = start;
            while (seg >> word) {
                if (word == "size") {
                    long long w, h;
                    seg >> w >> h;
                    size = "size " + std::to_string(w) + " " + std::to_string(h) + "\n";
                } else if (word == "frame") {
                    long long n, d;
                    seg >> n >> d;
                    out += "frame " + std::to_string(n) + " " + std::to_string(t) + "\n";
                    t += d;
                }
            }
        } else if (line.rfind("duration ", 0) == 0) {
            start += std::llround(std::stod(line.substr(9)) * 1e6);
        }
    }
    std::string streams;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-map" && args[i + 1].rfind("1:", 0) == 0)
            streams += "stream " + args[i + 1] + "\n";
        if (args[i].rfind("-c:s", 0) == 0)
            streams += "subtitles " + args[i + 1] + "\n";
    }
    std::ofstream(args.back()) << size << out << streams;
    // result_grows holds a factor: the result is that many times the
    // source's size (filled with nothing), for realistic summaries.
    if (control("result_grows")) {
        double factor = 1;
        std::ifstream(g_tools / "result_grows") >> factor;
        fs::resize_file(args.back(),
                        std::uintmax_t(double(fs::file_size(argAfter(args, "-i", 2))) * factor));
    }
    return 0;
}

// Both upscalers: every picture of -i, twice the size, into -o.
int upscale(const std::vector<std::string> &args, const std::string &tool)
{
    if (control("upscale_fail")) {
        std::cerr << "vkCreateInstance failed -9\n";
        return 255;
    }
    const fs::path in = argAfter(args, "-i"), out = argAfter(args, "-o");
    std::this_thread::sleep_for(std::chrono::milliseconds(millisecondsIn("upscale_startup")));
    if (fs::is_regular_file(in)) {
        // One picture, as the preview asks: -s times the size.
        const int scale = control("upscale_small") ? 1 : std::stoi(argAfter(args, "-s"));
        std::this_thread::sleep_for(std::chrono::milliseconds(millisecondsIn("upscale_pause")));
        if (controlOnCall("upscale_hang", "\t-o\t"))
            waitForever(tool);
        const RgbImage source = fl::readImageFile(in);
        RgbImage big(source.width * scale, source.height * scale);
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                std::memcpy(big.pixel(x, y), source.pixel(x / scale, y / scale), 3);
        if (control("upscale_invert"))
            for (auto &b : big.pixels)
                b = std::uint8_t(255 - b);
        writePicture(out, big);
        return 0;
    }
    std::vector<fs::path> names;
    for (const auto &e : fs::directory_iterator(in))
        if (e.path().extension() == ".jpg")
            names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    const std::string asked = argAfter(args, "-s");
    const int scale = control("upscale_small") ? 1 : (asked.empty() ? 2 : std::stoi(asked));
    const bool hang = controlOnCall("upscale_hang", "\t-o\t");
    const bool slow = control("upscale_slow");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (hang && i == names.size() / 2)
            waitForever(tool);
        if (control("upscale_skip") && i == 1)
            continue;
        const RgbImage source = fl::readImageFile(in / names[i]);
        RgbImage big(source.width * scale, source.height * scale);
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                std::memcpy(big.pixel(x, y), source.pixel(x / scale, y / scale), 3);
        if (control("upscale_invert"))
            for (auto &b : big.pixels)
                b = std::uint8_t(255 - b);
        std::vector<std::uint8_t> bytes = fl::encodeJpeg(big);
        if (control("upscale_truncate") && i + 1 == names.size())
            bytes.resize(bytes.size() / 2);
        std::ofstream(out / names[i], std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        std::cout << "frame " << (i + 1) << "/" << names.size();
        if (tool == "frameloom-upscale" && control("upscale_reuse"))
            std::cout << " reused " << (i == 0 ? 0 : millisecondsIn("upscale_reuse")) << "%";
        std::cout << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const fs::path self = argv[0];
    g_tools = self.parent_path();
    const std::string tool = self.filename().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream log(g_tools / "calls.log", std::ios::app);
        log << tool;
        for (const auto &a : args)
            log << '\t' << a;
        log << '\n';
    }
    try {
        if (tool == "ffprobe")
            return ffprobe(args);
        if (tool == "ffmpeg") {
            if (has(args, "-encoders")) {
                std::cout << " V....D libx264              libx264 H.264\n";
                if (!control("only_h264"))
                    std::cout << " V....D libx265              libx265 H.265\n"
                                 " V..... libsvtav1            SVT-AV1\n";
                if (control("has_openh264"))
                    std::cout << " V....D libopenh264          OpenH264 H.264\n";
                return 0;
            }
            if (argAfter(args, "-vf").rfind("idet", 0) == 0)
                return fieldSample(args);
            if (has(args, "rawvideo"))
                return decode(args);
            if (has(args, "-filter_complex"))
                return decodePreview(args);
            const std::string firstInput = argAfter(args, "-i");
            if (firstInput.find("frames.ffconcat") != std::string::npos)
                return encodeSegment(args);
            if (firstInput.find("segments.ffconcat") != std::string::npos)
                return join(args);
            std::cerr << "unexpected ffmpeg call\n";
            return 2;
        }
        if (tool == "realesrgan-ncnn-vulkan" || tool == "frameloom-upscale")
            return upscale(args, tool);
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "unknown tool " << tool << "\n";
    return 2;
}
