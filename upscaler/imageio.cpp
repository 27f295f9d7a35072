/*
 * Turns encoded bytes into RgbImage pictures and back, and stores files so that a name only ever
 * points at a complete file. decodeImage tells PNG from JPEG by their leading bytes and hands the
 * data to a libpng reader fed from memory or to TurboJPEG. Both decoders refuse pictures over
 * largestPicture pixels before allocating. Encoding uses TurboJPEG for JPEG, libpng's simplified
 * writer for 8-bit PNG and its full writer for 16-bit PNG. libpng errors arrive through callbacks
 * that record the message and longjmp back to a setjmp point, where the structures are released
 * and an UpscalerError is thrown.
 */
#include "upscaler/imageio.h"

#include "platform/native/nativefiles.h"
#include "upscaler/upscalererror.h"

#include <png.h>
#include <turbojpeg.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

namespace fl {

namespace {

// Pictures beyond this many pixels are refused rather than allocated.
constexpr long long largestPicture = 1LL << 28;

// Owns a TurboJPEG handle so it is destroyed on every way out of the coders, thrown errors
// included; copying is deleted so one handle is never destroyed twice.
struct TurboJpegHandle
{
    tjhandle handle;
    explicit TurboJpegHandle(tjhandle h) : handle(h) {}
    ~TurboJpegHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TurboJpegHandle(const TurboJpegHandle &) = delete;
    TurboJpegHandle &operator=(const TurboJpegHandle &) = delete;
};

RgbImage decodeJpeg(const std::vector<std::uint8_t> &bytes, const std::string &name)
{
    TurboJpegHandle jpeg(tjInitDecompress());
    if (!jpeg.handle)
        throw UpscalerError(name + ": cannot start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(jpeg.handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                            &width, &height, &subsampling, &colourspace) != 0)
        throw UpscalerError(name + ": not a readable JPEG (" + tjGetErrorStr2(jpeg.handle) + ")");
    // The size is checked before the RgbImage is allocated, so a header claiming a huge picture
    // fails here rather than in the allocator.
    if (width <= 0 || height <= 0 || (long long)width * height > largestPicture)
        throw UpscalerError(name + ": JPEG of unsupported size " + std::to_string(width) + "x" +
                            std::to_string(height));
    // The pitch of 0 passed below tells TurboJPEG the rows are packed, three bytes per pixel,
    // matching this 8-bit picture's buffer.
    RgbImage image(width, height);
    // Stop on warnings: libjpeg only warns about a file that ends early and
    // would hand back a picture whose missing part is grey.
    const int result = tjDecompress2(
        jpeg.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(),
        width, 0, height, TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT);
    if (result != 0)
        throw UpscalerError(name + ": damaged JPEG (" + tjGetErrorStr2(jpeg.handle) + ")");
    return image;
}

// The file's samples as they are, like the Vulkan tool reads them: no
// colour management (a gAMA or cHRM chunk, as ffmpeg writes them, must not
// change the values), 16-bit samples cut to their high byte unless `depth`
// keeps them, palettes and grey expanded, alpha dropped.
RgbImage decodePng(const std::vector<std::uint8_t> &bytes, const std::string &name,
                   SampleDepth depth)
{
    // State that the libpng callbacks reach through their io and error pointers: the whole file,
    // how far reading has got, and the last error message.
    struct Reader
    {
        const std::vector<std::uint8_t> *bytes;
        std::size_t offset = 0;
        std::string error;
    } reader{&bytes, 0, {}};

    // The error callback saves the message and jumps back to the setjmp below; the empty warning
    // callback lets warnings pass silently.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &reader,
        [](png_structp p, png_const_charp message) {
            static_cast<Reader *>(png_get_error_ptr(p))->error = message;
            png_longjmp(p, 1);
        },
        [](png_structp, png_const_charp) {});
    if (!png)
        throw UpscalerError(name + ": cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    RgbImage image;
    std::vector<png_bytep> rows;
    // setjmp returns nonzero when a callback jumps back after any later libpng error. The message
    // falls back to "unreadable" when libpng reported none, as when the info struct could not be
    // made.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw UpscalerError(name + ": damaged PNG (" +
                            (reader.error.empty() ? std::string("unreadable") : reader.error) +
                            ")");
    }
    // Reading starts at offset 0, so libpng checks the signature itself. A request past the end
    // raises a libpng error instead of reading outside the buffer, which is how a truncated PNG
    // becomes an error.
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t length) {
        auto *r = static_cast<Reader *>(png_get_io_ptr(p));
        if (r->offset + length > r->bytes->size())
            png_error(p, "the file ends before its picture does");
        std::memcpy(out, r->bytes->data() + r->offset, length);
        r->offset += length;
    });
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || (long long)width * height > largestPicture)
        png_error(png, "unsupported size");
    const int colourType = png_get_color_type(png, info);
    // 16-bit samples are kept only when the file has them and the caller asked for them as stored;
    // every other case is read as 8 bits.
    const bool deep = png_get_bit_depth(png, info) == 16 && depth == SampleDepth::AsStored;
    png_set_expand(png); // palettes, grey below 8 bits, transparency
    if (!deep)
        png_set_strip_16(png);
    else if (std::endian::native == std::endian::little)
        png_set_swap(png); // PNG stores 16-bit samples high byte first
    png_set_strip_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Makes png_read_image run every Adam7 pass, so interlaced files also end up as whole rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int sampleBytes = deep ? 2 : 1;
    // After the transforms, each row must hold exactly three samples per pixel, e.g. 600 bytes for
    // a 100-pixel 16-bit row. Any other layout would not fit the picture's rows.
    if (png_get_rowbytes(png, info) != png_size_t(width) * 3 * sampleBytes)
        png_error(png, "unexpected row layout");
    image = RgbImage(int(width), int(height), sampleBytes);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.pixel(0, int(y));
    png_read_image(png, rows.data());
    // Reads the chunks after the image data, so damage there also reaches the setjmp above.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// A 16-bit RGB PNG through libpng's own writer (its simple one writes 16
