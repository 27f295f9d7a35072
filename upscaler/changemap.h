#pragma once

#include "upscaler/rgbimage.h"

#include <vector>

namespace fl {

// Where a frame differs from the frame before it, and whether a region of
// what the network sees — the picture with its mirrored border — is the same
// in both. Differences are kept per block of a few pixels, so a question
// about a region may count a difference up to a block away from it as
// inside: regions can only be judged changed too often, never too seldom.
class ChangeMap
{
public:
    // Both pictures have the same, non-empty size and sample size.
    ChangeMap(const RgbImage &previous, const RgbImage &current, int padding);

    bool anyChange() const { return m_anyChange; }

    // Whether anything differs in [x0, x1) x [y0, y1) of the mirrored
    // picture, whose coordinates run from -padding to size + padding; the
    // border's pixels are the picture's pixels they mirror.
    bool changedWithin(int x0, int y0, int x1, int y1) const;

    // Pixels on a side of a block.
    static constexpr int blockSize = 8;

private:
    int m_width;
    int m_height;
    int m_padding;
    int m_blocksAcross;
    // Changed blocks above and left of each block corner, row after row of
    // (blocks across + 1) corners.
    std::vector<int> m_changedBefore;
    bool m_anyChange = false;
};

} // namespace fl
