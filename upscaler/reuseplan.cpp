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

// Joins blocks of changed cells where one window costs less than two: two
// blocks whose windows overlap compute the overlap twice, and every window
// has a cost of its own. Greedy: the pair that saves most joins first (with
// the blocks inside their bounding box), until no pair saves anything. Each
// block remembers its best partner, so a join costs one pass over the
// blocks, not one over all pairs.
class BlockMerger
{
public:
    BlockMerger(const CellLayout &layout, long long maxWindowPixels, int halo)
        : m_layout(layout), m_maxWindowPixels(maxWindowPixels),
          // Blocks further apart than this never save: the gap between
          // their windows costs more than a window's own cost.
          m_nearCells((2 * halo + int(ReusePlan::windowCost / (ReusePlan::cellSize + 2 * halo))) /
                          ReusePlan::cellSize +
                      1)
    {
    }

    std::vector<CellRect> merge(const std::vector<CellRect> &rects)
    {
        for (const CellRect &rect : rects)
            m_blocks.push_back({rect, cost(rect)});
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            findPartner(i);
        for (;;) {
            std::size_t best = m_blocks.size();
            for (std::size_t i = 0; i < m_blocks.size(); ++i)
                if (m_blocks[i].alive && m_blocks[i].saving > 0 &&
                    (best == m_blocks.size() || m_blocks[i].saving > m_blocks[best].saving))
                    best = i;
            if (best == m_blocks.size())
                break;
            const CellRect joined =
                boundingBox(m_blocks[best].rect, m_blocks[m_blocks[best].partner].rect);
            for (Block &block : m_blocks)
                if (block.alive && joined.contains(block.rect))
                    block.alive = false;
            m_blocks.push_back({joined, cost(joined)});
            const std::size_t added = m_blocks.size() - 1;
            findPartner(added);
            for (std::size_t i = 0; i < added; ++i) {
                Block &block = m_blocks[i];
                if (!block.alive)
                    continue;
                if (block.partner != noPartner && !m_blocks[block.partner].alive) {
                    findPartner(i);
                    continue;
                }
                const long long saving = savingOf(i, added);
                if (saving > block.saving) {
                    block.saving = saving;
                    block.partner = added;
                }
            }
        }
        std::vector<CellRect> result;
        for (const Block &block : m_blocks)
            if (block.alive)
                result.push_back(block.rect);
        return result;
    }

private:
    static constexpr std::size_t noPartner = std::size_t(-1);

    struct Block
    {
        CellRect rect;
        long long cost;
        bool alive = true;
        std::size_t partner = noPartner;
        long long saving = 0;
    };

    long long cost(const CellRect &rect) const
    {
        return m_layout.pixels(rect) + ReusePlan::windowCost;
    }

    // What running a and b in one window saves; 0 when it saves nothing or
    // the window would be too large.
    long long savingOf(std::size_t a, std::size_t b) const
    {
        const CellRect &first = m_blocks[a].rect;
        const CellRect &second = m_blocks[b].rect;
        const int gapAcross = std::max(first.x0, second.x0) - std::min(first.x1, second.x1);
        const int gapDown = std::max(first.y0, second.y0) - std::min(first.y1, second.y1);
        if (gapAcross > m_nearCells || gapDown > m_nearCells)
            return 0;
        const CellRect joined = boundingBox(first, second);
        if (m_layout.pixels(joined) > m_maxWindowPixels)
            return 0;
        return std::max(0LL, m_blocks[a].cost + m_blocks[b].cost - cost(joined));
    }

    void findPartner(std::size_t i)
    {
        m_blocks[i].partner = noPartner;
        m_blocks[i].saving = 0;
        for (std::size_t j = 0; j < m_blocks.size(); ++j) {
            if (j == i || !m_blocks[j].alive)
                continue;
            const long long saving = savingOf(i, j);
            if (saving > m_blocks[i].saving) {
                m_blocks[i].saving = saving;
                m_blocks[i].partner = j;
            }
        }
    }

    const CellLayout &m_layout;
    long long m_maxWindowPixels;
    int m_nearCells;
    std::vector<Block> m_blocks;
};

// Changed cells as runs along each row of cells, each no wider than a window
// may be, then joined. Empty when a single cell's window exceeds the budget,
// or when the changes are so scattered that the plan would take longer to
// make than it could save.
std::vector<CellRect> mergeChangedCells(const std::vector<char> &changed, const CellLayout &layout,
                                        long long maxWindowPixels, int halo)
{
    const std::size_t mostRuns = 4096;
    std::vector<CellRect> runs;
    for (int cy = 0; cy < layout.down(); ++cy) {
        for (int cx = 0; cx < layout.across();) {
            if (!changed[std::size_t(cy) * layout.across() + cx]) {
                ++cx;
                continue;
            }
            CellRect run{cx, cy, cx + 1, cy + 1};
            if (layout.pixels(run) > maxWindowPixels || runs.size() == mostRuns)
                return {};
            while (run.x1 < layout.across() &&
                   changed[std::size_t(cy) * layout.across() + run.x1] &&
                   layout.pixels({run.x0, cy, run.x1 + 1, cy + 1}) <= maxWindowPixels)
                ++run.x1;
            runs.push_back(run);
            cx = run.x1;
        }
    }
    return BlockMerger(layout, maxWindowPixels, halo).merge(runs);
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
    const std::vector<CellRect> blocks = mergeChangedCells(changed, layout, maxWindowPixels, halo);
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
