#pragma once

#include "upscaler/tilegrid.h"

#include <vector>

namespace fl {

class ChangeMap;

// Which windows the network runs on for a frame of a video when the result
// of the frame before it is at hand: the rest of the result is that
// previous result, copied where nothing the network would read has changed.
//
// With `freePlacement` — a pixel's result depends only on the input around
// it, not on where its window lies or how large it is — the picture is
// divided into cells of `cellSize` pixels; a cell is computed again when
// anything within `halo` of it changed (the mirrored border included), and
// neighbouring changed cells share a window where that costs less than
// computing their halos twice. Without it, only the grid's own windows are
// run, those whose input changed, so a pixel is computed exactly as without
// reuse. Either way the plan that costs less wins, and a frame that changed
// everywhere runs on the grid's windows alone.
class ReusePlan
{
public:
    struct Window
    {
        TileGrid::Span column;
        TileGrid::Span row;
        int width = 0;
        int height = 0;
    };

    static ReusePlan make(const ChangeMap &changes, const TileGrid &grid, int width, int height,
                          int padding, int halo, long long maxWindowPixels, bool freePlacement);

    const std::vector<Window> &windows() const { return m_windows; }
    // Picture pixels whose result comes from the previous frame's.
    long long reusedPixels() const { return m_reusedPixels; }
    // Whether the windows are the grid's (some of them, or all).
    bool onGrid() const { return m_onGrid; }

    // Small cells follow a change closely; the windows around them are
    // joined anyway. On a cartoon's walking shot the network was left with
    // 65% of the pixels with 16-pixel cells, 69% with 32, 82% with 64, and
    // the tool took the least time with 16.
    static constexpr int cellSize = 16;
    // What running a window costs beyond its pixels, counted in pixels:
    // about forty primitive starts, each waiting for every thread, and
    // building its primitives and buffers when that window size is new
    // (1024 to 4096 made no measurable difference).
    static constexpr long long windowCost = 2048;

private:
    std::vector<Window> m_windows;
    long long m_reusedPixels = 0;
    long long m_cost = 0;
    bool m_onGrid = true;
};

} // namespace fl
