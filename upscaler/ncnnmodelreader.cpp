/*
 * Turns an ncnn .param text graph and its .bin weight file into a ModelGraph. readNcnnModel first
 * parses the whole graph: it checks the magic line and the layer count, and splits each layer line
 * into type, name, blob names and settings. readSettings then checks those settings for the
 * layer's kind and sizes the weight, bias and slope arrays. Only after that does a WeightReader
 * walk the .bin file in layer order to fill those arrays, and it must end exactly at the file's
 * last byte. Every failure throws UpscalerError naming the file and, where known, the layer.
 */
#include "upscaler/ncnnmodelreader.h"

#include "upscaler/layerparams.h"
#include "upscaler/upscalererror.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace fl {

namespace {

std::string pathText(const std::filesystem::path &path)
{
    return path.string();
}

// Loads the whole file into memory; `what` ("graph" or "weight") only shapes the error messages.
// An open failure reports the system's errno text, and a hard stream error while reading throws as
// well.
std::vector<char> readWholeFile(const std::filesystem::path &path, const char *what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UpscalerError("cannot open the model " + std::string(what) + " file " +
                            pathText(path) + ": " + std::strerror(errno));
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw UpscalerError("cannot read the model " + std::string(what) + " file " +
                            pathText(path));
    return data;
}

// Widens an IEEE half-precision value to single precision bit by bit: the sign moves to bit 31,
// the 5-bit exponent is rebiased from 15 to 127, and the 10-bit mantissa shifts up 13 places.
// Example: 0x3C00 has exponent 15, which becomes 127, giving 1.0f.
float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: renormalise
            // A subnormal half has no implicit leading 1, so the mantissa shifts until bit 10 is
            // set and the exponent drops once per shift. Example: mantissa 1 shifts 10 times,
            // leaving exponent 113 - 10 = 103, that is 2^-24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity or NaN: the float exponent is all ones and the mantissa bits are kept, so a NaN
        // stays a NaN.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    // memcpy reinterprets the assembled bits as a float without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Walks the weight file in the order ncnn reads it.
class WeightReader
{
public:
    WeightReader(std::vector<char> data, std::string file)
        : m_data(std::move(data)), m_file(std::move(file))
    {
    }

    // Weights stored after a four-byte type tag: half or single precision.
    std::vector<float> tagged(std::size_t count, const ModelLayer &layer)
    {
        // The tag is read through take like any other data, so a file that ends right before a tag
        // is reported as truncated.
        std::uint32_t tag = 0;
        take(&tag, sizeof tag, layer);
        std::vector<float> values(count);
        if (tag == 0x01306B47u) {
            // Half floats, the block padded to a multiple of four bytes.
            const std::size_t bytes = (count * 2 + 3) / 4 * 4;
            // Example: 3 weights take 6 bytes, rounded up to 8, so the buffer holds 4 halves and
            // the last one, padding, is never converted.
            std::vector<std::uint16_t> halves(bytes / 2);
            take(halves.data(), bytes, layer);
            for (std::size_t i = 0; i < count; ++i)
                values[i] = halfToFloat(halves[i]);
        } else if (tag == 0) {
            // A zero tag means raw single-precision floats, copied straight in.
            take(values.data(), count * sizeof(float), layer);
        } else {
            // Any other tag is rejected, printed in hex, rather than read in some assumed format.
            std::ostringstream message;
            message << m_file << ": layer '" << layer.name << "' (" << layer.type
                    << ") stores its weights with type tag 0x" << std::hex << tag
                    << ", which is neither half nor single precision";
            throw UpscalerError(message.str());
        }
        return values;
    }

    // Single-precision values with no tag (biases, slopes).
    std::vector<float> plain(std::size_t count, const ModelLayer &layer)
    {
        std::vector<float> values(count);
        take(values.data(), count * sizeof(float), layer);
        return values;
    }

