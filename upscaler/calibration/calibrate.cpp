// frameloom-calibrate-int8: works out the int8 calibration of
// realesr-animevideov3 (see Int8Calibrator) on a fixed set of pictures,
// measures the int8 network against the f32 one on the benchmark's frames
// and the quality gate's fixed set, and writes both into the file that
// frameloom-upscale reads beside itself.
//
// Usage: frameloom-calibrate-int8 --output FILE [--models DIR] [--pictures DIR]
//                                 [--gate-photograph FILE]
//   DIR of pictures: scikit-image's sample photographs (what the benchmark
//   cuts its frames from); without it, generated frames stand in.

#include "upscaler/calibration/int8calibrator.h"
#include "upscaler/calibration/samplepictures.h"
#include "upscaler/computethreads.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/ncnnmodelreader.h"
#include "upscaler/upscaler.h"
#include "upscaler/upscalererror.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

fl::RgbImage crop(const fl::RgbImage &source, int x0, int y0, int width, int height)
{
    fl::RgbImage result(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(result.pixel(0, y), source.pixel(x0, y0 + y), std::size_t(width) * 3);
    return result;
}

// What the calibration runs on: crops of the photographs at their own
// resolution (ten, from a fixed seed), else generated frames; anime-like
// frames and a test pattern, whose saturated colours and hard edges drive
// activations far beyond what photographs do; and a gradient. None of them
// is one of the pictures the quality is measured on.
std::vector<fl::RgbImage> calibrationPictures(const std::vector<fl::RgbImage> &photos)
{
    std::vector<fl::RgbImage> pictures;
    std::mt19937 random(1);
    const int size = 128;
    for (int i = 0; i < 10; ++i) {
        if (photos.empty()) {
            pictures.push_back(fl::samples::generatedFrame(size, size, 100 + i));
            continue;
        }
        const fl::RgbImage &photo = photos[std::size_t(i) % photos.size()];
        const int x = std::uniform_int_distribution<int>(0, photo.width - size)(random);
        const int y = std::uniform_int_distribution<int>(0, photo.height - size)(random);
        pictures.push_back(crop(photo, x, y, size, size));
    }
    pictures.push_back(fl::samples::animeLikeFrame(160, 120, 11));
    pictures.push_back(fl::samples::animeLikeFrame(160, 120, 12));
    pictures.push_back(fl::samples::testPattern(160, 120));
    pictures.push_back(fl::samples::smoothGradient(96, 64));
    return pictures;
}

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);
    fs::path output, pictures;
    fs::path models = "build/bin/realesrgan/models";
    fs::path gatePhotograph =
        fs::path(FRAMELOOM_SOURCE_DIR) / "tests/upscaler/data/chelsea-crop.png";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--output")
            output = argv[++i];
        else if (i + 1 < argc && option == "--models")
            models = argv[++i];
        else if (i + 1 < argc && option == "--pictures")
            pictures = argv[++i];
        else if (i + 1 < argc && option == "--gate-photograph")
            gatePhotograph = argv[++i];
        else
            output.clear(), i = argc;
    }
    if (output.empty()) {
        std::fprintf(stderr,
                     "usage: %s --output FILE [--models DIR] [--pictures DIR] "
                     "[--gate-photograph FILE]\n",
                     argv[0]);
        return 2;
    }

    try {
        const std::string name = "realesr-animevideov3";
        auto graph = std::make_shared<const fl::ModelGraph>(
            fl::readNcnnModel(models / (name + "-x2.param"), models / (name + "-x2.bin")));
        const std::vector<fl::RgbImage> photos =
            pictures.empty() ? std::vector<fl::RgbImage>() : fl::samples::readPhotographs(pictures);
        say(std::to_string(photos.size()) + " photograph(s)");

        fl::Int8Calibration calibration = fl::Int8Calibrator(graph).calibrate(
            calibrationPictures(photos), fl::Int8Calibrator::Options(), say);
        calibration.write(output, *graph);

        // The real int8 network from the file just written, against f32.
        fl::UpscalerOptions exact;
        exact.precision = fl::UpscalerOptions::Precision::F32;
        fl::UpscalerOptions fast;
        fast.precision = fl::UpscalerOptions::Precision::Int8;
        fast.int8Calibration = output;
        fl::Upscaler reference(graph, exact);
        fl::Upscaler int8(graph, fast);
        if (int8.precisionName() != "int8")
            throw fl::UpscalerError(int8.precisionNote());

        std::vector<fl::samples::NamedPicture> measured;
        for (const auto &[width, height] : {std::pair{320, 240}, std::pair{640, 360}}) {
            const auto frames = fl::samples::benchmarkFrames(photos, width, height, 6);
            for (std::size_t i = 0; i < frames.size(); ++i)
                // The benchmark gives the tools JPEG frames.
                measured.push_back({std::to_string(width) + "x" + std::to_string(height) +
                                        " frame " + std::to_string(i + 1),
                                    fl::decodeImage(fl::encodeJpeg(frames[i]), "frame"), false});
        }
        for (auto &picture : fl::samples::gatePictures(fl::readImageFile(gatePhotograph)))
            measured.push_back(std::move(picture));

        fl::Int8Calibration::Quality &quality = calibration.quality;
        quality.worstPsnr = INFINITY;
        quality.worstMeanDifference = 0;
        quality.gradientDifference = 0;
        for (const auto &picture : measured) {
            const fl::PictureDifference difference = fl::pictureDifference(
                int8.upscale(picture.picture), reference.upscale(picture.picture));
            char line[200];
            std::snprintf(line, sizeof line,
                          "%-22s %6.2f dB, mean difference %.3f, 99.9th percentile %d",
                          picture.name.c_str(), difference.psnr, difference.meanDifference,
                          difference.percentile999);
            say(line);
            if (difference.psnr < quality.worstPsnr) {
                quality.worstPsnr = difference.psnr;
                quality.worstPicture = picture.name;
            }
            quality.worstMeanDifference =
                std::max(quality.worstMeanDifference, difference.meanDifference);
            if (picture.gradient)
                quality.gradientDifference =
                    std::max(quality.gradientDifference, double(difference.percentile999));
        }
        calibration.write(output, *graph);
        char summary[300];
        std::snprintf(summary, sizeof summary,
                      "worst %.2f dB (%s), mean difference up to %.3f levels, gradient %.0f "
                      "levels: quality gate %s, automatic precision %s int8",
                      quality.worstPsnr, quality.worstPicture.c_str(), quality.worstMeanDifference,
                      quality.gradientDifference,
                      calibration.meetsQualityGate() ? "met" : "NOT met",
                      calibration.allowsAutomatic() ? "may choose" : "keeps away from");
        say(summary);
        say("written to " + output.string());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "frameloom-calibrate-int8: %s\n", error.what());
        return 1;
    }
    return 0;
}
