/*
 * Derives per-layer int8 input scales, rounded weights and corrected biases for a chain of
 * convolutions. It carries two sets of activations per picture through the network one layer at a
 * time: the f32 ones, and a simulation of the int8 ones whose inputs are snapped to codes before
 * each layer. For each layer of convolutionChain, the scales come from the f32 inputs. The weights
 * are folded with them and rounded by roundWeights against second moments that Convolver::addGram
 * gathers from the coded inputs, and the bias absorbs the mean output difference. Both outputs
 * then pass the PReLU and feed the next layer, so every layer is fitted to the errors of those
 * before it.
 */
#include "upscaler/calibration/int8calibrator.h"

#include "upscaler/computethreads.h"
#include "upscaler/mirroredborder.h"
#include "upscaler/upscalererror.h"
#include "upscaler/upscaleroptions.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <tuple>

namespace fl {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

// One picture's values at one point of the network, channels last.
struct Activations
{
    int channels = 0;
    int height = 0;
    int width = 0;
    // Index (y * width + x) * channels + c.
    std::vector<float> values;

    std::size_t pixels() const { return std::size_t(height) * std::size_t(width); }
};

// Builds the first layer's input as values k / 255, widened by `border` pixels on every side;
// mirrorIndex maps those outside coordinates back into the picture. A 100x50 picture with border 8
// gives 116x66x3 floats.
Activations pictureInput(const RgbImage &picture, int border)
{
    Activations input{3, picture.height + 2 * border, picture.width + 2 * border, {}};
    input.values.resize(input.pixels() * 3);
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            const std::uint8_t *p = picture.pixel(mirrorIndex(x - border, picture.width),
                                                  mirrorIndex(y - border, picture.height));
            for (int c = 0; c < 3; ++c)
                input.values[(std::size_t(y) * input.width + x) * 3 + c] =
                    float(p[c]) * (1 / 255.f);
        }
    return input;
}

// f32 convolutions on channels-last data; one primitive per shape.
class Convolver
{
public:
    Convolver() : m_engine(dnnl::engine::kind::cpu, 0), m_stream(m_engine) {}

    // Stride 1 with pad on each side, and the output takes the input's own height and width, so
    // the layer's pad must keep the size. The primitive is built once per key. The weights, given
    // plain as output, input, row, column, are reordered on every call into the layout the
    // primitive chose, so the f32 and the rounded weights share one primitive. The bias must hold
    // outChannels values.
    Activations run(const Activations &input, const ModelLayer &layer,
                    const std::vector<float> &weights, const std::vector<float> &bias)
    {
        const auto key = std::make_tuple(input.channels, layer.outChannels, layer.kernel, layer.pad,
                                         input.height, input.width);
        auto found = m_primitives.find(key);
        if (found == m_primitives.end()) {
            const memory::desc source({1, input.channels, input.height, input.width}, Type::f32,
                                      Tag::nhwc);
            const memory::desc kernel(
                {layer.outChannels, input.channels, layer.kernel, layer.kernel}, Type::f32,
                Tag::any);
            const memory::desc target({1, layer.outChannels, input.height, input.width}, Type::f32,
                                      Tag::nhwc);
            const memory::desc shift({layer.outChannels}, Type::f32, Tag::x);
            dnnl::convolution_forward::primitive_desc pd(
                dnnl::convolution_forward::desc(
                    dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, source,
                    kernel, shift, target, {1, 1}, {layer.pad, layer.pad}, {layer.pad, layer.pad}),
                m_engine);
            found =
                m_primitives.emplace(key, std::make_pair(pd, dnnl::convolution_forward(pd))).first;
        }
        const auto &pd = found->second.first;
        Activations output{layer.outChannels, input.height, input.width, {}};
        output.values.resize(output.pixels() * std::size_t(output.channels));
        memory plain(
            {{layer.outChannels, input.channels, layer.kernel, layer.kernel}, Type::f32, Tag::oihw},
            m_engine, const_cast<float *>(weights.data()));
        memory reordered(pd.weights_desc(), m_engine);
        dnnl::reorder(plain, reordered).execute(m_stream, plain, reordered);
        memory source(pd.src_desc(), m_engine, const_cast<float *>(input.values.data()));
        memory shift(pd.bias_desc(), m_engine, const_cast<float *>(bias.data()));
        memory target(pd.dst_desc(), m_engine, output.values.data());
        found->second.second.execute(m_stream, {{DNNL_ARG_SRC, source},
                                                {DNNL_ARG_WEIGHTS, reordered},
                                                {DNNL_ARG_BIAS, shift},
                                                {DNNL_ARG_DST, target}});
        m_stream.wait();
        return output;
    }