// bits only as linear light, with a gAMA chunk that readers would apply).
// Stored without compression or filtering: a frame on its way between two
// tools is written and read once, and deflating 16-bit samples, whose low
// bytes are mostly grain, costs 4 to 20 times the time for half the size
// (bench_framefiles); the chunk sizing counts them uncompressed anyway.
std::vector<std::uint8_t> encodeDeepPng(const RgbImage &image)
{
    // Six bytes per pixel: three channels of two bytes each.
    if (image.isEmpty() || image.pixels.size() != std::size_t(image.width) * image.height * 6)
        throw UpscalerError("PNG encoding failed: not a whole 16-bit picture");
    struct Writer
    {
        std::vector<std::uint8_t> bytes;
        std::string error;
    } writer;
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, &writer,
        [](png_structp p, png_const_charp message) {
            static_cast<Writer *>(png_get_error_ptr(p))->error = message;
            png_longjmp(p, 1);
        },
        [](png_structp, png_const_charp) {});
    if (!png)
        throw UpscalerError("PNG encoding failed: cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        throw UpscalerError("PNG encoding failed: " +
                            (writer.error.empty() ? std::string("out of memory") : writer.error));
    }
    // Output is collected in memory, so the flush callback has nothing to do.
    png_set_write_fn(
        png, &writer,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto *w = static_cast<Writer *>(png_get_io_ptr(p));
            bool full = false;
            // A failed allocation is caught here and reported through png_error only after the
            // catch block, so the jump back to setjmp does not leave from inside an active
            // handler.
            try {
                w->bytes.insert(w->bytes.end(), data, data + length);
            } catch (const std::bad_alloc &) {
                full = true;
            }
            if (full)
                png_error(p, "out of memory");
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 16,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Set after the header is written so that it applies to the rows: the picture holds its
    // samples in native order, as decodePng leaves them, and PNG wants the high byte first.
    if (std::endian::native == std::endian::little)
        png_set_swap(png);
    rows.resize(std::size_t(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(image.pixel(0, y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(writer.bytes);
}

std::string describeErrno(int error)
{
    return std::generic_category().message(error);
}

} // namespace

RgbImage decodeImage(const std::vector<std::uint8_t> &bytes, const std::string &name,
                     SampleDepth depth)
{
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Each format is recognised by its leading bytes; anything else is refused, an empty file with
    // its own message.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0)
        return decodePng(bytes, name, depth);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decodeJpeg(bytes, name);
    if (bytes.empty())
        throw UpscalerError(name + ": the file is empty");
    throw UpscalerError(name + ": neither a JPEG nor a PNG picture");
}

RgbImage readImageFile(const std::filesystem::path &path, SampleDepth depth)
{
    std::ifstream in(path, std::ios::binary);
    // The message reports errno as the failed open left it.
    if (!in)
        throw UpscalerError(path.string() + ": cannot open (" + describeErrno(errno) + ")");
    // The whole file is read into memory, since both decoders work on a complete buffer.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // bad() is set by a read error, not by reaching the end of the file.
    if (in.bad())
        throw UpscalerError(path.string() + ": cannot read");
    return decodeImage(bytes, path.string(), depth);
}

RgbImage toEightBits(const RgbImage &image)
{
    if (!image.isDeep())
        return image;
    RgbImage eight(image.width, image.height);
    for (std::size_t i = 0; i < eight.pixels.size(); ++i)
        eight.pixels[i] = std::uint8_t((unsigned(image.sample16(i)) * 255u + 32767u) / 65535u);
    return eight;
}

std::vector<std::uint8_t> encodeJpeg(const RgbImage &image, int quality)
{
    // toEightBits returns an 8-bit picture, so this recursion happens at most once.
    if (image.isDeep())
        return encodeJpeg(toEightBits(image), quality);
    TurboJpegHandle jpeg(tjInitCompress());
    if (!jpeg.handle)
        throw UpscalerError("cannot start the JPEG encoder");
    // A null buffer with size 0 lets TurboJPEG allocate the output; the owner below frees it with
    // tjFree on success and on failure alike.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(jpeg.handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                    &buffer, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    std::unique_ptr<unsigned char, void (*)(unsigned char *)> owner(buffer, tjFree);
    if (result != 0)
        throw UpscalerError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(jpeg.handle));
    return std::vector<std::uint8_t>(buffer, buffer + size);
}

std::vector<std::uint8_t> encodePng(const RgbImage &image)
{
    if (image.isDeep())
        return encodeDeepPng(image);
    png_image png;
    // The simplified API needs the structure zeroed apart from the fields set below.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    png.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the size needed. The second writes into a
    // buffer of that size, and the resize trims it to the bytes actually written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        throw UpscalerError(std::string("PNG encoding failed: ") + png.message);
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
        throw UpscalerError(std::string("PNG encoding failed: ") + png.message);
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> encodeImage(const RgbImage &image, ImageFormat format)
{
    // Any format other than Jpeg is written as PNG.
    return format == ImageFormat::Jpeg ? encodeJpeg(image) : encodePng(image);
}

void writeFileAtomically(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    // Shared by every call in the process, and atomic so concurrent writers never draw the same
    // number.
    static std::atomic<unsigned> counter{0};
    const int processId = currentProcessId();
    // A dot name that no picture listing picks up, unique per process and call.
    std::filesystem::path temporary = path;
    // For frame.png in process 4242, the first call writes .frame.png.4242.0.part in the same
    // folder, so the rename stays within one directory.
    temporary.replace_filename("." + path.filename().string() + "." + std::to_string(processId) +
                               "." + std::to_string(counter++) + ".part");
    const std::string name = path.string();

    FILE *file = openFileForWriting(temporary);
    if (!file)
        throw UpscalerError("cannot write " + name + ": " + describeErrno(errno));
    // Only the first error is kept: a short write's errno, then fflush's, then the sync's, then
    // fclose's.
    std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    int error = written == bytes.size() ? 0 : errno;
    if (std::fflush(file) != 0 && error == 0)
        error = errno;
    // The data must be on disk before the name points at it, or a crash could
    // leave a named frame with no content.
    if (error == 0)
        error = syncFileToDisk(file);
    // The file is closed even after an earlier error; on any error the partial temporary file is
    // removed before throwing.
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw UpscalerError("cannot write " + name + ": " + describeErrno(error));
    }
    std::error_code renameError;
    // Renaming happens only once the data is synced; if it fails, the temporary is removed so no
    // .part file is left behind.
    std::filesystem::rename(temporary, path, renameError);
    if (renameError) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw UpscalerError("cannot write " + name + ": " + renameError.message());
    }
}

} // namespace fl
