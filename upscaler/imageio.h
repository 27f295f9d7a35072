#pragma once

#include "upscaler/rgbimage.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fl {

enum class ImageFormat
{
    Jpeg,
    Png,
};

// JPEG quality for frames that are encoded into a video afterwards: high
// enough that the second lossy step, not this one, decides the quality.
constexpr int frameJpegQuality = 95;

// The samples a decoded picture keeps.
enum class SampleDepth
{
    EightBits, // 16-bit PNG samples cut to their high byte, as the Vulkan tool reads them
    AsStored,  // 16-bit PNG samples kept whole; every other picture in 8 bits
};

// Decodes a whole JPEG or PNG (told apart by their signatures) into RGB.
// Grey and palette pictures become RGB; an alpha channel is dropped. A file
// the decoder cannot finish cleanly — a JPEG that ends before its
// end-of-image marker ("premature end of data"), a PNG missing data — is an
// error, not a picture padded with grey. Throws UpscalerError naming `name`.
RgbImage decodeImage(const std::vector<std::uint8_t> &bytes, const std::string &name,
                     SampleDepth depth = SampleDepth::EightBits);

// Reads and decodes a file; throws UpscalerError naming the file.
RgbImage readImageFile(const std::filesystem::path &path,
                       SampleDepth depth = SampleDepth::EightBits);

// The picture in 8-bit samples, each 16-bit one rounded to the nearest
// level; an 8-bit picture as it is.
RgbImage toEightBits(const RgbImage &image);

// Baseline JPEG without chroma subsampling; a 16-bit picture is rounded to
// 8 bits first.
std::vector<std::uint8_t> encodeJpeg(const RgbImage &image, int quality = frameJpegQuality);
// RGB PNG with the picture's own sample size, without colour chunks (the
// samples are what they are, as in the frames of a video): 8 bits
// compressed for speed rather than size, 16 bits stored uncompressed.
std::vector<std::uint8_t> encodePng(const RgbImage &image);
std::vector<std::uint8_t> encodeImage(const RgbImage &image, ImageFormat format);

// Writes `bytes` to a temporary name beside `path` and renames it over
// `path`, so no half-written file ever carries the final name; on failure
// the temporary file is removed and UpscalerError says why (full disk,
// missing or read-only folder...).
void writeFileAtomically(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);

} // namespace fl