    // moments += rows^T rows for `count` rows of `width` floats.
    void addGram(const std::vector<float> &rows, int width, std::vector<double> &moments)
    {
        // The rows are read twice from one buffer: as a count x width matrix and, through strides
        // {1, width}, as its transpose. For 3 channels and a 3x3 kernel the width is 27 and the
        // product 27x27; it is formed in float per call and summed into double `moments` across
        // pictures.
        const long count = long(rows.size() / std::size_t(width));
        const memory::desc transposed({width, count}, Type::f32, memory::dims{1, width});
        const memory::desc plain({count, width}, Type::f32, memory::dims{width, 1});
        const memory::desc result({width, width}, Type::f32, memory::dims{width, 1});
        dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(transposed, plain, result), m_engine);
        std::vector<float> product(std::size_t(width) * std::size_t(width));
        memory a(transposed, m_engine, const_cast<float *>(rows.data()));
        memory b(plain, m_engine, const_cast<float *>(rows.data()));
        memory c(result, m_engine, product.data());
        dnnl::matmul(pd).execute(m_stream,
                                 {{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, b}, {DNNL_ARG_DST, c}});
        m_stream.wait();
        for (std::size_t i = 0; i < product.size(); ++i)
            moments[i] += product[i];
    }

private:
    dnnl::engine m_engine;
    dnnl::stream m_stream;
    std::map<std::tuple<int, int, int, int, int, int>,
             std::pair<dnnl::convolution_forward::primitive_desc, dnnl::convolution_forward>>
        m_primitives;
};

// A negative value is multiplied by its channel's slope (index modulo channels, the data being
// channels last), or by the only slope when one is given.
void applyPrelu(Activations &data, const std::vector<float> &slopes)
{
    const std::size_t channels = std::size_t(data.channels);
    for (std::size_t i = 0; i < data.values.size(); ++i) {
        float &v = data.values[i];
        if (v < 0.f)
            v *= slopes.size() == 1 ? slopes.front() : slopes[i % channels];
    }
}

// What the int8 network holds: each value rounded to its channel's code
// (nearest even, as the vector conversion does) and saturated.
void toCodes(Activations &data, const Int8Calibration::Layer &layer)
{
    const std::size_t channels = std::size_t(data.channels);
    // With scale 1/255 a value 0.5 gives 127.5, rounded to 128 under the default rounding mode and
    // stored back as 128/255.
    const float low = layer.signedInput ? -128.f : 0.f;
    const float high = layer.signedInput ? 127.f : 255.f;
    for (std::size_t i = 0; i < data.values.size(); ++i) {
        const float scale = layer.inputScales[i % channels];
        data.values[i] = std::clamp(std::nearbyint(data.values[i] / scale), low, high) * scale;
    }
}