    void expectEnd() const
    {
        // Leftover bytes mean every layer found its data but the .bin holds more; a file that is
        // too short is already caught by take.
        if (m_offset != m_data.size())
            throw UpscalerError(m_file + " holds " + std::to_string(m_data.size() - m_offset) +
                                " bytes more than the network's layers use: it does not belong "
                                "to this .param file");
    }

private:
    void take(void *target, std::size_t bytes, const ModelLayer &layer)
    {
        // m_offset only advances after this check passes, so it never exceeds the size and the
        // subtraction cannot underflow.
        if (m_data.size() - m_offset < bytes)
            throw UpscalerError(
                m_file + " ends early: layer '" + layer.name + "' (" + layer.type + ") needs " +
                std::to_string(bytes) + " bytes at offset " + std::to_string(m_offset) + ", only " +
                std::to_string(m_data.size() - m_offset) + " are left (truncated file?)");
        std::memcpy(target, m_data.data() + m_offset, bytes);
        m_offset += bytes;
    }

    std::vector<char> m_data;
    std::string m_file;
    // Read position: each read starts where the previous one ended, so the calls must come in the
    // file's order.
    std::size_t m_offset = 0;
};

// Splits on any whitespace, so runs of spaces or tabs act as one separator and a blank line yields
// no words.
std::vector<std::string> splitWords(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Any setting key outside `known` throws, so a setting this program does not handle is never
// silently ignored.
void rejectUnknownKeys(const LayerParams &params, const std::set<int> &known,
                       const std::string &where)
{
    for (int key : params.keys())
        if (!known.count(key))
            throw UpscalerError(where + ": setting " + std::to_string(key) +
                                " is not supported by this program");
}

// Checks one layer's settings for its kind and records what later steps need: the convolution
// shape, and the sizes of the bias and slope arrays that tell the weight pass how many values to
// read. Missing settings take the defaults passed to intValue and floatValue.
void readSettings(ModelLayer &layer, const LayerParams &params, const std::string &where)
{
    auto require = [&where](bool condition, const std::string &what) {
        if (!condition)
            throw UpscalerError(where + ": " + what + " is not supported by this program");
    };
    switch (layer.kind) {
    case ModelLayer::Kind::Input: {
        rejectUnknownKeys(params, {0, 1, 2}, where);
        // Key 2 is the channel count; the default 0 leaves it open.
        const int channels = params.intValue(2, 0);
        require(channels == 0 || channels == 3,
                "an input of " + std::to_string(channels) + " channels");
        break;
    }
    case ModelLayer::Kind::Split:
        // An empty known set: a Split with any setting is refused.
        rejectUnknownKeys(params, {}, where);
        break;
    case ModelLayer::Kind::Convolution: {
        rejectUnknownKeys(params, {0, 1, 11, 2, 12, 3, 13, 4, 14, 15, 16, 18, 5, 6, 8, 9, 19},
                          where);
        layer.outChannels = params.intValue(0, 0);
        const int kernelW = params.intValue(1, 0);
        // Height keys default to the width values (11 to 1, 12 to 2, 13 to 3, 14 to 4), so a file
        // that gives only widths describes square settings.
        const int kernelH = params.intValue(11, kernelW);
        const int dilationW = params.intValue(2, 1);
        const int strideW = params.intValue(3, 1);
        const int padLeft = params.intValue(4, 0);
        const int padTop = params.intValue(14, padLeft);
        const int padRight = params.intValue(15, padLeft);
        // Right defaults to left and bottom to top.
        const int padBottom = params.intValue(16, padTop);
        require(layer.outChannels > 0, "a convolution without output channels");
        require(kernelW > 0 && kernelW == kernelH && kernelW % 2 == 1,
                "a non-square or even kernel");
        require(dilationW == 1 && params.intValue(12, dilationW) == 1, "dilation");
        require(strideW == 1 && params.intValue(13, strideW) == 1, "a stride other than 1");
        // Only size-keeping padding is accepted: with stride 1, an odd kernel k padded by (k - 1)
        // / 2 on every side keeps the picture size, e.g. kernel 3 with pad 1.
        require(padLeft == (kernelW - 1) / 2 && padTop == padLeft && padRight == padLeft &&
                    padBottom == padLeft,
                "padding that changes the picture size");
        require(params.floatValue(18, 0.0f) == 0.0f, "padding with a value other than zero");
        require(params.intValue(8, 0) == 0, "int8 quantisation");
        require(params.intValue(9, 0) == 0, "a fused activation");
        require(params.intValue(19, 0) == 0, "dynamic weights");
        layer.kernel = kernelW;
        layer.pad = padLeft;
        // Key 6 is the total weight count, from which the input channels are derived. Example: 64
        // outputs, kernel 3 and 1728 weights give 1728 / (64 * 9) = 3 input channels; a count not
        // divisible by outChannels * k * k is refused.
        const int weightCount = params.intValue(6, 0);
        const int perInput = layer.outChannels * kernelW * kernelW;
        require(weightCount > 0 && weightCount % perInput == 0,
                "a weight count of " + std::to_string(weightCount));
        layer.inChannels = weightCount / perInput;
        // Key 5 flags a bias. Only its size is set here; the values come from the .bin pass.
        if (params.intValue(5, 0) != 0)
            layer.bias.resize(std::size_t(layer.outChannels));
        break;
    }
    case ModelLayer::Kind::PRelu: {
        rejectUnknownKeys(params, {0}, where);
        const int count = params.intValue(0, 0);
        require(count > 0, "a PReLU without slopes");
        // Only sized here; readNcnnModel fills the slopes from the weight file.
        layer.slopes.resize(std::size_t(count));
        break;
    }
    case ModelLayer::Kind::PixelShuffle:
        rejectUnknownKeys(params, {0, 1}, where);
        // Factor defaults to 1 and mode to 0, and both are range-checked before the shuffle uses
        // them.
        layer.shuffleFactor = params.intValue(0, 1);
        layer.shuffleMode = params.intValue(1, 0);
        require(layer.shuffleFactor >= 1 && layer.shuffleFactor <= 16, "this shuffle factor");
        require(layer.shuffleMode == 0 || layer.shuffleMode == 1, "this shuffle mode");
        break;
    case ModelLayer::Kind::InterpNearest: // decided below from the settings
    case ModelLayer::Kind::InterpBicubic: {
        rejectUnknownKeys(params, {0, 1, 2, 3, 4, 5, 6}, where);
        // The name table maps every Interp to InterpNearest, and key 0 picks the real kind: 1 is
        // nearest, 3 is bicubic.
        const int type = params.intValue(0, 0);
        require(type == 1 || type == 3,
                "resize type " + std::to_string(type) + " (only 1 nearest and 3 bicubic are)");
        layer.kind = type == 1 ? ModelLayer::Kind::InterpNearest : ModelLayer::Kind::InterpBicubic;
        const float heightScale = params.floatValue(1, 1.0f);
        const float widthScale = params.floatValue(2, 1.0f);
        require(heightScale == widthScale && widthScale > 0,
                "different scales for width and height");
        // Keys 3 and 4 would fix an output size instead of a factor. Only a factor is supported,
        // and it must be the same on both axes.
        require(params.intValue(3, 0) == 0 && params.intValue(4, 0) == 0, "a fixed output size");
        require(params.intValue(5, 0) == 0, "a dynamic target size");
        require(params.intValue(6, 0) == 0, "align_corner");
        layer.interpScale = widthScale;
        break;
    }
    case ModelLayer::Kind::Add:
        rejectUnknownKeys(params, {0, 1, 2}, where);
        // A BinaryOp is accepted only as an element-wise add of two blobs: operation 0 and no
        // scalar operand.
        require(params.intValue(0, 0) == 0, "BinaryOp operation " +
                                                std::to_string(params.intValue(0, 0)) +
                                                " (only 0, add, is)");
        require(params.intValue(1, 0) == 0, "BinaryOp with a scalar");
        break;
    }
}

} // namespace

// Two passes: the whole graph is parsed and checked first, so a malformed .param fails before the
// .bin is even opened. The weights are read afterwards, in layer order.
ModelGraph readNcnnModel(const std::filesystem::path &paramFile,
                         const std::filesystem::path &binFile)
{
    const std::string paramName = pathText(paramFile);
    const std::vector<char> paramBytes = readWholeFile(paramFile, "graph");
    // The graph is read as raw bytes, then parsed as text, line by line.
    std::istringstream text(std::string(paramBytes.begin(), paramBytes.end()));

    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(text, line)) {
        auto words = splitWords(line);
        // Blank lines are dropped, so the line numbers in later messages count only non-empty
        // lines.
        if (!words.empty())
            lines.push_back(std::move(words));
    }
    // The first line must be exactly the single word 7767517, and the second must hold two counts.
    if (lines.empty() || lines[0].size() != 1 || lines[0][0] != "7767517")
        throw UpscalerError(paramName + " is not an ncnn graph file (no 7767517 magic number)");
    if (lines.size() < 2 || lines[1].size() != 2)
        throw UpscalerError(paramName + ": the second line should hold the layer and blob counts");
    const int layerCount = std::atoi(lines[1][0].c_str());
    // Only the layer count is checked: it must equal the number of remaining lines, one layer per
    // line. The blob count is never read.
    if (layerCount <= 0 || std::size_t(layerCount) != lines.size() - 2)
        throw UpscalerError(paramName + " announces " + lines[1][0] + " layers but holds " +
                            std::to_string(lines.size() - 2));

