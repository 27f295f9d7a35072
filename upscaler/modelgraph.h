#pragma once

#include "upscaler/modellayer.h"

#include <functional>
#include <string>
#include <vector>

namespace fl {

// A network read from model files: its layers in an order where every blob
// is made before it is used, plus what follows from their shapes.
class ModelGraph
{
public:
    // Checks that blobs connect and shapes agree (three colour channels in
    // and out, whole-number overall scale) and works out the figures below.
    // `source` names the files in error messages.
    ModelGraph(std::vector<ModelLayer> layers, std::string source);

    const std::vector<ModelLayer> &layers() const { return m_layers; }
    const std::string &source() const { return m_source; }
    const std::string &inputBlob() const { return m_inputBlob; }
    const std::string &outputBlob() const { return m_outputBlob; }

    // Output size over input size (2 for the x2 file).
    int outputScale() const { return m_outputScale; }
    // How far, in input pixels, an output pixel looks: beyond this distance
    // a change of the input cannot change it.
    int receptiveRadius() const { return m_receptiveRadius; }
    // The same when each convolution reaches `convolutionReach(layer)` of
    // its input pixels to each side rather than its kernel's radius: one
    // computed in tiles rounds each output with the whole tile's input, so
    // that is how far a change can change its last bit.
    int receptiveRadius(const std::function<int(const ModelLayer &)> &convolutionReach) const;
    // Multiply-adds of the convolutions counted as two operations each.
    double flopsPerInputPixel() const { return m_flopsPerInputPixel; }
    // Whether every resampling layer scales by a power of two between whole
    // multiples of the input size, so that each of its output pixels reads
    // the same taps with the same weights wherever a window starts and
    // however large it is. Otherwise ncnn's sampling positions follow from
    // the window's size (x0.75 after x4 in the x3 file), and a pixel's
    // result depends on the window it was computed in.
    bool samplesAlikeInEveryWindow() const { return m_samplesAlikeInEveryWindow; }

private:
    std::vector<ModelLayer> m_layers;
    std::string m_source;
    std::string m_inputBlob;
    std::string m_outputBlob;
    int m_outputScale = 1;
    int m_receptiveRadius = 0;
    double m_flopsPerInputPixel = 0;
    bool m_samplesAlikeInEveryWindow = true;
};

} // namespace fl