// The rows of the inputs' 3x3 (kernel x kernel) neighbourhoods at the
// sampled pixels, in the weights' order (channel, row, column), in units of
// each channel's scale: what the rounded weights multiply.
void appendNeighbourhoods(const Activations &data, const ModelLayer &layer,
                          const std::vector<float> &scales, const std::vector<std::size_t> &pixels,
                          std::vector<float> &rows)
{
    const int k = layer.kernel;
    const std::size_t width = std::size_t(data.channels) * std::size_t(k) * std::size_t(k);
    for (std::size_t pixel : pixels) {
        const int y = int(pixel / std::size_t(data.width));
        const int x = int(pixel % std::size_t(data.width));
        // Each pixel appends one row of channels x kernel x kernel values; neighbours outside the
        // data stay 0, as the convolution's zero padding sees them.
        const std::size_t base = rows.size();
        rows.resize(base + width, 0.f);
        for (int c = 0; c < data.channels; ++c)
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx) {
                    const int yy = y + dy - layer.pad;
                    const int xx = x + dx - layer.pad;
                    if (yy < 0 || xx < 0 || yy >= data.height || xx >= data.width)
                        continue;
                    // Dividing by the channel's scale turns the already coded values into integer
                    // codes, the units the folded weights act on.
                    rows[base + (std::size_t(c) * k + dy) * k + dx] =
                        data.values[(std::size_t(yy) * data.width + xx) * data.channels + c] /
                        scales[std::size_t(c)];
                }
    }
}

// Lower Cholesky factor in place; false when the matrix is not positive
// definite.
bool cholesky(std::vector<double> &a, int n)
{
    // Column by column: the diagonal loses the squares of row j's earlier factor entries, each
    // entry below loses its products with row j and is divided by the new diagonal. The upper
    // triangle is then cleared, so `a` holds only L with a = L L^T. The test !(d > 0) also rejects
    // NaN.
    for (int j = 0; j < n; ++j) {
        double d = a[std::size_t(j) * n + j];
        for (int k = 0; k < j; ++k)
            d -= a[std::size_t(j) * n + k] * a[std::size_t(j) * n + k];
        if (!(d > 0))
            return false;
        d = std::sqrt(d);
        a[std::size_t(j) * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[std::size_t(i) * n + j];
            for (int k = 0; k < j; ++k)
                s -= a[std::size_t(i) * n + k] * a[std::size_t(j) * n + k];
            a[std::size_t(i) * n + j] = s / d;
        }
        for (int i = 0; i < j; ++i)
            a[std::size_t(i) * n + j] = 0;
    }
    return true;
}

// Inverts the lower factor L by forward substitution, then forms L^-T L^-1. Only j <= i is summed
// and mirrored, and k starts at i because L^-1 is lower triangular.
std::vector<double> inverse(std::vector<double> a, int n)
{
    if (!cholesky(a, n))
        throw UpscalerError("the second moments of a layer's inputs cannot be inverted");
    std::vector<double> lowerInverse(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i) {
        lowerInverse[std::size_t(i) * n + i] = 1.0 / a[std::size_t(i) * n + i];
        for (int j = 0; j < i; ++j) {
            double s = 0;
            for (int k = j; k < i; ++k)
                s -= a[std::size_t(i) * n + k] * lowerInverse[std::size_t(k) * n + j];
            lowerInverse[std::size_t(i) * n + j] = s / a[std::size_t(i) * n + i];
        }
    }
    std::vector<double> result(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int k = i; k < n; ++k)
                s += lowerInverse[std::size_t(k) * n + i] * lowerInverse[std::size_t(k) * n + j];
            result[std::size_t(i) * n + j] = result[std::size_t(j) * n + i] = s;
        }
    return result;
}

