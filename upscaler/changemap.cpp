/*
 * Builds, from two frames of equal size, a map of which 8x8 blocks differ, and answers whether a
 * rectangle of the mirror-padded picture touches any changed block. The constructor compares the
 * frames row by row, marks the blocks that differ, then turns those flags into a summed-area table
 * of (blocks across + 1) x (blocks down + 1) corners. changedWithin clamps a rectangle to the
 * padded area and maps it back onto picture pixels through the mirroring. It then reads the count
 * of changed blocks inside from four corners of that table, so each question costs the same
 * whatever its size.
 */
#include "upscaler/changemap.h"

#include "upscaler/mirroredborder.h"

#include <algorithm>
#include <cstring>

namespace fl {

namespace {

// The picture pixels [first, last] that the border-extended range [start,
// end) reads. Mirroring maps a range onto a range, so its ends are the
// smallest and largest index read.
void pictureRange(int start, int end, int size, int &first, int &last)
{
    // A range wholly inside the picture reads itself, so no mirroring is needed.
    if (start >= 0 && end <= size) {
        first = start;
        last = end - 1;
        return;
    }
    // Starts empty, with first above any index and last below any, so the first mirrored index
    // sets both.
    first = size;
    last = -1;
    for (int i = start; i < end; ++i) {
        const int j = mirrorIndex(i, size);
        first = std::min(first, j);
        last = std::max(last, j);
    }
}

} // namespace

ChangeMap::ChangeMap(const RgbImage &previous, const RgbImage &current, int padding)
    : m_width(current.width), m_height(current.height), m_padding(std::max(0, padding)),
      m_blocksAcross((current.width + blockSize - 1) / blockSize)
{
    // Rounds up: 100 rows give 13 block rows, the last holding 4 rows.
    const int blocksDown = (m_height + blockSize - 1) / blockSize;
    std::vector<char> changed(std::size_t(m_blocksAcross) * blocksDown, 0);
    const std::size_t rowBytes = std::size_t(m_width) * current.pixelBytes();
    const std::size_t blockBytes = std::size_t(blockSize) * current.pixelBytes();
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t *before = previous.pixel(0, y);
        const std::uint8_t *now = current.pixel(0, y);
        // Most rows of a still scene are equal as a whole.
        if (std::memcmp(before, now, rowBytes) == 0)
            continue;
        m_anyChange = true;
        // Flags of the block row this pixel row belongs to; rows 0 to 7 share block row 0.
        char *flags = &changed[std::size_t(y / blockSize) * m_blocksAcross];
        for (int bx = 0; bx < m_blocksAcross; ++bx) {
            // A block already marked by an earlier row of its block row needs no further compare.
            if (flags[bx])
                continue;
            const std::size_t offset = std::size_t(bx) * blockBytes;
            // The last block of a row may be narrower: with width 100 it starts at pixel 96 and
            // compares only 4 pixels' bytes.
            const std::size_t length = std::min(blockBytes, rowBytes - offset);
            flags[bx] = std::memcmp(before + offset, now + offset, length) != 0;
        }
    }

    // The table has a zero first row and column, so entry (by + 1, bx + 1) counts the changed
    // blocks in rows 0..by and columns 0..bx.
    const std::size_t stride = std::size_t(m_blocksAcross) + 1;
    m_changedBefore.assign(stride * (std::size_t(blocksDown) + 1), 0);
    for (int by = 0; by < blocksDown; ++by) {
        int rowSum = 0;
        for (int bx = 0; bx < m_blocksAcross; ++bx) {
            rowSum += changed[std::size_t(by) * m_blocksAcross + bx];
            // rowSum counts this row's changed blocks up to bx; adding the entry above it gives
            // the whole rectangle from the origin.
            m_changedBefore[(by + 1) * stride + bx + 1] =
                m_changedBefore[by * stride + bx + 1] + rowSum;
        }
    }
}

bool ChangeMap::changedWithin(int x0, int y0, int x1, int y1) const
{
    // Identical frames answer every question without touching the table.
    if (!m_anyChange)
        return false;
    // Clamped to the padded picture, since nothing outside it is read.
    x0 = std::max(x0, -m_padding);
    y0 = std::max(y0, -m_padding);
    x1 = std::min(x1, m_width + m_padding);
    y1 = std::min(y1, m_height + m_padding);
    if (x0 >= x1 || y0 >= y1)
        return false;
    int left, right, top, bottom;
    pictureRange(x0, x1, m_width, left, right);
    pictureRange(y0, y1, m_height, top, bottom);
    const std::size_t stride = std::size_t(m_blocksAcross) + 1;
    // Half-open block ranges covering pixels left..right: left 5 and right 17 give block columns 0
    // to 2, so bx1 is 3.
    const int bx0 = left / blockSize, bx1 = right / blockSize + 1;
    const int by0 = top / blockSize, by1 = bottom / blockSize + 1;
    // Inclusion and exclusion over the four corners leaves only the blocks inside the rectangle.
    const int count = m_changedBefore[by1 * stride + bx1] - m_changedBefore[by0 * stride + bx1] -
                      m_changedBefore[by1 * stride + bx0] + m_changedBefore[by0 * stride + bx0];
    return count > 0;
}

} // namespace fl
