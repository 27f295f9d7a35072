/*
 * Enlarges RGB pictures by running a model graph through a DnnlNetwork, window by window. The
 * constructor decides the compute precision once, through choosePrecision, and builds the network
 * for it; every later call reuses that network and the m_columnsOf buffer. upscale plans a
 * TileGrid and hands each window to runWindow, which fills the network's planar float input from
 * the mirrored source, runs it, and rounds the kept part into the result. The frame-to-frame
 * overload compares with the previous frame through ChangeMap and ReusePlan and runs only the
 * windows the plan lists. Both overloads record a summary in m_lastLayout for describe.
 */
#include "upscaler/upscaler.h"

#include "upscaler/changemap.h"
#include "upscaler/computethreads.h"
#include "upscaler/dnnlnetwork.h"
#include "upscaler/int8calibration.h"
#include "upscaler/mirroredborder.h"
#include "upscaler/ncnnmodelreader.h"
#include "upscaler/reuseplan.h"
#include "upscaler/upscalererror.h"

#include <cmath>
#include <cstdio>

namespace fl {

namespace {

// Formats the calibration's measurements into a fixed 160-byte buffer; snprintf cuts a longer text
// short rather than overrunning the buffer.
std::string qualityText(const Int8Calibration::Quality &quality)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "worst %.1f dB, mean difference up to %.2f levels, %.0f levels on a gradient",
                  quality.worstPsnr, quality.worstMeanDifference, quality.gradientDifference);
    return text;
}

// Maps the network precision to its command-line spelling; a value outside the three cases gives
// an empty string.
const char *precisionText(DnnlNetwork::Precision precision)
{
    switch (precision) {
    case DnnlNetwork::Precision::F32:
        return "f32";
    case DnnlNetwork::Precision::Bf16:
        return "bf16";
    case DnnlNetwork::Precision::Int8:
        return "int8";
    }
    return "";
}

// The calibration is non-null only when the precision is Int8; the note becomes precisionNote().
struct PrecisionChoice
{
    DnnlNetwork::Precision precision = DnnlNetwork::Precision::F32;
    std::shared_ptr<const Int8Calibration> calibration;
    std::string note;
};

// F32 and Bf16 are returned as asked, with no note. Every other value falls back to bf16 or f32,
// by what the processor has, then tries to load the int8 calibration. It keeps int8 when int8 was
// asked for explicitly or when the calibration passes the automatic gate. An enum value not listed
// in the switch, such as Faster, takes the automatic path, because asked is true only for Int8.
PrecisionChoice choosePrecision(const ModelGraph &graph, const UpscalerOptions &options)
{
    using Precision = UpscalerOptions::Precision;
    PrecisionChoice choice;
    const bool nativeBf16 = DnnlNetwork::hasNativeBf16();
    const DnnlNetwork::Precision withoutInt8 =
        nativeBf16 ? DnnlNetwork::Precision::Bf16 : DnnlNetwork::Precision::F32;
    switch (options.precision) {
    case Precision::F32:
        choice.precision = DnnlNetwork::Precision::F32;
        return choice;
    case Precision::Bf16:
        choice.precision = DnnlNetwork::Precision::Bf16;
        return choice;
    case Precision::Int8:
    case Precision::Automatic:
        break;
    }

    choice.precision = withoutInt8;
    const bool asked = options.precision == Precision::Int8;
    // The dot-product check applies only to the automatic path; an explicit int8 request goes on
    // to the calibration without it.
    if (!asked && !DnnlNetwork::hasInt8DotProducts()) {
        choice.note = "no 8-bit dot products (VNNI) on this processor";
        return choice;
    }
    std::string problem;
    if (options.int8Calibration.empty()) {
        problem = "no int8 calibration was given";
    } else {
        // A calibration that fails to read surfaces as UpscalerError and becomes the note instead
        // of failing construction; other exception types still propagate.
        try {
            choice.calibration = std::make_shared<const Int8Calibration>(
                Int8Calibration::read(options.int8Calibration, graph));
        } catch (const UpscalerError &error) {
            problem = error.what();
        }
    }
    if (!choice.calibration) {
        // Example: int8 asked on a bf16-capable processor with no calibration gives "int8 is not
        // available: no int8 calibration was given; using bf16 instead". On the automatic path the
        // note is the problem alone.
        choice.note = asked ? "int8 is not available: " + problem + "; using " +
                                  precisionText(withoutInt8) + " instead"
                            : problem;
        return choice;
    }
    const std::string measured =
        "its calibration measured " + qualityText(choice.calibration->quality);
    if (asked) {
        // Explicit int8 keeps the calibration whatever its measured quality and leaves the note
        // empty.
        choice.precision = DnnlNetwork::Precision::Int8;
    } else if (choice.calibration->allowsAutomatic()) {
        choice.precision = DnnlNetwork::Precision::Int8;
        choice.note = measured;
    } else {
        // Explicit int8 may still use it; automatic keeps the exact path.
        choice.note = measured + "; automatic precision asks for at least 42 dB, at most 1 "
                                 "level on average and 4 on the gradient";
        // The calibration is dropped so the network is not handed int8 data it will not use; the
        // precision stays the fallback chosen above.
        choice.calibration.reset();
    }
    return choice;
}

} // namespace