// Rounds the folded weights (rows x columns) to levels of their row's scale,
// column after column; each column's rounding error is taken out of the
// columns still to come in proportion to how the inputs correlate
// (`moments`, their second moments), so the layer's output error on the
// calibration pictures stays small.
std::vector<std::int8_t> roundWeights(std::vector<double> weights, int rows, int columns,
                                      std::vector<double> moments,
                                      const std::vector<float> &rowScales, double damping)
{
    // Zero diagonal entries take the mean, then every diagonal entry gains damping times the mean;
    // with damping 0.01 and mean 4.0 each rises by 0.04.
    double meanDiagonal = 0;
    for (int k = 0; k < columns; ++k)
        meanDiagonal += moments[std::size_t(k) * columns + k];
    meanDiagonal = std::max(meanDiagonal / columns, 1e-12);
    for (int k = 0; k < columns; ++k) {
        double &d = moments[std::size_t(k) * columns + k];
        // An input that is always zero: its weights do not matter.
        if (d == 0)
            d = meanDiagonal;
        d += damping * meanDiagonal;
    }
    // The lower Cholesky factor of the inverted moments: its pivot and its column j below the
    // diagonal decide how column j's rounding error is passed to the later columns.
    std::vector<double> factor = inverse(std::move(moments), columns);
    if (!cholesky(factor, columns))
        throw UpscalerError("the second moments of a layer's inputs cannot be inverted");

    std::vector<std::int8_t> levels(weights.size());
    for (int j = 0; j < columns; ++j) {
        const double pivot = factor[std::size_t(j) * columns + j];
        for (int r = 0; r < rows; ++r) {
            double *row = &weights[std::size_t(r) * columns];
            const double scale = rowScales[std::size_t(r)];
            // Levels stay within -127..127, symmetric about zero. A weight 0.34 with scale 0.1
            // rounds to level 3 and leaves 0.04. That remainder, divided by the pivot and
            // multiplied by factor[k][j], is taken from each later column k of the row.
            const double level = std::clamp(std::nearbyint(row[j] / scale), -127.0, 127.0);
            levels[std::size_t(r) * columns + j] = std::int8_t(level);
            const double error = (row[j] - level * scale) / pivot;
            for (int k = j + 1; k < columns; ++k)
                row[k] -= error * factor[std::size_t(k) * columns + j];
        }
    }
    return levels;
}

// One convolution of the chain and the PReLU that reads its output, null for the chain's last.
struct ChainLink
{
    const ModelLayer *convolution = nullptr;
    const ModelLayer *prelu = nullptr; // after it; none after the last
};

std::vector<ChainLink> convolutionChain(const ModelGraph &graph)
{
    std::map<std::string, std::vector<const ModelLayer *>> readers;
    int convolutions = 0;
    for (const ModelLayer &layer : graph.layers()) {
        for (const std::string &bottom : layer.bottoms)
            readers[bottom].push_back(&layer);
        convolutions += layer.kind == ModelLayer::Kind::Convolution;
    }
    // From the picture, through splits, to the first convolution.
    std::vector<std::string> blobs{graph.inputBlob()};
    const ModelLayer *next = nullptr;
    // Depth-first through split outputs until some blob is read by a convolution.
    while (!blobs.empty() && !next) {
        const std::string blob = blobs.back();
        blobs.pop_back();
        for (const ModelLayer *reader : readers[blob]) {
            if (reader->kind == ModelLayer::Kind::Convolution)
                next = reader;
            else if (reader->kind == ModelLayer::Kind::Split)
                blobs.insert(blobs.end(), reader->tops.begin(), reader->tops.end());
        }
    }
    std::vector<ChainLink> chain;
    // The chain continues only while a convolution's first output is read by exactly one PReLU,
    // and that PReLU's output by exactly one convolution; any other shape ends it.
    while (next) {
        ChainLink link{next, nullptr};
        next = nullptr;
        const auto &after = readers[link.convolution->tops.front()];
        if (after.size() == 1 && after.front()->kind == ModelLayer::Kind::PRelu) {
            link.prelu = after.front();
            const auto &then = readers[link.prelu->tops.front()];
            if (then.size() == 1 && then.front()->kind == ModelLayer::Kind::Convolution)
                next = then.front();
        }
        chain.push_back(link);
    }
    // The chain must reach every convolution of the graph and end on one without a PReLU.
    if (int(chain.size()) != convolutions || chain.back().prelu)
        throw UpscalerError(graph.source() +
                            ": int8 calibration needs the convolutions in one chain from the "
                            "picture, a PReLU between each two");
    return chain;
}

