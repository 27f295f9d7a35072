#pragma once

#include <vector>

namespace fl {

// How a picture is cut into windows that the network runs on one at a time,
// so that memory stays bounded for any picture size.
//
// Coordinates are in input pixels. The picture is [0, size) on each axis;
// the network sees it extended by `padding` mirrored pixels on every side,
// i.e. [-padding, size + padding), and pads with zeros beyond that. A window
// keeps only the output of its kept span; its other edges lie at least
// `halo` pixels away from that span (so the zeros a network pads with at a
// window edge cannot reach a kept pixel), unless they coincide with the
// extended picture's edge, where a window computes exactly what a whole-picture
// run would. All windows have the same size, so one set of primitives serves
// them all.
class TileGrid
{
public:
    struct Span
    {
        int windowStart = 0;
        int keepStart = 0;
        int keepEnd = 0;
    };

    static TileGrid plan(int width, int height, int padding, int halo, long long maxWindowPixels);

    int windowWidth() const { return m_windowWidth; }
    int windowHeight() const { return m_windowHeight; }
    const std::vector<Span> &columns() const { return m_columns; }
    const std::vector<Span> &rows() const { return m_rows; }

private:
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    std::vector<Span> m_columns;
    std::vector<Span> m_rows;
};

} // namespace fl
