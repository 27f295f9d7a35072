/*
 * Saves and loads an Int8Calibration as one binary file. Writer appends each field's bytes to an
 * in-memory buffer, and write appends an FNV-1a hash of that buffer before handing it to
 * writeFileAtomically. read checks the signature and that trailing hash first, then walks the same
 * fields in the same order with a bounds-checked Reader that stops before the hash. Weight levels
 * are stored as two-bit codes relative to plainLevel of the model's own weights, so reading needs
 * the same ModelGraph, which the fingerprint guards. Both write and read end up calling checkFits.
 */
#include "upscaler/int8calibration.h"

#include "upscaler/imageio.h"
#include "upscaler/modelgraph.h"
#include "upscaler/upscalererror.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fl {

namespace {

// The file: a signature, then little-endian fields, then an FNV-1a checksum
// of everything before it, so a damaged copy is refused rather than run.
constexpr char signature[8] = {'F', 'L', 'I', '8', 'C', 'A', 'L', '\n'};
// read refuses any other value, so any change to the field layout below needs a new number here.
constexpr std::uint32_t currentVersion = 1;
// Far above this model's sizes, far below what would let a damaged count
// ask for gigabytes before the size check notices.
constexpr std::uint32_t largestCount = 1u << 16;

// Two bits per weight: the plain rounding, one level up, one level down, or
// a level listed after the codes.
enum Code : std::uint8_t
{
    // Read's switch sends Plain to its default branch, which keeps the plain level.
    Plain = 0,
    Up = 1,
    Down = 2,
    // Only Listed takes a byte from the listed array, so a weight more than one step from plain
    // costs a full byte.
    Listed = 3,
};

// Each byte is XORed in and then multiplied by the 64-bit FNV prime. Passing an earlier result as
// `hash` continues a running hash, which fingerprint uses to hash several buffers as one stream.
// With size zero the starting value comes back unchanged.
std::uint64_t fnv1a(const std::uint8_t *data, std::size_t size,
                    std::uint64_t hash = 0xcbf29ce484222325ull)
{
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Builds the whole file in memory so the checksum can cover all of it before anything is written
// to disk. put appends the sizeof(T) bytes of the value's object representation.
class Writer
{
public:
    template <typename T> void put(T value)
    {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
    }
    void putFloats(const std::vector<float> &values)
    {
        for (float value : values)
            put(value);
    }
    void putBytes(const void *data, std::size_t size)
    {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    std::vector<std::uint8_t> &bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads front to back up to `end`, which read places just before the checksum, so no field can
// read into it. Every getter checks the remaining length first and throws through fail. The buffer
// is held by reference and must outlive the Reader, and getBytes returns pointers into it.
class Reader
{
public:
    Reader(const std::vector<std::uint8_t> &bytes, std::size_t end, std::string where)
        : m_bytes(bytes), m_end(end), m_where(std::move(where))
    {
    }
    template <typename T> T get()
    {
        need(sizeof(T));
        T value;
        std::memcpy(&value, m_bytes.data() + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return value;
    }
    // Every count that sizes a later read passes through here, so a damaged count such as 70000
    // channels fails before any large allocation.
    std::uint32_t getCount(const char *what)
    {
        const auto count = get<std::uint32_t>();
        if (count > largestCount)
            fail(std::string("an impossible number of ") + what);
        return count;
    }
    std::vector<float> getFloats(std::size_t count)
    {
        // read passes counts already limited by getCount, and the length is checked before the
        // vector is allocated.
        need(count * sizeof(float));
        std::vector<float> values(count);
        std::memcpy(values.data(), m_bytes.data() + m_offset, count * sizeof(float));
        m_offset += count * sizeof(float);
        return values;
    }
    const std::uint8_t *getBytes(std::size_t count)
    {
        need(count);
        const std::uint8_t *data = m_bytes.data() + m_offset;
        m_offset += count;
        return data;
    }
    // True only when every byte before the checksum has been consumed.
    bool atEnd() const { return m_offset == m_end; }
    [[noreturn]] void fail(const std::string &what) const
    {
        throw UpscalerError(m_where + " is damaged: " + what);
    }

private:
    void need(std::size_t count)
    {
        // Compares against the remaining length; since m_offset never passes m_end, this
        // subtraction cannot wrap.
        if (count > m_end - m_offset)
            fail("it ends early");
    }

    const std::vector<std::uint8_t> &m_bytes;
    std::size_t m_offset = 0;
    std::size_t m_end;
    std::string m_where;
};

// Calibration layer i belongs to entry i of this list, which is why checkFits, write and read all
// index both vectors the same way.
std::vector<const ModelLayer *> convolutionsOf(const ModelGraph &graph)
{
    std::vector<const ModelLayer *> convolutions;
    for (const ModelLayer &layer : graph.layers())
        if (layer.kind == ModelLayer::Kind::Convolution)
            convolutions.push_back(&layer);
    return convolutions;
}

// Refuses zero, negatives, NaN and infinities. An empty vector passes.
bool allPositive(const std::vector<float> &values)
{
    return std::all_of(values.begin(), values.end(),
                       [](float v) { return std::isfinite(v) && v > 0.f; });
}

std::string hex(std::uint64_t value)
{
    // Sixteen zero-padded hex digits plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

bool Int8Calibration::meetsQualityGate(double psnr) const
{
    // Default Quality values (PSNR 0, differences 255) fail the gate for any positive psnr.
    return quality.worstPsnr >= psnr && quality.worstMeanDifference <= 1.0 &&
           quality.gradientDifference <= 4.0;
}

// Hashes only Convolution and PRelu layers, in graph order, as one running stream. For each layer
// it hashes the kind and shape as five int32 values, then a 64-bit count and the raw floats for
// each of weights, bias and slopes. The counts keep the arrays apart, so moving a value from one
// array into the next still changes the hash.
std::uint64_t Int8Calibration::fingerprint(const ModelGraph &graph)
{
    std::uint64_t hash = fnv1a(nullptr, 0);
    auto add = [&hash](const void *data, std::size_t size) {
        hash = fnv1a(static_cast<const std::uint8_t *>(data), size, hash);
    };
    for (const ModelLayer &layer : graph.layers()) {
        if (layer.kind != ModelLayer::Kind::Convolution && layer.kind != ModelLayer::Kind::PRelu)
            continue;
        const std::int32_t shape[5] = {int(layer.kind), layer.inChannels, layer.outChannels,
                                       layer.kernel, layer.pad};
        add(shape, sizeof shape);
        for (const std::vector<float> *values : {&layer.weights, &layer.bias, &layer.slopes}) {
            const auto count = std::uint64_t(values->size());
            add(&count, sizeof count);
            add(values->data(), values->size() * sizeof(float));
        }
    }
    return hash;
}

std::int8_t Int8Calibration::plainLevel(float weight, float inputScale, float weightScale)
{
    // In double, so writer and reader agree on every rounding.
    const double level = std::nearbyint(double(weight) * double(inputScale) / double(weightScale));
    return std::int8_t(std::clamp(level, -127.0, 127.0));
}

void Int8Calibration::checkFits(const ModelGraph &graph, const std::string &where) const
{
    // Counts are compared first so that the per-layer loop can index convolutions[i]. Besides
    // sizes and scales, this also refuses a non-finite bias.
    const auto convolutions = convolutionsOf(graph);
    if (layers.size() != convolutions.size())
        throw UpscalerError(where + " describes " + std::to_string(layers.size()) +
                            " convolutions, the model has " + std::to_string(convolutions.size()));
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer &layer = layers[i];
        const ModelLayer &model = *convolutions[i];
        const std::string name = where + ", layer " + model.name + ": ";
        if (layer.inputScales.size() != std::size_t(model.inChannels) ||
            layer.weightScales.size() != std::size_t(model.outChannels) ||
            layer.bias.size() != std::size_t(model.outChannels) ||
            layer.levels.size() != model.weights.size())
            throw UpscalerError(name + "its sizes do not match the model's");
        if (!allPositive(layer.inputScales) || !allPositive(layer.weightScales))
            throw UpscalerError(name + "a scale is not a positive number");
        if (!std::all_of(layer.bias.begin(), layer.bias.end(),
                         [](float v) { return std::isfinite(v); }))
            throw UpscalerError(name + "a bias is not a number");
    }
}

void Int8Calibration::write(const std::filesystem::path &file, const ModelGraph &graph) const
{
    // Checking first keeps convolutions[i] and the index arithmetic below within every vector.
    checkFits(graph, file.string());
    const auto convolutions = convolutionsOf(graph);
    Writer out;
    out.putBytes(signature, sizeof signature);
    out.put(currentVersion);
    out.put(modelFingerprint);
    out.put(quality.worstPsnr);
    out.put(quality.worstMeanDifference);
    out.put(quality.gradientDifference);
    // The name is stored as a 32-bit length followed by its bytes, with no terminator.
    out.put(std::uint32_t(quality.worstPicture.size()));
    out.putBytes(quality.worstPicture.data(), quality.worstPicture.size());
    out.put(std::uint32_t(layers.size()));
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer &layer = layers[i];
        const ModelLayer &model = *convolutions[i];
        out.put(std::uint32_t(model.inChannels));
        out.put(std::uint32_t(model.outChannels));
        out.put(std::uint32_t(model.kernel));
        out.put(std::uint8_t(layer.signedInput ? 1 : 0));
        out.putFloats(layer.inputScales);
        out.putFloats(layer.weightScales);
        out.putFloats(layer.bias);

        // With levels in output, input, row, column order, weight k belongs to output k /
        // perOutput and input (k % perOutput) / perInput. For example, with 16 inputs and 3x3
        // kernels, perOutput is 144, so weight 300 is output 2, input 1.
        const std::size_t perOutput = layer.levels.size() / layer.weightScales.size();
        const std::size_t perInput = std::size_t(model.kernel) * model.kernel;
        // Four codes fit in each byte, rounded up, so 10 weights take 3 bytes. Unused bits stay
        // zero, which reads back as Plain.
        std::vector<std::uint8_t> codes((layer.levels.size() + 3) / 4, 0);
        std::vector<std::int8_t> listed;
        for (std::size_t k = 0; k < layer.levels.size(); ++k) {
            const int plain =
                plainLevel(model.weights[k], layer.inputScales[k % perOutput / perInput],
                           layer.weightScales[k / perOutput]);
            const int level = layer.levels[k];
            std::uint8_t code = Listed;
            if (level == plain)
                code = Plain;
            else if (level == plain + 1)
                code = Up;
            else if (level == plain - 1)
                code = Down;
            else
                listed.push_back(layer.levels[k]);
            // Weight k's code goes into byte k / 4, low bits first; for example, k = 6 uses bits 4
            // and 5 of byte 1.
            codes[k / 4] |= std::uint8_t(code << (2 * (k % 4)));
        }
        // The number of code bytes is not stored, because read recomputes it from the model's
        // weight count. The listed levels follow in weight order.
        out.put(std::uint32_t(listed.size()));
        out.putBytes(codes.data(), codes.size());
        out.putBytes(listed.data(), listed.size());
    }
    // The hash covers everything from the signature through the last listed byte.
    const std::uint64_t checksum = fnv1a(out.bytes().data(), out.bytes().size());
    out.put(checksum);
    writeFileAtomically(file, out.bytes());
}

// Checks proceed from cheapest to most specific: size and signature, checksum, version,
// fingerprint, per-layer shapes and values, then checkFits. Any failure throws UpscalerError, so
// the caller never receives a partly filled calibration.
Int8Calibration Int8Calibration::read(const std::filesystem::path &file, const ModelGraph &graph)
{
    const std::string where = "the int8 calibration " + file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UpscalerError("cannot open " + where + ": " + std::strerror(errno));
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (in.bad())
        throw UpscalerError("cannot read " + where);

    // A file too short to hold a signature and a checksum is reported as not a calibration file,
    // rather than as damaged.
    if (bytes.size() < sizeof signature + sizeof(std::uint64_t) ||
        std::memcmp(bytes.data(), signature, sizeof signature) != 0)
        throw UpscalerError(where + " is not an int8 calibration file");
    const std::size_t end = bytes.size() - sizeof(std::uint64_t);
    std::uint64_t checksum;
    std::memcpy(&checksum, bytes.data() + end, sizeof checksum);
    if (checksum != fnv1a(bytes.data(), end))
        throw UpscalerError(where + " is damaged: its checksum does not match");

    Reader reader(bytes, end, where);
    // Skips the signature that was already compared above.
    reader.getBytes(sizeof signature);
    const auto version = reader.get<std::uint32_t>();
    if (version != currentVersion)
        throw UpscalerError(where + " has version " + std::to_string(version) +
                            "; this program reads version " + std::to_string(currentVersion));

    Int8Calibration calibration;
    calibration.modelFingerprint = reader.get<std::uint64_t>();
    // Checked before any layer is decoded, because the codes only make sense against the exact
    // weights they were built from.
    const std::uint64_t expected = fingerprint(graph);
    if (calibration.modelFingerprint != expected)
        throw UpscalerError(where + " was made for other model weights (fingerprint " +
                            hex(calibration.modelFingerprint) + ", " + graph.source() + " has " +
                            hex(expected) + ")");
    calibration.quality.worstPsnr = reader.get<double>();
    calibration.quality.worstMeanDifference = reader.get<double>();
    calibration.quality.gradientDifference = reader.get<double>();
    const std::uint32_t nameLength = reader.getCount("characters");
    const std::uint8_t *name = reader.getBytes(nameLength);
    calibration.quality.worstPicture.assign(name, name + nameLength);

    const auto convolutions = convolutionsOf(graph);
    const std::uint32_t layerCount = reader.getCount("layers");
    if (layerCount != convolutions.size())
        throw UpscalerError(where + " describes " + std::to_string(layerCount) +
                            " convolutions, the model has " + std::to_string(convolutions.size()));
    for (std::uint32_t i = 0; i < layerCount; ++i) {
        const ModelLayer &model = *convolutions[i];
        const std::uint32_t inChannels = reader.getCount("channels");
        const std::uint32_t outChannels = reader.getCount("channels");
        const std::uint32_t kernel = reader.getCount("kernel rows");
        // Checking the shape first lets the file's counts size the float reads below.
        if (inChannels != std::uint32_t(model.inChannels) ||
            outChannels != std::uint32_t(model.outChannels) ||
            kernel != std::uint32_t(model.kernel))
            reader.fail("layer " + model.name + " has another shape than the model's");
        Layer layer;
        layer.signedInput = reader.get<std::uint8_t>() != 0;
        layer.inputScales = reader.getFloats(inChannels);
        layer.weightScales = reader.getFloats(outChannels);
        layer.bias = reader.getFloats(outChannels);
        const std::uint32_t listedCount = reader.getCount("listed weights");
        const std::size_t count = model.weights.size();
        // The number of code bytes is derived from the model's weight count, exactly as write
        // computed it.
        const std::uint8_t *codes = reader.getBytes((count + 3) / 4);
        const std::uint8_t *listed = reader.getBytes(listedCount);
        // The plain rounding below divides by the scales.
        if (!allPositive(layer.inputScales) || !allPositive(layer.weightScales))
            reader.fail("layer " + model.name + " has a scale that is not a positive number");
        // Pushed before decoding, so the levels go straight into the stored element.
        calibration.layers.push_back(layer);
        Layer &stored = calibration.layers.back();
        stored.levels.assign(count, 0);
        const std::size_t perOutput = count / outChannels;
        const std::size_t perInput = std::size_t(kernel) * kernel;
        std::uint32_t used = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int plain =
                plainLevel(model.weights[k], stored.inputScales[k % perOutput / perInput],
                           stored.weightScales[k / perOutput]);
            int level = plain;
            // Undoes write's packing by taking weight k's two bits.
            switch ((codes[k / 4] >> (2 * (k % 4))) & 3) {
            case Up:
                level = plain + 1;
                break;
            case Down:
                level = plain - 1;
                break;
            case Listed:
                // Without this check, a code stream with more Listed entries than listedCount
                // would read past the listed bytes.
                if (used == listedCount)
                    reader.fail("layer " + model.name + " lists fewer weights than it uses");
                level = std::int8_t(listed[used++]);
                break;
            default:
                break;
            }
            // plain is already within range, but Up on 127, Down on -127, or a listed -128 can
            // fall outside it.
            if (level < -127 || level > 127)
                reader.fail("layer " + model.name + " has a weight out of range");
            stored.levels[k] = std::int8_t(level);
        }
        // Together with the check above, this makes listedCount exactly the number of Listed
        // codes.
        if (used != listedCount)
            reader.fail("layer " + model.name + " lists more weights than it uses");
    }
    if (!reader.atEnd())
        reader.fail("it has bytes after its last layer");
    // The decoding loop never tests bias values; this shared check rejects non-finite ones.
    calibration.checkFits(graph, where);
    return calibration;
}

} // namespace fl