Upscaler::Upscaler(std::shared_ptr<const ModelGraph> graph, const UpscalerOptions &options)
    : m_graph(std::move(graph)), m_options(options)
{
    // m_threads is set before the network is built, because the network receives it; 0 or a
    // negative count means one per physical core.
    m_threads = options.threads > 0 ? options.threads : physicalCoreCount();
    PrecisionChoice choice = choosePrecision(*m_graph, options);
    m_precisionNote = std::move(choice.note);
    m_network = std::make_unique<DnnlNetwork>(m_graph, choice.precision, m_threads,
                                              std::move(choice.calibration));
}

// Runs the same decision with the precision forced to automatic and builds no network, so it
// reports what automatic would pick even when the options ask for something else.
std::string Upscaler::automaticPrecision(const ModelGraph &graph, const UpscalerOptions &options)
{
    UpscalerOptions automatic = options;
    automatic.precision = UpscalerOptions::Precision::Automatic;
    const PrecisionChoice choice = choosePrecision(graph, automatic);
    return std::string(precisionText(choice.precision)) + " (" + choice.note + ")";
}

Upscaler::~Upscaler() = default;
Upscaler::Upscaler(Upscaler &&) noexcept = default;
Upscaler &Upscaler::operator=(Upscaler &&) noexcept = default;

Upscaler Upscaler::fromModelsFolder(const std::filesystem::path &modelsDir,
                                    const std::string &modelName, int scale,
                                    const UpscalerOptions &options)
{
    // Only this model name gets the scale in its file names: scale 2 gives
    // realesr-animevideov3-x2.param and .bin. Any other name loads NAME.param and NAME.bin
    // whatever the scale.
    const std::string base =
        modelName == "realesr-animevideov3" ? modelName + "-x" + std::to_string(scale) : modelName;
    const std::filesystem::path param = modelsDir / (base + ".param");
    const std::filesystem::path bin = modelsDir / (base + ".bin");
    auto graph = std::make_shared<const ModelGraph>(readNcnnModel(param, bin));
    // The graph's own enlargement must equal the requested scale, so a x4 model asked for at scale
    // 2 fails here instead of producing a wrongly sized result.
    if (graph->outputScale() != scale)
        throw UpscalerError(param.string() + " enlarges by " +
                            std::to_string(graph->outputScale()) + ", not by " +
                            std::to_string(scale));
    return Upscaler(std::move(graph), options);
}

std::string Upscaler::precisionName() const
{
    return precisionText(m_network->precision());
}

namespace {

// A picture is accepted only when it is non-empty, has 8- or 16-bit samples, and its buffer holds
// exactly width times height pixels of pixelBytes() each.
bool isWhole(const RgbImage &image)
{
    return !image.isEmpty() && (image.bytesPerSample == 1 || image.bytesPerSample == 2) &&
           image.pixels.size() ==
               std::size_t(image.width) * std::size_t(image.height) * image.pixelBytes();
}

} // namespace

