#include "upscaler/tilegrid.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace fl {

namespace {

// Cuts one axis into `count` kept spans of (nearly) equal length and puts a
// window of one common size around each.
int splitAxis(int length, int padding, int halo, int count, std::vector<TileGrid::Span> &spans)
{
    spans.clear();
    const int domainStart = -padding;
    const int domainEnd = length + padding;
    const int domain = domainEnd - domainStart;
    if (count <= 1) {
        spans.push_back({domainStart, 0, length});
        return domain;
    }
    const int core = (length + count - 1) / count;
    const int window = std::min(domain, core + halo + std::max(halo, padding));
    for (int keepStart = 0; keepStart < length; keepStart += core) {
        TileGrid::Span span;
        span.keepStart = keepStart;
        span.keepEnd = std::min(length, keepStart + core);
        span.windowStart = std::clamp(keepStart - halo, domainStart, domainEnd - window);
        const int windowEnd = span.windowStart + window;
        const bool startSafe =
            span.windowStart == domainStart || span.windowStart <= span.keepStart - halo;
        const bool endSafe = windowEnd == domainEnd || windowEnd >= span.keepEnd + halo;
        if (!startSafe || !endSafe)
            throw std::logic_error("tile window does not cover its halo");
        spans.push_back(span);
    }
    return window;
}

} // namespace

TileGrid TileGrid::plan(int width, int height, int padding, int halo, long long maxWindowPixels)
{
    // Window size and window count for each way of cutting each axis.
    struct Cut
    {
        int parts;
        long long window;
        long long count;
    };
    auto cuts = [padding, halo](int length) {
        std::vector<Cut> result;
        std::vector<Span> spans;
        const int most = std::max(1, std::min(length, 256));
        for (int n = 1; n <= most; ++n) {
            const int window = splitAxis(length, padding, halo, n, spans);
            if (n == 1 || (long long)spans.size() == n) // else the same as a smaller n
                result.push_back({n, window, (long long)spans.size()});
        }
        return result;
    };
    const std::vector<Cut> across = cuts(width);
    const std::vector<Cut> down = cuts(height);

    // Fewest computed pixels among the grids whose window fits the budget;
    // when none fits, the smallest window there is.
    long long bestCost = std::numeric_limits<long long>::max();
    long long smallestWindow = std::numeric_limits<long long>::max();
    int bestX = 1, bestY = 1, smallX = 1, smallY = 1;
    for (const Cut &x : across) {
        for (const Cut &y : down) {
            const long long window = x.window * y.window;
            const long long cost = window * x.count * y.count;
            if (window < smallestWindow) {
                smallestWindow = window;
                smallX = x.parts;
                smallY = y.parts;
            }
            if (window <= maxWindowPixels && cost < bestCost) {
                bestCost = cost;
                bestX = x.parts;
                bestY = y.parts;
            }
        }
    }
    if (bestCost == std::numeric_limits<long long>::max()) {
        bestX = smallX;
        bestY = smallY;
    }
    TileGrid grid;
    grid.m_windowWidth = splitAxis(width, padding, halo, bestX, grid.m_columns);
    grid.m_windowHeight = splitAxis(height, padding, halo, bestY, grid.m_rows);
    return grid;
}

} // namespace fl
