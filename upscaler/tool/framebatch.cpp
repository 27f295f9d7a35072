/*
 * Carries a list of input and output paths through three threads: a reader decodes each picture
 * into a two-slot queue, the calling thread runs the upscaler on it, and a writer encodes and
 * writes the result from a second two-slot queue. The first failure in any thread is stored once,
 * and both queues are aborted so every thread stops and run returns that message. With reuse, the
 * network thread keeps the previous source and a shared pointer to its result. The batch totals
 * are added to only by the writer, and only after a frame is written.
 */
#include "upscaler/tool/framebatch.h"

#include "upscaler/tool/boundedqueue.h"
#include "upscaler/upscaler.h"
#include "upscaler/upscalererror.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fl {

namespace {

std::string lowerCase(std::string text)
{
    // The cast to unsigned char keeps characters above 127 from reaching tolower as negative
    // values, which it does not accept.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ImageFormat formatOf(const std::filesystem::path &path)
{
    const std::string extension = lowerCase(path.extension().string());
    // Any extension other than .png, in any case, gives JPEG; "out.PNG" encodes as PNG, while
    // "out.jpeg" and "out.webp" both encode as JPEG.
    return extension == ".png" ? ImageFormat::Png : ImageFormat::Jpeg;
}

struct Decoded
{
    std::size_t index;
    RgbImage image;
};

// A result on its way to the writer, which the network may still read as
// the frame before the next one.
struct Upscaled
{
    std::size_t index;
    std::shared_ptr<const RgbImage> image;
    // With reuse, upscale fills both counts; without it only the total is set.
    Upscaler::Reused reused;
};

int percentRoundedDown(long long part, long long whole)
{
    // Integer division rounds down, so 999 of 1000 gives 99 and 100 comes only when part equals
    // whole; a zero whole gives 0 instead of dividing by zero.
    return whole > 0 ? int(part * 100 / whole) : 0;
}

} // namespace

FrameBatch FrameBatch::fromFolders(const std::filesystem::path &inputDir,
                                   const std::filesystem::path &outputDir,
                                   const std::string &format)
{
    std::vector<std::string> names;
    // The folder is listed without recursion; a listing failure throws filesystem_error to the
    // caller.
    for (const auto &entry : std::filesystem::directory_iterator(inputDir)) {
        std::error_code error;
        // The error_code overload makes an entry whose status cannot be read count as not a
        // regular file, so it is skipped instead of throwing.
        if (!entry.is_regular_file(error))
            continue;
        const std::string extension = lowerCase(entry.path().extension().string());
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
            names.push_back(entry.path().filename().string());
    }
    // Byte-wise order, so "f10.png" comes before "f2.png"; this order is also the order frames are
    // read, upscaled as each other's previous frame, and named on collision.
    std::sort(names.begin(), names.end());

    FrameBatch batch;
    std::set<std::string> taken;
    for (const std::string &name : names) {
        std::string outputName = std::filesystem::path(name).stem().string() + "." + format;
        // With format "png", a.jpg takes "a.png" first, so a.png then becomes "a.png.png".
        if (!taken.insert(outputName).second) {
            outputName = name + "." + format;
            taken.insert(outputName);
        }
        batch.m_frames.push_back({inputDir / name, outputDir / outputName});
    }
    return batch;
}

FrameBatch FrameBatch::single(const std::filesystem::path &input,
                              const std::filesystem::path &output)
{
    FrameBatch batch;
    batch.m_frames.push_back({input, output});
    return batch;
}

int FrameBatch::reusedPercent() const
{
    return percentRoundedDown(m_reusedPixels, m_pixels);
}

std::string FrameBatch::run(Upscaler &upscaler, bool reuse,
                            const std::function<void(const std::string &)> &progress,
                            const std::function<void(const std::string &)> &verbose)
{
    BoundedQueue<Decoded> toNetwork(2);
    BoundedQueue<Upscaled> toWriter(2);
    std::mutex failureMutex;
    std::string failure;
    // Only the first message is kept; aborting both queues wakes any blocked push or pop, so the
    // reader and writer return and the network loop's pop comes back empty.
    auto fail = [&](const std::string &message) {
        {
            std::lock_guard lock(failureMutex);
            if (failure.empty())
                failure = message;
        }
        toNetwork.abort();
        toWriter.abort();
    };

    std::thread reader([&] {
        for (std::size_t i = 0; i < m_frames.size(); ++i) {
            try {
                // A 16-bit picture is enlarged and written (as PNG) in 16 bits.
                RgbImage image = readImageFile(m_frames[i].input, SampleDepth::AsStored);
                // A false push means the queue was aborted after a failure elsewhere, so the
                // reader just stops.
                if (!toNetwork.push({i, std::move(image)}))
                    return;
            } catch (const std::exception &error) {
                fail(error.what());
                return;
            }
        }
        // Closing after the last frame lets the network thread drain what is queued before its pop
        // returns empty.
        toNetwork.close();
    });

    std::thread writer([&] {
        std::size_t written = 0;
        // Results arrive in frame order because only the network thread pushes them, so `written`
        // matches the frame's position.
        while (auto item = toWriter.pop()) {
            const Frame &frame = m_frames[item->index];
            try {
                writeFileAtomically(frame.output,
                                    encodeImage(*item->image, formatOf(frame.output)));
            } catch (const std::exception &error) {
                fail(error.what());
                return;
            }
            ++written;
            m_reusedPixels += item->reused.pixels;
            m_pixels += item->reused.of;
            if (verbose)
                verbose(frame.input.string() + " -> " + frame.output.string() + " done");
            std::string line =
                "frame " + std::to_string(written) + "/" + std::to_string(m_frames.size());
            if (reuse)
                line += " reused " +
                        std::to_string(percentRoundedDown(item->reused.pixels, item->reused.of)) +
                        "%";
            progress(line);
        }
    });

    // The frame before and its result, which the next frame reuses.
    RgbImage previousSource;
    // Starts as an empty picture, so the first frame has no earlier result to take pixels from.
    std::shared_ptr<const RgbImage> previousResult = std::make_shared<const RgbImage>();
    while (auto item = toNetwork.pop()) {
        try {
            Upscaled result{item->index, {}, {}};
            if (reuse) {
                result.image = std::make_shared<const RgbImage>(
                    upscaler.upscale(item->image, previousSource, *previousResult, &result.reused));
                // Moved only after upscale has read it, so it serves as the previous source for
                // the next frame.
                previousSource = std::move(item->image);
                previousResult = result.image;
            } else {
                result.image = std::make_shared<const RgbImage>(upscaler.upscale(item->image));
                // Reused pixels stay 0, so these frames count as fully computed in the batch
                // total.
                result.reused.of = (long long)item->image.width * item->image.height;
            }
            if (verbose)
                verbose(upscaler.describe());
            if (!toWriter.push(std::move(result)))
                break;
        } catch (const std::exception &error) {
            fail(m_frames[item->index].input.string() + ": " + error.what());
            break;
        }
    }
    // Close rather than abort, so results already queued are still written when the network
    // finished normally.
    toWriter.close();
    // Unblocks the reader when the network stopped early.
    toNetwork.abort();
    // Both threads capture locals by reference, so they must be joined before run returns; reading
    // failure afterwards needs no lock.
    reader.join();
    writer.join();
    return failure;
}

} // namespace fl