TileGrid Upscaler::planGrid(const RgbImage &source) const
{
    if (!isWhole(source))
        throw UpscalerError("cannot upscale an empty picture");
    // A negative borderPadding counts as 0; the halo is the network's receptive radius plus one
    // pixel.
    return TileGrid::plan(source.width, source.height, std::max(0, m_options.borderPadding),
                          m_graph->receptiveRadius() + 1, m_options.maxWindowPixels);
}

RgbImage Upscaler::upscale(const RgbImage &source)
{
    const TileGrid grid = planGrid(source);
    const int scale = m_graph->outputScale();
    RgbImage result(source.width * scale, source.height * scale, source.bytesPerSample);
    for (const TileGrid::Span &row : grid.rows())
        for (const TileGrid::Span &column : grid.columns())
            runWindow(source, column, row, grid.windowWidth(), grid.windowHeight(), result);
    // Example: 3 columns and 2 rows of 640x400 windows record "6 window(s) of 640x400".
    m_lastLayout = std::to_string(grid.columns().size() * grid.rows().size()) + " window(s) of " +
                   std::to_string(grid.windowWidth()) + "x" + std::to_string(grid.windowHeight());
    return result;
}

RgbImage Upscaler::upscale(const RgbImage &source, const RgbImage &previousSource,
                           const RgbImage &previousResult, Reused *reused)
{
    // planGrid runs first, so an empty source throws before anything else, and pixels is never
    // zero in the percentage below.
    const TileGrid grid = planGrid(source);
    const int scale = m_graph->outputScale();
    const long long pixels = (long long)source.width * source.height;
    // Starts as nothing reused; the early return through upscale(source) leaves it that way.
    if (reused)
        *reused = {0, pixels};
    // If the frames differ in size or sample size, or the previous result is not scale times the
    // source, nothing can be reused and the whole frame is computed.
    if (!isWhole(previousSource) || previousSource.width != source.width ||
        previousSource.height != source.height ||
        previousSource.bytesPerSample != source.bytesPerSample || !isWhole(previousResult) ||
        previousResult.width != source.width * scale ||
        previousResult.height != source.height * scale ||
        previousResult.bytesPerSample != source.bytesPerSample)
        return upscale(source);

    const int padding = std::max(0, m_options.borderPadding);
    const ChangeMap changes(previousSource, source, padding);
    // A frame identical to the previous one returns the previous result and counts every pixel as
    // reused.
    if (!changes.anyChange()) {
        if (reused)
            reused->pixels = pixels;
        m_lastLayout = "no window: the same picture as before";
        return previousResult;
    }
    const int halo = m_graph->receptiveRadius() + 1;
    const ReusePlan plan =
        ReusePlan::make(changes, grid, source.width, source.height, padding, halo,
                        m_options.maxWindowPixels, m_graph->samplesAlikeInEveryWindow());
    // Every window writes only what it keeps, so the rest stays as it was.
    RgbImage result =
        plan.reusedPixels() > 0
            ? previousResult
            : RgbImage(previousResult.width, previousResult.height, source.bytesPerSample);
    for (const ReusePlan::Window &window : plan.windows())
        runWindow(source, window.column, window.row, window.width, window.height, result);
    if (reused)
        reused->pixels = plan.reusedPixels();
    // Integer division: 150000 reused pixels of 230400 gives 65%.
    m_lastLayout = std::to_string(plan.windows().size()) +
                   (plan.onGrid() ? " window(s) of the grid" : " window(s) around changes") + ", " +
                   std::to_string(plan.reusedPixels() * 100 / pixels) + "% reused";
    return result;
}

