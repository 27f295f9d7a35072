#include "upscaler/reuseplan.h"

#include "upscaler/changemap.h"

#include <algorithm>

namespace fl {

namespace {

// A block of cells, [x0, x1) x [y0, y1) in cell units.
struct CellRect
{
    int x0, y0, x1, y1;

    bool contains(const CellRect &other) const
    {
        return other.x0 >= x0 && other.x1 <= x1 && other.y0 >= y0 && other.y1 <= y1;
    }
};

CellRect boundingBox(const CellRect &a, const CellRect &b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Where cells become windows: the cells' pixels are kept; the window reaches
// `halo` beyond them, or stops at the mirrored picture's edge, where it
// computes what a whole-picture window would.
class CellLayout
{
public:
    CellLayout(int width, int height, int padding, int halo)
        : m_width(width), m_height(height), m_padding(padding), m_halo(halo),
          m_across((width + ReusePlan::cellSize - 1) / ReusePlan::cellSize),
          m_down((height + ReusePlan::cellSize - 1) / ReusePlan::cellSize)
    {
    }

    int across() const { return m_across; }
    int down() const { return m_down; }

    TileGrid::Span span(int first, int end, int length) const
    {
        TileGrid::Span span;
        span.keepStart = first * ReusePlan::cellSize;
        span.keepEnd = std::min(length, end * ReusePlan::cellSize);
        span.windowStart = std::max(-m_padding, span.keepStart - m_halo);
        return span;
    }

    int windowLength(const TileGrid::Span &span, int length) const
    {
        return std::min(length + m_padding, span.keepEnd + m_halo) - span.windowStart;
    }

    ReusePlan::Window window(const CellRect &rect) const
    {
        ReusePlan::Window window;
        window.column = span(rect.x0, rect.x1, m_width);
        window.row = span(rect.y0, rect.y1, m_height);
        window.width = windowLength(window.column, m_width);
        window.height = windowLength(window.row, m_height);
        return window;
    }

    long long pixels(const CellRect &rect) const
    {
        const ReusePlan::Window w = window(rect);
        return (long long)w.width * w.height;
    }

    long long keptPixels(int cx, int cy) const
    {
        const TileGrid::Span column = span(cx, cx + 1, m_width);
        const TileGrid::Span row = span(cy, cy + 1, m_height);
        return (long long)(column.keepEnd - column.keepStart) * (row.keepEnd - row.keepStart);
    }

private:
    int m_width;
    int m_height;
    int m_padding;
    int m_halo;
    int m_across;
    int m_down;
};

// Changed cells as runs along each row of cells, each run no wider than a
// window may be; then, again and again, the two blocks whose common bounding
// box saves the most over running them apart become one (blocks inside it
// join too), until no pair saves anything. Empty when a single cell's window
// exceeds the budget.
std::vector<CellRect> mergeChangedCells(const std::vector<char> &changed, const CellLayout &layout,
                                        long long maxWindowPixels)
{
    std::vector<CellRect> blocks;
    for (int cy = 0; cy < layout.down(); ++cy) {
        for (int cx = 0; cx < layout.across();) {
            if (!changed[std::size_t(cy) * layout.across() + cx]) {
                ++cx;
                continue;
            }
            CellRect run{cx, cy, cx + 1, cy + 1};
            if (layout.pixels(run) > maxWindowPixels)
                return {};
            while (run.x1 < layout.across() &&
                   changed[std::size_t(cy) * layout.across() + run.x1] &&
                   layout.pixels({run.x0, cy, run.x1 + 1, cy + 1}) <= maxWindowPixels)
                ++run.x1;
            blocks.push_back(run);
            cx = run.x1;
        }
    }

    auto cost = [&layout](const CellRect &rect) {
        return layout.pixels(rect) + ReusePlan::windowCost;
    };
    for (;;) {
        long long bestSaving = 0;
        std::size_t first = 0, second = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            for (std::size_t j = i + 1; j < blocks.size(); ++j) {
                const CellRect joined = boundingBox(blocks[i], blocks[j]);
                const long long saving = cost(blocks[i]) + cost(blocks[j]) - cost(joined);
                if (saving > bestSaving && layout.pixels(joined) <= maxWindowPixels) {
                    bestSaving = saving;
                    first = i;
                    second = j;
                }
            }
        }
        if (bestSaving == 0)
            break;
        const CellRect joined = boundingBox(blocks[first], blocks[second]);
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                    [&joined](const CellRect &r) { return joined.contains(r); }),
                     blocks.end());
        blocks.push_back(joined);
    }
    return blocks;
}

} // namespace

ReusePlan ReusePlan::make(const ChangeMap &changes, const TileGrid &grid, int width, int height,
                          int padding, int halo, long long maxWindowPixels, bool freePlacement)
{
    // The grid's windows whose input changed; an unchanged one computes what
    // it computed for the previous frame.
    ReusePlan onGrid;
    for (const TileGrid::Span &row : grid.rows()) {
        for (const TileGrid::Span &column : grid.columns()) {
            if (changes.changedWithin(column.windowStart, row.windowStart,
                                      column.windowStart + grid.windowWidth(),
                                      row.windowStart + grid.windowHeight())) {
                onGrid.m_windows.push_back({column, row, grid.windowWidth(), grid.windowHeight()});
                onGrid.m_cost += (long long)grid.windowWidth() * grid.windowHeight() + windowCost;
            } else {
                onGrid.m_reusedPixels +=
                    (long long)(column.keepEnd - column.keepStart) * (row.keepEnd - row.keepStart);
            }
        }
    }
    if (!freePlacement)
        return onGrid;

    const CellLayout layout(width, height, padding, halo);
    std::vector<char> changed(std::size_t(layout.across()) * layout.down());
    for (int cy = 0; cy < layout.down(); ++cy) {
        const TileGrid::Span row = layout.span(cy, cy + 1, height);
        for (int cx = 0; cx < layout.across(); ++cx) {
            const TileGrid::Span column = layout.span(cx, cx + 1, width);
            changed[std::size_t(cy) * layout.across() + cx] =
                changes.changedWithin(column.keepStart - halo, row.keepStart - halo,
                                      column.keepEnd + halo, row.keepEnd + halo);
        }
    }
    const std::vector<CellRect> blocks = mergeChangedCells(changed, layout, maxWindowPixels);
    if (blocks.empty())
        return onGrid;

    ReusePlan aroundChanges;
    aroundChanges.m_onGrid = false;
    std::vector<char> computed(changed.size(), 0);
    for (const CellRect &block : blocks) {
        aroundChanges.m_windows.push_back(layout.window(block));
        aroundChanges.m_cost += layout.pixels(block) + windowCost;
        for (int cy = block.y0; cy < block.y1; ++cy)
            for (int cx = block.x0; cx < block.x1; ++cx)
                computed[std::size_t(cy) * layout.across() + cx] = 1;
    }
    for (int cy = 0; cy < layout.down(); ++cy)
        for (int cx = 0; cx < layout.across(); ++cx)
            if (!computed[std::size_t(cy) * layout.across() + cx])
                aroundChanges.m_reusedPixels += layout.keptPixels(cx, cy);
    return aroundChanges.m_cost < onGrid.m_cost ? aroundChanges : onGrid;
}

} // namespace fl