// Signal power over error power in dB across all pictures together; approx must match exact in
// shape, and 999 stands for no error. A signal 100 times the error gives 20 dB.
double snr(const std::vector<Activations> &exact, const std::vector<Activations> &approx)
{
    double signal = 0, noise = 0;
    for (std::size_t k = 0; k < exact.size(); ++k)
        for (std::size_t i = 0; i < exact[k].values.size(); ++i) {
            const double e = exact[k].values[i];
            const double d = e - approx[k].values[i];
            signal += e * e;
            noise += d * d;
        }
    return noise == 0 ? 999.0 : 10 * std::log10(signal / noise);
}

} // namespace

Int8Calibrator::Int8Calibrator(std::shared_ptr<const ModelGraph> graph) : m_graph(std::move(graph))
{
}

Int8Calibration
Int8Calibrator::calibrate(const std::vector<RgbImage> &pictures, const Options &options,
                          const std::function<void(const std::string &)> &progress) const
{
    if (pictures.empty())
        throw UpscalerError("int8 calibration needs pictures");
    const std::vector<ChainLink> chain = convolutionChain(*m_graph);
    useComputeThreads(options.threads > 0 ? options.threads : physicalCoreCount());
    Convolver convolver;

    Int8Calibration calibration;
    calibration.modelFingerprint = Int8Calibration::fingerprint(*m_graph);

    // The f32 network's input of the current layer, and the int8 one's
    // (before it is made into codes).
    const int border = UpscalerOptions().borderPadding;
    std::vector<Activations> exact;
    for (const RgbImage &picture : pictures)
        exact.push_back(pictureInput(picture, border));
    // approx starts equal to exact; toCodes makes it diverge from the first layer on.
    std::vector<Activations> approx = exact;

    for (std::size_t i = 0; i < chain.size(); ++i) {
        const ModelLayer &layer = *chain[i].convolution;
        // One weight row: every input channel's kernel x kernel taps; 16 channels and a 3x3 kernel
        // give 144.
        const int columns = layer.inChannels * layer.kernel * layer.kernel;
        Int8Calibration::Layer quantized;

        // Input scales. The picture is k / 255: exact as unsigned codes.
        if (i == 0) {
            quantized.signedInput = false;
            quantized.inputScales.assign(std::size_t(layer.inChannels), 1 / 255.f);
        } else {
            // Per input channel, the largest magnitude over every picture's f32 input (index
            // modulo channels); 127 codes cover it, so a largest value of 2.54 gives scale 0.02. A
            // channel that is zero everywhere gets scale 1.
            std::vector<float> largest(std::size_t(layer.inChannels), 0.f);
            for (const Activations &data : exact)
                for (std::size_t v = 0; v < data.values.size(); ++v) {
                    float &m = largest[v % largest.size()];
                    m = std::max(m, std::abs(data.values[v]));
                }
            for (float m : largest)
                quantized.inputScales.push_back(m > 0.f ? m / 127.f : 1.f);
        }
        for (Activations &data : approx)
            toCodes(data, quantized);

        // Folded weights and their per-output scales.
        std::vector<double> folded(layer.weights.size());
        // Each weight is multiplied by its input channel's scale (column / (kernel x kernel) is
        // the channel), so folded weights act on codes. A row's scale is its largest folded
        // magnitude over 127, or 1 for an all-zero row.
        for (int o = 0; o < layer.outChannels; ++o) {
            double largest = 0;
            for (int k = 0; k < columns; ++k) {
                const std::size_t index = std::size_t(o) * columns + k;
                folded[index] =
                    double(layer.weights[index]) *
                    quantized.inputScales[std::size_t(k / (layer.kernel * layer.kernel))];
                largest = std::max(largest, std::abs(folded[index]));
            }
            quantized.weightScales.push_back(largest > 0 ? float(largest / 127) : 1.f);
        }
        std::vector<double> moments(std::size_t(columns) * columns, 0.0);
        // A fixed seed per layer makes the sampled pixels repeat from run to run. Pixels are drawn
        // with replacement from the coded inputs, so the rounding is fitted to what the int8
        // network receives.
        std::mt19937 random(unsigned(1000 + i));
        for (const Activations &data : approx) {
            std::uniform_int_distribution<std::size_t> anyPixel(0, data.pixels() - 1);
            std::vector<std::size_t> pixels;
            for (int s = 0; s < options.samplesPerPicture; ++s)
                pixels.push_back(anyPixel(random));
            std::vector<float> rows;
            appendNeighbourhoods(data, layer, quantized.inputScales, pixels, rows);
            convolver.addGram(rows, columns, moments);
        }
        quantized.levels = roundWeights(folded, layer.outChannels, columns, std::move(moments),
                                        quantized.weightScales, options.damping);

        // The weights the int8 network multiplies by, in real units.
        std::vector<float> used(layer.weights.size());
        // Back to real units: level times weight scale over input scale. Level 50, weight scale
        // 0.002 and input scale 0.01 give 10, which run() applies to approx's values.
        for (int o = 0; o < layer.outChannels; ++o)
            for (int k = 0; k < columns; ++k) {
                const std::size_t index = std::size_t(o) * columns + k;
                used[index] =
                    float(double(quantized.levels[index]) * quantized.weightScales[std::size_t(o)] /
                          quantized.inputScales[std::size_t(k / (layer.kernel * layer.kernel))]);
            }

        std::vector<float> bias = layer.bias;
        if (bias.empty())
            bias.assign(std::size_t(layer.outChannels), 0.f);
        std::vector<Activations> exactOut, approxOut;
        for (std::size_t k = 0; k < exact.size(); ++k) {
            exactOut.push_back(convolver.run(exact[k], layer, layer.weights, bias));
            approxOut.push_back(convolver.run(approx[k], layer, used, bias));
        }
        // Bias correction: the mean difference per output channel.
        std::vector<double> difference(std::size_t(layer.outChannels), 0.0);
        double count = 0;
        // Differences are summed per output channel (index modulo outChannels) over every picture,
        // and count totals all their pixels, so each correction is a channel's mean over all
        // pixels of all pictures.
        for (std::size_t k = 0; k < exact.size(); ++k) {
            for (std::size_t v = 0; v < exactOut[k].values.size(); ++v)
                difference[v % difference.size()] +=
                    double(exactOut[k].values[v]) - approxOut[k].values[v];
            count += double(exactOut[k].pixels());
        }
        quantized.bias = bias;
        for (int o = 0; o < layer.outChannels; ++o)
            quantized.bias[std::size_t(o)] += float(difference[std::size_t(o)] / count);
        // The same correction goes into approxOut, so the reported SNR and the next layer see the
        // corrected int8 outputs.
        for (Activations &data : approxOut)
            for (std::size_t v = 0; v < data.values.size(); ++v)
                data.values[v] += float(difference[v % difference.size()] / count);

        if (progress) {
            char line[160];
            std::snprintf(line, sizeof line, "%s: output %.1f dB above the int8 error",
                          layer.name.c_str(), snr(exactOut, approxOut));
            progress(line);
        }
        // The next layer's toCodes rounds approx's PReLU output.
        if (chain[i].prelu) {
            for (Activations &data : exactOut)
                applyPrelu(data, chain[i].prelu->slopes);
            for (Activations &data : approxOut)
                applyPrelu(data, chain[i].prelu->slopes);
        }
        exact = std::move(exactOut);
        approx = std::move(approxOut);
        calibration.layers.push_back(std::move(quantized));
    }
    calibration.checkFits(*m_graph, "the new int8 calibration");
    return calibration;
}

} // namespace fl