    // Type names accepted from the file. Interp starts as InterpNearest, and readSettings settles
    // the real kind.
    static const std::pair<const char *, ModelLayer::Kind> kinds[] = {
        {"Input", ModelLayer::Kind::Input},
        {"Split", ModelLayer::Kind::Split},
        {"Convolution", ModelLayer::Kind::Convolution},
        {"PReLU", ModelLayer::Kind::PRelu},
        {"PixelShuffle", ModelLayer::Kind::PixelShuffle},
        {"Interp", ModelLayer::Kind::InterpNearest},
        {"BinaryOp", ModelLayer::Kind::Add},
    };

    std::vector<ModelLayer> layers;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto &words = lines[i];
        ModelLayer layer;
        // A layer line needs at least a type, a name, a bottom count and a top count.
        if (words.size() < 4)
            throw UpscalerError(paramName + ": line " + std::to_string(i + 1) + " is incomplete");
        layer.type = words[0];
        layer.name = words[1];
        const std::string where = paramName + ": layer '" + layer.name + "' (" + layer.type + ")";
        bool known = false;
        // The names are distinct, so at most one entry matches.
        for (const auto &entry : kinds)
            if (layer.type == entry.first) {
                layer.kind = entry.second;
                known = true;
            }
        if (!known)
            throw UpscalerError(paramName + ": layer '" + layer.name + "' has type '" + layer.type +
                                "', which this program does not support");
        // atoi yields 0 for text that is not a number, so such a count reads as zero blobs.
        const int bottomCount = std::atoi(words[2].c_str());
        const int topCount = std::atoi(words[3].c_str());
        if (bottomCount < 0 || topCount < 0 ||
            words.size() < std::size_t(4 + bottomCount + topCount))
            throw UpscalerError(where + ": the blob names are incomplete");
        // Example: "Convolution c1 1 1 a b" followed by more words has bottom a and top b, and
        // every word after b is a setting.
        layer.bottoms.assign(words.begin() + 4, words.begin() + 4 + bottomCount);
        layer.tops.assign(words.begin() + 4 + bottomCount,
                          words.begin() + 4 + bottomCount + topCount);
        const std::vector<std::string> settings(words.begin() + 4 + bottomCount + topCount,
                                                words.end());
        // readSettings may change the kind (Interp) and sizes the arrays that the weight pass
        // fills.
        readSettings(layer, LayerParams::parse(settings, where), where);
        layers.push_back(std::move(layer));
    }

    // Weights follow the layers' order, each layer taking what it owns.
    WeightReader weights(readWholeFile(binFile, "weight"), pathText(binFile));
    // Only convolutions and PReLUs own data in the .bin. For a convolution, the tagged weights
    // come before the untagged bias.
    for (ModelLayer &layer : layers) {
        if (layer.kind == ModelLayer::Kind::Convolution) {
            // Count is out * in * k * k, read in the output-channel, input-channel, row, column
            // order that ModelLayer describes.
            layer.weights = weights.tagged(std::size_t(layer.outChannels) * layer.inChannels *
                                               layer.kernel * layer.kernel,
                                           layer);
            if (!layer.bias.empty())
                layer.bias = weights.plain(layer.bias.size(), layer);
        } else if (layer.kind == ModelLayer::Kind::PRelu) {
            layer.slopes = weights.plain(layer.slopes.size(), layer);
        }
    }
    weights.expectEnd();

    // The ModelGraph constructor then checks blob connections, shapes and the overall scale.
    return ModelGraph(std::move(layers), paramName);
}

} // namespace fl