void Upscaler::runWindow(const RgbImage &source, const TileGrid::Span &column,
                         const TileGrid::Span &row, int windowWidth, int windowHeight,
                         RgbImage &result)
{
    const int scale = m_graph->outputScale();
    // The input is planar: three planes of windowWidth times windowHeight floats, red, then green,
    // then blue. The output has the same layout at scale times the size in each direction, so each
    // output plane holds outPlane floats.
    const std::size_t plane = std::size_t(windowWidth) * windowHeight;
    const int outWidth = windowWidth * scale;
    const std::size_t outPlane = std::size_t(outWidth) * windowHeight * scale;

    float *input = m_network->prepare(windowWidth, windowHeight);
    // Mirrored source columns are computed once per window and reused for every row, instead of
    // calling mirrorIndex per pixel.
    m_columnsOf.resize(std::size_t(windowWidth));
    for (int x = 0; x < windowWidth; ++x)
        m_columnsOf[std::size_t(x)] = mirrorIndex(column.windowStart + x, source.width);
    // The Vulkan tool multiplies by the reciprocal; so do we.
    const bool deep = source.isDeep();
    // Samples are scaled to 0..1, with 255 or 65535 becoming 1.0.
    const float normalise = deep ? 1 / 65535.f : 1 / 255.f;
    for (int y = 0; y < windowHeight; ++y) {
        const int sourceRow = mirrorIndex(row.windowStart + y, source.height);
        float *red = input + std::size_t(y) * windowWidth;
        float *green = red + plane;
        float *blue = green + plane;
        if (deep) {
            // 16-bit samples are addressed by sample index, three per pixel, through sample16
            // rather than as raw bytes.
            const std::size_t line = std::size_t(sourceRow) * source.width * 3;
            for (int x = 0; x < windowWidth; ++x) {
                const std::size_t p = line + std::size_t(m_columnsOf[std::size_t(x)]) * 3;
                red[x] = float(source.sample16(p)) * normalise;
                green[x] = float(source.sample16(p + 1)) * normalise;
                blue[x] = float(source.sample16(p + 2)) * normalise;
            }
            continue;
        }
        const std::uint8_t *line = source.pixel(0, sourceRow);
        for (int x = 0; x < windowWidth; ++x) {
            const std::uint8_t *p = line + std::size_t(m_columnsOf[std::size_t(x)]) * 3;
            red[x] = float(p[0]) * normalise;
            green[x] = float(p[1]) * normalise;
            blue[x] = float(p[2]) * normalise;
        }
    }

    const float *output = m_network->run();

    // Keep the window's own part: x255, +0.5, floor, clamp — the Vulkan
    // tool's post-processing on a driver that clamps correctly; a 16-bit
    // picture the same at x65535, so the network's fine steps are kept.
    const int x0 = column.keepStart * scale;
    const int x1 = column.keepEnd * scale;
    const int originX = column.windowStart * scale;
    const int originY = row.windowStart * scale;
    for (int y = row.keepStart * scale; y < row.keepEnd * scale; ++y) {
        // This is the keep area's position inside the window's output. Example: scale 4,
        // windowStart 100 and keepStart 110 give originX 400 and x0 440, so each copied row starts
        // 40 floats in.
        const std::size_t offset = std::size_t(y - originY) * outWidth + std::size_t(x0 - originX);
        if (deep) {
            const std::size_t first = (std::size_t(y) * result.width + std::size_t(x0)) * 3;
            for (int c = 0; c < 3; ++c) {
                const float *from = output + c * outPlane + offset;
                for (int x = 0; x < x1 - x0; ++x) {
                    // Same rounding and clamping as the 8-bit path below, at 65535 levels.
                    const float v = std::floor(from[x] * 65535.f + 0.5f);
                    result.setSample16(first + std::size_t(x) * 3 + c,
                                       std::uint16_t(v > 0.f ? (v < 65535.f ? v : 65535.f) : 0.f));
                }
            }
            continue;
        }
        // 8-bit results are written interleaved RGB from the row's first kept pixel, while the
        // output is read one plane at a time.
        std::uint8_t *target = result.pixel(x0, y);
        for (int c = 0; c < 3; ++c) {
            const float *from = output + c * outPlane + offset;
            for (int x = 0; x < x1 - x0; ++x) {
                // Example: 0.5 gives 127.5 + 0.5, floored to 128. Values below 0 give 0 and values
                // above 1 give 255. A NaN fails both comparisons and also gives 0.
                const float v = std::floor(from[x] * 255.f + 0.5f);
                target[std::size_t(x) * 3 + c] =
                    std::uint8_t(v > 0.f ? (v < 255.f ? v : 255.f) : 0.f);
            }
        }
    }
}

std::string Upscaler::describe() const
{
    // m_lastLayout is empty until a picture has been upscaled, so before then the text after the
    // thread count is just ": ".
    return precisionName() + ", " + std::to_string(m_threads) + " thread(s), " + m_lastLayout +
           ": " + m_network->describe();
}

} // namespace fl
